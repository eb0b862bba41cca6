#!/usr/bin/env bash
# scripts/setup's two sets, through --dry-run with stand-ins for dpkg,
# dpkg-query and id: plain setup asks for what the programs' build needs and
# no test package, --all for everything, and nothing is asked for when all
# is installed. Then the programs' build is configured without the tests
# and with GoogleTest and the benchmark library out of reach, as
# scripts/example builds it on plain setup.
set -euo pipefail
source=$1
. "$source/tests/package/lib.sh"
scratch_dir setup
mkdir "$scratch/stubs"
stub() {
  printf '#!/bin/sh\n%s\n' "$2" >"$scratch/stubs/$1"
  chmod 755 "$scratch/stubs/$1"
}
stub dpkg 'case $1 in --print-architecture) echo "${STUB_ARCH:-amd64}" ;; --print-foreign-architectures) ;; *) exit 1 ;; esac'
stub id 'echo "$STUB_UID"'
# STUB_INSTALLED: every package installed (1) or none (0).
stub dpkg-query '[ "$STUB_INSTALLED" = 1 ] || exit 1
for name in $(echo "$@" | tr " " "\n" | grep -v "^-"); do
  arch=${name#*:}; [ "$arch" = "$name" ] && arch=${STUB_ARCH:-amd64}
  echo "install ok installed $arch"
done'

# setup WHAT "ARGS" UID INSTALLED "OUTPUT" [EXIT]
setup() {
  local code=0 out
  # shellcheck disable=SC2086
  out=$(PATH=$scratch/stubs:$PATH STUB_UID=$3 STUB_INSTALLED=$4 "$source/scripts/setup" $2 2>&1) ||
    code=$?
  expect_same "$1: exit code" "${6:-0}" "$code"
  expect_same "$1: output" "$5" "$out"
}

plain="build-essential cmake pkg-config zlib1g-dev libminizip-dev libdeflate-dev libzopfli-dev nlohmann-json3-dev"
all="$plain libgtest-dev libgmock-dev faketime unzip zip time strace clang libclang-rt-14-dev \
libbenchmark-dev mandoc groff-base dpkg-dev file lintian direwolf g++-mingw-w64-x86-64-posix wine64 wine \
libz-mingw-w64-dev"
cross="g++-aarch64-linux-gnu qemu-user-static zlib1g-dev:arm64 libminizip-dev:arm64 libdeflate-dev:arm64 libfaketime:arm64"
setup "plain, nothing installed" --dry-run 0 0 "apt-get update -qq
apt-get install -y -qq --no-install-recommends $plain"
setup "--all, nothing installed" "--all --dry-run" 0 0 "dpkg --add-architecture arm64
apt-get update -qq
apt-get install -y -qq --no-install-recommends $all
apt-get install -y -qq --no-install-recommends $cross"
# Packaging alone: no Wine, mingw, qemu or test packages; arm64 across
# from amd64 only.
setup "--package, nothing installed" "--package --dry-run" 0 0 "dpkg --add-architecture arm64
apt-get update -qq
apt-get install -y -qq --no-install-recommends $plain dpkg-dev file
apt-get install -y -qq --no-install-recommends g++-aarch64-linux-gnu zlib1g-dev:arm64 libminizip-dev:arm64"
STUB_ARCH=arm64 setup "--package on arm64" "--package --dry-run" 0 0 "apt-get update -qq
apt-get install -y -qq --no-install-recommends $plain dpkg-dev file"
setup "plain, all installed" --dry-run 0 1 ""
setup "--all, all installed" "--all --dry-run" 0 1 ""
setup "plain, not root" "" 1000 0 "Missing packages. Run as root:
  apt-get update && apt-get install -y $plain " 1
setup "unknown option" --bogus 0 1 "usage: scripts/setup [--all|--package] [--dry-run]" 2

# Configured as scripts/example does where it makes the build directory.
grep -q -- '-DTOVRANK_TESTS=OFF' "$source/scripts/example" || fail "scripts/example builds the tests"
cmake -S "$source" -B "$scratch/build" -DTOVRANK_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$scratch/cmake.log" 2>&1 ||
  fail "the programs' build needs a test package: $(tail -5 "$scratch/cmake.log")"
# scripts/package asks for packaging's packages alone, and builds the
# machine's own architecture (arm64 across from amd64 only).
grep -qx 'scripts/setup --package' "$source/scripts/package" ||
  fail "scripts/package does not set up packaging alone"
# On arm64 no amd64 package is tried (there is no cross build for it), and
# nothing is installed for one.
code=0
out=$(PATH=$scratch/stubs:$PATH STUB_ARCH=arm64 "$source/scripts/package" "$scratch/debs" amd64 2>&1) ||
  code=$?
expect_same "package amd64 on arm64: exit code" 2 "$code"
expect_same "package amd64 on arm64: output" "package: no build for architecture amd64 on arm64" "$out"
echo "setup checked"
