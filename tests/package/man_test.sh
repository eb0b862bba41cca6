#!/usr/bin/env bash
# Every man page lints clean under mandoc and groff, and its title line
# names the page and its section as its file name does.
set -euo pipefail
source=$1
. "$source/tests/package/lib.sh"
for tool in mandoc groff; do
  command -v $tool >/dev/null || skip "$tool is not installed (scripts/setup --all installs it)"
done

pages=("$source"/packaging/man/*.[1-9])
[ ${#pages[@]} -ge 5 ] || fail "only ${#pages[@]} man pages in packaging/man"
for page in "${pages[@]}"; do
  name=$(basename "$page")
  out=$(mandoc -T lint -W all "$page" 2>&1) || fail "$name: mandoc exits $?"
  [ -z "$out" ] || fail "$name: mandoc -T lint: $out"
  out=$(groff -man -ww -z "$page" 2>&1) || fail "$name: groff exits $?"
  [ -z "$out" ] || fail "$name: groff -ww: $out"
  # .TH NAME SECTION ...: what man and whatis show.
  title=$(sed -n 's/^\.TH \([^ ]*\) \([^ ]*\) .*/\1 \2/p' "$page" | sed 's/\\-/-/g')
  stem=${name%.*}
  expect_same "$name: title line" "${stem^^} ${name##*.}" "$title"
  grep -q "^$(sed 's/-/\\\\-/g' <<<"$stem") \\\\- " "$page" || fail "$name: no NAME line \"$stem \\- ...\""
done
echo "${#pages[@]} man pages checked"
