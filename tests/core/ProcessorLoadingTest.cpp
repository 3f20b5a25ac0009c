/*
 * Tests how a decoded loop becomes a reel's source. loadAudioData decodes bytes and hands them to
 * applySource, which resets the slot's trim, tempo and name and bumps its revision.
 * detectReelTempo estimates the trimmed loop's tempo and writes it to the reel's lbpm parameter.
 * The remaining tests check the memory budget: residentLoopBytes counts each buffer shared by
 * reels and banks once. A load that would push it past loopBudget is refused with loadRefusal set.
 * A project recalled over budget still loads but posts a notice.
 */
#include "core/PluginProcessor.h"
#include "print/Print.h"
#include "print/PrintFixtures.h"

#include <gtest/gtest.h>

using namespace jrv;

namespace
{
// Encodes a Stereo buffer as a 24-bit stereo WAV in memory, so tests can feed loadAudioData the
// bytes a file would hold.
juce::MemoryBlock wavBytes (const Stereo& s, double rate)
{
    juce::MemoryBlock data;
    juce::WavAudioFormat wav;
    // The writer takes ownership of the stream, so it is not deleted here.
    auto* stream = new juce::MemoryOutputStream (data, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, rate, 2, 24, {}, 0));
    juce::AudioBuffer<float> b (2, (int) s.left.size());
    for (size_t i = 0; i < s.left.size(); ++i)
    {
        b.setSample (0, (int) i, (float) s.left[i]);
        b.setSample (1, (int) i, (float) s.right[i]);
    }
    writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    return data;
}

// Reads the reel's lbpm as its plain value, not the normalised one.
float lbpm (JrvProcessor& p, int reel)
{
    return p.tree.getRawParameterValue (rid (reel, "lbpm"))->load();
}
} // namespace

TEST (LoadAudioData, AppliesTheDecodedLoopToTheSlot)
{
    JrvProcessor p;
    const auto loop = test::clickLoop (120, 4, 44100.0);
    auto& slot = p.slots[1];
    slot.trimStart = 0.25f;
    slot.trimEnd = 0.5f;
    // A normalised 0.5 puts lbpm away from 0, so the reset a fresh load applies can be seen.
    p.tree.getParameter (rid (1, "lbpm"))->setValueNotifyingHost (0.5f);
    const int revision = slot.revision.load();
    const int before = nextSrcId.load();

    // loadAudioData returns nonzero on success and 0 on any failure.
    ASSERT_NE (p.loadAudioData (1, "loops/Amen Break Long Name 170.wav", wavBytes (loop, 44100.0)), 0);

    ASSERT_NE (slot.source, nullptr);
    EXPECT_EQ (slot.source->left.size(), loop.left.size());
    EXPECT_NEAR (slot.source->left[0], loop.left[0], 1e-6);
    EXPECT_EQ (slot.sourceRate, 44100.0);
    EXPECT_EQ (slot.sourceId, before + 1);
    EXPECT_EQ (slot.file, "loops/Amen Break Long Name 170.wav");
    // The name is the file stem in upper case cut to 18 characters: "AMEN BREAK LONG NA" is
    // exactly 18.
    EXPECT_EQ (slot.name, "AMEN BREAK LONG NA");
    EXPECT_EQ (slot.trimStart, 0.0f);
    EXPECT_EQ (slot.trimEnd, 1.0f);
    EXPECT_TRUE (slot.followTempo);
    EXPECT_EQ (slot.revision.load(), revision + 1);
    EXPECT_EQ (lbpm (p, 1), 0.0f);
    // The overview keeps 1024 min and max points however long the loop is.
    ASSERT_EQ (slot.overviewMax.size(), 1024u);
    EXPECT_NEAR (slot.overviewMax[0], 0.8f * 0.9f, 0.1f);   // the first click
    EXPECT_EQ (slot.overviewMin.size(), 1024u);

    // Every load takes a new source number, even of the same file into the same reel.
    ASSERT_NE (p.loadAudioData (1, "again.wav", wavBytes (loop, 44100.0)), 0);
    EXPECT_EQ (slot.sourceId, before + 2);
}

