#!/usr/bin/env bash
# Runs every benchmark once and writes the figures as JSON to ./out/bench.json.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${JRV_BUILD_DIR:-$here/build}"

"$here/tools/setup.sh"
"$here/tools/build.sh"
mkdir -p "$here/out"
"$build/jrv_bench" --benchmark_out="$here/out/bench.json" --benchmark_out_format=json "$@"

# The page in Chromium: its size, time to first render, render cost after a push.
node "$here/tools/bench_page/bench_page.mjs" --page "$build/ui/jrv_ui.html" --out "$here/out/bench_page.json"
