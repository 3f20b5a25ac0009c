#!/usr/bin/env bash
# Prints the project's demo loop through every medium that has its own print stage and
# lists the printed files with their tempo.
set -euo pipefail
jrv="$1"
out="$2"
here="$(cd "$(dirname "$0")/.." && pwd)"
loop="$here/examples/demo_dnb_174.wav"

# name | options
prints=(
    "reel-7.5ips-good|--device reel --ips 7.5 --cond good"
    "reel-3.75ips-worn|--device reel --ips 3.75 --cond worn"
    "reel-7.5ips-trashed|--device reel --ips 7.5 --cond trashed --drive 6"
    "cassette-type2-dolbyc-good|--device cassette --tape 2 --nr c --cond good"
    "cassette-portable-worn|--device cassette --cond worn"
    "26k-out3-good|--device 26k --out 3 --cond good"
    "40k-worn|--device 40k --cond worn"
    "vinyl-inner-groove-worn|--device vinyl --vpos 0.9 --cond worn"
    "cart-trashed|--device cart --cond trashed"
)

mkdir -p "$out"
echo "== Demo prints of $(basename "$loop") into $out"
echo "   (two bars of drum and bass made at 174 BPM; the print reads the tempo a musician would"
echo "   count it in, and between 85 and 135 BPM that is half time: 87 BPM, one bar of four beats)"
for entry in "${prints[@]}"; do
    name="${entry%%|*}"
    read -r -a opts <<< "${entry#*|}"
    file="$out/demo-$name.wav"
    report="$("$jrv" print "$loop" -o "$file" "${opts[@]}" --json)"
    bpm="$(grep -m1 '"bpm"' <<< "$report" | tr -dc '0-9.')"
    seconds="$(grep -m1 '"seconds"' <<< "$report" | tr -dc '0-9.')"
    printf '  %-40s %8.2f BPM %7.3f s\n' "$(basename "$file")" "$bpm" "$seconds"
done
