#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them; pass a name (crypto, transport, e2e, ...) to run
# one. Further arguments go to every benchmark program (--benchmark_min_time=0.01, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=build/bench
names=()
for src in bench/*.cpp; do
  names+=("$(basename "$src" .cpp)")
done
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  [ -f "bench/$1.cpp" ] || { echo "no benchmark named $1 (have: ${names[*]})" >&2; exit 1; }
  names=("$1")
  shift
fi
# The tests stay off; bench/CMakeLists.txt builds the simulated mesh that the end-to-end
# benchmark drives.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIX_TESTS=OFF -DTAVRIX_BENCH=ON
cmake --build "$build" -j "$(nproc)" --target "${names[@]/#/bench_}"
for name in "${names[@]}"; do
  program="$build/bench/bench_$name"
  [ -f "$program" ] && [ -x "$program" ] || { echo "bench_$name was not built" >&2; exit 1; }
  echo "== bench_$name"
  "$program" "$@"
done
