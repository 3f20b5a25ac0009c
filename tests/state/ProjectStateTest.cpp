#include "state/ProjectState.h"
#include "state/StateFixtures.h"

#include <gtest/gtest.h>

#include <random>

using namespace jrv;
using namespace jrv::test;

namespace
{
std::unique_ptr<juce::XmlElement> documentOf (const BlockView& v)
{
    return juce::XmlDocument::parse (v.xml);
}

juce::StringArray attributeNames (const juce::XmlElement& e)
{
    juce::StringArray names;
    for (int i = 0; i < e.getNumAttributes(); ++i)
        names.add (e.getAttributeName (i));
    return names;
}

juce::StringArray childTags (const juce::XmlElement& e)
{
    juce::StringArray tags;
    for (auto* c : e.getChildIterator())
        tags.add (c->getTagName());
    return tags;
}

juce::XmlElement* bankXml (juce::XmlElement& doc, int bank)
{
    return doc.getChildByName ("BANKS")->getChildElement (bank);
}
} // namespace

//==============================================================================
TEST (StateBlock, WithNoAudioEndsInFiveEmptyRecordsAndNoExtraSources)
{
    JrvProcessor p;
    const auto block = stateOf (p);
    const auto v = splitBlock (block);

    ASSERT_TRUE (v.ok);
    EXPECT_EQ (v.magic, "JRV1");
    EXPECT_TRUE (v.xml.startsWith ("<?xml"));
    EXPECT_EQ (v.extraCount, 0);
    // Magic with its 0, the document with its 0, 5 x int64 zero and the int32 count.
    EXPECT_EQ (block.getSize(), 5 + v.xml.getNumBytesAsUTF8() + 1 + 5 * 8 + 4);
    for (size_t i = block.getSize() - 44; i < block.getSize(); ++i)
        ASSERT_EQ (block[i], 0) << i;

    const auto doc = documentOf (v);
    ASSERT_NE (doc, nullptr);
    EXPECT_EQ (attributeNames (*doc), juce::StringArray ({ "version", "ui", "editorW", "batt" }));
    EXPECT_EQ (doc->getStringAttribute ("batt"), "1.0000,1.0000,1.0000,1.0000,1.0000");
    EXPECT_EQ (childTags (*doc), juce::StringArray ({ "JRV", "REELS", "BANKS" }));
    EXPECT_EQ (attributeNames (*doc->getChildByName ("REELS")->getChildElement (0)),
               juce::StringArray ({ "name", "file", "trimS", "trimE", "armed", "order" }));
    // The live bank holds its name only; the others say what they store.
    EXPECT_EQ (attributeNames (*bankXml (*doc, 0)), juce::StringArray ({ "name" }));
    EXPECT_EQ (attributeNames (*bankXml (*doc, 1)), juce::StringArray ({ "name", "hasVals", "on", "cables", "nextId" }));
    EXPECT_EQ (bankXml (*doc, 1)->getNumChildElements(), 5);
}

TEST (StateBlock, SavedLoadedAndSavedAgainIsTheSameBytes)
{
    JrvProcessor a;
    makeProject (a);
    const auto first = stateOf (a);

    JrvProcessor b;
    load (b, first);
    const auto second = stateOf (b);

    EXPECT_EQ (first.getSize(), second.getSize());
    EXPECT_TRUE (first == second);
}

