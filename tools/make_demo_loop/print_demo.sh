#!/usr/bin/env bash
# Prints the demo loop through every medium into a folder and lists the files with the
# tempo each print found.
#   usage: tools/make_demo_loop/print_demo.sh JRV_PROGRAM OUT_DIR [LOOP.wav]
set -euo pipefail

jrv="${1:?usage: print_demo.sh JRV_PROGRAM OUT_DIR [LOOP.wav]}"
out="${2:?usage: print_demo.sh JRV_PROGRAM OUT_DIR [LOOP.wav]}"
here="$(cd "$(dirname "$0")" && pwd)"
loop="${3:-$here/../../examples/demo_dnb_174.wav}"

mkdir -p "$out"
for device in reel cassette 26k 40k vinyl cart; do
    file="$out/demo_$device.wav"
    report="$("$jrv" print "$loop" -o "$file" --device "$device" --json)"
    bpm="$(printf '%s' "$report" | python3 -c 'import json, sys; print("%.2f" % json.load(sys.stdin)["bpm"])')"
    printf '%-40s %8s BPM\n' "$file" "$bpm"
done
