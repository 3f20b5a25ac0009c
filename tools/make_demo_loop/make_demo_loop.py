#!/usr/bin/env python3
"""Synthesises the project's demo loop: two bars of drum and bass at 174 BPM, 44.1 kHz,
16-bit stereo WAV. Standard library only and seeded, so every run writes the same bytes.

usage: make_demo_loop.py [OUT.wav]   (default: examples/demo_dnb_174.wav beside the repo root)
"""
import math
import os
import random
import struct
import sys
import wave

RATE = 44100
BPM = 174.0
BARS = 2
BEAT = 60.0 / BPM
FRAMES = int(round(BARS * 4 * BEAT * RATE))


def kick(buf, start, gain):
    # A sine whose pitch falls from 150 Hz to 45 Hz: the thump of a drum-and-bass kick.
    phase = 0.0
    for i in range(int(0.35 * RATE)):
        t = i / RATE
        freq = 45.0 + 105.0 * math.exp(-t * 28.0)
        phase += 2.0 * math.pi * freq / RATE
        amp = math.exp(-t * 9.0) * gain
        click = math.exp(-t * 900.0) * 0.4 * gain
        add(buf, start + i, amp * math.sin(phase) + click, 0.0)


def snare(buf, start, gain, rng):
    # Noise burst over a 190 Hz body, slightly wider in stereo than the kick.
    for i in range(int(0.22 * RATE)):
        t = i / RATE
        body = math.sin(2.0 * math.pi * 190.0 * t) * math.exp(-t * 30.0) * 0.5
        noise = (rng.random() * 2.0 - 1.0) * math.exp(-t * 16.0)
        v = (body + noise) * gain
        add(buf, start + i, v, 0.15 * v * (rng.random() - 0.5))


def hat(buf, start, gain, rng, pan):
    prev = 0.0
    for i in range(int(0.05 * RATE)):
        t = i / RATE
        n = rng.random() * 2.0 - 1.0
        hp = n - prev  # first difference: only the hiss survives
        prev = n
        v = hp * math.exp(-t * 90.0) * gain
        add_lr(buf, start + i, v * (1.0 - pan), v * pan)


def bass(buf, start, length, freq, gain):
    for i in range(length):
        t = i / RATE
        env = min(1.0, t * 200.0) * min(1.0, (length - i) / (0.01 * RATE))
        v = gain * env * (math.sin(2.0 * math.pi * freq * t) + 0.25 * math.sin(4.0 * math.pi * freq * t))
        add(buf, start + i, v, 0.0)


def add(buf, i, mid, side):
    """Adds a mid/side pair at frame i (ignored outside the loop)."""
    add_lr(buf, i, mid + side, mid - side)


def add_lr(buf, i, left, right):
    if 0 <= i < FRAMES:
        buf[0][i] += left
        buf[1][i] += right


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "examples", "demo_dnb_174.wav")
    rng = random.Random(174)
    buf = [[0.0] * FRAMES, [0.0] * FRAMES]
    at = lambda beats: int(round(beats * BEAT * RATE))

    for bar in range(BARS):
        b = bar * 4.0
        # The two-step: kick on one and on the "and" of three, snare on two and four.
        kick(buf, at(b + 0.0), 0.9)
        kick(buf, at(b + 2.5), 0.8)
        snare(buf, at(b + 1.0), 0.55, rng)
        snare(buf, at(b + 3.0), 0.55, rng)
        if bar == BARS - 1:
            snare(buf, at(b + 3.75), 0.3, rng)   # ghost note into the loop point
        for eighth in range(8):
            hat(buf, at(b + eighth * 0.5), 0.18 if eighth % 2 else 0.28, rng, 0.35 if eighth % 2 else 0.65)
        bass(buf, at(b + 0.0), at(1.5), 55.0, 0.35)
        bass(buf, at(b + 2.5), at(1.0), 41.2, 0.35)

    peak = max(max(abs(v) for v in ch) for ch in buf)
    scale = 0.89 / peak if peak > 0 else 1.0
    frames = bytearray()
    for i in range(FRAMES):
        for ch in buf:
            s = int(round(max(-1.0, min(1.0, ch[i] * scale)) * 32767.0))
            frames += struct.pack("<h", s)

    with wave.open(out, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))
    print(out)


if __name__ == "__main__":
    main()
