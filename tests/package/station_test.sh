#!/usr/bin/env bash
# The service's station as the package lays it out, in a scratch directory
# standing in for /var/lib/tovrank: tovrank.cfg a link to the installed
# etc/tovrank/tovrank.cfg, the unit's own Environment= lines, and one pass
# of the unit's ExecStart (without --watch) converting the example from
# export/ into outbox/.
set -euo pipefail
build=$1 source=$2
. "$source/tests/package/lib.sh"
[ -e "$build/bin/tovrank-batch" ] || skip "tovrank-batch is not built here"
scratch_dir station

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
unit=$prefix/lib/systemd/system/tovrank.service
state=$scratch/state
mkdir -p "$state/export" "$state/outbox"
ln -s "$prefix/etc/tovrank/tovrank.cfg" "$state/tovrank.cfg"
cp "$source/examples/Q9ABC.IN" "$state/export/"

expect_same "WorkingDirectory" "/var/lib/tovrank" "$(sed -n 's/^WorkingDirectory=//p' "$unit")"
mapfile -t environment < <(sed -n 's/^Environment=//p' "$unit" | sed "s|/var/lib/tovrank|$state|g")
read -r -a command < <(sed -n 's/^ExecStart=//p' "$unit" | sed 's/ --watch$//')
code=0
(cd "$state" && env -i PATH="$scratch/nobin" "${environment[@]}" "${command[@]}" >"$scratch/log" 2>&1) ||
  code=$?
expect_same "exit code" 0 "$code"
grep -Eq '^[-0-9T:]+Z Q9ABC\.IN converted FF[0-9]{4}T1\.OUT [0-9]+ bytes stored$' "$scratch/log" ||
  fail "log line: $(cat "$scratch/log")"
expect_same "export/ after the pass" "" "$(ls "$state/export")"
outputs=("$state"/outbox/*.OUT)
expect_same "outputs" 1 "${#outputs[@]}"
"$prefix/bin/pfhinfo" "${outputs[0]}" >"$scratch/pfhinfo" 2>&1 || fail "pfhinfo: $(cat "$scratch/pfhinfo")"
grep -q 'source *"N0CALL"' "$scratch/pfhinfo" || fail "not the service's configuration"
echo "service station checked"
