// libFuzzer target: any bytes as a preset file in a preset folder, read by the preset loader
// and by the listing (which looks only at each file's head). Refusals are ordinary outcomes.
#include "state/Presets.h"
#include "print/AudioFiles.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static juce::AudioFormatManager* formats = []
    {
        auto* m = new juce::AudioFormatManager();
        jrv::registerAudioFormats (*m);
        return m;
    }();
    static const juce::File folder = []
    {
        char dir[] = "/tmp/jrv_preset_fuzzXXXXXX";
        if (mkdtemp (dir) == nullptr)
            std::abort();
        return juce::File (dir);
    }();

    const auto file = folder.getChildFile ("fuzz.jrvpreset");
    if (! file.replaceWithData (data, size))
        file.deleteFile();   // an empty input: no file at all

    jrv::StagedState staged;
    jrv::readPresetFile (file, *formats, staged);
    if (jrv::listPresets (folder).size() != (size > 0 ? 1u : 0u))
        __builtin_trap();   // every preset file is listed, readable or not
    return 0;
}
