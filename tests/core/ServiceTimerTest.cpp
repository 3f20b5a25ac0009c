#include "core/Headless.h"
#include "core/ProcessorRig.h"
#include "print/PrintFixtures.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace jrv;
using namespace jrv::test;

namespace
{
// A processor whose service tick reads a clock the test moves.
struct TimerRig : ProcessorRig
{
    TimerRig() { p.serviceClock = [this] { return now; }; }

    void tickAt (double t)
    {
        now = t;
        p.serviceTick();
    }

    std::shared_ptr<Stereo> tone (double seconds)
    {
        auto s = std::make_shared<Stereo>();
        const auto w = sineWave ((size_t) (seconds * 48000), 440.0, 0.3);
        s->left.assign (w.begin(), w.end());
        s->right = s->left;
        return s;
    }

    double now = 100.0;
};

juce::File demoLoop() { return juce::File (JRV_SOURCE_DIR).getChildFile ("examples/demo_dnb_174.wav"); }
} // namespace

// ------------------------------------------------------------------------------------------
// Live prints

TEST (ServiceTimerPrints, ADriveBeingTurnedStartsOnePrintAPointOneFiveSecondsAfterItRests)
{
    TimerRig rig;
    rig.p.applySource (0, rig.tone (1.0), 48000, "tone.wav");
    rig.tickAt (100.00);
    EXPECT_FALSE (rig.p.slots[0].printing.load());

    // The knob moves every 0.1 s: no print while it moves.
    for (int i = 1; i <= 4; ++i)
    {
        rig.set ("r1_drive", (float) i);
        rig.tickAt (100.0 + 0.1 * i);
        EXPECT_FALSE (rig.p.slots[0].printing.load()) << i;
    }
    rig.tickAt (100.54);   // 0.14 s after the last move
    EXPECT_FALSE (rig.p.slots[0].printing.load());
    rig.tickAt (100.56);   // 0.16 s
    EXPECT_TRUE (rig.p.slots[0].printing.load());
    EXPECT_EQ (rig.p.slots[0].requested.drive, 4.0f);
    rig.p.pool.removeAllJobs (true, 10000);
}

TEST (ServiceTimerPrints, AChangeWhileAPrintRunsCancelsItAndWaitsForIt)
{
    TimerRig rig;
    rig.p.applySource (0, rig.tone (1.0), 48000, "tone.wav");
    rig.tickAt (100.0);
    rig.p.slots[0].printing = true;   // a print for the current settings is under way

    rig.set ("r1_drive", 3.0f);
    rig.tickAt (100.05);
    EXPECT_TRUE (rig.p.slots[0].cancel.load());

    rig.tickAt (101.0);   // settled, but the stale print has not ended: nothing new starts
    EXPECT_EQ (rig.p.pool.getNumJobs(), 0);
    rig.p.slots[0].printing = false;
}

TEST (ServiceTimerPrints, AReprintPastTheLoopBudgetIsRefusedOnceAndTheReelKeepsItsPrint)
{
    TimerRig rig;
    auto& p = rig.p;
    auto& slot = p.slots[0];
    p.applySource (0, rig.tone (1.0), 48000, "tone.wav");
    rig.tickAt (100.0);
    const auto printed = test::fullSizePrint (48000);
    {
        const juce::SpinLock::ScopedLockType lock (slot.lock);
        slot.latest = printed;
        slot.printedWith = slot.requested;
    }
    // Room for the loop and its print, not for a second print beside the first.
    p.loopBudget = p.residentLoopBytes() + printedBytes (*printed) / 2;
    const int notices = p.noticeVersion.load();

    rig.set ("r1_drive", 3.0f);
    rig.tickAt (100.1);
    rig.tickAt (100.3);
    rig.tickAt (100.4);
    EXPECT_FALSE (slot.printing.load());
    EXPECT_EQ (p.pool.getNumJobs(), 0);
    EXPECT_EQ (slot.latest, printed);
    EXPECT_EQ (p.noticeVersion.load(), notices + 1);   // said once, not every tick
    EXPECT_EQ (p.latestNotice(), budgetRefusal (p.residentLoopBytes() + printedBytes (*printed), p.loopBudget));

    // Within the budget the next turn of the knob prints.
    p.loopBudget *= 4;
    rig.set ("r1_drive", 4.0f);
    rig.tickAt (100.5);
    rig.tickAt (100.7);
    EXPECT_TRUE (slot.printing.load());
    p.pool.removeAllJobs (true, 10000);
}