// Neither garbage nor a truncated WAV may touch the slot; source, id, name and revision stay from
// the earlier good load. Reels outside 0 to 4 are refused too.
TEST (LoadAudioData, UnreadableDataLeavesTheSlotAsItWas)
{
    JrvProcessor p;
    const auto loop = test::clickLoop (120, 4, 48000.0);
    ASSERT_NE (p.loadAudioData (0, "good.wav", wavBytes (loop, 48000.0)), 0);
    auto& slot = p.slots[0];
    const auto source = slot.source;
    const int id = slot.sourceId, revision = slot.revision.load();

    const char junk[] = "this is not audio at all, just some text in a file called loop.wav";
    juce::MemoryBlock bad (junk, sizeof (junk));
    auto truncated = wavBytes (loop, 48000.0);
    // Halving the block cuts off the sample data after the header.
    truncated.setSize (truncated.getSize() / 2);

    for (const auto* data : { &bad, &truncated })
    {
        EXPECT_EQ (p.loadAudioData (0, "bad.wav", *data), 0);
        EXPECT_EQ (slot.source, source);
        EXPECT_EQ (slot.sourceId, id);
        EXPECT_EQ (slot.name, "GOOD");
        EXPECT_EQ (slot.revision.load(), revision);
    }
    EXPECT_EQ (p.loadAudioData (5, "good.wav", wavBytes (loop, 48000.0)), 0);
    EXPECT_EQ (p.loadAudioData (-1, "good.wav", wavBytes (loop, 48000.0)), 0);
}

// applySource names the slot from the path: it strips folders, including Windows backslashes, and
// removes only the last extension before upper-casing.
TEST (ApplySource, NameCountsCharactersNotBytes)
{
    JrvProcessor p;
    const auto loop = std::make_shared<Stereo> (test::sine (100, 0.1, 1000, 48000.0));
    const std::pair<const char*, const char*> cases[] = {
        { "kick.wav", "KICK" },
        { "C:\\Samples\\Snare Roll.aiff", "SNARE ROLL" },
        { "no extension", "NO EXTENSION" },
        { "archive.tar.flac", "ARCHIVE.TAR" },
    };
    for (const auto& [file, name] : cases)
    {
        p.applySource (2, loop, 48000.0, file);
        EXPECT_EQ (p.slots[2].name, name);
    }

    // Eighteen two-byte characters survive whole, not cut in the middle of one.
    const auto umlauts = juce::String::fromUTF8 (u8"\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6.wav");
    p.applySource (2, loop, 48000.0, umlauts);
    EXPECT_EQ (p.slots[2].name.length(), 18);
    EXPECT_EQ (p.slots[2].name, umlauts.substring (0, 18).toUpperCase());
}

// While restoring, a load keeps the saved lbpm and does not follow the host tempo. The normalised
// 0.4 set here reads back as 120 BPM.
TEST (ApplySource, RestoringKeepsTheTempoAndDoesNotFollowIt)
{
    JrvProcessor p;
    p.tree.getParameter (rid (3, "lbpm"))->setValueNotifyingHost (0.4f);
    p.restoring = true;
    p.applySource (3, std::make_shared<Stereo> (test::sine (100, 0.1, 1000, 48000.0)), 48000.0, "x.wav");
    EXPECT_FALSE (p.slots[3].followTempo);
    EXPECT_NEAR (lbpm (p, 3), 120.0f, 1e-3f);
}

// A new source makes any earlier print of the old one stale, so applySource clears latest.
TEST (ApplySource, DropsTheLatestPrint)
{
    JrvProcessor p;
    p.slots[4].latest = std::make_shared<const Printed>();
    p.applySource (4, std::make_shared<Stereo> (test::sine (100, 0.1, 1000, 48000.0)), 48000.0, "x.wav");
    EXPECT_EQ (p.slots[4].latest, nullptr);
}

