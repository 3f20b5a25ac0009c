#!/usr/bin/env bash
# Builds the libFuzzer targets for cable documents, designs and page messages with clang,
# AddressSanitizer and UBSan into build-fuzz-targets, and runs each for a bounded time on its
# seed corpus under tests/fuzz/. Fails on any crash, hang or sanitizer report; the input that
# caused it is left in the build folder's findings/ (make it a regression seed).
#   tools/fuzz_targets.sh [SECONDS_PER_TARGET]   (default 60)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${JRV_FUZZ_TARGETS_DIR:-$here/build-fuzz-targets}"
seconds="${1:-60}"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

"$here/tools/npm_ci.sh" > /dev/null
mkdir -p "$build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJRV_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
      > "$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" --target cable_list_fuzz design_fuzz page_message_fuzz

# Presets, designs and preferences land in a scratch home, never the user's.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
for entry in cable_list_fuzz:cables design_fuzz:designs page_message_fuzz:page; do
    target="${entry%%:*}"
    seeds="$here/tests/fuzz/${entry#*:}"
    corpus="$build/corpus/$target"
    findings="$build/findings/$target"
    mkdir -p "$corpus" "$findings"
    echo "== $target for $seconds s"
    ( cd "$findings" && "$build/$target" "$corpus" "$seeds" -max_total_time="$seconds" -timeout=10 \
          -rss_limit_mb=4096 -max_len=65536 -dict="$here/tests/fuzz/json.dict" -print_final_stats=1 2>&1 ) \
        | grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==ERROR|SUMMARY|.*runtime error|Done)" || true
    if ls "$findings"/crash-* "$findings"/timeout-* "$findings"/oom-* > /dev/null 2>&1; then
        echo "$target: findings in $findings"
        status=1
    fi
done
exit "$status"
