#pragma once

/*  Preset files: "<name>.jrvpreset" in the user's preset folder, each a project state block
    (with loops) or a settings-only block whose document says loops="0". */

#include "state/ProjectState.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace jrv
{

/** Longest preset name, in characters, once made a legal file name. */
constexpr int kPresetNameLength = 60;

/** Any thread. The name a preset is filed under: a legal file name, trimmed, at most 60
    characters. Empty when nothing is left. */
juce::String presetFileName (const juce::String& name);

/** Any thread. Reads a preset file whole and checks it as a state block. False for a file that
    is missing, a folder, over 2 GB, under 8 bytes, not beginning with "JRV1", or damaged. */
bool readPresetFile (const juce::File& file, const juce::AudioFormatManager& formats, StagedState& out);

/** One preset as the page lists it. */
struct PresetEntry
{
    juce::String name;   // file name without ".jrvpreset"
    int kilobytes = 0;   // file size / 1024
    bool loops = true;   // whether it carries audio
};

/** Any thread. Every "*.jrvpreset" in the folder, sorted by name. Only each file's head is
    read: a file that is not a state block counts as having loops; otherwise the first 400
    bytes of its document (up to its 0 byte) say loops="0" for a settings-only preset. */
std::vector<PresetEntry> listPresets (const juce::File& folder);

} // namespace jrv
