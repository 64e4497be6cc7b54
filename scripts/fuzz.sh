#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in their own build folder and runs each over its
# seeds in tests/fuzz/corpus/<target> for a bounded time, several at once.
# Any crash, hang, leak or sanitizer report fails the run; the input that
# caused it is kept in <build>/findings and replays with
#   <build>/tests/fuzz/fuzz_<target> <build>/findings/<file>
# Settings: TAVRIX_FUZZ_BUILD_DIR (build/fuzz), TAVRIX_FUZZ_SECONDS per target
# (15), TAVRIX_FUZZ_JOBS targets at a time (half the processors).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${TAVRIX_FUZZ_BUILD_DIR:-build/fuzz}
seconds=${TAVRIX_FUZZ_SECONDS:-15}
jobs=${TAVRIX_FUZZ_JOBS:-$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIX_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_targets -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The Transport's worker frees some of an input's memory after the input has
# returned, so these targets check for leaks once, at exit, and not after
# every input.
leaks_at_exit_only=" network_rx reassembly upper_transport "

run_target() {
    local target=$1 work="$build/fuzz-work/$1" log="$build/fuzz-logs/$1.log" options=()
    rm -rf "$work"
    mkdir -p "$work" "$build/findings" "$build/fuzz-logs"
    [[ $leaks_at_exit_only == *" $target "* ]] && options+=(-detect_leaks=0)
    if "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$build/findings/$target-" "${options[@]}" \
        "$work" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
        echo "fuzz_$target: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$') runs, no finding"
    else
        echo "fuzz_$target: FAILED (log: $log)"
        grep -E 'ERROR|runtime error|SUMMARY|Test unit written' "$log" | head -20
        return 1
    fi
}

rm -rf "$build/findings"
targets=()
for source in tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    targets+=("$name")
done

failed=0
running=0
for target in "${targets[@]}"; do
    if (( running >= jobs )); then
        wait -n || failed=1
        running=$((running - 1))
    fi
    run_target "$target" &
    running=$((running + 1))
done
while (( running > 0 )); do
    wait -n || failed=1
    running=$((running - 1))
done

if (( failed )); then
    echo "A fuzz target found a fault. Fix it and add the input as a regression test in the normal test suite."
    exit 1
fi
echo "All ${#targets[@]} fuzz targets ran ${seconds} s each without a finding."
