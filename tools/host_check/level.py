#!/usr/bin/env python3
"""Checks that a host's recording plays the project as the reference rendering does: not
silent, finite, and with its peak and RMS within 3 dB of the reference's. A real-time host
starts its recording and the transport at moments of its own, so this compares levels, not
samples.

usage: level.py REFERENCE.wav RECORDING.wav [--below DB]

With --below, the recording's RMS must instead lie at least DB under the reference's (and
the recording must not be silent).
"""
import math
import sys

from null import read_wav


def stats(values):
    peak = max(abs(v) for v in values)
    rms = math.sqrt(sum(v * v for v in values) / len(values))
    return peak, rms


def db(x):
    return 20 * math.log10(x) if x > 0 else -math.inf


def main():
    below = None
    if len(sys.argv) == 5 and sys.argv[3] == "--below":
        below = float(sys.argv[4])
    elif len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    _, _, ref = read_wav(sys.argv[1])
    _, _, rec = read_wav(sys.argv[2])
    if not rec or any(not math.isfinite(v) for v in rec):
        print("level: the recording is empty or not finite")
        return 1
    (rp, rr), (hp, hr) = stats(ref), stats(rec)
    print("level: reference peak %.1f dBFS, RMS %.1f dBFS; host peak %.1f dBFS, RMS %.1f dBFS"
          % (db(rp), db(rr), db(hp), db(hr)))
    if below is not None:
        return 0 if 0 < hr and db(hr) <= db(rr) - below else 1
    return 0 if abs(db(hp) - db(rp)) <= 3 and abs(db(hr) - db(rr)) <= 3 else 1


if __name__ == "__main__":
    sys.exit(main())
