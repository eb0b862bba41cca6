#!/usr/bin/env bash
# arm64_binfmt.sh COMMAND...: run under `unshare -Urm`, so that the kernel
# starts arm64 programs through qemu-aarch64-static: a binfmt_misc instance
# of this user namespace alone (Linux 6.7 and later), never the machine's.
# tovrank then starts the arm64 pkzip itself, as on an arm64 machine.
set -euo pipefail
mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
# F: the interpreter is opened now, so it serves in any mount namespace.
printf '%s' ":qemu-aarch64:M::$magic:$mask:$(command -v qemu-aarch64-static):F" \
  >/proc/sys/fs/binfmt_misc/register
exec "$@"
