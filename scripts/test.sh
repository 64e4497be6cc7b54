#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${TAVRIX_TEST_BUILD_DIR:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIX_SANITIZE=ON
cmake --build "$build" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# ctest reads the file from inside the build folder.
memory="$(cd "$build" && pwd)/test-memory.json"
scripts/test-memory.sh "$memory"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 --resource-spec-file "$memory"
if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh
fi
