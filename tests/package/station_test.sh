#!/usr/bin/env bash
# The service's station as the package lays it out, in a scratch directory
# standing in for /var/lib/tovrank: tovrank.cfg a link to the installed
# etc/tovrank/tovrank.cfg, the unit's own Environment= lines, and one pass
# of the unit's ExecStart (without --watch) converting the example from
# export/ into outbox/; then one with the station guide's drop-in, into a Falcon
# outbox.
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
# The installed configuration still has the placeholder callsign: the
# service refuses to start with it, and says where to put the station's own.
code=0
(cd "$state" && env -i PATH="$scratch/nobin" "${environment[@]}" "${command[@]}" >"$scratch/log" 2>&1) ||
  code=$?
expect_same "placeholder: exit code" 1 "$code"
expect_same "placeholder: its line" \
  "tovrank-batch: callsign N0CALL on line 1 of $state/tovrank.cfg is the package's placeholder: put the station's own callsign there, then start again" \
  "$(cat "$scratch/log")"
expect_same "placeholder: export/" "Q9ABC.IN" "$(ls "$state/export")"
rm "$state/tovrank.cfg"
sed 's/^N0CALL /Q9TST  /' "$prefix/etc/tovrank/tovrank.cfg" >"$state/tovrank.cfg"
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
grep -q 'source *"Q9TST"' "$scratch/pfhinfo" || fail "not the service's configuration"

# The drop-in of the station guide's service steps, as written there, with its
# directories under the scratch directory: LinFBB's export directory and
# Falcon's outbox folder, which Falcon names as the satellite's name=.
root=$scratch/root
fbb=$root/var/ax25/fbb/mail/export falcon=$root/home/pi/.local/share/falcon/data/FalconSat-3
mkdir -p "$fbb" "$falcon"
cp "$source/examples/Q9ABC.IN" "$fbb/q9abc.in"
mapfile -t dropin < <(sed -n 's/^   Environment=//p' "$source/docs/station-guide.md" | sed "s|=/|=$root/|")
expect_same "README's drop-in" "TOVRANK_DRIVE_E TOVRANK_DRIVE_U TOVRANK_OUT_EXT TOVRANK_SERVER" \
  "$(printf '%s\n' "${dropin[@]}" | cut -d= -f1 | xargs)"
code=0
(cd "$state" && env -i PATH="$scratch/nobin" "${environment[@]}" "${dropin[@]}" "${command[@]}" \
  >"$scratch/log" 2>&1) || code=$?
expect_same "README's drop-in: exit code ($(cat "$scratch/log"))" 0 "$code"
expect_same "README's drop-in: export directory after the pass" "" "$(ls "$fbb")"
ls "$falcon" | grep -Eqx 'FF[0-9]{4}T1\.out' || fail "README's drop-in: Falcon's folder: $(ls "$falcon")"

# The check of the station guide's service steps, with the same environment: only the
# placeholder callsign is in the way, and the directories are the drop-in's.
rm "$state/tovrank.cfg"
ln -s "$prefix/etc/tovrank/tovrank.cfg" "$state/tovrank.cfg"
code=0
(cd "$state" && env -i PATH="$scratch/nobin" "${environment[@]}" "${dropin[@]}" \
  "$prefix/bin/tovrank-batch" --check >"$scratch/check" 2>&1) || code=$?
expect_same "check: exit code ($(cat "$scratch/check"))" 2 "$code"
expect_same "check: its errors" \
  "error callsign: callsign N0CALL is the package's placeholder: put the station's own callsign on line 1 of tovrank.cfg" \
  "$(grep '^error' "$scratch/check")"
grep -qxF "ok out_dir: out_dir U: ($falcon): files can be created, written and renamed there" \
  "$scratch/check" || fail "check: out_dir: $(cat "$scratch/check")"
grep -qxF "ok extension: uploads are named NAME.out" "$scratch/check" ||
  fail "check: extension: $(cat "$scratch/check")"
echo "service station checked"
