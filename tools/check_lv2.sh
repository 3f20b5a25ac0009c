#!/usr/bin/env bash
# Checks the built LV2 bundle with lilv: the URI is listed and lv2info reads the plug-in
# with its name and its maintainer's addresses; and the parameters' named steps are given in
# the values the plug-in takes (a choice's index).
set -euo pipefail
bundle_dir="$1"
uri="https://orvane.audio/plugins/jrv"
export LV2_PATH="$bundle_dir"
lv2ls | grep -qx "$uri" || { echo "lv2: $uri not found in $bundle_dir"; exit 1; }
info="$(lv2info "$uri")"
grep -q "Name: *Orvane JRV" <<< "$info" || { echo "lv2: wrong name"; echo "$info" | head -20; exit 1; }
# The maintainer's mailbox and homepage must be real addresses, not paths inside the bundle.
grep -q "Author Email: *mailto:support@orvane.audio$" <<< "$info" \
    || { echo "lv2: wrong author e-mail"; grep "Author" <<< "$info"; exit 1; }
grep -q "Author Homepage: *https://orvane.audio$" <<< "$info" \
    || { echo "lv2: wrong author homepage"; grep "Author" <<< "$info"; exit 1; }
ttl="$bundle_dir/OrvaneJRV.lv2/dsp.ttl"
block () { awk -v RS= -v name="plug:$1" 'index($0, name "\n") == 1' "$ttl"; }
chop="$(block r1_chop)"
grep -A1 '"1/16" ;' <<< "$chop" | grep -q "rdf:value 4 ;" \
    || { echo "lv2: r1_chop's steps are not its indices"; echo "$chop"; exit 1; }
if grep -qE "rdf:value -?[0-9]*\.[0-9]" "$ttl"; then
    echo "lv2: a named step lies between a parameter's values"; grep -nE "rdf:value -?[0-9]*\.[0-9]" "$ttl" | head; exit 1
fi
echo "lv2: $uri ok"