TEST (ServiceTimerPrints, ABankReprintPastTheLoopBudgetIsRefusedAndAFirstPrintNeverIs)
{
    for (const bool hasPrint : { true, false })
    {
        SCOPED_TRACE (hasPrint ? "stale print" : "no print yet");
        TimerRig rig;
        auto& p = rig.p;
        auto& reel = p.banks[2].reels[1];
        reel.source = rig.tone (1.0);
        reel.sourceRate = 48000;
        if (hasPrint)
            reel.printed = test::fullSizePrint (48000);   // printed with no settings: stale
        const auto printed = reel.printed;
        p.loopBudget = p.residentLoopBytes() + (hasPrint ? printedBytes (*printed) / 2 : 0);
        const int notices = p.noticeVersion.load();

        rig.tickAt (100.0);
        EXPECT_EQ (p.bankPrintBusy.load(), ! hasPrint);
        EXPECT_EQ (reel.printed, printed);
        EXPECT_EQ (p.noticeVersion.load(), notices + (hasPrint ? 1 : 0));
        rig.tickAt (100.1);
        EXPECT_EQ (p.noticeVersion.load(), notices + (hasPrint ? 1 : 0));
        p.pool.removeAllJobs (true, 10000);
    }
}

struct TempoCase
{
    std::string name;
    bool otherLoop;
    bool hostClock;
    bool follows;
};

class FirstLoopTempo : public ::testing::TestWithParam<TempoCase> {};

TEST_P (FirstLoopTempo, OnlyTheFirstLoopOnAnEmptyDeskWithTheInternalClockSetsTheTempo)
{
    const auto c = GetParam();
    auto p = headless::makeProcessor (48000, 512);
    if (c.otherLoop)
        p->applySource (0, std::make_shared<Stereo> (Stereo { std::vector<double> (48000, 0.1), std::vector<double> (48000, 0.1) }), 48000, "x.wav");
    if (c.hostClock)
        ASSERT_EQ (headless::setParameter (*p, "clock", "HOST"), "");
    ASSERT_EQ (headless::loadReel (*p, 2, demoLoop()), "");
    ASSERT_TRUE (headless::waitForPrints (*p, 120));

    std::shared_ptr<const Printed> print;
    {
        const juce::SpinLock::ScopedLockType lock (p->slots[2].lock);
        print = p->slots[2].latest;
    }
    ASSERT_NE (print, nullptr);
    ASSERT_GT (std::abs (print->bpm - 120.0), 1.0);   // the loop's tempo differs from the default
    const float bpm = p->refs.g (gp::bpm);
    if (c.follows)
        EXPECT_NEAR (bpm, juce::jlimit (40.0, 240.0, print->bpm), 0.01);
    else
        EXPECT_EQ (bpm, 120.0f);
}

INSTANTIATE_TEST_SUITE_P (Timer, FirstLoopTempo, ::testing::Values (
    TempoCase { "FirstLoopOnAnEmptyDesk", false, false, true },
    TempoCase { "AnotherReelAlreadyHoldsALoop", true, false, false },
    TempoCase { "TheHostsClock", false, true, false }),
    [] (const auto& info) { return info.param.name; });

// ------------------------------------------------------------------------------------------
// Mirroring the engine's own moves into the host parameters

