#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them; pass a name (crypto, transport, ...) to run one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIX_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
for b in "$build"/bench/bench_${1:-*}; do
  [ -x "$b" ] && "$b"
done
