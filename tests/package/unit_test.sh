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
unit=$prefix/lib/systemd/system/tovrank.service
mkdir -p "$scratch/man/man1" "$scratch/man/man5"
if [ ! -e "$unit" ]; then
  # Not installed where tovrank-batch is not built: the template, with a
  # stand-in for the program it runs.
  echo "tovrank-batch is not built here: the unit is checked with a stand-in for it"
  mkdir -p "$scratch/stub/lib/systemd/system" "$scratch/stub/bin"
  printf '#!/bin/sh\nexit 0\n' >"$scratch/stub/bin/tovrank-batch"
  chmod 755 "$scratch/stub/bin/tovrank-batch"
  prefix=$scratch/stub
  unit=$prefix/lib/systemd/system/tovrank.service
  sed "s|@TOVRANK_BINDIR@|$prefix/bin|" "$source/packaging/systemd/tovrank.service.in" >"$unit"
fi
cp "$source"/packaging/man/*.1 "$scratch/man/man1/"
cp "$source"/packaging/man/*.5 "$scratch/man/man5/"

case $mode in
  contents)
    # KEY=VALUE lines that must be there, each once.
    required=(
      "Type=exec"
      "User=tovrank"
      "Group=tovrank"
      "WorkingDirectory=/var/lib/tovrank"
      "ExecStart=$prefix/bin/tovrank-batch --watch"
      "KillMode=mixed"
      "ProtectSystem=strict"
      "ReadWritePaths=/var/lib/tovrank"
      "NoNewPrivileges=yes"
      "PrivateTmp=yes"
      "Environment=TOVRANK_DRIVE_E=/var/lib/tovrank/export"
      "Environment=TOVRANK_DRIVE_U=/var/lib/tovrank/outbox"
      "WantedBy=multi-user.target"
    )
    for line in "${required[@]}"; do
      expect_same "lines \"$line\"" 1 "$(grep -cxF "$line" "$unit" || true)"
    done
    grep -q '^Documentation=man:tovrank-batch(1)' "$unit" || fail "Documentation= does not start with man:tovrank-batch(1)"
    # The service writes nowhere else unless a drop-in says so.
    expect_same "ReadWritePaths lines" 1 "$(grep -c '^ReadWritePaths=' "$unit" || true)"
    # The service's configuration names the drives the unit maps.
    cfg=$source/packaging/tovrank.cfg
    expect_same "in_dir of the service's tovrank.cfg" "E:" "$(sed -n '9s/ .*//p' "$cfg")"
    expect_same "out_dir of the service's tovrank.cfg" "U:" "$(sed -n '10s/ .*//p' "$cfg")"
    ;;
  verify)
    if ! out=$(MANPATH=$scratch/man systemd-analyze verify "$unit" 2>&1) || [ -n "$out" ]; then
      fail "systemd-analyze verify: $out"
    fi
    # 0 is the best and 10 the worst; the unit scores 0.6 with systemd 252.
    if ! systemd-analyze security --offline=yes --threshold=15 "$unit" >"$scratch/security.txt" 2>&1; then
      fail "exposure above 1.5: $(grep 'Overall exposure' "$scratch/security.txt")"
    fi
    grep 'Overall exposure' "$scratch/security.txt" | sed 's/ [^ ]*$//'
    ;;
  *)
    echo "usage: unit_test.sh contents|verify BUILD SOURCE" >&2
    exit 2
    ;;
esac