TEST (ServiceTimerMirror, TheFourthTickOfDisagreementMovesTheParameterAndAQuickClickStays)
{
    TimerRig rig;
    auto on3 = [&] { return rig.p.refs.r (2, rp::on) > 0.5f; };
    rig.p.reelOnOut[2] = false;
    rig.tickAt (100);            // engine and button agree
    rig.p.reelOnOut[2] = true;   // the engine lit reel 3 by itself (a chain, a key)
    for (int tick = 1; tick <= 3; ++tick)
    {
        rig.tickAt (100 + 0.05 * tick);
        EXPECT_FALSE (on3()) << tick;
    }
    rig.tickAt (100.2);
    EXPECT_TRUE (on3());

    // A user's click the audio thread takes up within three ticks is not undone.
    rig.set ("r4_on", 1);
    rig.tickAt (100.25);
    rig.tickAt (100.30);
    rig.p.reelOnOut[3] = true;
    rig.tickAt (100.35);
    rig.tickAt (100.40);
    rig.tickAt (100.45);
    EXPECT_GT (rig.p.refs.r (3, rp::on), 0.5f);

    // The transport the same way: the engine stopped by itself, the host's switch follows.
    rig.set ("run", 1);
    rig.p.runSeenOut = true;     // the audio thread took the switch up
    rig.p.runningOut = false;
    for (int tick = 0; tick < 3; ++tick)
        rig.tickAt (101 + 0.05 * tick);
    EXPECT_GT (rig.p.refs.g (gp::run), 0.5f);
    rig.tickAt (101.2);
    EXPECT_LT (rig.p.refs.g (gp::run), 0.5f);
}

// A host that stops calling the audio block (or a restore before playback) leaves a switch
// the engine has not heard of: the timer must not put the engine's old value back.
TEST (ServiceTimerMirror, ASwitchNoBlockHasTakenUpIsNeverUndone)
{
    TimerRig rig;
    rig.set ("r2_on", rig.p.refs.r (1, rp::on) > 0.5f ? 0.0f : 1.0f);
    const float wanted = rig.p.refs.r (1, rp::on);
    for (int tick = 1; tick <= 20; ++tick)
        rig.tickAt (100 + 0.05 * tick);
    EXPECT_EQ (rig.p.refs.r (1, rp::on), wanted);

    rig.p.processBlock (rig.buffer, rig.midi);   // taken up: now the engine's word counts
    for (int tick = 1; tick <= 5; ++tick)
        rig.tickAt (101 + 0.05 * tick);
    EXPECT_EQ (rig.p.refs.r (1, rp::on) > 0.5f, rig.p.reelOnOut[1].load());
}

// ------------------------------------------------------------------------------------------
// Resample import

TEST (ServiceTimerResample, AFinishedCaptureBecomesTheReelsLoopWithItsTempo)
{
    TimerRig rig;
    rig.set ("r2_rs_go", 1);
    for (int i = 0; i < 24000; ++i)
        rig.p.rsL[(size_t) i] = rig.p.rsR[(size_t) i] = (float) i / 24000.0f;
    rig.p.rsReel = 1;
    rig.p.rsLen = 24000;
    rig.p.rsBpm = 97.5;
    rig.p.rsState = 3;

    rig.tickAt (100);
    EXPECT_EQ (rig.p.rsState.load(), 0);
    EXPECT_EQ (rig.p.slots[1].name, "RESAMPLE");
    ASSERT_NE (rig.p.slots[1].source, nullptr);
    EXPECT_EQ (rig.p.slots[1].source->left.size(), 24000u);
    EXPECT_FLOAT_EQ ((float) rig.p.slots[1].source->right[12000], 0.5f);
    EXPECT_NEAR (rig.p.refs.r (1, rp::lbpm), 97.5f, 1e-3f);
    EXPECT_LT (rig.p.refs.r (1, rp::rs_go), 0.5f);
}

