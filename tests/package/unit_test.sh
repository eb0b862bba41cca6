#!/usr/bin/env bash
# unit_test.sh contents|verify BUILD SOURCE: the service unit as installed
# for a scratch prefix. "contents": the settings the service relies on, from
# a table. "verify": systemd-analyze verify (the man pages it names are
# looked up among ours) and its offline security score.
set -euo pipefail
mode=$1 build=$2 source=$3
. "$source/tests/package/lib.sh"
if [ "$mode" = verify ]; then
  command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed (package systemd)"
fi
scratch_dir unit

prefix=$scratch/usr
cmake --install "$build" --prefix "$prefix" >/dev/null
mkdir -p "$scratch/man/man1" "$scratch/man/man5"
cp "$source"/packaging/man/*.1 "$scratch/man/man1/"
cp "$source"/packaging/man/*.5 "$scratch/man/man5/"

# unit_at NAME PROGRAM: the installed unit, or where PROGRAM is not built
# here, its template with a stand-in for the program.
unit_at() {
  local name=$1 program=$2
  if [ -e "$prefix/lib/systemd/system/$name" ]; then
    echo "$prefix/lib/systemd/system/$name"
    return
  fi
  echo "$program is not built here: $name is checked with a stand-in for it" >&2
  mkdir -p "$scratch/stub/lib/systemd/system" "$scratch/stub/bin"
  printf '#!/bin/sh\nexit 0\n' >"$scratch/stub/bin/$program"
  chmod 755 "$scratch/stub/bin/$program"
  sed "s|@TOVRANK_BINDIR@|$scratch/stub/bin|" "$source/packaging/systemd/$name.in" \
    >"$scratch/stub/lib/systemd/system/$name"
  echo "$scratch/stub/lib/systemd/system/$name"
}
batch_unit=$(unit_at tovrank.service tovrank-batch)
upload_unit=$(unit_at tovrank-upload.service tovrank-upload)
import_unit=$(unit_at tovrank-import.service tovrank-import)
download_unit=$(unit_at tovrank-download.service tovrank-download)

# expect_lines UNIT LINE...: each KEY=VALUE line is there, once.
expect_lines() {
  local unit=$1 line
  shift
  for line in "$@"; do
    expect_same "$(basename "$unit"): lines \"$line\"" 1 "$(grep -cxF "$line" "$unit" || true)"
  done
}

case $mode in
  contents)
    bindir=$(dirname "$(dirname "$(dirname "$(dirname "$batch_unit")")")")/bin
    expect_lines "$batch_unit" \
      "Type=exec" \
      "User=tovrank" \
      "Group=tovrank" \
      "WorkingDirectory=/var/lib/tovrank" \
      "ExecStart=$bindir/tovrank-batch --watch" \
      "KillMode=mixed" \
      "ProtectSystem=strict" \
      "ReadWritePaths=/var/lib/tovrank" \
      "NoNewPrivileges=yes" \
      "PrivateTmp=yes" \
      "Environment=TOVRANK_DRIVE_E=/var/lib/tovrank/export" \
      "Environment=TOVRANK_DRIVE_U=/var/lib/tovrank/outbox" \
      "WantedBy=multi-user.target"
    grep -q '^Documentation=man:tovrank-batch(1)' "$batch_unit" ||
      fail "Documentation= does not start with man:tovrank-batch(1)"
    # The service writes nowhere else unless a drop-in says so.
    expect_same "ReadWritePaths lines" 1 "$(grep -c '^ReadWritePaths=' "$batch_unit" || true)"
    # The service's configuration names the drives the unit maps.
    cfg=$source/packaging/tovrank.cfg
    expect_same "in_dir of the service's tovrank.cfg" "E:" "$(sed -n '9s/ .*//p' "$cfg")"
    expect_same "out_dir of the service's tovrank.cfg" "U:" "$(sed -n '10s/ .*//p' "$cfg")"

    # The uploader takes what the batch service leaves in its outbox, and
    # reaches nothing but the TNC program on this machine.
    bindir=$(dirname "$(dirname "$(dirname "$(dirname "$upload_unit")")")")/bin
    expect_lines "$upload_unit" \
      "Type=exec" \
      "User=tovrank" \
      "Group=tovrank" \
      "WorkingDirectory=/var/lib/tovrank" \
      "ExecStart=$bindir/tovrank-upload --outbox /var/lib/tovrank/outbox --any-case --watch \$TOVRANK_UPLOAD_OPTIONS" \
      "After=network.target direwolf.service" \
      "RestartPreventExitStatus=2" \
      "ProtectSystem=strict" \
      "ReadWritePaths=/var/lib/tovrank" \
      "NoNewPrivileges=yes" \
      "PrivateTmp=yes" \
      "IPAddressAllow=localhost" \
      "IPAddressDeny=any" \
      "WantedBy=multi-user.target"
    grep -q '^Documentation=man:tovrank-upload(1)' "$upload_unit" ||
      fail "Documentation= does not start with man:tovrank-upload(1)"
    expect_same "the outbox of the uploader is the batch service's drive U:" \
      "$(sed -n 's/^Environment=TOVRANK_DRIVE_U=//p' "$batch_unit")" \
      "$(sed -n 's/^ExecStart=[^ ]* --outbox \([^ ]*\) .*/\1/p' "$upload_unit")"

    # The importer reads the download directory and writes the BBS's
    # import directory, with no network at all and its record in a state
    # directory of its own.
    bindir=$(dirname "$(dirname "$(dirname "$(dirname "$import_unit")")")")/bin
    expect_lines "$import_unit" \
      "Type=exec" \
      "User=tovrank" \
      "Group=tovrank" \
      "WorkingDirectory=/var/lib/tovrank" \
      "StateDirectory=tovrank-import" \
      "StateDirectoryMode=0700" \
      "ExecStart=$bindir/tovrank-import --download-dir /var/lib/tovrank/download --import-dir /var/lib/tovrank/import --watch \$TOVRANK_IMPORT_OPTIONS" \
      "RestartPreventExitStatus=2" \
      "ProtectSystem=strict" \
      "ReadWritePaths=/var/lib/tovrank" \
      "NoNewPrivileges=yes" \
      "PrivateTmp=yes" \
      "PrivateNetwork=yes" \
      "IPAddressDeny=any" \
      "WantedBy=multi-user.target"
    grep -q '^Documentation=man:tovrank-import(1)' "$import_unit" ||
      fail "Documentation= does not start with man:tovrank-import(1)"
    ;;
  verify)
    for unit in "$batch_unit" "$upload_unit" "$import_unit" "$download_unit"; do
      if ! out=$(MANPATH=$scratch/man systemd-analyze verify "$unit" 2>&1) || [ -n "$out" ]; then
        fail "systemd-analyze verify $(basename "$unit"): $out"
      fi
      # 0 is the best and 10 the worst; the units score under 1 with systemd 252.
      if ! systemd-analyze security --offline=yes --threshold=15 "$unit" >"$scratch/security.txt" 2>&1; then
        fail "$(basename "$unit"): exposure above 1.5: $(grep 'Overall exposure' "$scratch/security.txt")"
      fi
      echo "$(basename "$unit"): $(grep 'Overall exposure' "$scratch/security.txt" | sed 's/ [^ ]*$//')"
    done
    ;;
  *)
    echo "usage: unit_test.sh contents|verify BUILD SOURCE" >&2
    exit 2
    ;;
esac