TEST (StateBlock, EverythingOfTheProjectComesBack)
{
    JrvProcessor a;
    makeProject (a);
    JrvProcessor b;
    load (b, stateOf (a));

    EXPECT_FLOAT_EQ (plainOf (b, "bpm"), 97.0f);
    EXPECT_FLOAT_EQ (plainOf (b, "r2_fader"), 0.33f);
    EXPECT_EQ (plainOf (b, "r4_dev"), 4.0f);
    EXPECT_EQ (b.uiState["skin"].toString(), "walnut");
    EXPECT_EQ (b.uiState["cables"].size(), 1);
    EXPECT_EQ (b.currentPreset, "My Set");
    EXPECT_EQ (b.editorW.load(), 1234);
    EXPECT_FLOAT_EQ (b.battery[1].load(), 0.25f);
    EXPECT_FLOAT_EQ (b.battery[4].load(), 0.5f);
    {
        const juce::SpinLock::ScopedLockType lock (b.cableLock);
        EXPECT_TRUE (b.cablesPending);
        EXPECT_EQ (b.pendingCableCount, 1);
    }

    // Live loops at their own rates, within half a 24-bit step of what was saved.
    for (int r : { 0, 2 })
    {
        ASSERT_NE (b.slots[r].source, nullptr) << r;
        EXPECT_EQ (b.slots[r].sourceRate, a.slots[r].sourceRate);
        const auto& x = *a.slots[r].source;
        const auto& y = *b.slots[r].source;
        ASSERT_EQ (y.left.size(), x.left.size());
        double worst = 0;
        for (size_t i = 0; i < x.left.size(); ++i)
            worst = std::max ({ worst, std::abs (x.left[i] - y.left[i]), std::abs (x.right[i] - y.right[i]) });
        // Half a 24-bit step, plus the rounding to float on the way.
        EXPECT_LE (worst, 1.0 / 8388608.0) << r;
    }
    EXPECT_EQ (b.slots[1].source, nullptr);
    EXPECT_EQ (b.slots[0].name, "KICK");
    EXPECT_EQ (b.slots[2].file, "pad.flac");
    EXPECT_EQ (b.slots[2].trimStart, 0.1f);
    EXPECT_EQ (b.slots[2].trimEnd, 0.85f);
    EXPECT_EQ (std::vector<int> (b.reelOrder, b.reelOrder + 5), (std::vector<int> { 4, 3, 2, 1, 0 }));
    EXPECT_TRUE (b.orderPending.load());
    EXPECT_FALSE (b.engine.armed[3]);
    EXPECT_TRUE (b.engine.armed[2]);
    // A restored loop keeps the restored tempo: it is not a new loop setting the master tempo.
    EXPECT_FALSE (b.slots[0].followTempo);

    // Banks: names, settings, cables, audio shared as it was.
    EXPECT_EQ (b.banks[0].name, "MAIN");
    const auto& verse = b.banks[1];
    EXPECT_EQ (verse.name, "VERSE");
    EXPECT_TRUE (verse.hasVals);
    EXPECT_FLOAT_EQ (verse.values[1][rp::fader], 0.125f);
    EXPECT_FLOAT_EQ (verse.values[4][rp::speed], 1.5f);
    EXPECT_TRUE (verse.on[3]);
    EXPECT_FALSE (verse.on[1]);
    EXPECT_EQ (verse.nextId, 9);
    EXPECT_EQ (verse.cables.size(), 1);
    EXPECT_EQ (verse.reels[0].source, b.slots[2].source);
    EXPECT_EQ (verse.reels[0].sourceRate, 22050);
    ASSERT_NE (verse.reels[1].source, nullptr);
    EXPECT_EQ (verse.reels[1].sourceRate, 32000);
    EXPECT_EQ (verse.reels[1].source->left.size(), 1800u);
    EXPECT_EQ (verse.reels[1].trimEnd, 0.5f);
    EXPECT_EQ (verse.reels[1].overviewMin.size(), (size_t) kOverviewColumns);
    EXPECT_NE (verse.reels[1].sourceId, verse.reels[0].sourceId);
    const auto& outro = b.banks[3];
    EXPECT_FALSE (outro.hasVals);
    ASSERT_NE (outro.reels[2].source, nullptr);
    EXPECT_EQ (outro.reels[2].source, outro.reels[4].source);
    EXPECT_EQ (outro.reels[0].source, nullptr);
    EXPECT_EQ (b.plans[1].cableCount, 1);

    EXPECT_EQ (b.getSong(), (std::vector<SongStep> { { 1, 2 }, { 3, 1 }, { 0, 4 } }));
    EXPECT_EQ (b.activeBank.load(), 0);
}

