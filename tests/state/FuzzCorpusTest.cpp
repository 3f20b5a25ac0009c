// The state and preset fuzz targets' seeds replayed through the whole processor in the
// ordinary build: they are real states and presets and must load.
#include "core/PluginProcessor.h"
#include "state/Presets.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace jrv;

namespace
{
juce::Array<juce::File> corpus (const char* pattern)
{
    auto files = juce::File (JRV_SOURCE_DIR).getChildFile ("tests/fuzz_state_seeds")
                     .findChildFiles (juce::File::findFiles, false, pattern);
    files.sort();
    return files;
}
} // namespace

TEST (FuzzCorpus, StateSeedsLoadAndNothingThereCrashes)
{
    // Findings (*.bad) are refused or taken; they may not crash or hang.
    const auto files = corpus ("*.jrv;*.bad");
    ASSERT_GE (files.size(), 2);
    JrvProcessor p;
    for (const auto& f : files)
    {
        juce::MemoryBlock b;
        ASSERT_TRUE (f.loadFileAsData (b));
        const bool loaded = p.restoreState (b.getData(), b.getSize());
        if (f.hasFileExtension ("jrv"))
            EXPECT_TRUE (loaded) << f.getFileName();
    }
}

TEST (FuzzCorpus, PresetSeedsLoadAndNothingThereCrashes)
{
    const auto files = corpus ("*.jrvpreset");
    ASSERT_GE (files.size(), 2);

    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("jrv_corpus_" + juce::Uuid().toString());
    const juce::String oldHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    {
        JrvProcessor p;
        const auto folder = JrvProcessor::presetDir();
        ASSERT_TRUE (folder.createDirectory());
        for (const auto& f : files)
        {
            ASSERT_TRUE (f.copyFileTo (folder.getChildFile ("seed.jrvpreset")));
            const bool loaded = p.loadPreset ("seed");
            if (f.hasFileExtension ("jrvpreset"))
                EXPECT_TRUE (loaded) << f.getFileName();
        }
        EXPECT_EQ (listPresets (folder).size(), 1u);
    }
    setenv ("HOME", oldHome.toRawUTF8(), 1);
    home.deleteRecursively();
}
