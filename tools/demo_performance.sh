#!/usr/bin/env bash
# Plays a short demo performance of the whole instrument headless with `jrv render`: the demo
# loop on several reels through different media, in three play modes, with inserts, the
# engineers, the echo and both reverbs, into one WAV per scene. Lists each with its tempo,
# length and peak.
set -euo pipefail
jrv="$1"
out="$2"
here="$(cd "$(dirname "$0")/.." && pwd)"
loop="$here/examples/demo_dnb_174.wav"

mkdir -p "$out"
echo "== Demo performance of $(basename "$loop") into $out"

# The loop is two bars of drum and bass at 174 BPM; synced reels are told so.
sync=(--set bpm=174 --set r1_lbpm=174 --set r2_lbpm=174 --set r3_lbpm=174 --set r4_lbpm=174 --set r5_lbpm=174)

# scene NAME BARS OPTIONS...
scene() {
    local name="$1" bars="$2"
    shift 2
    local file="$out/performance-$name.wav" report tempo seconds peak
    report="$("$jrv" render "${sync[@]}" "$@" --bars "$bars" -o "$file" --json)"
    tempo="$(grep -m1 '"tempo"' <<< "$report" | tr -dc '0-9.')"
    seconds="$(grep -m1 '"seconds"' <<< "$report" | tr -dc '0-9.')"
    peak="$(grep -m1 '"peakDb"' <<< "$report" | tr -dc '0-9.-')"
    printf '  %-44s %7.2f BPM %6.2f s  peak %6.1f dBFS\n' "$(basename "$file")" "$tempo" "$seconds" "$peak"
}

# Five media side by side, all reels together, every return open.
scene together-five-media 8 \
    --reel 1 "$loop" --reel 2 "$loop" --reel 3 "$loop" --reel 4 "$loop" --reel 5 "$loop" \
    --set mode=TOGETHER \
    --set r1_dev=REEL --set r1_send2=0.3 \
    --set r2_dev=CASSETTE --set r2_cond=WORN --set r2_pitch=NAT --set r2_sync=off --set r2_speed=1.5 \
    --set r2_pan=-0.6 --set r2_fader=0.5 \
    --set "r3_dev=12-BIT 40K" --set r3_insA=CRUSHER --set r3_pan=0.6 --set r3_fader=0.5 --set r3_send3=0.4 \
    --set r4_dev=VINYL --set r4_sync=off --set r4_speed=0.5 --set r4_fader=0.45 --set r4_send1=0.5 \
    --set r5_dev=CART --set r5_cond=TRASHED --set r5_eng=EAGER --set r5_fader=0.4 \
    --set ret_chamber=0.6 --set ret_plate=0.5 --set ret_echo=0.5 --set master=-6

# A chain: two passes of slow open reel through the rotary, then two of worn vinyl into the echo.
scene chain-reel-to-vinyl 16 \
    --reel 1 "$loop" --reel 2 "$loop" \
    --set mode=CHAIN --set r1_rep=2 --set r2_rep=2 \
    --set r1_dev=REEL --set r1_ips=3.75 --set r1_insA=ROTARY \
    --set r2_dev=VINYL --set r2_cond=WORN --set "r2_insA=DJ FILTER" --set r2_send3=0.5 \
    --set echo_fb=0.6 --set ret_echo=0.6

# Free running: a sampler slowed down into the long plate, a pitch-kept cassette doubled.
scene free-varispeed-and-plate 8 \
    --reel 1 "$loop" --reel 3 "$loop" \
    --set mode=FREE \
    --set "r1_dev=12-BIT 26K" --set r1_sync=off --set r1_speed=0.8 --set r1_send2=0.7 \
    --set r3_dev=CASSETTE --set r3_pitch=NAT --set r3_sync=off --set r3_speed=1.25 \
    --set "r3_insA=ADT DOUBLE" --set r3_pan=0.4 \
    --set plate_decay=4 --set ret_plate=0.8 --set print_drive=0.5
