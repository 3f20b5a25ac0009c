#!/usr/bin/env bash
# Plays the built LV2 and VST3 in a real host: Ardour 7 headless (its Lua session tool on the
# dummy backend). A project is rendered and saved with `jrv render`; the LV2 opens it as a
# preset, the VST3 from a saved session holding its state; each session exports its master bus
# from the start, where the host's transport starts the instrument, and each export is compared
# with the rendering: its level must match, and it must null against it sample by sample.
# The LV2 session is then opened again in a new process and exported once more. Also prints what
# Ardour offers for automation in each format, and checks that automating the master level
# through it reaches the plug-in in both formats.
#
# usage: tools/host_ardour.sh [WORK_DIR]      (default: out/host_ardour; its contents are replaced)
# Installs Debian's ardour and xvfb if they are missing. Needs a build (tools/build.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${JRV_BUILD_DIR:-$here/build}"
work="$(realpath -m "${1:-$here/out/host_ardour}")"
artefacts="$build/JRV_artefacts/Release"
lv2_uri="https://orvane.audio/plugins/jrv"
vst3_uid="ABCDEF019182FAEB4F72766E4A727631"
preset_label="JRV host check"
export_preset="6b1d3c52-1e0f-4a57-9a51-4a7f0c2e9b11"
wait_seconds="${JRV_HOST_WAIT:-4}"

for p in ardour xvfb xauth python3; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        SUDO=""; [ "$(id -u)" != 0 ] && SUDO="sudo"
        $SUDO apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends ardour xvfb xauth python3
        break
    fi
done
for f in "$build/jrv" "$artefacts/LV2/OrvaneJRV.lv2/manifest.ttl" "$artefacts/VST3/OrvaneJRV.vst3"; do
    [ -e "$f" ] || { echo "host_ardour: $f is missing; build first (tools/build.sh)" >&2; exit 2; }
done

rm -rf "$work"
mkdir -p "$work/home/.config/ardour7/export" "$work/home/.vst3/presets/Orvane/Orvane JRV" "$work/lv2" "$work/export"
# Ardour keeps its configuration, plug-in caches and presets under HOME: a private one keeps
# the user's own out of it and this run out of theirs.
export HOME="$work/home"
export LV2_PATH="$artefacts/LV2:$work/lv2"
export VST3_PATH="$artefacts/VST3"

# 1. The project and the reference rendering. The clock follows the host, so the instrument
#    starts with the host's transport as it starts with `run` in the rendering. The reel is a
#    sampler: tape, cassette, cart and vinyl wow and flutter run on while the transport stands,
#    as a real machine's do, so with them the export would depend on how long Ardour ran the
#    plug-in before its transport started, which a real-time host does not repeat. The fader
#    sits 12 dB down: the rendering is 24-bit and must not clip where the float export does not.
"$build/jrv" render --reel 1 "$here/examples/demo_dnb_174.wav" --set clock=HOST --set bpm=120 \
    --set "r1_dev=12-BIT 40K" --set r1_fader=0.4 --bars 4 \
    --save-state "$work/project.jrvstate" -o "$work/reference.wav" --json > "$work/reference.json"
samples="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["samples"])' "$work/reference.json")"
python3 "$here/tools/host_check/presets.py" "$work/project.jrvstate" "$work/lv2/jrv_check.lv2" \
    "$work/check.vstpreset" "$preset_label"

# 2. Ardour's own VST3 scan (its plug-in list is a cache the scanner fills) and an export
#    preset writing 32-bit float WAV with no dither.
LD_LIBRARY_PATH=/usr/lib/ardour7 xvfb-run -a /usr/lib/ardour7/ardour-vst3-scanner -f -q "$artefacts/VST3/OrvaneJRV.vst3"
cat > "$HOME/.config/ardour7/export/jrv_float.preset" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$export_preset" name="JRV float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="0" path="$work/export"/>
    <Field name="label" enabled="1"/>
  </ExportFilename>
</ExportPreset>
XML

session () {   # MODE FORMAT PLUGIN RUN_NAME [AUTOMATE]
    local script="$work/$4.lua"
    mkdir -p "$work/export/$4"
    cat > "$script" <<LUA
MODE = "$1"
FORMAT = "$2"
PLUGIN = "$3"
PRESET = "$preset_label"
DIR = "$work/session_$2"
NAME = "jrv"
RATE = 48000
BPM = 120
SAMPLES = $samples
OUT = "$work/export/$4"
EXPORT_PRESET = "$export_preset"
WAIT = $wait_seconds
AUTOMATE = ${5:-false}
LUA
    cat "$here/tools/host_check/session.lua" >> "$script"
    # Closing a session and opening another in one process crashes Ardour 7.3: one per process.
    timeout 300 xvfb-run -a ardour7-lua "$script" > "$work/$4.log" 2>&1 || true
    grep "^host_ardour:" "$work/$4.log" || true
    grep -q "^host_ardour: \(exported\|saved\)" "$work/$4.log" \
        || { echo "host_ardour: $4 failed (log: $work/$4.log)" >&2; exit 1; }
}

compare () {   # RUN_NAME
    local wav
    wav="$(find "$work/export/$1" -name '*.wav' | head -1)"
    [ -n "$wav" ] || { echo "host_ardour: $1 wrote no export" >&2; exit 1; }
    echo "host_ardour: $1 against jrv render:"
    # The export must null against the rendering (JRV_NULL_DB, peak difference in dBFS).
    python3 "$here/tools/host_check/null.py" "$work/reference.wav" "$wav" "${JRV_NULL_DB:--90}" || status=1
    python3 "$here/tools/host_check/level.py" "$work/reference.wav" "$wav" || status=1
}

status=0
# 3. LV2: the saved project loaded as a preset into a running session, then the session saved
#    by Ardour opened again in a new process.
session make LV2 "$lv2_uri" lv2
session reload LV2 "$lv2_uri" lv2_reopened
# 4. VST3: Ardour 7.3 hangs loading a VST3 preset into this plug-in (its restart handler waits
#    on a lock it holds while the framework's controller asks for a restart), so the state goes
#    into a saved session, as Ardour keeps it, and the session is opened.
session bare VST3 "$vst3_uid" vst3_bare
python3 "$here/tools/host_check/inject_vst3.py" "$work/session_VST3/jrv.ardour" "$work/check.vstpreset"
session reload VST3 "$vst3_uid" vst3

for run in lv2 lv2_reopened vst3; do compare "$run"; done

# 5. What a user automates reaches the plug-in: the master level automated down (to −27 dB in
#    the LV2, −12 dB in the VST3) through Ardour's control for it.
session reload LV2 "$lv2_uri" lv2_automated true
session reload VST3 "$vst3_uid" vst3_automated true
for run in lv2_automated vst3_automated; do
    wav="$(find "$work/export/$run" -name '*.wav' | head -1)"
    echo "host_ardour: $run, master level automated down:"
    python3 "$here/tools/host_check/level.py" "$work/reference.wav" "$wav" --below 9 || status=1
done
exit $status
