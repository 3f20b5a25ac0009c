#!/usr/bin/env python3
"""Puts a .vstpreset into the VST3 plug-in of a saved Ardour session, as Ardour itself keeps a
VST3 plug-in's state (the preset file's bytes, Base64, in the plug-in's <chunk>). The parameter
values Ardour lists next to it are dropped, so the plug-in's own state is what it opens with.

usage: inject_vst3.py SESSION.ardour PRESET.vstpreset
"""
import base64
import sys
import xml.etree.ElementTree as ET


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    session, preset = sys.argv[1:]
    tree = ET.parse(session)
    with open(preset, "rb") as f:
        chunk = base64.b64encode(f.read()).decode("ascii")
    found = 0
    for vst3 in tree.getroot().iter("vst3"):
        for port in vst3.findall("Port"):
            vst3.remove(port)
        node = vst3.find("chunk")
        if node is None:
            node = ET.SubElement(vst3, "chunk")
        node.text = chunk
        found += 1
    if found != 1:
        print("inject_vst3.py: %s has %d VST3 plug-ins, not one" % (session, found), file=sys.stderr)
        return 1
    tree.write(session, encoding="UTF-8", xml_declaration=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
