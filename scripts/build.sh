#!/usr/bin/env bash
# Configures (once) and builds. Usage: scripts/build.sh FOLDER [cmake configure arguments...]
# BX_BUILD_TARGET names one target to build instead of all.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
if [[ ! -f $dir/build.ninja ]]; then
  cmake -S . -B "$dir" -G Ninja "$@"
elif (($#)); then
  cmake -S . -B "$dir" "$@" >/dev/null
fi
# CMAKE_BUILD_PARALLEL_LEVEL, when set, says how many jobs (a shared machine); else one per core.
cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" ${BX_BUILD_TARGET:+--target "$BX_BUILD_TARGET"}