TEST (StateBlock, SharedAudioIsWrittenOnceAndLiveAudioByReference)
{
    JrvProcessor p;
    makeProject (p);
    const auto v = splitBlock (stateOf (p));
    ASSERT_TRUE (v.ok);
    const auto doc = documentOf (v);

    // Bank 1's first reel plays live reel 2's loop; bank 3's two reels share one loop.
    EXPECT_EQ (bankXml (*doc, 1)->getChildElement (0)->getStringAttribute ("src"), "L2");
    EXPECT_EQ (bankXml (*doc, 1)->getChildElement (1)->getStringAttribute ("src"), "0");
    EXPECT_EQ (bankXml (*doc, 3)->getChildElement (2)->getStringAttribute ("src"), "1");
    EXPECT_EQ (bankXml (*doc, 3)->getChildElement (4)->getStringAttribute ("src"), "1");
    EXPECT_FALSE (bankXml (*doc, 3)->getChildElement (0)->hasAttribute ("src"));
    EXPECT_EQ (v.extraCount, 2);

    EXPECT_GT (v.live[0].getSize(), 0u);
    EXPECT_EQ (v.live[1].getSize(), 0u);
    EXPECT_GT (v.live[2].getSize(), 0u);

    // Each record is a FLAC stream of two 24-bit channels at the loop's own rate.
    struct Expect { const juce::MemoryBlock* record; double rate; juce::int64 frames; };
    for (const auto& e : { Expect { &v.live[2], 22050, 2500 }, Expect { &v.extras[0], 32000, 1800 },
                           Expect { &v.extras[1], 48000, 1500 } })
    {
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatReader> reader (
            flac.createReaderFor (new juce::MemoryInputStream (*e.record, false), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, e.rate);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        EXPECT_EQ (reader->lengthInSamples, e.frames);
    }

    // Bank settings name every per-reel parameter of every reel but the resample trigger.
    const auto vals = juce::StringArray::fromTokens (bankXml (*doc, 1)->getStringAttribute ("vals"), ";", "");
    EXPECT_EQ (vals.size(), kNumReels * (kNumReelParams - 1));
    EXPECT_EQ (vals[0], "r1_dev=" + juce::String (p.banks[1].values[0][rp::dev], 6));
    EXPECT_FALSE (vals.joinIntoString (";").contains ("rs_go"));
    EXPECT_EQ (doc->getChildByName ("BANKS")->getStringAttribute ("song"), "1:2,3:1,0:4");
}

TEST (StateBlock, LoudAudioSurvivesManySavesUnchanged)
{
    // Full-scale and just-under-full-scale samples are where a float path drifts by a step.
    auto s = std::make_shared<Stereo>();
    for (int i = 0; i < 4096; ++i)
    {
        const double x = (i % 2 == 0 ? 1.0 : -1.0) * (0.5 + 0.5 * (double) i / 4096.0);
        s->left.push_back (x);
        s->right.push_back (-x * 0.999);
    }
    s->left[7] = 1.5;   // beyond full scale: clipped once, then stable
    JrvProcessor a;
    a.applySource (1, s, 44100, "loud.wav");

    auto block = stateOf (a);
    for (int round = 0; round < 3; ++round)
    {
        JrvProcessor b;
        load (b, block);
        const auto next = stateOf (b);
        EXPECT_TRUE (next == block) << "round " << round;
        block = next;
    }
}

TEST (StateBlock, SavingAgainWritesTheLoopsAsTheyAreNow)
{
    // Encoded audio is kept between saves; it must never outlive a change of loop or rate.
    JrvProcessor p;
    p.applySource (0, tone (1000, 0.01, 0.5), 44100, "a.wav");
    const auto first = splitBlock (stateOf (p));
    EXPECT_TRUE (splitBlock (stateOf (p)).live[0] == first.live[0]);

    for (int i = 0; i < 3; ++i)   // new sources, possibly at a freed one's address
        p.applySource (0, tone (1000 + (size_t) i, 0.02, 0.5), 44100, "b.wav");
    const auto second = splitBlock (stateOf (p));
    EXPECT_FALSE (second.live[0] == first.live[0]);

    JrvProcessor q;
    load (q, stateOf (p));
    ASSERT_NE (q.slots[0].source, nullptr);
    EXPECT_EQ (q.slots[0].source->left.size(), 1002u);

    p.slots[0].sourceRate = 32000;
    JrvProcessor r;
    load (r, stateOf (p));
    EXPECT_EQ (r.slots[0].sourceRate, 32000);
}

TEST (StateBlock, ArmedZeroDisarmsThatReelAndNothingElse)
{
    JrvProcessor saved;
    saved.engine.armed[2] = false;
    const auto block = stateOf (saved);

    JrvProcessor p;
    p.prepareToPlay (48000, 256);
    juce::AudioBuffer<float> buffer (12, 256);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    const bool playing = p.engine.playing;

    load (p, block);
    p.processBlock (buffer, midi);

    for (int r = 0; r < kNumReels; ++r)
        EXPECT_EQ (p.engine.armed[r], r != 2) << r;
    EXPECT_EQ (p.engine.playing, playing);

    // Loading the same state again toggles nothing back.
    load (p, block);
    p.processBlock (buffer, midi);
    EXPECT_FALSE (p.engine.armed[2]);
    EXPECT_TRUE (p.engine.armed[1]);
}

// A host may save before it has run a single block (a plug-in just added) and may restore
// into an instance that has already run one (a probe block, a preset loaded while playing).
TEST (StateBlock, ArmedFlagsSurviveSavingAndLoadingAtEveryStageOfPlayback)
{
    enum Stage { Unprepared, PreparedNoBlock, AfterABlock };
    juce::AudioBuffer<float> buffer (12, 256);
    juce::MidiBuffer midi;
    auto bringTo = [&] (JrvProcessor& p, Stage stage) {
        if (stage == Unprepared)
            return;
        p.prepareToPlay (48000, 256);
        if (stage == AfterABlock)
            p.processBlock (buffer, midi);
    };

    for (auto saver : { Unprepared, PreparedNoBlock, AfterABlock })
    {
        JrvProcessor saved;
        saved.engine.armed[2] = false;
        bringTo (saved, saver);
        const auto block = stateOf (saved);
        {
            const auto doc = documentOf (splitBlock (block));
            ASSERT_NE (doc, nullptr);
            int r = 0;
            for (auto* e : doc->getChildByName ("REELS")->getChildWithTagNameIterator ("REEL"))
                EXPECT_EQ (e->getStringAttribute ("armed"), r++ == 2 ? "0" : "1") << "saved at stage " << saver;
        }

        for (auto loader : { Unprepared, PreparedNoBlock, AfterABlock })
        {
            JrvProcessor p;
            bringTo (p, loader);
            load (p, block);
            if (loader != Unprepared)
                p.processBlock (buffer, midi);
            for (int r = 0; r < kNumReels; ++r)
                EXPECT_EQ (p.engine.armed[r], r != 2) << "reel " << r << ", saved at stage " << saver << ", loaded at stage " << loader;
        }
    }
}

// A host restores a project and saves it again before its next audio block, or restores twice
// in a row: the save must hold what was restored (armed flags, reel buttons no block has taken
// up yet, and a curved range's value to its last bit).
TEST (StateBlock, APreparedInstanceSavesWhatItWasRestoredWithBeforeItsNextBlock)
{
    juce::AudioBuffer<float> buffer (12, 256);
    juce::MidiBuffer midi;

    // A project as a playing instance saves it: its buttons settled on what its engine does.
    JrvProcessor saved;
    saved.engine.armed[2] = false;
    saved.prepareToPlay (48000, 256);
    saved.processBlock (buffer, midi);
    for (int tick = 0; tick < 6; ++tick)
        saved.serviceTick();
    auto* decay = dynamic_cast<juce::AudioParameterFloat*> (saved.tree.getParameter ("plate_decay"));
    ASSERT_NE (decay, nullptr);
    // A value whose normalised position does not map back onto itself.
    juce::Random rng (9);
    for (int i = 0; i < 1000; ++i)
    {
        decay->setValueNotifyingHost (rng.nextFloat());
        const float v = decay->get();
        if (decay->convertFrom0to1 (decay->convertTo0to1 (v)) != v)
            break;
    }
    const float wanted = decay->get();
    ASSERT_NE (decay->convertFrom0to1 (decay->convertTo0to1 (wanted)), wanted);
    const auto block = stateOf (saved);

    JrvProcessor p;
    p.prepareToPlay (48000, 256);
    load (p, block);
    load (p, block);
    for (int tick = 0; tick < 6; ++tick)
        p.serviceTick();

    EXPECT_EQ (dynamic_cast<juce::AudioParameterFloat*> (p.tree.getParameter ("plate_decay"))->get(), wanted);
    EXPECT_TRUE (stateOf (p) == block);

    p.processBlock (buffer, midi);
    EXPECT_FALSE (p.engine.armed[2]);
    EXPECT_TRUE (p.engine.armed[1]);
}

TEST (StateBlock, WithoutBanksElementBanksAndSongAreEmpty)
{
    JrvProcessor source;
    makeProject (source);
    auto v = splitBlock (stateOf (source));
    auto doc = documentOf (v);
    doc->removeChildElement (doc->getChildByName ("BANKS"), true);
    const auto block = joinBlock (doc->toString(), v.live, &v.extras);

    JrvProcessor p;
    makeProject (p);
    p.activeBank = 2;
    load (p, block);

    for (int b = 0; b < kNumBanks; ++b)
    {
        EXPECT_TRUE (p.banks[b].name.isEmpty()) << b;
        EXPECT_FALSE (p.banks[b].hasVals) << b;
        for (int r = 0; r < kNumReels; ++r)
            EXPECT_EQ (p.banks[b].reels[r].source, nullptr);
        EXPECT_EQ (p.plans[b].printed[2], nullptr);
    }
    EXPECT_TRUE (p.getSong().empty());
    EXPECT_EQ (p.activeBank.load(), 0);
    EXPECT_FLOAT_EQ (plainOf (p, "bpm"), 97.0f);   // the rest still loads
}

TEST (StateBlock, MissingAttributesTakeTheirDefaults)
{
    const juce::String xml = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                             R"(<JRV version="1"><REELS><REEL/><REEL name="X"/></REELS>)"
                             R"(<BANKS song="2:0,9:100,junk,1:3"><BANK/><BANK hasVals="1" vals="r1_fader=0.5;r9_fader=1;r2_speed=99;nonsense"><R src="7"/><R src="L9"/></BANK></BANKS></JRV>)";
    const std::vector<juce::MemoryBlock> noAudio (5);
    const std::vector<juce::MemoryBlock> none;

    JrvProcessor p;
    p.battery[0] = 0.3f;
    p.editorW = 999;
    p.applySource (4, tone (1000, 0.01, 0.3), 48000, "x.wav");
    load (p, joinBlock (xml, noAudio, &none));

    EXPECT_EQ (p.editorW.load(), 999);            // kept when absent
    EXPECT_FLOAT_EQ (p.battery[0].load(), 0.3f);
    EXPECT_TRUE (p.uiState.isVoid());
    EXPECT_EQ (p.slots[1].name, "X");
    EXPECT_EQ (p.slots[0].trimEnd, 1.0f);
    EXPECT_NE (p.slots[4].source, nullptr);       // an empty record leaves the reel's loop
    EXPECT_EQ (p.getSong(), (std::vector<SongStep> { { 2, 1 }, { 5, 64 }, { 1, 3 } }));

    const auto& bank = p.banks[1];
    ASSERT_TRUE (bank.hasVals);
    EXPECT_FLOAT_EQ (bank.values[0][rp::fader], 0.5f);
    // Out of the parameter's range: kept inside it, since the audio thread plays it as it is.
    EXPECT_FLOAT_EQ (bank.values[1][rp::speed], std::min (99.0f, p.reelParamObjects[1][rp::speed]->getNormalisableRange().end));
    EXPECT_FLOAT_EQ (bank.values[3][rp::fader], p.refs.r (3, rp::fader));   // unnamed: the live value
    EXPECT_EQ (bank.nextId, 1);
    EXPECT_EQ (bank.reels[0].source, nullptr);    // no extra source 7
    EXPECT_EQ (bank.reels[1].source, p.slots[4].source);   // "L9" clamps to the last live reel
}

//==============================================================================
// Damaged blocks: every one is refused whole, and the processor keeps exactly what it had.

class DamagedState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        JrvProcessor source;
        makeProject (source);
        good = stateOf (source);
        view = splitBlock (good);
        ASSERT_TRUE (view.ok);

        // What the processor under test holds before each damaged block arrives. Every reel has
        // a loop, so loading this state again puts back all of it after a block that was taken.
        p = std::make_unique<JrvProcessor>();
        for (int r = 0; r < kNumReels; ++r)
            p->applySource (r, tone (200 + (size_t) r, 0.02, 0.5), 44100, "held.wav");
        setPlain (*p, "bpm", 133.0f);
        p->renameBank (4, "HELD");
        p->setSong ({ { 4, 2 } });
        before = stateOf (*p);
    }

    // Offers a damaged block; true when the product's reader refused it, in which case the
    // processor must hold exactly what it held.
    bool offer (const juce::MemoryBlock& block)
    {
        StagedState staged;
        const bool readable = readStateBlock (block.getData(), block.getSize(), p->formatManager, staged);
        load (*p, block);
        if (readable)
        {
            // Whatever is accepted must save as a block that reads again.
            const auto saved = stateOf (*p);
            StagedState again;
            EXPECT_TRUE (readStateBlock (saved.getData(), saved.getSize(), p->formatManager, again));
            load (*p, before);
            EXPECT_TRUE (stateOf (*p) == before);
            return false;
        }
        EXPECT_TRUE (stateOf (*p) == before);
        return true;
    }

    size_t documentEnd() const { return 5 + (size_t) view.xml.getNumBytesAsUTF8() + 1; }

    std::unique_ptr<JrvProcessor> p;
    juce::MemoryBlock good, before;
    BlockView view;
};

