#!/usr/bin/env bash
# Builds the test programs of the threaded libraries with ThreadSanitizer and
# runs them; pass test program names (default: host_tests) to choose.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${TAVRIX_TSAN_BUILD_DIR:-build/tsan}
targets=("${@:-host_tests}")
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIX_SANITIZE=OFF -DTAVRIX_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp halt_on_error=1 ${TSAN_OPTIONS:-}"
for t in "${targets[@]}"; do
  exe=$(find "$build/tests" -type f -name "$t" -perm -u+x | head -n 1)
  "$exe"
done
