#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# into build-fuzz/ and runs each for real for the given minutes (default 1), starting from its seed
# corpus. New inputs go to build-fuzz/corpus/<target>/; a crash leaves its input in build-fuzz/crashes/,
# which belongs in tests/fuzz/corpus/<target>/ once fixed. Usage: scripts/fuzz.sh [minutes] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-1}
shift || true
scripts/ensure-deps.sh build test
CC=clang CXX=clang++ BX_BUILD_TARGET=fuzz_targets scripts/build.sh build-fuzz -DBX_FUZZ=ON
targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in tests/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
mkdir -p build-fuzz/crashes
# The same reports and suppressions as scripts/sanitize.sh: fontconfig's caches are no leak of a target.
source scripts/sanitizer-env.sh
status=0
for target in "${targets[@]}"; do
  echo "== $target: $minutes min"
  mkdir -p "build-fuzz/corpus/$target"
  build-fuzz/tests/fuzz/fuzz_"$target" -max_total_time=$((minutes * 60)) -rss_limit_mb=2560 -timeout=30 \
    -artifact_prefix="build-fuzz/crashes/$target-" -print_final_stats=1 \
    "build-fuzz/corpus/$target" "tests/fuzz/corpus/$target" || status=1
done
exit $status
