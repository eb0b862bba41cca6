#!/usr/bin/env bash
# deb_test.sh: builds the .deb files with scripts/package and checks each:
# control fields, control files and file list against tables, the md5sums,
# the compressed docs, lintian (no error, only the warnings README
# explains), then the programs extracted from it convert the example with
# the clock frozen by libfaketime (arm64 under qemu-user, with the arm64
# libfaketime), and the arm64 station ends byte for byte as the amd64 one.
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
here=$source/tests/package
. "$here/lib.sh"
scratch_dir deb

archs=(amd64)
arm64_missing=()
for tool in aarch64-linux-gnu-g++ qemu-aarch64-static; do
  command -v $tool >/dev/null || arm64_missing+=("$tool")
done
for p in zlib1g-dev libminizip-dev libfaketime; do
  dpkg-query -W -f='${Status}' "$p:arm64" 2>/dev/null | grep -q 'install ok installed' ||
    arm64_missing+=("$p:arm64")
done
if [ ${#arm64_missing[@]} -eq 0 ]; then
  archs+=(arm64)
else
  echo "arm64: skipped, not installed: ${arm64_missing[*]} (scripts/setup --all installs them where it can)"
fi

if ! "$source/scripts/package" "$scratch/debs" "${archs[@]}" >"$scratch/package.log" 2>&1; then
  cat "$scratch/package.log" >&2
  fail "scripts/package"
  exit 1
fi

version=$(sed -n '1s/^tovrank (\([^)]*\)).*/\1/p' "$source/packaging/debian/changelog")
summary="packet BBS messages into PACSAT satellite upload files"
# Programs of other folders, where this tree has them.
batch=0 pfhmake=0
[ -e "$source/programs/tovrank-batch/CMakeLists.txt" ] && batch=1
[ -e "$source/programs/pfhmake/CMakeLists.txt" ] && pfhmake=1
upload=0
[ -e "$source/programs/tovrank-upload/CMakeLists.txt" ] && upload=1
import=0
[ -e "$source/programs/tovrank-import/CMakeLists.txt" ] && import=1
download=0
[ -e "$source/programs/tovrank-download/CMakeLists.txt" ] && download=1

# The package's files: mode and path, root-owned.
file_table() {
  cat <<'TABLE'
drwxr-xr-x ./etc/
drwxr-xr-x ./etc/tovrank/
-rw-r--r-- ./etc/tovrank/tovrank.cfg
drwxr-xr-x ./usr/
drwxr-xr-x ./usr/bin/
-rwxr-xr-x ./usr/bin/pfhinfo
-rwxr-xr-x ./usr/bin/tovrank
drwxr-xr-x ./usr/libexec/
drwxr-xr-x ./usr/libexec/tovrank/
-rwxr-xr-x ./usr/libexec/tovrank/pkzip
drwxr-xr-x ./usr/share/
drwxr-xr-x ./usr/share/doc/
drwxr-xr-x ./usr/share/doc/tovrank/
-rw-r--r-- ./usr/share/doc/tovrank/README.md
-rw-r--r-- ./usr/share/doc/tovrank/changelog.Debian.gz
-rw-r--r-- ./usr/share/doc/tovrank/copyright
drwxr-xr-x ./usr/share/doc/tovrank/examples/
-rw-r--r-- ./usr/share/doc/tovrank/examples/Q9ABC.IN
-rw-r--r-- ./usr/share/doc/tovrank/examples/tovrank.cfg
drwxr-xr-x ./usr/share/man/
drwxr-xr-x ./usr/share/man/man1/
-rw-r--r-- ./usr/share/man/man1/pfhinfo.1.gz
-rw-r--r-- ./usr/share/man/man1/tovrank.1.gz
drwxr-xr-x ./usr/share/man/man5/
-rw-r--r-- ./usr/share/man/man5/tovrank.cfg.5.gz
drwxr-xr-x ./usr/share/doc/tovrank/docs/
TABLE
  # The guides README points to.
  local guide
  for guide in "$source"/docs/*.md; do
    echo "-rw-r--r-- ./usr/share/doc/tovrank/docs/${guide##*/}"
  done
  if [ $batch -eq 1 ]; then
    cat <<'TABLE'
-rwxr-xr-x ./usr/bin/tovrank-batch
drwxr-xr-x ./usr/lib/
drwxr-xr-x ./usr/lib/systemd/
drwxr-xr-x ./usr/lib/systemd/system/
-rw-r--r-- ./usr/lib/systemd/system/tovrank.service
-rw-r--r-- ./usr/share/man/man1/tovrank-batch.1.gz
TABLE
  fi
  if [ $pfhmake -eq 1 ]; then
    cat <<'TABLE'
-rwxr-xr-x ./usr/bin/pfhmake
-rw-r--r-- ./usr/share/man/man1/pfhmake.1.gz
TABLE
  fi
  if [ $upload -eq 1 ]; then
    cat <<'TABLE'
-rwxr-xr-x ./usr/bin/tovrank-upload
-rw-r--r-- ./usr/lib/systemd/system/tovrank-upload.service
-rw-r--r-- ./usr/share/man/man1/tovrank-upload.1.gz
TABLE
  fi
  if [ $import -eq 1 ]; then
    cat <<'TABLE'
-rwxr-xr-x ./usr/bin/tovrank-import
-rw-r--r-- ./usr/lib/systemd/system/tovrank-import.service
-rw-r--r-- ./usr/share/man/man1/tovrank-import.1.gz
TABLE
  fi
  if [ $download -eq 1 ]; then
    cat <<'TABLE'
-rwxr-xr-x ./usr/bin/tovrank-download
-rw-r--r-- ./usr/lib/systemd/system/tovrank-download.service
-rw-r--r-- ./usr/share/man/man1/tovrank-download.1.gz
TABLE
  fi
}

# The lintian warnings the Packages section of the station guide explains; any other warning or error fails.
expected_lintian="W: tovrank: initial-upload-closes-no-bugs [usr/share/doc/tovrank/changelog.Debian.gz:1]"

check_deb() {
  local arch=$1 deb=$2 machine=$3
  local field expected actual
  # Control fields.
  while IFS='|' read -r field expected; do
    expect_same "$arch: $field" "$expected" "$(dpkg-deb -f "$deb" "$field")"
  done <<FIELDS
Package|tovrank
Version|$version
Architecture|$arch
Section|hamradio
Priority|optional
Maintainer|TovRank developers <tovrank@example.org>
FIELDS
  expect_same "$arch: synopsis" "$summary" "$(dpkg-deb -f "$deb" Description | head -n 1)"
  # adduser for postinst, the rest from the programs' libraries.
  expect_same "$arch: Depends" "adduser libc6 libminizip1 zlib1g" \
    "$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort | xargs)"
  dpkg-deb -f "$deb" Depends | grep -Eq 'libc6 \(>= [0-9.]+\)' || fail "$arch: libc6 without a version"

  # Control files: the maintainer scripts executable, the one conffile.
  expect_same "$arch: control files" "$(printf '%s\n' \
      '-rw-r--r-- ./conffiles' '-rw-r--r-- ./control' '-rw-r--r-- ./md5sums' \
      '-rwxr-xr-x ./postinst' '-rwxr-xr-x ./postrm' '-rwxr-xr-x ./prerm')" \
    "$(dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - | awk '$NF != "./" { print $1, $NF }' | sort -k2)"
  local root=$scratch/root-$arch
  dpkg-deb -x "$deb" "$root"
  dpkg-deb -e "$deb" "$root/DEBIAN"
  expect_same "$arch: conffiles" "/etc/tovrank/tovrank.cfg" "$(cat "$root/DEBIAN/conffiles")"
  for script in postinst prerm postrm; do
    sh -n "$root/DEBIAN/$script" || fail "$arch: $script does not parse"
  done
  (cd "$root" && md5sum --quiet -c DEBIAN/md5sums) || fail "$arch: md5sums"

  # Files.
  expect_same "$arch: files" "$(file_table | sort -k2)" \
    "$(dpkg-deb -c "$deb" | awk '{ print $1, $6 }' | sort -k2)"
  expect_same "$arch: owners" "root/root" "$(dpkg-deb -c "$deb" | awk '{ print $2 }' | sort -u)"
  local elf
  for elf in "$root"/usr/bin/* "$root/usr/libexec/tovrank/pkzip"; do
    expect_same "$arch: machine of ${elf#"$root"}" "$machine" \
      "$(readelf -h "$elf" | sed -n 's/^ *Machine: *//p')"
  done
  # gzip -9n: the best compression flag, no name, no time.
  local gz header
  for gz in $(find "$root/usr/share" -name '*.gz'); do
    gzip -t "$gz" || fail "$arch: ${gz#"$root"} is not gzip"
    header=$(od -An -tx1 -N9 "$gz" | xargs)
    expect_same "$arch: gzip header of ${gz#"$root"}" "1f 8b 08 00 00 00 00 00 02" "$header"
  done

  # lintian, without its note that it runs as root.
  local report
  report=$(lintian "$deb" 2>&1 | grep -v '^running with root privileges' || true)
  expect_same "$arch: lintian" "$expected_lintian" "$report"
}

for arch in "${archs[@]}"; do
  deb=$scratch/debs/tovrank_${version}_$arch.deb
  [ -e "$deb" ] || { fail "no $deb"; continue; }
  case $arch in
    amd64) machine="Advanced Micro Devices X86-64" ;;
    arm64) machine="AArch64" ;;
  esac
  check_deb "$arch" "$deb" "$machine"
