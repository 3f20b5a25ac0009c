#!/usr/bin/env python3
"""Compares a host's export with the reference rendering, sample by sample.

usage: null.py REFERENCE.wav EXPORT.wav LIMIT_DB

Both files are stereo WAV (16/24/32-bit PCM or 32-bit float) at the same rate. The export may
be longer (a host rounds its range); it is compared over the reference's length, with no
offset: the plug-in reports no latency and both start the transport at sample 0. Prints the
peak of the difference in dB full scale and the residual relative to the reference's RMS, and
exits 1 when the difference's peak is above LIMIT_DB or the reference is silent.
"""
import array
import math
import struct
import sys


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("%s is not a WAV file" % path)
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, channels, rate = struct.unpack("<HHI", body[:8])
            bits = struct.unpack("<H", body[14:16])[0]
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
            fmt = (tag, channels, rate, bits)
        elif cid == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError("%s has no format or no data" % path)
    tag, channels, rate, bits = fmt
    if tag == 3 and bits == 32:
        values = array.array("f", samples)
    elif tag == 1 and bits == 16:
        values = [v / 32768.0 for v in array.array("h", samples)]
    elif tag == 1 and bits == 24:
        ints = array.array("i", b"".join(b"\0" + samples[i:i + 3] for i in range(0, len(samples) - 2, 3)))
        values = [v / 2147483648.0 for v in ints]
    elif tag == 1 and bits == 32:
        values = [v / 2147483648.0 for v in array.array("i", samples)]
    else:
        raise ValueError("%s: unsupported sample format %d/%d bits" % (path, tag, bits))
    return rate, channels, values


def db(x):
    return 20 * math.log10(x) if x > 0 else -math.inf


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    ref_rate, ref_ch, ref = read_wav(sys.argv[1])
    out_rate, out_ch, out = read_wav(sys.argv[2])
    limit = float(sys.argv[3])
    if (ref_rate, ref_ch) != (out_rate, out_ch):
        print("null: %s is %d Hz/%d ch, the reference %d Hz/%d ch" % (sys.argv[2], out_rate, out_ch, ref_rate, ref_ch))
        return 1
    if len(out) < len(ref):
        print("null: the export has %d frames, the reference %d" % (len(out) // out_ch, len(ref) // ref_ch))
        return 1
    peak_diff, at, sq_ref, sq_diff = 0.0, 0, 0.0, 0.0
    for i, (r, o) in enumerate(zip(ref, out)):
        d = abs(o - r)
        sq_ref += r * r
        sq_diff += d * d
        if d > peak_diff:
            peak_diff, at = d, i
    if sq_ref == 0:
        print("null: the reference is silent")
        return 1
    residual = db(math.sqrt(sq_diff / sq_ref)) if sq_diff > 0 else -math.inf
    print("null: %d frames, difference peak %.1f dBFS (frame %d), residual %.1f dB below the signal's RMS"
          % (len(ref) // ref_ch, db(peak_diff), at // ref_ch, -residual))
    return 0 if db(peak_diff) <= limit else 1


if __name__ == "__main__":
    sys.exit(main())
