#pragma once

// A project with something in every part of the saved state, and a plain reader of the block
// format written for the tests (so a fault in the product's reader cannot hide one in its writer).

#include "core/PluginProcessor.h"
#include "print/Print.h"

#include <cmath>

namespace jrv::test
{

inline std::shared_ptr<Stereo> tone (size_t n, double cyclesPerSample, double amplitude)
{
    auto s = std::make_shared<Stereo>();
    for (size_t i = 0; i < n; ++i)
    {
        const double ph = 2.0 * juce::MathConstants<double>::pi * cyclesPerSample * (double) i;
        s->left.push_back (amplitude * std::sin (ph));
        s->right.push_back (amplitude * std::cos (1.3 * ph));
    }
    return s;
}

inline void setPlain (JrvProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.tree.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

inline float plainOf (JrvProcessor& p, const juce::String& id)
{
    auto* param = p.tree.getParameter (id);
    return param->convertFrom0to1 (param->getValue());
}

/** Two live loops at their own rates (one louder than half scale), a disarmed reel, a chain
    order, batteries, cables and a design in the UI document, a bank with settings sharing a
    live loop and holding one of its own, a bank whose two reels share one loop, names, a song. */
inline void makeProject (JrvProcessor& p)
{
    setPlain (p, "bpm", 97.0f);
    setPlain (p, "mode", 2.0f);
    setPlain (p, "r2_fader", 0.33f);
    setPlain (p, "r4_dev", 4.0f);

    p.uiState = juce::JSON::parse (R"({"skin":"walnut","design":{"decals":[]},)"
                                   R"("cables":[{"id":3,"from":"r1.env","to":"r2.fader","verb":"Duck","amt":40}],)"
                                   R"("nextId":4,"preset":"My Set"})");
    p.editorW = 1234;
    p.battery[1] = 0.25f;
    p.battery[4] = 0.5f;

    p.applySource (0, tone (3000, 0.01, 0.9), 44100, "kick.wav");
    p.applySource (2, tone (2500, 0.003, 0.4), 22050, "pad.flac");
    p.slots[2].trimStart = 0.1f;
    p.slots[2].trimEnd = 0.85f;
    const int order[] { 4, 3, 2, 1, 0 };
    std::copy (order, order + kNumReels, p.reelOrder);
    p.engine.armed[3] = false;

    p.renameBank (0, "main");

    auto& verse = p.banks[1];
    verse.name = "VERSE";
    verse.hasVals = true;
    for (int r = 0; r < kNumReels; ++r)
        for (int q = 0; q < kNumReelParams; ++q)
            verse.values[r][q] = p.refs.r (r, q);
    verse.values[1][rp::fader] = 0.125f;
    verse.values[4][rp::speed] = 1.5f;
    verse.on[0] = verse.on[3] = true;
    verse.cables = juce::JSON::parse (R"([{"id":1,"from":"lfo1","to":"r3.pan","verb":"Mod","amt":60}])");
    verse.nextId = 9;
    verse.reels[0].source = p.slots[2].source;
    verse.reels[0].sourceRate = p.slots[2].sourceRate;
    verse.reels[0].name = "PAD";
    verse.reels[0].file = "pad.flac";
    verse.reels[1].source = tone (1800, 0.02, 0.7);
    verse.reels[1].sourceRate = 32000;
    verse.reels[1].name = "HATS";
    verse.reels[1].trimEnd = 0.5f;

    auto& outro = p.banks[3];
    outro.name = "OUTRO";
    const auto shared = tone (1500, 0.005, 0.6);
    for (int r : { 2, 4 })
    {
        outro.reels[r].source = shared;
        outro.reels[r].sourceRate = 48000;
        outro.reels[r].name = "DRONE";
    }

    p.setSong ({ { 1, 2 }, { 3, 1 }, { 0, 4 } });
    p.rebuildPlans();
}

/** The block split the way its format says, by code that does not share the product's reader. */
struct BlockView
{
    bool ok = false;
    juce::String magic, xml;
    std::vector<juce::MemoryBlock> live, extras;
    int extraCount = -1;
};

inline BlockView splitBlock (const juce::MemoryBlock& block)
{
    BlockView v;
    juce::MemoryInputStream in (block, false);
    auto cString = [&in] {
        juce::MemoryBlock bytes;
        for (char c; in.read (&c, 1) == 1 && c != 0;)
            bytes.append (&c, 1);
        return bytes.toString();
    };
    auto record = [&in] (juce::MemoryBlock& out) {
        const auto length = in.readInt64();
        if (length < 0 || length > in.getNumBytesRemaining())
            return false;
        out.setSize ((size_t) length);
        return length == 0 || in.read (out.getData(), (int) length) == (int) length;
    };

    v.magic = cString();
    v.xml = cString();
    v.live.resize (kNumReels);
    for (auto& r : v.live)
        if (! record (r))
            return v;
    if (in.getNumBytesRemaining() >= 4)
    {
        v.extraCount = in.readInt();
        v.extras.resize ((size_t) juce::jmax (0, v.extraCount));
        for (auto& r : v.extras)
            if (! record (r))
                return v;
    }
    v.ok = in.isExhausted();
    return v;
}

/** A block put together from its parts, for documents edited by a test. */
inline juce::MemoryBlock joinBlock (const juce::String& xml, const std::vector<juce::MemoryBlock>& live,
                                    const std::vector<juce::MemoryBlock>* extras)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.write ("JRV1", 5);
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.writeByte (0);
    for (const auto& r : live)
    {
        out.writeInt64 ((juce::int64) r.getSize());
        out.write (r.getData(), r.getSize());
    }
    if (extras != nullptr)
    {
        out.writeInt ((int) extras->size());
        for (const auto& r : *extras)
        {
            out.writeInt64 ((juce::int64) r.getSize());
            out.write (r.getData(), r.getSize());
        }
    }
    out.flush();
    return block;
}

inline juce::MemoryBlock stateOf (JrvProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}

inline void load (JrvProcessor& p, const juce::MemoryBlock& b)
{
    p.setStateInformation (b.getData(), (int) b.getSize());
}

} // namespace jrv::test
