#!/usr/bin/env bash
# Runs every libFuzzer harness of tests/fuzz for the given number of seconds each (default
# 60) and prints, per harness, the executions, the corpus size and the crashes. Builds the
# harnesses first in build-fuzz/ with clang, address and undefined-behaviour sanitizers.
# The working corpora grow in build-fuzz/corpus/<name> (started from the committed seeds);
# crashes are kept in build-fuzz/crashes/, to become regression inputs once fixed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out="$root/build-fuzz"
bash "$root/scripts/bootstrap.sh" --deps-only

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLUMETRA_FUZZ=ON -DLUMETRA_BUILD_TESTS=OFF -DLUMETRA_BUILD_BENCH=OFF > /dev/null
harnesses=(fuzz_api_answer fuzz_web_message fuzz_stored_signin fuzz_handover fuzz_log
    fuzz_devserver fuzz_devserver_admission)
cmake --build "$out" -j "$(nproc)" --target "${harnesses[@]}"

asan="abort_on_error=1:quarantine_size_mb=64"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
mkdir -p "$out/crashes"
status=0
printf '%-20s %12s %8s %8s\n' harness executions corpus crashes
for name in "${harnesses[@]}"; do
    corpus="$out/corpus/$name"
    mkdir -p "$corpus"
    cp -n "$root/tests/fuzz/corpus/$name/"* "$corpus/" 2>/dev/null || true
    extra=()
    [ -f "$root/tests/fuzz/$name.dict" ] && extra=("-dict=$root/tests/fuzz/$name.dict")
    leaks=1
    case $name in
    # Qt 5.15's JSON parser leaks the earlier value of a repeated key (tests/fuzz/README.md):
    # leak detection would only ever find that.
    fuzz_api_answer | fuzz_web_message | fuzz_stored_signin | fuzz_devserver*)
        leaks=0 ;;
    esac
    before=$(find "$out/crashes" -name "$name-*" | wc -l)
    set +e
    ASAN_OPTIONS="$asan:detect_leaks=$leaks" \
    "$out/bin/$name" "$corpus" "${extra[@]}" -detect_leaks=$leaks -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$out/crashes/$name-" -timeout=10 -rss_limit_mb=2048 \
        > "$out/$name.log" 2>&1
    code=$?
    set -e
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$name.log" | tail -n 1)
    crashes=$(( $(find "$out/crashes" -name "$name-*" | wc -l) - before ))
    printf '%-20s %12s %8s %8s\n' "$name" "${executions:-?}" "$(ls "$corpus" | wc -l)" "$crashes"
    if [ $code -ne 0 ] || [ "$crashes" -gt 0 ]; then
        status=1
        tail -n 40 "$out/$name.log"
    fi
done
exit $status
