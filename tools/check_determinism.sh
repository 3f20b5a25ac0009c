#!/usr/bin/env bash
# Prints the demo loop through every medium with two builds of jrv (say the release build
# and a sanitizer build at another optimisation level) and requires the same bytes: a print
# must not depend on how the program was compiled.
#   tools/check_determinism.sh JRV_A JRV_B
set -euo pipefail
a="$1"
b="$2"
here="$(cd "$(dirname "$0")/.." && pwd)"
loop="$here/examples/demo_dnb_174.wav"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

prints=(
    "--device reel --ips 7.5 --cond good"
    "--device reel --ips 3.75 --cond trashed --drive 6"
    "--device cassette --cond worn --nr b"
    "--device 26k --out 5"
    "--device 40k --cond worn"
    "--device vinyl --vpos 0.9 --cond trashed"
    "--device cart --cond good --drive 9"
)

failed=0
for i in "${!prints[@]}"; do
    read -r -a opts <<< "${prints[$i]}"
    "$a" print "$loop" -o "$work/a$i.wav" "${opts[@]}" --seed 11 > /dev/null
    "$b" print "$loop" -o "$work/b$i.wav" "${opts[@]}" --seed 11 > /dev/null
    if cmp -s "$work/a$i.wav" "$work/b$i.wav"; then
        echo "same bits: ${prints[$i]}"
    else
        echo "DIFFERENT: ${prints[$i]}"
        failed=1
    fi
done
exit "$failed"