// detectReelTempo returns 0 for a reel with no source and for an index outside the reels.
TEST (DetectReelTempo, FindsTheTrimmedLoopsTempoAndSetsTheParameter)
{
    JrvProcessor p;
    EXPECT_EQ (p.detectReelTempo (0), 0.0);   // no source yet
    EXPECT_EQ (p.detectReelTempo (7), 0.0);

    // Two bars at 97 BPM after two bars of silence; the trim keeps only the clicks.
    auto clicks = test::clickLoop (97, 8, 44100.0);
    auto src = std::make_shared<Stereo>();
    src->left.assign (clicks.left.size(), 0.0);
    src->right.assign (clicks.right.size(), 0.0);
    src->left.insert (src->left.end(), clicks.left.begin(), clicks.left.end());
    src->right.insert (src->right.end(), clicks.right.begin(), clicks.right.end());
    p.applySource (0, src, 44100.0, "clicks.wav");
    p.slots[0].trimStart = 0.5f;

    const double bpm = p.detectReelTempo (0);
    EXPECT_NEAR (bpm, 97.0, 0.5);
    EXPECT_NEAR (lbpm (p, 0), bpm, 0.01);
}

// loopBytes gives the cost of one resident loop; a budget of 1.5 of them leaves room for exactly
// one.
TEST (LoadAudioData, RefusesALoopPastTheMemoryBudgetAndChangesNothing)
{
    JrvProcessor p;
    const auto loop = test::clickLoop (120, 4, 48000.0);
    const auto bytes = wavBytes (loop, 48000.0);
    const auto one = loopBytes (loop.left.size(), 48000.0);

    // Room for one loop and a half: the first fits, a second on another reel does not,
    // and replacing the first reel's own loop still fits.
    p.loopBudget = one + one / 2;
    ASSERT_NE (p.loadAudioData (0, "first.wav", bytes), 0);
    EXPECT_TRUE (p.loadRefusal.isEmpty());

    auto& slot = p.slots[2];
    const int revision = slot.revision.load();
    // The refusal message names both the total the load would need (two loops) and the budget, and
    // the slot stays empty with its revision unchanged.
    EXPECT_EQ (p.loadAudioData (2, "second.wav", bytes), 0);
    EXPECT_EQ (slot.source, nullptr);
    EXPECT_EQ (slot.revision.load(), revision);
    EXPECT_EQ (slot.file, juce::String());
    EXPECT_TRUE (p.loadRefusal.contains (describeBytes (2 * one))) << p.loadRefusal;
    EXPECT_TRUE (p.loadRefusal.contains (describeBytes (p.loopBudget))) << p.loadRefusal;

    // Replacing reel 0's own loop is allowed because the loop it replaces no longer counts; a
    // success clears loadRefusal.
    EXPECT_NE (p.loadAudioData (0, "again.wav", bytes), 0);
    EXPECT_EQ (p.slots[0].file, "again.wav");
    EXPECT_TRUE (p.loadRefusal.isEmpty());
}

