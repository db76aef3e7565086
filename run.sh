#!/usr/bin/env bash
# Installs what is missing, builds and starts Brevix on the current X display.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-deps.sh build run
scripts/build.sh build -DBX_TEST_HOOKS=OFF -DBX_TESTS=OFF
if [[ -z "${DISPLAY:-}" ]]; then
  echo "run.sh: no X display (DISPLAY is not set); Brevix needs an X11 session" >&2
  exit 1
fi
exec build/brevix "$@"
