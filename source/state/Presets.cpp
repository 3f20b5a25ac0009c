/*
 * Files presets under legal names, loads a preset as a state block, and lists a preset folder
 * cheaply. readPresetFile loads the whole file after checking its size and its "JRV1" start, then
 * hands every byte to readStateBlock. listPresets reads only the first 405 bytes of each file to
 * tell settings-only presets from those with audio.
 */
#include "state/Presets.h"

#include <algorithm>
#include <cstring>

namespace jrv
{

juce::String presetFileName (const juce::String& name)
{
    // Trimmed again after the cut, because cutting at 60 characters can leave trailing spaces.
    return juce::File::createLegalFileName (name.trim()).substring (0, kPresetNameLength).trim();
}

bool readPresetFile (const juce::File& file, const juce::AudioFormatManager& formats, StagedState& out)
{
    // The size is checked before loading, so an oversized file is never read into memory.
    if (! file.existsAsFile() || file.getSize() < 8 || file.getSize() > 0x7fffffff)
        return false;

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.getSize() < 8 || std::memcmp (data.getData(), "JRV1", 4) != 0)
        return false;
    return readStateBlock (data.getData(), data.getSize(), formats, out);
}

std::vector<PresetEntry> listPresets (const juce::File& folder)
{
    std::vector<PresetEntry> out;
    if (! folder.isDirectory())
        return out;

    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.jrvpreset");
    files.sort();

    for (const auto& f : files)
    {
        PresetEntry e;
        e.name = f.getFileNameWithoutExtension();
        e.kilobytes = (int) (f.getSize() / 1024);

        // Five header bytes, then up to 400 bytes of the document.
        char head[5 + 400] {};
        size_t got = 0;
        if (juce::FileInputStream in (f); in.openedOk())
            got = (size_t) juce::jmax (0, in.read (head, (int) sizeof (head)));

        // Comparing five bytes includes the string's terminating 0, so the header must be "JRV1"
        // followed by a zero byte. Anything else leaves loops true.
        if (got >= 5 && std::memcmp (head, "JRV1", 5) == 0)
        {
            const auto* doc = head + 5;
            const auto* zero = static_cast<const char*> (std::memchr (doc, 0, got - 5));
            const size_t len = zero != nullptr ? (size_t) (zero - doc) : got - 5;
            // Searched as bytes: the head may end inside a multi-byte character.
            static const char pattern[] = "loops=\"0\"";
            // loops stays true unless the pattern occurs before the document's first 0 byte within
            // the bytes read.
            e.loops = std::search (doc, doc + len, pattern, pattern + sizeof (pattern) - 1) == doc + len;
        }
        out.push_back (e);
    }
    return out;
}

} // namespace jrv