// A loop stored only in a bank counts against the budget as much as one on a reel.
TEST (LoadAudioData, LoopsTheBanksHoldCountAgainstTheBudget)
{
    const auto loop = test::clickLoop (120, 4, 48000.0);
    const auto bytes = wavBytes (loop, 48000.0);
    const auto one = loopBytes (loop.left.size(), 48000.0);
    auto stored = [&loop]
    {
        auto s = std::make_shared<Stereo>();
        s->left.assign (loop.left.begin(), loop.left.end());
        s->right.assign (loop.right.begin(), loop.right.end());
        return s;
    };

    // Room for one loop and a half. On an empty instrument the load fits; a loop stored in a
    // bank the player is not on, or the reel's own loop still kept by a bank, leaves no room.
    struct Case { const char* what; int bank; int reel; bool sharedWithTarget; bool fits; };
    const Case cases[] = {
        { "empty instrument", -1, 0, false, true },
        { "loop in another bank", 3, 4, false, false },
        { "loop in the last bank, same reel", 5, 2, false, false },
        { "the reel's own loop, also kept by a bank", 1, 2, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        JrvProcessor p;
        p.loopBudget = one + one / 2;
        if (c.sharedWithTarget)
        {
            p.applySource (2, stored(), 48000.0, "own.wav");
            // The bank points at the very buffer on reel 2, so replacing reel 2's loop does not
            // free it and the new load still needs room for two.
            p.banks[c.bank].reels[c.reel].source = p.slots[2].source;
        }
        else if (c.bank >= 0)
        {
            p.banks[c.bank].reels[c.reel].source = stored();
        }

        auto& slot = p.slots[2];
        const auto before = slot.source;
        const int revision = slot.revision.load();
        const bool loaded = p.loadAudioData (2, "new.wav", bytes) != 0;
        EXPECT_EQ (loaded, c.fits) << p.loadRefusal;
        if (c.fits)
            continue;

        // budgetRefusal builds the same text loadAudioData stores, here for two loops against the
        // budget.
        EXPECT_EQ (p.loadRefusal, budgetRefusal (2 * one, p.loopBudget));
        EXPECT_EQ (slot.source, before);
        EXPECT_EQ (slot.revision.load(), revision);
        if (c.bank >= 0)
            EXPECT_NE (p.banks[c.bank].reels[c.reel].source, nullptr);
    }
}

// Reels and banks that point at the same source and print are counted once. A distinct print
// object is counted again even when its contents are equal.
TEST (LoadAudioData, AudioSharedByReelsAndBanksIsCountedOnce)
{
    JrvProcessor p;
    const auto loop = test::clickLoop (120, 4, 48000.0);
    const auto bytes = wavBytes (loop, 48000.0);
    const auto one = loopBytes (loop.left.size(), 48000.0);

    // A print of the loop, sized as a finished one is.
    const size_t n = loop.left.size();
    const auto printed = test::fullSizePrint (n);
    // This pins one loop as source bytes plus a full print, so residentLoopBytes can be compared
    // in whole loops.
    ASSERT_EQ (printedBytes (*printed), one - sourceBytes (n));

    ASSERT_NE (p.loadAudioData (0, "first.wav", bytes), 0);
    {
        const juce::SpinLock::ScopedLockType lock (p.slots[0].lock);
        // latest is written under the slot's lock, as the audio and print paths expect.
        p.slots[0].latest = printed;
    }
    // Copies share the buffers: the loop on reel 0 and in five stored banks is one loop.
    for (int b = 1; b < kNumBanks; ++b)
        p.copyBank (0, b);
    for (int b = 1; b < kNumBanks; ++b)
        ASSERT_EQ (p.banks[b].reels[0].printed, printed);
    EXPECT_EQ (p.residentLoopBytes(), one);

    // 2.25 loops of budget: the second loop on reel 1 fits at 2 loops.
    p.loopBudget = 2 * one + one / 4;
    EXPECT_NE (p.loadAudioData (1, "second.wav", bytes), 0) << p.loadRefusal;

    // A bank printing its own copy of the shared loop (other settings) holds a second print.
    auto other = std::make_shared<Printed> (*printed);
    p.banks[4].reels[0].printed = other;
    // Bank 4's own print adds printedBytes on top, so a third loop would need 3 loops plus that
    // print and is refused.
    EXPECT_EQ (p.residentLoopBytes(), 2 * one + printedBytes (*other));
    EXPECT_EQ (p.loadAudioData (2, "third.wav", bytes), 0);
    EXPECT_EQ (p.slots[2].source, nullptr);
}

// A recall never drops audio for the budget's sake: both loops come back, and noticeVersion
// advances by one with a notice naming the size and the budget.
TEST (LoadAudioData, AProjectOverTheBudgetIsRecalledWithANotice)
{
    const auto loop = test::clickLoop (120, 4, 48000.0);
    const auto one = loopBytes (loop.left.size(), 48000.0);
    juce::MemoryBlock saved;
    {
        JrvProcessor p;
        ASSERT_NE (p.loadAudioData (0, "a.wav", wavBytes (loop, 48000.0)), 0);
        ASSERT_NE (p.loadAudioData (3, "b.wav", wavBytes (loop, 48000.0)), 0);
        p.getStateInformation (saved);
    }

    JrvProcessor q;
    q.loopBudget = one;
    const int notices = q.noticeVersion.load();
    q.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NE (q.slots[0].source, nullptr);
    EXPECT_NE (q.slots[3].source, nullptr);
    EXPECT_EQ (q.noticeVersion.load(), notices + 1);
    EXPECT_TRUE (q.latestNotice().contains (describeBytes (2 * one))) << q.latestNotice();
    EXPECT_TRUE (q.latestNotice().contains ("budget for loops")) << q.latestNotice();

    // Within the budget, a recall says nothing.
    JrvProcessor r;
    r.loopBudget = 3 * one;
    r.setStateInformation (saved.getData(), (int) saved.getSize());
    // Within the budget, noticeVersion stays at its starting 0.
    EXPECT_EQ (r.noticeVersion.load(), 0);
}
