#!/usr/bin/env bash
# The package's maintainer scripts, run as dpkg runs them, in a mount
# namespace of their own where /var/lib, /etc/systemd/system and
# /run/systemd are scratch directories (systemd looks as if it runs), and
# adduser, getent, chown, systemctl and deb-systemd-invoke are stand-ins
# that log their arguments: install, upgrade, remove and purge, each
# against the calls it makes and the files it leaves.
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || { echo "skipped: needs root for a mount namespace"; exit 77; }
  command -v unshare >/dev/null || { echo "skipped: needs unshare (util-linux)"; exit 77; }
  exec unshare -m --propagation private bash "$source/tests/package/maintainer_test.sh" --inside
fi
. "$source/tests/package/lib.sh"
scratch_dir maintainer
scripts=$source/packaging/debian

for dir in varlib systemd-system run-systemd/system stubs; do mkdir -p "$scratch/$dir"; done
mount --bind "$scratch/varlib" /var/lib
mount --bind "$scratch/systemd-system" /etc/systemd/system
mount --bind "$scratch/run-systemd" /run/systemd

export STUB_LOG=$scratch/calls STUB_USER=$scratch/user-made
stub() {
  printf '#!/bin/sh\n%s\n' "$2" >"$scratch/stubs/$1"
  chmod 755 "$scratch/stubs/$1"
}
stub adduser 'echo "adduser $*" >>"$STUB_LOG"; touch "$STUB_USER"'
stub getent '[ "$1 $2" = "passwd tovrank" ] && [ -e "$STUB_USER" ] || exit 2
echo "tovrank:x:999:999::/var/lib/tovrank:/usr/sbin/nologin"'
stub chown 'echo "chown $*" >>"$STUB_LOG"'
stub systemctl 'echo "systemctl $*" >>"$STUB_LOG"'
stub deb-systemd-invoke 'echo "deb-systemd-invoke $*" >>"$STUB_LOG"'
export PATH=$scratch/stubs:/usr/sbin:/usr/bin:/sbin:/bin

# run WHAT "SCRIPT ARGS" "CALLS" "FILES" [EXIT]: the script's exit code
# (default 0), its calls, one a line, and then the files under
# /var/lib/tovrank (type, path, link target).
run() {
  local what=$1 script=$2 calls=$3 files=$4 code=0
  : >"$STUB_LOG"
  # shellcheck disable=SC2086
  sh "$scripts/"$script >"$scratch/out" 2>&1 || code=$?
  expect_same "$what: exit code ($(cat "$scratch/out"))" "${5:-0}" "$code"
  expect_same "$what: calls" "$calls" "$(cat "$STUB_LOG")"
  expect_same "$what: files" "$(LC_ALL=C sort -k2 <<<"$files" | sed '/^$/d')" \
    "$(find /var/lib/tovrank -printf '%y %p %l\n' 2>/dev/null | sed 's/ $//' | LC_ALL=C sort -k2)"
}

layout="d /var/lib/tovrank
d /var/lib/tovrank/export
d /var/lib/tovrank/outbox
l /var/lib/tovrank/tovrank.cfg /etc/tovrank/tovrank.cfg"

run "first install" "postinst configure" "adduser --system --group --quiet --home /var/lib/tovrank --no-create-home tovrank
chown tovrank:tovrank /var/lib/tovrank
chown tovrank:tovrank /var/lib/tovrank/export
chown tovrank:tovrank /var/lib/tovrank/outbox
systemctl --system daemon-reload" "$layout"

# The station's own files stay, the service is restarted if it runs.
touch /var/lib/tovrank/tovrank.dat /var/lib/tovrank/tovrank-batch.lock
run "upgrade, prerm" "prerm upgrade 2.26-1" "" "$layout
f /var/lib/tovrank/tovrank-batch.lock
f /var/lib/tovrank/tovrank.dat"
run "upgrade, postinst" "postinst configure 2.26-1" "systemctl --system daemon-reload
deb-systemd-invoke try-restart tovrank.service" "$layout
f /var/lib/tovrank/tovrank-batch.lock
f /var/lib/tovrank/tovrank.dat"

run "remove, prerm" "prerm remove" "deb-systemd-invoke stop tovrank.service" "$layout
f /var/lib/tovrank/tovrank-batch.lock
f /var/lib/tovrank/tovrank.dat"
run "remove, postrm" "postrm remove" "systemctl --system daemon-reload" "$layout
f /var/lib/tovrank/tovrank-batch.lock
f /var/lib/tovrank/tovrank.dat"

# Purge keeps a message still waiting, and the directory that holds it.
mkdir -p /etc/systemd/system/multi-user.target.wants
ln -s /usr/lib/systemd/system/tovrank.service /etc/systemd/system/multi-user.target.wants/tovrank.service
touch /var/lib/tovrank/export/Q9ABC.IN
run "purge, a message waiting" "postrm purge" "systemctl --system daemon-reload" "d /var/lib/tovrank
d /var/lib/tovrank/export
f /var/lib/tovrank/export/Q9ABC.IN"
[ ! -e /etc/systemd/system/multi-user.target.wants/tovrank.service ] &&
  [ ! -L /etc/systemd/system/multi-user.target.wants/tovrank.service ] ||
  fail "purge left the enablement link"
rm /var/lib/tovrank/export/Q9ABC.IN
run "purge, nothing waiting" "postrm purge" "systemctl --system daemon-reload" ""

# A reinstall finds the user; a tovrank.cfg the operator put in place of
# the link is kept.
mkdir /var/lib/tovrank
echo "station's own" >/var/lib/tovrank/tovrank.cfg
run "reinstall" "postinst configure" "chown tovrank:tovrank /var/lib/tovrank/export
chown tovrank:tovrank /var/lib/tovrank/outbox
systemctl --system daemon-reload" "d /var/lib/tovrank
d /var/lib/tovrank/export
d /var/lib/tovrank/outbox
f /var/lib/tovrank/tovrank.cfg"

run "unknown argument" "postinst bogus" "" "d /var/lib/tovrank
d /var/lib/tovrank/export
d /var/lib/tovrank/outbox
f /var/lib/tovrank/tovrank.cfg" 1
echo "maintainer scripts checked"
