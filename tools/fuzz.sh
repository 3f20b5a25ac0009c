#!/usr/bin/env bash
# Builds the audio-import fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) into
# build-fuzz and runs it for a bounded time on the seed corpus under tests/fuzz_seeds.
# Usage: tools/fuzz.sh [SECONDS] (default 60). Fails on any crash, hang, sanitizer report or
# allocation over the limits below; the finding is left in build-fuzz/findings.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${JRV_FUZZ_BUILD_DIR:-$here/build-fuzz}"
seconds="${1:-60}"

mkdir -p "$build"
cmake -S "$here/tools/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > "$build/configure.log" 2>&1 \
    || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" > "$build/build.log" 2>&1 || { tail -50 "$build/build.log"; exit 1; }

# The working corpus grows in the build folder; the committed seeds stay as they are.
corpus="$build/corpus"
findings="$build/findings"
mkdir -p "$corpus" "$findings"
cd "$findings"
# A loop file of a few hundred bytes must never take a gigabyte, and no file may take
# more than a few seconds.
ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1" \
"$build/audio_import_fuzz" "$corpus" "$here/tests/fuzz_seeds" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -max_len=262144 -print_final_stats=1 2>&1 | tail -20
