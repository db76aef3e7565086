#!/usr/bin/env bash
# Runs the Wayland grab benchmark in a headless sway and a headless GNOME, each with one monitor of each
# size (GNOME's session grants the permission to take screenshots beforehand).
#   bench/wayland_grab/run.sh [build folder] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build-tests}" && pwd)
runs=${2:-11}
bench=$build/bench/wayland_grab/bench_wayland_grab
for size in 1920x1080 3840x2160; do
  for desktop in sway gnome; do
    echo "== $desktop, $size"
    BX_WL_OUTPUTS=$size "$root/tests/support/with-$desktop.sh" "$bench" "$runs"
  done
done
