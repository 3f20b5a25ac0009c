#!/usr/bin/env python3
"""Wraps a saved project (the state block `jrv render --save-state` writes) as presets the
real hosts can load: an LV2 preset bundle (for Ardour, and as a state directory for jalv -l)
and a VST3 .vstpreset file.

usage: presets.py STATE LV2_BUNDLE_DIR VSTPRESET_FILE LABEL
"""
import struct
import sys

LV2_URI = "https://orvane.audio/plugins/jrv"
# The framework's LV2 wrapper keeps the whole state under this one property.
STATE_KEY = LV2_URI + ":StateString"
VST3_CLASS_ID = "ABCDEF019182FAEB4F72766E4A727631"

# The framework's own text form of a memory block: "<size>." then six bits per character,
# taken least significant bit first, from this alphabet. The LV2 wrapper decodes exactly this.
ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def framework_base64(data: bytes) -> str:
    chars = (len(data) * 8 + 5) // 6
    padded = data + b"\0" * (-len(data) % 3)
    out = []
    for i in range(0, len(padded), 3):
        v = padded[i] | padded[i + 1] << 8 | padded[i + 2] << 16
        out.extend(ALPHABET[(v >> s) & 63] for s in (0, 6, 12, 18))
    return "%d.%s" % (len(data), "".join(out[:chars]))


def write_lv2(state: bytes, bundle: str, label: str) -> None:
    import os
    os.makedirs(bundle, exist_ok=True)
    prefixes = ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n")
    with open(os.path.join(bundle, "manifest.ttl"), "w") as f:
        f.write(prefixes)
        f.write("<state.ttl>\n\ta pset:Preset ;\n\tlv2:appliesTo <%s> ;\n\trdfs:seeAlso <state.ttl> .\n" % LV2_URI)
    with open(os.path.join(bundle, "state.ttl"), "w") as f:
        f.write(prefixes)
        f.write("<>\n\ta pset:Preset ;\n\tlv2:appliesTo <%s> ;\n\trdfs:label \"%s\" ;\n" % (LV2_URI, label))
        f.write("\tstate:state [\n\t\t<%s> \"%s\"\n\t] .\n" % (STATE_KEY, framework_base64(state)))


def write_vstpreset(state: bytes, path: str) -> None:
    # Header, then the processor's state as the one "Comp" chunk, then the chunk list.
    header = 4 + 4 + 32 + 8
    body = state
    chunk_list = b"List" + struct.pack("<i", 1) + b"Comp" + struct.pack("<qq", header, len(body))
    with open(path, "wb") as f:
        f.write(b"VST3" + struct.pack("<i", 1) + VST3_CLASS_ID.encode("ascii")
                + struct.pack("<q", header + len(body)))
        f.write(body)
        f.write(chunk_list)


def main() -> int:
    if len(sys.argv) != 5:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    state_file, bundle, vstpreset, label = sys.argv[1:]
    with open(state_file, "rb") as f:
        state = f.read()
    if not state.startswith(b"JRV1"):
        print("presets.py: %s is not a saved project" % state_file, file=sys.stderr)
        return 2
    write_lv2(state, bundle, label)
    write_vstpreset(state, vstpreset)
    return 0


if __name__ == "__main__":
    sys.exit(main())