TEST_F (DamagedState, EveryTruncationIsRefused)
{
    // Every cut inside the binary part, and a spread of cuts through the document.
    std::vector<size_t> cuts;
    for (size_t n = 0; n < documentEnd(); n += 97)
        cuts.push_back (n);
    for (size_t n = documentEnd() - 2; n < good.getSize(); n += (n % 50 == 0 ? 1 : 13))
        cuts.push_back (n);
    cuts.push_back (good.getSize() - 1);

    for (auto n : cuts)
    {
        juce::MemoryBlock cut (good.getData(), n);
        EXPECT_TRUE (offer (cut)) << "cut at " << n;
    }
}

TEST_F (DamagedState, BitFlipsNeverCrashAndDamagedFramingIsRefused)
{
    // The binary framing: the magic, each record's length, the extra source count.
    std::vector<size_t> framing { 0, 1, 2, 3, 4 };
    size_t at = documentEnd();
    auto addLength = [&] (size_t width, size_t length) {
        for (size_t i = 0; i < width; ++i)
            framing.push_back (at + i);
        at += width + length;
    };
    for (const auto& r : view.live)
        addLength (8, r.getSize());
    addLength (4, 0);
    for (const auto& r : view.extras)
        addLength (8, r.getSize());

    for (auto byte : framing)
        for (int bit : { 0, 3, 7 })
        {
            juce::MemoryBlock flipped (good);
            static_cast<juce::uint8*> (flipped.getData())[byte] ^= (juce::uint8) (1 << bit);
            EXPECT_TRUE (offer (flipped)) << "byte " << byte << " bit " << bit;
        }

    // Anywhere else a flip may leave a block that still reads (a changed value in the
    // document); it must never crash, and a refused one changes nothing.
    std::mt19937 rng (1234);
    int refused = 0;
    for (int i = 0; i < 300; ++i)
    {
        juce::MemoryBlock flipped (good);
        const auto byte = (size_t) (rng() % good.getSize());
        static_cast<juce::uint8*> (flipped.getData())[byte] ^= (juce::uint8) (1 << (rng() % 8));
        refused += offer (flipped) ? 1 : 0;
    }
    EXPECT_GT (refused, 100);
}

