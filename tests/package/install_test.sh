#!/usr/bin/env bash
# cmake --install into a scratch prefix: the tree holds what the table says;
# moved elsewhere, its tovrank converts a message large enough to be packed
# with the archiver in libexec/tovrank, with no build directory and no
# pkzip on PATH, and its pfhinfo passes the output; without that archiver
# the run writes no output and keeps the message.
set -euo pipefail
build=$1 source=$2
. "$source/tests/package/lib.sh"
scratch_dir install

cmake --install "$build" --prefix "$scratch/first" >"$scratch/install.log"

expected=(
  bin/pfhinfo
  bin/tovrank
  etc/tovrank/tovrank.cfg
  libexec/tovrank/pkzip
  share/doc/tovrank/README.md
  share/doc/tovrank/copyright
  share/doc/tovrank/examples/Q9ABC.IN
  share/doc/tovrank/examples/tovrank.cfg
  share/man/man1/pfhinfo.1.gz
  share/man/man1/tovrank.1.gz
  share/man/man5/tovrank.cfg.5.gz
)
# The guides README points to.
for guide in "$source"/docs/*.md; do
  expected+=("share/doc/tovrank/docs/${guide##*/}")
done
# Programs of other folders, where this build has them.
if [ -e "$build/bin/tovrank-batch" ]; then
  expected+=(bin/tovrank-batch share/man/man1/tovrank-batch.1.gz lib/systemd/system/tovrank.service)
fi
if [ -e "$build/bin/pfhmake" ]; then
  expected+=(bin/pfhmake share/man/man1/pfhmake.1.gz)
fi
if [ -e "$build/bin/tovrank-upload" ]; then
  expected+=(bin/tovrank-upload share/man/man1/tovrank-upload.1.gz
    lib/systemd/system/tovrank-upload.service)
fi
if [ -e "$build/bin/tovrank-import" ]; then
  expected+=(bin/tovrank-import share/man/man1/tovrank-import.1.gz
    lib/systemd/system/tovrank-import.service)
fi
if [ -e "$build/bin/tovrank-download" ]; then
  expected+=(bin/tovrank-download share/man/man1/tovrank-download.1.gz
    lib/systemd/system/tovrank-download.service)
fi
expect_same "installed files" "$(printf '%s\n' "${expected[@]}" | sort)" \
  "$(cd "$scratch/first" && find . ! -type d | sed 's|^\./||' | sort)"
for program in "$scratch"/first/bin/* "$scratch/first/libexec/tovrank/pkzip"; do
  [ -x "$program" ] || fail "$program is not executable"
done
unit=$scratch/first/lib/systemd/system/tovrank.service
if [ -e "$unit" ]; then
  expect_same "the unit runs the installed tovrank-batch" \
    "ExecStart=$scratch/first/bin/tovrank-batch --watch" "$(grep '^ExecStart=' "$unit")"
fi

# Moved, under another name and depth: nothing may point into the old place.
mkdir -p "$scratch/moved/deeper"
mv "$scratch/first" "$scratch/moved/deeper/tree"
tree=$scratch/moved/deeper/tree
mkdir "$scratch/nobin"

station=$scratch/station
mkdir -p "$station/IN" "$station/OUT"
cp "$source/examples/tovrank.cfg" "$station/"
# Header and subject of the example, a body over the 2000-byte limit.
message() {
  head -n 2 "$source/examples/Q9ABC.IN"
  for i in $(seq 60); do echo "Line $i of a message long enough to be packed before its upload."; done
  echo 73
  echo /EX
}

# convert NAME: the installed tovrank in the station with drive C: there, a
# PATH of one empty directory, and nothing else from this environment but
# the sanitizers' settings.
convert() {
  (cd "$station" && env -i PATH="$scratch/nobin" TOVRANK_DRIVE_C="$station" TZ=UTC \
    ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
    "$tree/bin/tovrank" "$1" /k >"$scratch/console-$1" 2>&1)
}

# 1. As installed: packed with libexec/tovrank/pkzip, the message removed.
message >"$station/IN/Q9ABC.IN"
code=0
convert Q9ABC.IN || code=$?
expect_same "exit code, as installed" 0 "$code"
grep -q "Executing shell: pkzip" "$scratch/console-Q9ABC.IN" || fail "the archiver was not started"
[ ! -e "$station/IN/Q9ABC.IN" ] || fail "/k left the message"
outputs=("$station"/OUT/*.OUT)
expect_same "one output" 1 "${#outputs[@]}"
out=${outputs[0]}
if ! "$tree/bin/pfhinfo" "$out" >"$scratch/pfhinfo.txt" 2>&1; then
  fail "pfhinfo does not pass $out"
  cat "$scratch/pfhinfo.txt" >&2
fi
grep -q 'compression type *2 (PKZIP)' "$scratch/pfhinfo.txt" || fail "the body is not packed"
"$tree/bin/pfhinfo" --body "$scratch/body.zip" "$out" >/dev/null 2>&1 || fail "pfhinfo --body"
if command -v unzip >/dev/null; then
  unzip -tq "$scratch/body.zip" >/dev/null || fail "unzip -t on the body"
fi

# 2. Without the archiver: no output, the message kept.
rm "$tree/libexec/tovrank/pkzip"
message >"$station/IN/Q9DEF.IN"
code=0
convert Q9DEF.IN || code=$?
expect_same "exit code, no archiver" 1 "$code"
grep -q "Error while running TOVRANK program!" "$scratch/console-Q9DEF.IN" || fail "no error line without the archiver"
[ -e "$station/IN/Q9DEF.IN" ] || fail "the message was removed without an output"
expect_same "outputs, no archiver" "$(basename "$out")" "$(ls "$station/OUT")"

echo "installed tree checked"
