#!/usr/bin/env bash
# Runs the built LV2 in jalv, headless: a JACK server on its dummy driver, jalv's console
# front end restoring a project saved by `jrv render` (jalv -l, the project as LV2 state), the
# JACK transport started, and the plug-in's main output recorded with jack_rec. Passes when the
# recording holds the project's music at the level `jrv render` plays it.
#
# usage: tools/host_jalv.sh [WORK_DIR]      (default: out/host_jalv; its contents are replaced)
# Installs Debian's jalv, jackd2 and xvfb if they are missing. Needs a build (tools/build.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${JRV_BUILD_DIR:-$here/build}"
work="$(realpath -m "${1:-$here/out/host_jalv}")"
artefacts="$build/JRV_artefacts/Release"
lv2_uri="https://orvane.audio/plugins/jrv"

for p in jalv jackd2 xvfb xauth python3; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        SUDO=""; [ "$(id -u)" != 0 ] && SUDO="sudo"
        $SUDO apt-get update -qq
        # jackd2 asks whether to allow real-time priority; the dummy driver needs none.
        echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends jalv jackd2 xvfb xauth python3
        break
    fi
done
[ -e "$artefacts/LV2/OrvaneJRV.lv2/manifest.ttl" ] && [ -x "$build/jrv" ] \
    || { echo "host_jalv: build first (tools/build.sh)" >&2; exit 2; }

rm -rf "$work"
mkdir -p "$work/home"
export HOME="$work/home"
export LV2_PATH="$artefacts/LV2"
export JACK_DEFAULT_SERVER="jrv_check_$$"
export JACK_NO_AUDIO_RESERVATION=1

"$build/jrv" render --reel 1 "$here/examples/demo_dnb_174.wav" --set clock=HOST --bars 4 \
    --save-state "$work/project.jrvstate" -o "$work/reference.wav" > /dev/null
# The project as a jalv state directory (state.ttl holding the plug-in's state property).
python3 "$here/tools/host_check/presets.py" "$work/project.jrvstate" "$work/state" \
    "$work/unused.vstpreset" "JRV host check"

pids=()
cleanup () { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 > "$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 > /dev/null 2>&1

# jalv reads commands from its standard input: keep it open, and quit it when done.
mkfifo "$work/jalv.in"
xvfb-run -a jalv -n jrv -x -l "$work/state" "$lv2_uri" < "$work/jalv.in" > "$work/jalv.log" 2>&1 &
pids+=($!)
exec 3> "$work/jalv.in"
for _ in $(seq 100); do
    jack_lsp 2>/dev/null | grep -q "^jrv:audio_out_2$" && break
    sleep 0.1
done
jack_lsp | grep -q "^jrv:audio_out_2$" || { echo "host_jalv: jalv did not start the plug-in (log: $work/jalv.log)" >&2; exit 1; }

# The loop prints on the plug-in's own threads; then the transport starts the instrument.
sleep "${JRV_HOST_WAIT:-3}"
echo "locate 0" | jack_transport > /dev/null
echo "play" | jack_transport > /dev/null
timeout 20 jack_rec -f "$work/jalv.wav" -d 4 jrv:audio_out_1 jrv:audio_out_2 > /dev/null
echo "stop" | jack_transport > /dev/null 2>&1
echo "quit" >&3
exec 3>&-

python3 - "$work/reference.wav" "$work/jalv.wav" <<'PY'
import math, sys
sys.path.insert(0, sys.path[0] + "/tools/host_ardour") if False else None
PY
python3 "$here/tools/host_check/level.py" "$work/reference.wav" "$work/jalv.wav"
