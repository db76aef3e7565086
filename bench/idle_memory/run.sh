#!/usr/bin/env bash
# Runs the idle-memory benchmark on its own Xvfb (a 5760×1080 screen split into 1920×1080 monitors).
#   bench/idle_memory/run.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
export BX_XVFB_GEOMETRY=5760x1080x24
exec "$root/tests/support/with-xvfb.sh" "$build/bench/idle_memory/bench_idle_memory" "$build/brevix" \
  "$build/bench/idle_memory/bench_idle_reference"
