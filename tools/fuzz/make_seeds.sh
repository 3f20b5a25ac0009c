#!/usr/bin/env bash
# Writes the fuzz seed corpus into tests/fuzz_seeds: a tenth of a second of a decaying tone
# in every format a loop may come in, small enough that mutations reach every header field.
# Deterministic for a given FFmpeg; run it again only to change the seeds.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
out="$here/tests/fuzz_seeds"
mkdir -p "$out"
tone="sine=frequency=440:sample_rate=44100:duration=0.1"
ff() { ffmpeg -nostdin -y -loglevel error -bitexact -f lavfi -i "$1" "${@:2}"; }

ff "$tone" -ac 2 -c:a pcm_s16le "$out/stereo16.wav"
ff "$tone" -ac 1 -c:a pcm_f32le "$out/mono-float.wav"
ff "$tone" -ac 2 -c:a pcm_s24le -rf64 always "$out/stereo24.rf64.wav"
ff "$tone" -ac 2 -c:a pcm_s16be "$out/stereo16.aiff"
ff "$tone" -ac 2 -c:a flac "$out/stereo.flac"
ff "$tone" -ac 2 -c:a libvorbis -q:a 0 -fflags +bitexact -flags:a +bitexact "$out/stereo.ogg"
ff "$tone" -ac 2 -c:a libmp3lame -b:a 32k "$out/stereo.mp3"
ff "sine=frequency=440:sample_rate=16000:duration=0.1" -ac 1 -c:a libmp3lame -b:a 16k "$out/mono-16k.mp3"
ff "$tone" -ac 2 -c:a aac -b:a 32k "$out/stereo.m4a"
ff "$tone" -ac 2 -c:a alac "$out/stereo-alac.m4a"
# Found by fuzzing: 55 bytes whose sampler chunk claims 2 GB and 2 billion loops, which once
# stalled the framework's WAV reader; kept so every run starts from it.
z28=$(printf '\\x00%.0s' $(seq 28))
printf "RIFF\x2f\x00\x00\x00WAVEsmpl\xf0\xff\xff\x7f${z28}\xff\xff\xff\x7f\x00\x00\x00" > "$out/smpl-claims-2gb.wav"
ls -l "$out"
