#!/usr/bin/env bash
# Runs the drag benchmark twice, each on its own Xvfb: one 1920×1080 monitor, then one 3840×2160 monitor.
#   bench/overlay_drag/run.sh [build folder] [moves]
# BX_COMPOSITOR=xcompmgr runs it under a compositing manager.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
export LIBGL_ALWAYS_SOFTWARE=1
for geometry in 1920x1080x24 3840x2160x24; do
  BX_XVFB_GEOMETRY=$geometry "$root/tests/support/with-xvfb.sh" "$build/bench/overlay_drag/bench_overlay_drag" \
    "$build/brevix" "${2:-20}"
done
