#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) into build-fuzz and
# runs each for a bounded time: the audio import on the seeds under tests/fuzz_seeds, the
# project state reader and the preset file loader on the seeds under tests/fuzz_state_seeds
# (a third of the time each).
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

# The project state block and the preset file: real blocks of a small project as seeds.
short=$(( seconds / 3 > 10 ? seconds / 3 : 10 ))
for target in state_block_fuzz preset_file_fuzz; do
    mkdir -p "$corpus-$target"
    ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1" \
    "$build/$target" "$corpus-$target" "$here/tests/fuzz_state_seeds" \
        -max_total_time="$short" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
        -max_len=262144 -print_final_stats=1 2>&1 | tail -12
done
