#!/usr/bin/env bash
# Runs the Wayland grab benchmark in a headless sway and a headless GNOME, each with one monitor of each
# size, the permission to take screenshots granted beforehand.
#   bench/wayland_grab/run.sh [build folder] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build-tests}" && pwd)
runs=${2:-11}
bench=$build/bench/wayland_grab/bench_wayland_grab
for size in 1920x1080 3840x2160; do
  echo "== sway, $size"
  "$root/tests/support/with-sway.sh" bash -c "swaymsg -q output HEADLESS-1 mode $size && '$bench' $runs"
  echo "== GNOME, $size"
  BX_GNOME_MONITORS=$size "$root/tests/support/with-gnome.sh" bash -c "
    gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore \
      --object-path /org/freedesktop/impl/portal/PermissionStore \
      --method org.freedesktop.impl.portal.PermissionStore.SetPermission screenshot true screenshot '' \"['yes']\" \
      >/dev/null && '$bench' $runs"
done
