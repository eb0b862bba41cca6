#!/usr/bin/env bash
# The importer's service as the package installs it, in a scratch
# directory standing in for /var/lib/tovrank: one pass of the unit's
# ExecStart (without --watch), with the unit comment's drop-in and the
# state directory systemd would give it, takes the example export file,
# as a gateway uploads it, from download/ into the BBS's mail.in byte for
# byte. Without the drop-in it stops with the exit code the unit does not
# restart on.
set -euo pipefail
build=$1 source=$2
. "$source/tests/package/lib.sh"
[ -e "$build/bin/tovrank-import" ] || skip "tovrank-import is not built here"
[ -e "$build/bin/pfhmake" ] || skip "pfhmake is not built here"
scratch_dir import-station

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
unit=$prefix/lib/systemd/system/tovrank-import.service
state=$scratch/state
bbs=$scratch/bbs
mkdir -p "$state/download" "$bbs" "$scratch/import-state"
chmod 0700 "$scratch/import-state"
"$prefix/bin/pfhmake" --source Q7GWY --dest Q9ABC --type 2 --compress always \
  -o "$state/download/0001.act" "$source/examples/Q9ABC.IN" >/dev/null

expect_same "StateDirectory" "tovrank-import" "$(sed -n 's/^StateDirectory=//p' "$unit")"
# The drop-in of the unit's own comment, its import directory the scratch one.
options=$(sed -n 's/^#   Environment="TOVRANK_IMPORT_OPTIONS=\(.*\)"$/\1/p' "$unit")
[ -n "$options" ] || fail "the unit's comment gives no TOVRANK_IMPORT_OPTIONS"
options=$(sed "s|--import-dir [^ ]*|--import-dir $bbs|" <<<"$options")
exec_start=$(sed -n 's/^ExecStart=//p' "$unit" | sed 's/ --watch / /' | sed "s|/var/lib/tovrank|$state|g")
read -r -a command <<<"${exec_start/\$TOVRANK_IMPORT_OPTIONS/$options}"
code=0
(cd "$state" && env -i PATH="$scratch/nobin" STATE_DIRECTORY="$scratch/import-state" \
  "${command[@]}" >"$scratch/log" 2>&1) || code=$?
expect_same "exit code ($(cat "$scratch/log"))" 0 "$code"
grep -Eq '^[-0-9T:]+Z 0001\.act: imported to Q9ABC @ Q9ABC\.EU$' "$scratch/log" ||
  fail "log line: $(cat "$scratch/log")"
cmp -s "$source/examples/Q9ABC.IN" "$bbs/mail.in" || fail "mail.in is not the example's message"
expect_same "the BBS directory" "mail.in" "$(ls -A "$bbs")"
grep -q '^imported Q9SAT-12 0 0 ' "$scratch/import-state/imported" ||
  fail "the record: $(cat "$scratch/import-state/imported")"

# A second pass imports nothing again.
code=0
(cd "$state" && env -i PATH="$scratch/nobin" STATE_DIRECTORY="$scratch/import-state" \
  "${command[@]}" >"$scratch/log" 2>&1) || code=$?
expect_same "second pass: exit code" 0 "$code"
grep -q 'skipped, imported already' "$scratch/log" || fail "second pass: $(cat "$scratch/log")"
cmp -s "$source/examples/Q9ABC.IN" "$bbs/mail.in" || fail "second pass: mail.in changed"

# Without the drop-in: usage, which the unit does not restart on.
read -r -a bare <<<"${exec_start/\$TOVRANK_IMPORT_OPTIONS/}"
code=0
(cd "$state" && env -i PATH="$scratch/nobin" "${bare[@]}" >"$scratch/log" 2>&1) || code=$?
expect_same "without the drop-in: exit code" 2 "$code"
expect_same "RestartPreventExitStatus" 2 "$(sed -n 's/^RestartPreventExitStatus=//p' "$unit")"