TEST (ServiceTimerResample, ACapturePastTheLoopBudgetIsDroppedAndTheReelKeepsItsLoop)
{
    TimerRig rig;
    auto& p = rig.p;
    const auto kept = rig.tone (0.5);
    p.applySource (1, kept, 48000, "kept.wav");
    p.banks[4].reels[0].source = rig.tone (1.0);   // a stored loop leaves no room for the capture
    // The capture replaces the reel's loop, so only the stored one stands beside it.
    p.loopBudget = p.residentLoopBytes (1) + loopBytes (24000, 48000) / 2;

    rig.set ("r2_rs_go", 1);
    p.rsReel = 1;
    p.rsLen = 24000;
    p.rsBpm = 97.5;
    p.rsState = 3;
    const int notices = p.noticeVersion.load();

    rig.tickAt (100);
    EXPECT_EQ (p.rsState.load(), 0);
    EXPECT_EQ (p.slots[1].source, kept);
    EXPECT_EQ (p.slots[1].file, "kept.wav");
    EXPECT_LT (p.refs.r (1, rp::rs_go), 0.5f);
    EXPECT_EQ (p.noticeVersion.load(), notices + 1);
    EXPECT_TRUE (p.latestNotice().startsWith ("Not enough memory: loops would need ")) << p.latestNotice();
}

// ------------------------------------------------------------------------------------------
// Takes

TEST (ServiceTimerTake, PrintOnOpensADatedTwentyFourBitTakeAndOffClosesIt)
{
    const auto home = juce::File::createTempFile ("jrv-home");
    ASSERT_TRUE (home.createDirectory());
    const juce::String savedHome = std::getenv ("HOME");
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    {
        TimerRig rig;
        rig.give (0, sineLoop());
        rig.set ("run", 1);
        rig.set ("print", 1);
        rig.tickAt (100);
        ASSERT_NE (rig.p.takeWriter, nullptr);

        const juce::File take (rig.p.takeFile);
        EXPECT_EQ (take.getParentDirectory(), JrvProcessor::takeFolder());
        EXPECT_TRUE (take.getParentDirectory().getFullPathName().startsWith (home.getFullPathName()));
        EXPECT_EQ (take.getParentDirectory().getFileName(), "Orvane JRV");
        // "JRV take 2026-12-17 012345.wav"
        const auto name = take.getFileName();
        EXPECT_TRUE (name.matchesWildcard ("JRV take ????-??-?? ??????.wav", false)) << name;
        EXPECT_TRUE (name.substring (9, 26).containsOnly ("0123456789- ")) << name;

        rig.run (48000);
        rig.set ("print", 0);
        rig.tickAt (101);
        EXPECT_EQ (rig.p.takeWriter, nullptr);
        EXPECT_EQ (rig.p.takeSamples.load(), 48000);

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (take), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->sampleRate, 48000.0);
        EXPECT_EQ (reader->lengthInSamples, 48000);
    }

    setenv ("HOME", savedHome.toRawUTF8(), 1);
    home.deleteRecursively();
}

// ------------------------------------------------------------------------------------------
// Reverb rebuilds

TEST (ServiceTimerReverbs, ATurningDecayKnobRebuildsAQuarterSecondAfterItsFirstMove)
{
    TimerRig rig;
    EXPECT_EQ (rig.p.lastPlateDecay, 2.5f);   // built at preparation

    rig.set ("plate_decay", 1.0f);
    rig.tickAt (100.00);
    rig.set ("plate_decay", 1.5f);
    rig.tickAt (100.10);
    rig.set ("plate_decay", 2.0f);
    rig.tickAt (100.20);
    EXPECT_EQ (rig.p.lastPlateDecay, 2.5f);
    rig.tickAt (100.26);
    EXPECT_EQ (rig.p.lastPlateDecay, 2.0f);
    EXPECT_EQ (rig.p.irChangeTime, 0.0);

    // The new response plays once the convolution has taken it: 2 s cut to 3.29 s.
    rig.p.prepareToPlay (48000, 512);
    EXPECT_NEAR (rig.p.plateVerb.responseLength(), (int) (48000 * (2.0 * 1.3 * 1.15 + 0.3)), 1);
    rig.set ("chamber_size", 1.2f);
    rig.tickAt (101.0);
    rig.tickAt (101.3);
    rig.p.prepareToPlay (48000, 512);
    EXPECT_EQ (rig.p.chamberVerb.responseLength(), rig.p.chamberIr.getNumSamples());   // lengthened, not cut
}
