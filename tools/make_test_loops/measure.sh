#!/usr/bin/env bash
# Prints every loop of a make_test_loops.py folder through `jrv print` (REEL, 7.5 ips, GOOD)
# and tabulates the tempo each print reads against the tempo the loop was made at:
# exact (within 1 %), octave (half or double, within 1 %), or wrong; rhythmless material is
# right when it reads the loop-length guess. Also counts each print's transient slices.
# usage: measure.sh JRV DIR
set -euo pipefail
jrv="$1"
dir="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

printf '%-28s %6s %8s %7s %6s %s\n' file made read beats slices verdict
tail -n +2 "$dir/manifest.csv" | while IFS=, read -r file bpm bars kind; do
    report="$("$jrv" print "$dir/$file" -o "$tmp/out.wav" --json)"
    read_bpm="$(grep -m1 '"bpm"' <<< "$report" | tr -dc '0-9.')"
    seconds="$(grep -m1 '"seconds"' <<< "$report" | tr -dc '0-9.')"
    slices="$(tr -d '\n ' <<< "$report" | sed 's/.*"transients":\[\([^]]*\)\].*/\1/' | tr ',' '\n' | grep -c . || true)"
    awk -v f="$file" -v e="$bpm" -v r="$read_bpm" -v s="$seconds" -v n="$slices" 'BEGIN {
        beats = r * s / 60
        if (e == 0) {
            g = 0
            split("4 8 16 32 64 128", b, " ")
            for (i = 1; i <= 6; i++) { t = b[i] * 60 / s; if (t >= 70 && t < 140) { g = t; break } }
            if (g == 0) { g = 240 / s; if (g < 40) g = 40; if (g > 240) g = 240 }
            v = (r - g < 0.01 && g - r < 0.01) ? "length guess" : "DETECTED"
        } else {
            d = r / e
            if (d > 0.99 && d < 1.01) v = "exact"
            else if ((d > 1.98 && d < 2.02) || (d > 0.495 && d < 0.505)) v = "octave"
            else v = "WRONG"
        }
        printf "%-28s %6s %8.2f %7.2f %6d %s\n", f, e, r, beats, n, v
    }'
done
