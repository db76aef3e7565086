#!/usr/bin/env bash
# Builds the tests with clang's AddressSanitizer and UndefinedBehaviorSanitizer into build-sanitize/ and
# runs them (arguments go to ctest, e.g. -R editor). Any report fails the test that caused it; leaks are
# reported except those listed in scripts/sanitize-leaks.supp, which are system libraries' own.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh --with-npm build run test bench
CC=clang CXX=clang++ scripts/build.sh build-sanitize -DBX_TEST_HOOKS=ON -DBX_SANITIZE=ON
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize-leaks.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
jobs=$(($(nproc) / 2))
ctest --test-dir build-sanitize --output-on-failure -j "$((jobs > 0 ? jobs : 1))" --timeout 1200 "$@"