done

# The extracted programs convert the example with the clock frozen.
mkdir "$scratch/nobin"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
if ! "$here/convert_example.sh" "$scratch/root-amd64" "$scratch/station-amd64" \
    "/usr/lib/$multiarch/faketime/libfaketime.so.1" "$scratch/nobin"; then
  fail "amd64: the example is not converted"
fi
expect_same "amd64: outputs" "FF1301T1.OUT FF1302T1.OUT" "$(ls "$scratch/station-amd64/OUT" | xargs)"
grep -q 'compression type *2 (PKZIP)' "$scratch/station-amd64/pfhinfo-FF1302T1.OUT.txt" ||
  fail "amd64: the large message is not packed"

if [[ " ${archs[*]} " == *" arm64 "* ]]; then
  arm64_args=("$scratch/root-arm64" "$scratch/station-arm64"
    /usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1)
  if unshare -Urm "$here/arm64_binfmt.sh" "$scratch/root-arm64/usr/bin/pfhinfo" --help >/dev/null 2>&1; then
    echo "arm64: programs started by the kernel through qemu-aarch64-static (binfmt_misc of a user namespace)"
    unshare -Urm "$here/arm64_binfmt.sh" "$here/convert_example.sh" "${arm64_args[@]}" "$scratch/nobin" ||
      fail "arm64: the example is not converted"
  else
    # No binfmt_misc of our own: tovrank and pfhinfo run under qemu, and
    # pkzip is reached through a PATH entry that starts it under qemu.
    echo "arm64: no binfmt_misc for a user namespace here; pkzip reached through a PATH wrapper"
    qemu=$(command -v qemu-aarch64-static)
    mkdir "$scratch/qemu-bin"
    printf '#!/bin/sh\nexec %s %s/usr/libexec/tovrank/pkzip "$@"\n' \
      "$qemu" "$scratch/root-arm64" >"$scratch/qemu-bin/pkzip"
    chmod 755 "$scratch/qemu-bin/pkzip"
    "$here/convert_example.sh" "${arm64_args[@]}" "$scratch/qemu-bin" "$qemu" ||
      fail "arm64: the example is not converted"
  fi
  if ! diff -r "$scratch/station-amd64" "$scratch/station-arm64" >"$scratch/stations.diff"; then
    fail "arm64: the station differs from amd64's"
    cat "$scratch/stations.diff" >&2
  fi
fi

echo "deb_test: ${archs[*]} checked, $failures failed"
