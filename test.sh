#!/usr/bin/env bash
# Installs what is missing, builds with the test hooks into build-tests/ (build/ keeps the program as it
# ships) and runs every test: native tests through CTest (those needing a display get their own Xvfb)
# and the page tests in headless Chromium, against the pages this build emitted.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-deps.sh --with-npm build run test bench kwin
werror=OFF
[[ -n "${CI:-}" ]] && werror=ON
scripts/build.sh build-tests -DBX_TEST_HOOKS=ON -DBX_WERROR=$werror
status=0
ctest --test-dir build-tests --output-on-failure -j "$(nproc)" --timeout 600 || status=1
if compgen -G "tests/ui/*.test.mjs" >/dev/null; then
  # A page test file waits on its browser most of the time: one per core keeps the cores busy (node's
  # default, one fewer than the cores, runs a single file at a time on two).
  BX_PAGES_DIR=build-tests/pages node --test --test-concurrency="$(nproc)" tests/ui/ || status=1
fi
exit $status
