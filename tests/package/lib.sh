# Shared by the package tests: a scratch directory removed when the test
# passed and kept (its path printed) when it failed, and the exit codes
# ctest reads (77: skipped).

scratch=
failures=0
trap finish EXIT

scratch_dir() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/tovrank-$1.XXXXXX")
}

finish() {
  local code=$?
  [ $failures -ne 0 ] && code=1
  if [ -n "$scratch" ]; then
    if [ $code -eq 0 ] || [ $code -eq 77 ]; then
      rm -rf "$scratch"
    else
      echo "scratch directory kept: $scratch" >&2
    fi
  fi
  exit $code
}

skip() {
  echo "skipped: $*"
  exit 77
}

# A failed check is reported and counted; the test goes on to the next.
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_same WHAT EXPECTED ACTUAL: the two texts equal, else a diff.
expect_same() {
  if [ "$2" != "$3" ]; then
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /' >&2 || true
  fi
}
