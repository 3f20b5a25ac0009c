#!/usr/bin/env bash
# Every test: set up a fresh machine, build everything, run the whole CTest suite
# (unit tests, the allocation trap, the LV2 bundle check and the standalone app under Xvfb),
# then short fuzzing runs of every fuzz target and the plug-ins in two real hosts (jalv, Ardour).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${JRV_BUILD_DIR:-$here/build}"

"$here/tools/setup.sh"
"$here/tools/build.sh"

cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 900

# A minute of fuzzing on the seed corpus: any crash, hang or runaway allocation fails the run.
"$here/tools/fuzz.sh" "${JRV_FUZZ_SECONDS:-60}"
# And a short run of each of the cable-document, design and page-message fuzzers.
"$here/tools/fuzz_targets.sh" "${JRV_FUZZ_TARGET_SECONDS:-20}"

# The built plug-ins in real hosts: jalv restores a project, Ardour 7 plays and exports it.
"$here/tools/host_jalv.sh"
"$here/tools/host_ardour.sh"
