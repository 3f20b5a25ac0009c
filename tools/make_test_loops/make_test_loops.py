#!/usr/bin/env python3
"""Writes varied test loops for the tempo detector and the transient marks: drum patterns
(kick, snare, hats, ghost notes, swing, fills) in several styles at tempos from 70 to 180
BPM, cut on 1, 2 and 4 bars, plus material without a rhythm (pads, steady tones, hiss,
silence). 22.05 kHz 16-bit stereo WAV, standard library only, seeded: every run writes the
same bytes. A manifest (manifest.csv: file, bpm, bars, kind) lists what each file is; bpm is
0 for rhythmless material.

usage: make_test_loops.py OUTDIR [--quick]   (--quick: a smaller set for the test suite)
"""
import math
import os
import random
import struct
import sys
import wave

RATE = 22050


class Loop:
    def __init__(self, seconds):
        self.n = int(round(seconds * RATE))
        self.l = [0.0] * self.n
        self.r = [0.0] * self.n

    def add(self, i, vl, vr):
        # Hits that ring past the loop point wrap to its start, as in a loop cut from a song.
        i %= self.n
        self.l[i] += vl
        self.r[i] += vr


def kick(loop, at, gain):
    phase = 0.0
    for i in range(int(0.25 * RATE)):
        t = i / RATE
        phase += 2.0 * math.pi * (48.0 + 110.0 * math.exp(-t * 30.0)) / RATE
        v = gain * (math.exp(-t * 11.0) * math.sin(phase) + 0.3 * math.exp(-t * 700.0))
        loop.add(at + i, v, v)


def snare(loop, at, gain, rng):
    for i in range(int(0.16 * RATE)):
        t = i / RATE
        v = gain * (0.5 * math.sin(2.0 * math.pi * 185.0 * t) * math.exp(-t * 35.0)
                    + (rng.random() * 2.0 - 1.0) * math.exp(-t * 22.0))
        loop.add(at + i, v, 0.9 * v)


def hat(loop, at, gain, rng, length=0.035):
    prev = 0.0
    for i in range(int(length * RATE)):
        t = i / RATE
        x = rng.random() * 2.0 - 1.0
        v = gain * (x - prev) * math.exp(-t / (length / 4.0))   # a first difference: bright noise
        prev = x
        loop.add(at + i, 0.8 * v, v)


STYLES = {
    # sixteenth steps of one bar: K kick, S snare, g ghost snare, h hat, o open hat
    "rock":    "K.h.S.h.K.hKS.h.",
    "funk":    "K.hgS.hgh.Kg S.h".replace(" ", "."),
    "hiphop":  "K.h.S.hKh.K.S.h.",
    "house":   "K.o.K.o.K.o.K.o.",
    "dnb":     "K.h.S.h.h.K.S.hg",
    "halftime": "K.h.h.h.S.h.h.hg",
}


def drums(style, bpm, bars, seed, swing=0.0, fill=True):
    rng = random.Random(seed)
    beat = 60.0 / bpm
    loop = Loop(bars * 4 * beat)
    pattern = STYLES[style]
    for bar in range(bars):
        steps = pattern
        if fill and bar == bars - 1 and bars > 1:
            steps = pattern[:12] + "SgSS"   # a snare fill on the last beat
        for s, c in enumerate(steps):
            t = (bar * 16 + s) * beat / 4.0
            if s % 2 == 1:
                t += swing * beat / 4.0
            at = int(round(t * RATE))
            g = 0.85 + 0.15 * rng.random()
            if c == "K":
                kick(loop, at, 0.8 * g)
            elif c == "S":
                snare(loop, at, 0.6 * g, rng)
            elif c == "g":
                snare(loop, at, 0.12 * g, rng)
            elif c == "h":
                hat(loop, at, 0.25 * g, rng)
            elif c == "o":
                hat(loop, at, 0.3 * g, rng, 0.12)
            if c in "Sg" and s % 2 == 0:
                hat(loop, at, 0.2 * g, rng)
    return loop


def pad(seconds, seed):
    rng = random.Random(seed)
    loop = Loop(seconds)
    voices = [(f * (1.0 + 0.004 * (rng.random() - 0.5)), rng.random() * 6.28) for f in (110.0, 138.6, 164.8, 220.0)]
    for i in range(loop.n):
        t = i / RATE
        env = min(1.0, t / 1.5) * min(1.0, (seconds - t) / 0.3 + 0.0001)
        v = sum(math.sin(2.0 * math.pi * f * t + p) for f, p in voices) * 0.12 * env
        loop.add(i, v, v * 0.95)
    return loop


def tone(seconds, freq):
    loop = Loop(seconds)
    for i in range(loop.n):
        v = 0.4 * math.sin(2.0 * math.pi * freq * i / RATE)
        loop.add(i, v, v)
    return loop


def hiss(seconds, seed, level):
    rng = random.Random(seed)
    loop = Loop(seconds)
    for i in range(loop.n):
        loop.add(i, level * rng.gauss(0.0, 1.0), level * rng.gauss(0.0, 1.0))
    return loop


def write(path, loop):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        frames = bytearray()
        for a, b in zip(loop.l, loop.r):
            frames += struct.pack("<hh", max(-32767, min(32767, int(round(a * 32767)))),
                                  max(-32767, min(32767, int(round(b * 32767)))))
        w.writeframes(bytes(frames))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    quick = "--quick" in sys.argv
    os.makedirs(out, exist_ok=True)
    rows = []

    if quick:
        cases = [("rock", 115, 4, 0.0), ("funk", 110, 2, 0.0), ("hiphop", 110, 4, 0.12),
                 ("dnb", 174, 1, 0.0), ("dnb", 174, 2, 0.0), ("house", 128, 2, 0.0), ("halftime", 70, 1, 0.0)]
    else:
        cases = []
        tempos = [70, 76, 84, 92, 100, 106, 110, 115, 122, 128, 136, 145, 150, 160, 170, 174, 180]
        styles = list(STYLES)
        k = 0
        for bpm in tempos:
            for bars in (1, 2, 4):
                style = styles[k % len(styles)]
                swing = 0.15 if style in ("hiphop", "funk") and k % 2 == 0 else 0.0
                cases.append((style, bpm, bars, swing))
                k += 1

    for k, (style, bpm, bars, swing) in enumerate(cases):
        name = "%s-%d-%dbar%s.wav" % (style, bpm, bars, "-swing" if swing else "")
        write(os.path.join(out, name), drums(style, bpm, bars, 100 + k, swing))
        rows.append((name, bpm, bars, "drums"))

    for name, loop in (("pad-4s.wav", pad(4.0, 1)), ("pad-7s.wav", pad(7.0, 2)),
                       ("tone-220-3s.wav", tone(3.0, 220.0)), ("silence-2s.wav", Loop(2.0)),
                       ("hiss-3s.wav", hiss(3.0, 3, 0.01)), ("hiss-loud-5s.wav", hiss(5.0, 4, 0.2))):
        if quick and name in ("pad-7s.wav", "hiss-loud-5s.wav"):
            continue
        write(os.path.join(out, name), loop)
        rows.append((name, 0, 0, "rhythmless"))

    with open(os.path.join(out, "manifest.csv"), "w") as f:
        f.write("file,bpm,bars,kind\n")
        for r in rows:
            f.write("%s,%s,%s,%s\n" % r)


if __name__ == "__main__":
    main()