TEST_F (DamagedState, ForgedLengthsAndCountsAreRefusedWithoutAllocatingThem)
{
    auto withLength = [&] (int record, juce::int64 length) {
        juce::MemoryBlock b (good);
        size_t at = documentEnd();
        for (int r = 0; r < record; ++r)
            at += 8 + view.live[(size_t) r].getSize();
        auto v = juce::ByteOrder::swapIfBigEndian ((juce::uint64) length);
        std::memcpy (static_cast<char*> (b.getData()) + at, &v, 8);
        return b;
    };
    EXPECT_TRUE (offer (withLength (0, (juce::int64) 10 * 1024 * 1024 * 1024)));   // a 10 GB claim
    EXPECT_TRUE (offer (withLength (1, -1)));
    EXPECT_TRUE (offer (withLength (2, std::numeric_limits<juce::int64>::max())));

    // Extra source counts: more records than there are, and a count that hides records.
    for (int count : { 3, 64, 1000000, std::numeric_limits<int>::max(), -5, 0 })
    {
        juce::MemoryBlock b (good);
        size_t at = documentEnd();
        for (const auto& r : view.live)
            at += 8 + r.getSize();
        const auto v = juce::ByteOrder::swapIfBigEndian ((juce::uint32) count);
        std::memcpy (static_cast<char*> (b.getData()) + at, &v, 4);
        EXPECT_TRUE (offer (b)) << count;
    }
}

