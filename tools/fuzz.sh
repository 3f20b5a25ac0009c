#!/usr/bin/env bash
# Fuzzes the project state reader and the preset loader with libFuzzer for a bounded time.
# Builds the fuzz targets with clang in a build of their own (the normal build stays g++),
# starts from the committed seed corpus in tests/fuzz/corpus and keeps new inputs out of it.
#   tools/fuzz.sh [seconds per target, default 60]
# A crash leaves its input as build-fuzz/crash-<target>-* and fails the script.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${JRV_FUZZ_BUILD_DIR:-$here/build-fuzz}"
seconds="${1:-60}"

mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJRV_FUZZ=ON \
    > "$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" --target jrv_fuzz_state jrv_fuzz_preset

for target in state preset; do
    work="$(mktemp -d)"
    echo "fuzz: $target for ${seconds}s"
    # The processor and the framework live for the whole run on purpose: no leak checking; and
    # containers shared with the plainly built modules would give false overflow reports.
    set +e
    ASAN_OPTIONS=detect_leaks=0:detect_container_overflow=0 "$build/jrv_fuzz_$target" \
        -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len=262144 \
        -print_final_stats=1 -artifact_prefix="$build/crash-$target-" \
        "$work" "$here/tests/fuzz/corpus/$target" 2>&1 | tail -n 12
    status=${PIPESTATUS[0]}
    set -e
    rm -rf "$work"
    if [ "$status" != 0 ]; then
        echo "fuzz: $target failed (exit $status); inputs in $build/crash-$target-*"
        exit 1
    fi
done
