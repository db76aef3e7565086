#!/usr/bin/env bash
# Runs the capture benchmark on its own Xvfb with one 3840×2160 monitor.
#   bench/capture/run.sh [build folder] [runs]
# BX_COMPOSITOR=xcompmgr runs it under a compositing manager.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
export BX_XVFB_GEOMETRY=3840x2160x24
exec "$root/tests/support/with-xvfb.sh" "$build/bench/capture/bench_capture" "$build/brevix" \
  "$build/tests/e2e/screen_fixture" "${2:-7}"