TEST_F (DamagedState, ForeignBlocksAreRefused)
{
    const std::vector<juce::MemoryBlock> noAudio (5);
    const std::vector<juce::MemoryBlock> none;
    // Well-formed, but deep enough to exhaust the stack of a parser that recurses per level.
    const auto deepXml = "<JRV>" + juce::String::repeatedString ("<a>", 100000)
                       + juce::String::repeatedString ("</a>", 100000) + "</JRV>";
    const auto deepJson = "<JRV ui=\"" + juce::String::repeatedString ("[", 100000)
                        + juce::String::repeatedString ("]", 100000) + "\"/>";

    struct Case { const char* what; juce::MemoryBlock block; };
    const Case cases[] = {
        { "empty", juce::MemoryBlock() },
        { "magic only", juce::MemoryBlock ("JRV1", 5) },
        { "other magic", [&] { auto b = joinBlock ("<JRV/>", noAudio, &none); static_cast<char*> (b.getData())[3] = '2'; return b; }() },
        { "lower-case magic", juce::MemoryBlock ("jrv1\0<JRV/>\0", 12) },
        { "not XML", joinBlock ("hello", noAudio, &none) },
        { "other root", joinBlock ("<PROJECT/>", noAudio, &none) },
        { "document without records", joinBlock ("<JRV/>", {}, nullptr) },
        { "no extra count", joinBlock ("<JRV/>", noAudio, nullptr) },
        { "audio that is not audio", joinBlock ("<JRV/>", { juce::MemoryBlock ("garbage!", 8), {}, {}, {}, {} }, &none) },
        { "trailing bytes", [&] { auto b = good; b.append ("x", 1); return b; }() },
        { "elements nested 100000 deep", joinBlock (deepXml, noAudio, &none) },
        { "JSON nested 100000 deep", joinBlock (deepJson, noAudio, &none) },
        // The framework's reader never returns from this one.
        { "a processing instruction inside an element, text after it", joinBlock ("<JRV><?x?>text</JRV>", noAudio, &none) },
        { "invalid UTF-8", joinBlock (juce::String::fromUTF8 ("<JRV name=\"") + "\xff\xfe" + "\"/>", noAudio, &none) },
        { "the good block's audio alone", juce::MemoryBlock (static_cast<const char*> (good.getData()) + documentEnd(),
                                                             good.getSize() - documentEnd()) },
    };
    for (const auto& c : cases)
        EXPECT_TRUE (offer (c.block)) << c.what;
}

TEST_F (DamagedState, HugeTextIsReadOnlyAsFarAsItCounts)
{
    // A song of a million steps and a child list far longer than six banks: both load,
    // keeping what the format holds (64 steps, six banks).
    auto doc = documentOf (view);
    auto* banksXml = doc->getChildByName ("BANKS");
    std::string song;
    for (int i = 0; i < 1000000; ++i)
        song += std::to_string (i % 6) + ":" + std::to_string (1 + i % 3) + ",";
    banksXml->setAttribute ("song", juce::String (song));
    for (int i = 0; i < 5000; ++i)
        banksXml->createNewChildElement ("BANK")->setAttribute ("name", "EXTRA");
    const auto block = joinBlock (doc->toString(), view.live, &view.extras);

    JrvProcessor q;
    load (q, block);
    EXPECT_EQ (q.getSong().size(), 64u);
    EXPECT_EQ (q.getSong()[63], (SongStep { 63 % 6, 1 + 63 % 3 }));
    EXPECT_EQ (q.banks[5].name, "");
    EXPECT_EQ (q.banks[1].name, "VERSE");
}
