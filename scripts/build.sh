#!/usr/bin/env bash
# Configures (once) and builds into build/. Extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ! -f build/build.ninja ]]; then
  cmake -S . -B build -G Ninja "$@"
elif (($#)); then
  cmake -S . -B build "$@" >/dev/null
fi
cmake --build build -j "$(nproc)"
