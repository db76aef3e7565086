#!/usr/bin/env bash
# Runs the capture benchmark in each kind of session: on its own Xvfb, in a headless sway, a headless GNOME
# session and a headless KWin, with one monitor of 1920×1080 and then of 3840×2160.
#   bench/capture/run.sh [build folder] [runs]
# BX_BENCH_SESSIONS picks among "x11 sway gnome kwin" (all by default); BX_COMPOSITOR=xcompmgr runs the X11 one
# under a compositing manager. The Wayland runs drive input with the tests' wayland_tool (and on KWin show
# their pattern window), so the build folder must hold the tests too.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-7}
sessions=" ${BX_BENCH_SESSIONS:-x11 sway gnome kwin} "
if [[ $sessions == *" x11 "* ]]; then
  for size in 1920x1080 3840x2160; do
    echo "== X11 (Xvfb), $size"
    BX_XVFB_GEOMETRY=${size}x24 "$root/tests/support/with-xvfb.sh" "$build/bench/capture/bench_capture" \
      "$build/brevix" "$build/tests/e2e/screen_fixture" "$runs"
  done
fi
# A light background on sway, so that a dim shows (its own is black).
sway_config=$(mktemp /tmp/bx-bench-sway.XXXXXX)
trap 'rm -f "$sway_config"' EXIT
echo "output * bg #8fa6bf solid_color" >"$sway_config"
chmod 644 "$sway_config"
for size in 1920x1080 3840x2160; do
  for desktop in sway gnome kwin; do
    [[ $sessions == *" $desktop "* ]] || continue
    echo "== $desktop, $size"
    BX_WL_OUTPUTS=$size BX_SWAY_CONFIG=$sway_config "$root/tests/support/with-$desktop.sh" \
      "$build/bench/capture/bench_capture_wayland" "$build/brevix" "$build/tests/e2e/wayland/wayland_tool" "$runs"
  done
done
