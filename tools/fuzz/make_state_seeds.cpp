// Writes the seed corpus of the state and preset fuzz targets: real states and presets of a
// small project, so the fuzzer starts from blocks that read and works outward from them.
//   jrv_fuzz_seeds tests/fuzz_state_seeds
#include "core/PluginProcessor.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace
{
using namespace jrv;

std::shared_ptr<Stereo> blip (int frames, double cycles)
{
    auto s = std::make_shared<Stereo>();
    for (int i = 0; i < frames; ++i)
    {
        const double v = 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * cycles * i / frames);
        s->left.push_back (v);
        s->right.push_back (-v);
    }
    return s;
}

// Every part of the document in use, with audio kept tiny: loops, a shared bank loop, an extra
// source, settings, cables, names and a song.
void makeSmallProject (JrvProcessor& p)
{
    p.uiState = juce::JSON::parse (R"({"skin":"oak","cables":[{"id":1,"from":"lfo1","to":"r2.pan","verb":"Mod","amt":50}],"nextId":2})");
    p.battery[2] = 0.5f;
    p.applySource (0, blip (80, 3), 44100, "a.wav");
    p.applySource (3, blip (96, 5), 22050, "b.wav");
    p.reelOrder[0] = 1;
    p.reelOrder[1] = 0;
    p.renameBank (0, "one");

    p.copyBank (0, 2);
    p.renameBank (2, "two");
    p.banks[4].reels[1].source = blip (70, 2);
    p.banks[4].reels[1].sourceRate = 32000;
    p.banks[4].reels[1].name = "X";
    p.banks[4].reels[3].source = p.banks[4].reels[1].source;
    p.setSong ({ { 0, 2 }, { 2, 1 }, { 4, 3 } });
}

bool write (const juce::File& f, const juce::MemoryBlock& b)
{
    f.getParentDirectory().createDirectory();
    const bool ok = f.replaceWithData (b.getData(), b.getSize());
    if (! ok)
        std::cerr << "cannot write " << f.getFullPathName() << std::endl;
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: jrv_fuzz_seeds <corpus folder>" << std::endl;
        return 2;
    }
    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    juce::ScopedJuceInitialiser_GUI framework;

    // Presets are written into a temporary home and copied from there.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("jrv_seeds_" + juce::Uuid().toString());
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    bool ok = true;
    {
        JrvProcessor empty;
        juce::MemoryBlock b;
        empty.getStateInformation (b);
        ok &= write (out.getChildFile ("empty.jrv"), b);
    }
    {
        JrvProcessor p;
        makeSmallProject (p);
        juce::MemoryBlock b;
        p.getStateInformation (b);
        ok &= write (out.getChildFile ("project.jrv"), b);

        ok &= p.savePreset ("loops", true) && p.savePreset ("settings", false);
        for (const char* name : { "loops", "settings" })
        {
            juce::MemoryBlock preset;
            JrvProcessor::presetFile (name).loadFileAsData (preset);
            ok &= write (out.getChildFile (juce::String (name) + ".jrvpreset"), preset);
        }
    }
    home.deleteRecursively();
    return ok ? 0 : 1;
}
