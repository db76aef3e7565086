#!/usr/bin/env bash
# Builds the tests with clang's AddressSanitizer and UndefinedBehaviorSanitizer into build-sanitize/ and
# runs them (arguments go to ctest, e.g. -R editor). Any report fails the test that caused it, except the
# system libraries' own listed in scripts/sanitize-leaks.supp and scripts/sanitize-ubsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh --with-npm build run test bench
CC=clang CXX=clang++ scripts/build.sh build-sanitize -DBX_TEST_HOOKS=ON -DBX_SANITIZE=ON
source scripts/sanitizer-env.sh
# Instrumented, everything runs several times slower: the tests' deadlines stretch by this much, the wait
# for the program's automation socket among them.
export BX_TEST_TIME_SCALE=${BX_TEST_TIME_SCALE:-3}
jobs=$(($(nproc) / 2))
ctest --test-dir build-sanitize --output-on-failure -j "$((jobs > 0 ? jobs : 1))" --timeout 1200 "$@"
