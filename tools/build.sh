#!/usr/bin/env bash
# Configures and builds everything (plug-ins, app, jrv, tests, benchmarks) into ./build.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${JRV_BUILD_DIR:-$here/build}"
jobs="$(nproc)"

# The page build needs its npm packages (fonts, DOM library, browser driver).
"$here/tools/npm_ci.sh"

mkdir -p "$build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > "$build/configure.log" 2>&1 \
    || { cat "$build/configure.log"; exit 1; }
# The LV2 step loads the plug-in and needs a display; the launcher brings its own Xvfb.
cmake --build "$build" -j "$jobs"
