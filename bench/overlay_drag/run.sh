#!/usr/bin/env bash
# Runs the drag benchmark at 1920×1080 and then 3840×2160: on its own Xvfb, then in a headless sway with
# one output of that size.
#   bench/overlay_drag/run.sh [build folder] [moves]
# BX_BENCH_SESSIONS picks among "x11 sway" (both by default); BX_COMPOSITOR=xcompmgr runs the X11 one under
# a compositing manager. The sway run drives the pointer with the tests' wayland_tool, so the build folder
# must hold the tests too.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
moves=${2:-20}
sessions=" ${BX_BENCH_SESSIONS:-x11 sway} "
export LIBGL_ALWAYS_SOFTWARE=1
for size in 1920x1080 3840x2160; do
  if [[ $sessions == *" x11 "* ]]; then
    echo "== X11 (Xvfb), $size"
    BX_XVFB_GEOMETRY=${size}x24 "$root/tests/support/with-xvfb.sh" "$build/bench/overlay_drag/bench_overlay_drag" \
      "$build/brevix" "$moves"
  fi
  if [[ $sessions == *" sway "* ]]; then
    echo "== sway, $size"
    BX_WL_OUTPUTS=$size "$root/tests/support/with-sway.sh" "$build/bench/overlay_drag/bench_overlay_drag_wayland" \
      "$build/brevix" "$build/tests/e2e/wayland/wayland_tool" "$moves"
  fi
done
