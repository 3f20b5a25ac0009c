#!/usr/bin/env bash
# The main job: set up a fresh machine, build everything, and show what was built.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${JRV_BUILD_DIR:-$here/build}"

"$here/tools/setup.sh"
"$here/tools/build.sh"

art="$build/JRV_artefacts/Release"
jrv="$build/jrv"

echo
echo "== Parameters"
"$jrv" params | awk -F'\t' '{ kinds[$4]++; n++ } END {
    printf "%d host parameters:", n
    for (k in kinds) printf " %d %s", kinds[k], k
    printf "\n" }'
"$jrv" params | awk -F'\t' 'NR == 1 || NR == 37 || NR == 306 { printf "  #%s %s \"%s\"\n", $1, $2, $3 }'

if [ -x "$here/tools/demo_prints.sh" ]; then
    echo
    "$here/tools/demo_prints.sh" "$jrv" "$here/out/demo"
fi

echo
"$here/tools/demo_performance.sh" "$jrv" "$here/out/demo"

echo
echo "== Built"
echo "VST3 bundle:     $art/VST3/OrvaneJRV.vst3"
echo "LV2 bundle:      $art/LV2/OrvaneJRV.lv2"
echo "Standalone app:  $art/Standalone/OrvaneJRV"
echo "Command line:    $jrv"
echo "Tests:           $build/jrv_tests"
echo "Benchmarks:      $build/jrv_bench"
