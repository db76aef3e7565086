#!/usr/bin/env bash
# Runs the editor benchmark on its own Xvfb at each screen size: 1920×1080, 3840×2160 and 7680×4320.
#   bench/editor/run.sh [test build folder] [runs] [sizes...]
# The program must be a test build (BX_TEST_HOOKS=ON); ksnip, when installed, is the peer.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build-tests}" && pwd)
runs=${2:-3}
shift $(($# > 2 ? 2 : $#))
sizes=("$@")
((${#sizes[@]})) || sizes=(1920x1080 3840x2160 7680x4320)
export LIBGL_ALWAYS_SOFTWARE=1
for size in "${sizes[@]}"; do
  BX_XVFB_GEOMETRY=${size}x24 "$root/tests/support/with-xvfb.sh" "$build/bench/editor/bench_editor" \
    "$build/brevix" "$runs"
done
