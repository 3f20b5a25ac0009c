/*
 * Tests for the engine's play modes, transport, beat-synced starts and stops, chain handovers,
 * slice quantising, performance ramps, bank switches, host following and real-time allocation.
 * Each test builds a fresh Desk, loads reels, calls the engine's control methods between blocks,
 * then runs or records blocks and checks the engine's fields or the recorded buses. At the
 * fixture's 48 kHz and 120 BPM a beat is 24000 samples, and most expected sample counts below are
 * beat positions worked out from that. Because the fixture's motor is instant, starts and stops
 * land on the exact sample, so many checks are exact.
 */
#include "engine/EngineFixtures.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

using namespace jrv;
using namespace jrv::test;

namespace
{
// Desk's constructor, setMode and the snapshot's mode field all take the play mode as an int, so
// the enum is cast once here.
constexpr int FREE = (int) PlayMode::Free;
constexpr int TOGETHER = (int) PlayMode::Together;
constexpr int CHAIN = (int) PlayMode::Chain;
constexpr int SYNC_TOP = (int) PlayMode::SyncTop;
constexpr int SYNC_HERE = (int) PlayMode::SyncHere;
constexpr int KEYS = (int) PlayMode::Keys;

// The expected pending actions are compared against the engine's per-reel pending array as ints.
constexpr int TOP = (int) ReelPending::StartTopAtBar;
constexpr int HERE = (int) ReelPending::StartAtBeat;
constexpr int STOP = (int) ReelPending::StopAtBeat;

// Bit k stands for reel k, matching Desk::onMask and Desk::armedMask over five reels.
constexpr int ALL = 0b11111;

// ---------------------------------------------------------------------------------------
// Buttons, keys and the transport in each play mode

struct ModeCase
{
    // Also becomes the test's name through the generator passed to INSTANTIATE_TEST_SUITE_P, so
    // each case needs a distinct name made of identifier characters.
    std::string name;
    int mode;
    // Runs on a desk already built in this mode with every reel loaded.
    std::function<void (Desk&)> act;
    int on;                       // voices sounding afterwards, bit per reel
    // Reels still armed afterwards, as a bitmask.
    int armed;
    // The expected value of the engine's pending entry for each reel; 0 means nothing is deferred.
    std::array<int, 5> pending;
    // The engine's transport flag after the block has run.
    bool playing;
};

class PlayModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P (PlayModes, ActionsLeaveTheExpectedReelsSoundingArmedAndPending)
{
    const auto& c = GetParam();
    Desk d (512, c.mode);
    // Every reel gets two seconds of steady signal, so any reel the action starts is both loaded
    // and audible.
    for (int k = 0; k < 5; ++k)
        d.load (k, constWave (96000, 0.25f));

    c.act (d);
    // Beat 1 is at sample 24000, so any deferred start or stop has not fired yet and still shows
    // in pending.
    d.run (512);   // one block, well before the first beat

    EXPECT_EQ (d.onMask(), c.on);
    EXPECT_EQ (d.armedMask(), c.armed);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (d.e.pending[k], c.pending[(size_t) k]) << "reel " << k;
    EXPECT_EQ (d.e.playing, c.playing);
}

// All zeros: no reel has a deferred action.
const std::array<int, 5> none {};

INSTANTIATE_TEST_SUITE_P (Engine, PlayModes, ::testing::Values (
    ModeCase { "FreePressStartsOneReel", FREE, [] (Desk& d) { d.e.pressReel (1); }, 0b00010, ALL, none, true },
    ModeCase { "FreePressTwiceStopsItAndTheTransport", FREE,
               [] (Desk& d) { d.e.pressReel (1); d.e.pressReel (1); }, 0, ALL & ~0b00010, none, false },
    ModeCase { "FreePlayStartsEveryArmedReel", FREE, [] (Desk& d) { d.e.play(); }, ALL, ALL, none, true },
    ModeCase { "FreeSliceNoteStartsItsReel", FREE, [] (Desk& d) { d.run (64); d.e.sliceNote (3, 0, true); },
               0b01000, ALL, none, true },
    ModeCase { "TogetherPressWhileStoppedOnlyDisarms", TOGETHER, [] (Desk& d) { d.e.pressReel (2); },
               0, ALL & ~0b00100, none, false },
    ModeCase { "TogetherPlayStartsTheArmedReels", TOGETHER, [] (Desk& d) { d.e.pressReel (2); d.e.play(); },
               ALL & ~0b00100, ALL & ~0b00100, none, true },
    ModeCase { "TogetherPressWhilePlayingStopsAtOnce", TOGETHER, [] (Desk& d) { d.e.play(); d.e.pressReel (0); },
               ALL & ~1, ALL & ~1, none, true },
    ModeCase { "TogetherKeyDownTogglesLikeAPress", TOGETHER, [] (Desk& d) { d.e.play(); d.e.keyDown (4); },
               ALL & ~0b10000, ALL & ~0b10000, none, true },
    ModeCase { "TogetherPauseHaltsEverything", TOGETHER, [] (Desk& d) { d.e.play(); d.e.pause(); },
               0, ALL, none, false },
    ModeCase { "TogetherResumeAfterPause", TOGETHER, [] (Desk& d) { d.e.play(); d.e.pause(); d.e.play(); },
               ALL, ALL, none, true },
    ModeCase { "TogetherStop", TOGETHER, [] (Desk& d) { d.e.play(); d.e.stop(); }, 0, ALL, none, false },
    ModeCase { "OutOfRangeReelsAreIgnored", TOGETHER,
               [] (Desk& d) { d.e.play(); d.e.pressReel (5); d.e.pressReel (-1); d.e.keyDown (9); d.e.setReelOn (7, false); },
               ALL, ALL, none, true },
    ModeCase { "ChainPlaysTheFirstReelOfTheOrder", CHAIN,
               [] (Desk& d) { d.e.order[0] = 3; d.e.order[3] = 0; d.e.play(); }, 0b01000, ALL, none, true },
    ModeCase { "ChainPressOnlyDisarms", CHAIN, [] (Desk& d) { d.e.play(); d.e.pressReel (0); },
               0b00001, ALL & ~1, none, true },
    ModeCase { "SyncTopPressDefersTheStartToTheBar", SYNC_TOP,
               [] (Desk& d) { d.e.pressReel (2); d.e.play(); d.e.pressReel (2); },
               ALL & ~0b00100, ALL, { 0, 0, TOP, 0, 0 }, true },
    ModeCase { "SyncTopReleaseDefersTheStop", SYNC_TOP, [] (Desk& d) { d.e.play(); d.e.pressReel (1); },
               ALL, ALL & ~0b00010, { 0, STOP, 0, 0, 0 }, true },
    ModeCase { "SyncHerePressDefersTheStartToTheBeat", SYNC_HERE,
               [] (Desk& d) { d.e.pressReel (2); d.e.play(); d.e.pressReel (2); },
               ALL & ~0b00100, ALL, { 0, 0, HERE, 0, 0 }, true },
    ModeCase { "SyncHereStopLetsTheReelsRunToTheBeat", SYNC_HERE, [] (Desk& d) { d.e.play(); d.e.stop(); },
               ALL, ALL, { STOP, STOP, STOP, STOP, STOP }, false },
    ModeCase { "KeysKeyDownPlaysTheReel", KEYS, [] (Desk& d) { d.e.keyDown (3); }, 0b01000, ALL, none, false },
    ModeCase { "KeysKeyUpStopsIt", KEYS, [] (Desk& d) { d.e.keyDown (3); d.e.keyUp (3); }, 0, ALL, none, false },
    ModeCase { "KeysPlayStartsNoReel", KEYS, [] (Desk& d) { d.e.play(); }, 0, ALL, none, true },
    ModeCase { "ModeChangeWhilePlayingRestartsFresh", TOGETHER,
               [] (Desk& d) { d.e.play(); d.e.pressReel (1); d.e.pressReel (1); d.setMode (SYNC_HERE); d.e.pressReel (4); },
               ALL, ALL & ~0b10000, { 0, 0, 0, 0, STOP }, true },
    ModeCase { "EnteringKeysSilencesEverything", TOGETHER, [] (Desk& d) { d.e.play(); d.setMode (KEYS); },
               0, ALL, none, false }),
    [] (const auto& info) { return info.param.name; });

// The held position must survive a pause and its idle blocks, while a fresh start in a rewinding
// mode sends the reel back to its top.
TEST (EngineTransport, ResumeAfterPauseKeepsThePositionAndAFreshPlayRewinds)
{
    Desk d;
    d.load (0, rampWave (192000));
    d.e.play();
    // One beat, so the reel has moved about 24000 samples.
    d.run (24000);
    d.e.pause();
    const double held = d.e.voices[0].position;
    EXPECT_GT (held, 20000.0);
    d.run (4800);
    d.e.play();
    d.run (480);
    // 480 samples after resuming, the reel should stand about 480 past where it was paused, not
    // back at its top.
    EXPECT_NEAR (d.e.voices[0].position, held + 480, 200);

    d.setMode (SYNC_TOP);   // a fresh start in a mode that rewinds
    d.run (480);
    // Under 1000 after 480 samples of play means the reel started again from 0.
    EXPECT_LT (d.e.voices[0].position, 1000.0);
}

TEST (EngineTransport, TheFirstStartSoundsTheSameHoweverLongTheDeskStoodStill)
{
    // A host runs the desk from the moment the plug-in is added, a rendering starts at once:
    // the first pass must not depend on that idle time. A sampler print has no wow, the one
    // source meant to run free while the tape stands. Instant, the medium's own and a slow
    // motor start.
    for (const double startSeconds : { 0.0, -1.0, 0.3 })
    {
        // A fresh desk for every take, so no state carries over from one take to the next.
        auto take = [startSeconds] (long stoodStill)
        {
            Desk d;
            d.e.voices[0].setPrinted (makePrint (sineWave (96000, 220.0, 0.5), Device::Sampler40));
            d.reels[0].tstart = startSeconds;
            // Idle time before play. 700 is not a multiple of the 512 block, so it runs as blocks
            // of 512 and 188 and the start falls off the block grid.
            d.run (stoodStill);
            d.e.play();
            return d.record (24000);
        };
        const auto atOnce = take (0);
        // Without this guard, two silent takes would compare equal and the test would pass.
        ASSERT_GT (meanAbs (atOnce.l, 12000, 24000), 0.05);
        for (const long stood : { 512L, 700L, 48000L })
        {
            const auto later = take (stood);
            EXPECT_EQ (later.l, atOnce.l) << startSeconds << " s start after " << stood << " samples";
            EXPECT_EQ (later.r, atOnce.r) << startSeconds << " s start after " << stood << " samples";
        }
    }
}

// ---------------------------------------------------------------------------------------
// Deferred starts and stops

TEST (EngineSync, SyncTopStartsAPressedReelOnTheNextBarFromItsTop)
{
    Desk d (512, SYNC_TOP);
    d.load (0, constWave (192000, 0.5f));
    d.e.pressReel (0);                      // disarmed while stopped
    d.e.play();
    d.run (36000);                          // beat 1.5
    d.e.pressReel (0);
    // Pressed while playing, the start is deferred rather than taken at once.
    EXPECT_EQ (d.e.pending[0], TOP);

    const Take t = d.record (62000);        // through beat 4 (sample 96000)
    // The take begins at sample 36000 and the start lands at sample 96000, four beats in, so the
    // first sound is 60000 samples into the take.
    EXPECT_EQ (firstAbove (t.l, 0.0f), 96000 - 36000);
    // The take ends at sample 98000: 2000 samples after the reel started from its top.
    EXPECT_NEAR (d.e.voices[0].position, 2000, 5);
    // Firing the deferred start clears it.
    EXPECT_EQ (d.e.pending[0], 0);
}

TEST (EngineSync, SyncHereStopsOnTheBeatAndRestartsOnTheNextBeatInPlace)
{
    Desk d (512, SYNC_HERE);
    d.load (0, constWave (192000, 0.5f));
    d.e.play();
    d.run (36000);                          // beat 1.5
    d.e.pressReel (0);
    // In this mode a press while playing only schedules the stop, so the voice keeps sounding.
    EXPECT_TRUE (d.e.voices[0].on);

    // The take covers samples 36000 to 60000; beat 2 falls at 48000, which is 12000 into the take.
    Take t = d.record (24000);              // to beat 2.5
    const long last = lastAbove (t.l, 0.0f);
    EXPECT_GE (last, 12000);                // sounds up to beat 2 ...
    EXPECT_LE (last, 12000 + 150);          // ... and stops there with a 3 ms fade
    const double stoppedAt = d.e.voices[0].position;
    // The reel ran from 0 at full speed until beat 2, so it holds near 48000.
    EXPECT_NEAR (stoppedAt, 48000, 200);

    d.e.pressReel (0);
    EXPECT_EQ (d.e.pending[0], HERE);
    t = d.record (14000);                   // past beat 3 (sample 72000)
    // The take starts at 60000 and beat 3 is 72000, so the restart is 12000 samples in.
    EXPECT_EQ (firstAbove (t.l, 0.0f), 72000 - 60000);
    // The reel resumes where it stopped rather than from its top: 2000 samples on at sample 74000.
    EXPECT_NEAR (d.e.voices[0].position, stoppedAt + 2000, 5);
}

TEST (EngineSync, StopInSyncHereLetsTheReelsRunToTheNextBeat)
{
    Desk d (512, SYNC_HERE);
    d.load (0, constWave (192000, 0.5f));
    d.load (3, constWave (192000, 0.5f));
    d.e.play();
    d.run (30000);                          // beat 1.25
    // The transport flag drops at once, while the voices keep running until the beat.
    d.e.stop();
    EXPECT_FALSE (d.e.playing);

    const Take t = d.record (24000);
    const long last = lastAbove (t.l, 0.0f);
    EXPECT_GE (last, 18000);                // beat 2 is 18000 samples on
    EXPECT_LE (last, 18000 + 150);
    // Both reels are off once the beat has passed.
    EXPECT_EQ (d.onMask(), 0);
}

// ---------------------------------------------------------------------------------------
// Chain

TEST (EngineChain, ASingleArmedReelReplaysWithoutACrossfade)
{
    Desk d (512, CHAIN);
    for (int k = 0; k < 5; ++k)
        d.load (k, constWave (4800, 0.5f));
    // Disarming four reels leaves reel 2 as the only reel in the chain.
    for (int k : { 0, 1, 3, 4 })
        d.e.pressReel (k);
    d.e.play();
    // The chain starts on reel 2, the only armed reel.
    ASSERT_EQ (d.e.chainStep, 2);

    // 100 blocks are 51200 samples, more than ten passes of the 4800-sample loop.
    for (int b = 0; b < 100; ++b)
    {
        d.run (512);
        // No outgoing reel after any block: the lone reel replays itself and never crossfades with
        // itself.
        ASSERT_EQ (d.e.chainPrev, -1) << "block " << b;
        ASSERT_EQ (d.onMask(), 0b00100) << "block " << b;
    }
    EXPECT_GE (d.e.voices[2].passCount, 10);
}

TEST (EngineChain, ReelsPlayTheirRepeatsAndHandOverWithAnEightMillisecondCrossfade)
{
    Desk d (512, CHAIN);
    d.load (0, constWave (4800, 0.5f));
    d.load (1, constWave (4800, 0.5f));
    for (int k : { 2, 3, 4 })
        d.e.pressReel (k);                  // only reels 0 and 1 take part
    // Full pan puts each reel alone on one channel, so each reel's level can be read from its
    // channel.
    d.reels[0].pan = -1;                    // reel 0 on the left, reel 1 on the right
    d.reels[1].pan = 1;
    d.reels[0].rep = 2;
    d.reels[1].rep = 1;
    // Swapping the first two order slots makes reel 1 play first.
    d.e.order[0] = 1;
    d.e.order[1] = 0;
    d.e.play();

    const Take t = d.record (30000);
    // The level the test expects a 0.5 constant to reach on its fully panned side.
    const float full = (float) (0.5 * std::sqrt (2.0));

    // Reel 1 plays one pass, then hands over to reel 0 on the sample its pass ends: there
    // the outgoing reel starts to fade ...
    long in = -1;
    // Finds the first sample after 2400 where the right channel drops below full.
    for (long i = 2400; i < (long) t.r.size() && in < 0; ++i)   // past the start's own fade-in
        in = t.r[(size_t) i] < full * 0.999f ? i : -1;
    // Reel 1 has rep 1, so it hands over after one 4800-sample pass.
    EXPECT_EQ (in, 4800);
    EXPECT_GT (t.l[(size_t) in], 0.0f);     // ... and the incoming one is on the desk
    long rightGone = -1;
    for (long i = in; i < (long) t.r.size() && rightGone < 0; ++i)
        rightGone = std::abs (t.r[(size_t) i]) < 1e-6f ? i : -1;
    // An 8 ms fade is 384 samples at 48 kHz; the lower bound allows the fade to fall under the
    // 1e-6 threshold a little early.
    EXPECT_GT (rightGone - in, 300);
    EXPECT_LE (rightGone - in, 384);

    // ... which plays exactly two passes before reel 1 comes back.
    const long back = firstAbove (t.r, 1e-9f, (size_t) rightGone);
    // Reel 0 has rep 2: two passes of 4800 samples.
    EXPECT_EQ (back - in, 9600);

    // Both reels have been on the desk before, so this handover shows the bare crossfade:
    // linear, half and half in the middle, complete after 8 ms.
    long leftGone = -1;
    for (long i = back; i < (long) t.l.size() && leftGone < 0; ++i)
        leftGone = std::abs (t.l[(size_t) i]) < 1e-6f ? i : -1;
    // 8 ms at 48 kHz is 384 samples.
    EXPECT_NEAR ((double) (leftGone - back), 384.0, 2.0);
    // Sample 192 is half way through the 384-sample fade, where a linear crossfade gives each reel
    // half its level.
    EXPECT_NEAR (t.l[(size_t) back + 192] / full, 0.5, 0.02);
    EXPECT_NEAR (t.r[(size_t) back + 192] / full, 0.5, 0.02);
    EXPECT_NEAR (t.r[(size_t) back + 400], full, 0.01f);
}

// ---------------------------------------------------------------------------------------
// Slice notes

struct QuantCase
{
    int squant;
    double beat;
    // The expected distance, in samples from the start of the second block, to the note's grid
    // line.
    long delay;       // samples from the block's start; 0 fires at once
};

class SliceQuantise : public ::testing::TestWithParam<QuantCase> {};

TEST_P (SliceQuantise, NoteOnFiresAtTheNextGridLine)
{
    const auto c = GetParam();
    Desk d;
    d.load (0, constWave (192000, 0.5f));
    d.reels[0].squant = c.squant;
    d.g.hostClock = true;
    // The fields in order are valid, playing, tempo and beat position, as the host test below
    // confirms.
    d.host = { true, true, 120, 1.0 };
    d.run (512);                            // the voice has seen its print once

    // Placing the host at this beat just before the note fixes where the note falls against the
    // grid.
    d.host.ppq = c.beat;
    d.e.sliceNote (0, 0, true);
    d.run (512);
    // A delay of 0 or 1 means the note fires inside this block and nothing stays pending.
    if (c.delay <= 1)
        EXPECT_EQ (d.e.voices[0].pendingSlice, -1);
    else
    {
        EXPECT_EQ (d.e.voices[0].pendingSlice, 0);
        // The delay counts from the block's start, so after one 512-sample block that much less
        // remains.
        EXPECT_EQ (d.e.voices[0].sliceDelay, c.delay - 512);
    }
}

// Each delay is the beat distance times 24000: squant 1 from beat 5.1 waits 0.15 beat, 3600
// samples; squant 4 from beat 5.1 to beat 8 waits 2.9 beats, 69600.
INSTANTIATE_TEST_SUITE_P (Engine, SliceQuantise, ::testing::Values (
    QuantCase { 0, 5.1, 0 },
    QuantCase { 1, 5.0, 0 },
    QuantCase { 1, 5.1, 3600 },
    QuantCase { 2, 5.1, 9600 },
    QuantCase { 3, 5.1, 21600 },
    QuantCase { 4, 5.0, 72000 },
    QuantCase { 4, 5.1, 69600 },
    QuantCase { 4, 8.0, 0 }));

TEST (EngineSlices, AGateNoteOffClosesTheSoundingSlice)
{
    Desk d (512, KEYS);
    d.load (0, constWave (192000, 0.5f));
    d.reels[0].skeys = 2;                   // GATE
    d.run (512);
    d.e.sliceNote (0, 0, true);
    d.run (512);
    EXPECT_TRUE (d.e.voices[0].on);
    d.e.sliceNote (0, 7, false);            // any note number releases the gate
    d.run (512);
    EXPECT_FALSE (d.e.voices[0].on);
}

// ---------------------------------------------------------------------------------------
// Performance ramps

TEST (EngineRamps, TapeStopFadesTheDeskOverPointEightSecondsAndRestoresInPointThree)
{
    Desk d;
    d.load (0, constWave (192000, 0.5f));
    d.e.play();
    d.run (4800);
    d.g.perf_stop = true;
    Take t = d.record (48000);              // one second of tape stop
    EXPECT_GT (meanAbs (t.l, 0, 480), 0.45); // still full at first
    EXPECT_NEAR (meanAbs (t.l, 0, 480), 0.5, 0.05);
    // The stop takes 0.8 s, so from 0.81 s onward every sample is zero.
    EXPECT_EQ (meanAbs (t.l, (size_t) (0.81 * 48000), t.l.size()), 0.0);   // silent once stopped
    // Once the stop completes, the speed sits at exactly zero.
    EXPECT_EQ (d.e.stopSpeed, 0.0);

    // The voice slowed with the desk: it moved less than the full second's worth.
    const double pos = d.e.voices[0].position;
    // Full speed would have added 48000 samples; the bound allows at most 0.6 s worth of travel.
    EXPECT_LT (pos, 4800 + 0.6 * 48000);

    d.g.perf_stop = false;
    d.run (7200);                           // 0.15 s: half way back
    EXPECT_NEAR (d.e.stopSpeed, 0.5, 0.01);
    t = d.record (7200);
    // 0.3 s after release the speed is fully restored.
    EXPECT_DOUBLE_EQ (d.e.stopSpeed, 1.0);
    EXPECT_NEAR (t.l.back(), 0.5f, 0.01f);
}

TEST (EngineRamps, HalfSpeedGlidesWithSeventyMillisecondsAndTheThrowWithTen)
{
    Desk d;
    d.load (0, constWave (192000, 0.5f));
    d.e.play();
    d.run (4800);
    d.g.perf_half = true;
    d.g.perf_throw = true;
    d.run (480);                            // 10 ms
    // After one time constant, 10 ms, a one-pole glide covers 1 − e⁻¹, about 63 %, of its way.
    EXPECT_NEAR (d.e.throwAmt, 1.0 - std::exp (-1.0), 0.005);
    // 3360 samples is 70 ms at 48 kHz; 480 of them have already run.
    d.run (3360 - 480);                     // 70 ms
    // The speed glides from 1 toward 0.5, so after one 70 ms time constant it is about 1 − 0.5 ×
    // 0.632 ≈ 0.684.
    EXPECT_NEAR (d.e.halfSpeed, 1.0 - 0.5 * (1.0 - std::exp (-1.0)), 0.005);

    // Settled: the reel runs at half speed and every echo send sits at 0.9 at least.
    const Take t = d.record (24000);
    const double p0 = d.e.voices[0].position;
    d.run (4800);
    // At half speed, 4800 samples of time move the reel 2400.
    EXPECT_NEAR (d.e.voices[0].position - p0, 2400, 5);
    const size_t at = t.l.size() - 10;
    // The third send carries 0.9 of the main output.
    EXPECT_NEAR (t.sendL[2][at], 0.9f * t.l[at], 1e-4f);
    EXPECT_EQ (t.sendL[0][at], 0.0f);       // the chamber send is untouched
}

// ---------------------------------------------------------------------------------------
// Bank switch and host follow

TEST (EngineBank, ASwitchRewindsRunningReelsAtTheirNewRateAndStopsTheRest)
{
    Desk d;
    for (int k = 0; k < 3; ++k)
        d.load (k, constWave (192000, 0.5f), 100);
    d.e.pressReel (2);                      // reel 2 disarmed
    d.e.play();
    d.run (24000);

    ReelParams next[5];
    next[0].speed = 1.5;                    // synced: 120 / 100 x 1.5
    next[1].pitch = true;                   // NAT runs at 1
    next[1].dir = 1;                        // and starts from the end in REV
    // The switch is given a tempo of 120.
    d.e.bankSwitch (next, 120);

    EXPECT_DOUBLE_EQ (d.e.voices[0].motor, 1.8);
    // A running reel is rewound to its top.
    EXPECT_EQ (d.e.voices[0].position, 0.0);
    EXPECT_DOUBLE_EQ (d.e.voices[1].motor, 1.0);
    // 191999 is the last sample of a 192000-sample print: a reversed reel starts from its end.
    EXPECT_EQ (d.e.voices[1].position, 191999.0);
    EXPECT_FALSE (d.e.voices[2].on);        // not armed
    EXPECT_FALSE (d.e.voices[3].on);        // no loop
    EXPECT_EQ (d.onMask(), 0b00011);
}

TEST (EngineBank, InChainTheFirstArmedReelWithALoopTakesOver)
{
    Desk d (512, CHAIN);
    // Only reels 2 and 4 hold loops, so the chain starts on reel 2.
    d.load (2, constWave (4800, 0.5f));
    d.load (4, constWave (4800, 0.5f));
    d.e.play();
    ASSERT_EQ (d.e.chainStep, 2);
    ReelParams next[5];
    // Swapping order slots 0 and 4 puts reel 4 first, and reel 4 holds a loop.
    d.e.order[0] = 4;
    d.e.order[4] = 0;
    d.e.bankSwitch (next, 120);
    // The chain step is the index into the order, so the new first slot is 0.
    EXPECT_EQ (d.e.chainStep, 0);
    EXPECT_EQ (d.onMask(), 0b10000);
}

TEST (EngineHost, APlayingHostDrivesThePositionAndItsStopStopsTheReels)
{
    Desk d;
    d.load (0, constWave (192000, 0.5f));
    d.g.hostClock = true;
    // Valid and playing at 90 BPM, starting at beat 16.
    d.host = { true, true, 90, 16.0 };
    d.run (512);
    EXPECT_TRUE (d.e.playing);
    EXPECT_TRUE (d.e.hostFollow);
    EXPECT_TRUE (d.e.voices[0].on);
    // One block advances 512 × 90 / 60 / 48000 = 0.016 beats.
    EXPECT_NEAR (d.e.beatPos, 16.0 + 512 * 90.0 / 60.0 / 48000.0, 1e-9);

    d.host.ppq = 40.0;                      // the host jumped
    // A single sample is enough to pick up the jump.
    d.run (1);
    EXPECT_NEAR (d.e.beatPos, 40.0, 1e-3);

    d.host.playing = false;
    // Stopping the host stops the transport, ends host following and switches off the reels.
    d.run (512);
    EXPECT_FALSE (d.e.playing);
    EXPECT_FALSE (d.e.hostFollow);
    EXPECT_FALSE (d.e.voices[0].on);
}

// ---------------------------------------------------------------------------------------
// Real-time safety

TEST (EngineRealTime, ProcessAllocatesNothingAcrossModesBankSwitchesAndRamps)
{
    Desk d;
    for (int k = 0; k < 5; ++k)
        d.load (k, sineWave (24000, 220.0 * (k + 1)));
    for (int k = 0; k < 5; ++k)
    {
        // Each reel gets different settings, so many processing paths run while the trap counts.
        d.reels[k].insA = 1 + k;
        d.reels[k].insB = 6 - k;
        d.reels[k].eng = 1 + k % 4;
        d.reels[k].pitch = k % 2 == 0;
        d.reels[k].send3 = 0.3;
        d.reels[k].rep = 1;
    }
    d.reels[1].onBattery = true;
    d.reels[1].charge = 0.01;
    d.reels[2].out = 1;
    // These buffers are allocated before the trap starts counting, so only allocations made by the
    // engine are counted.
    std::vector<float> own (512), tapL (512), tapR (512);
    d.e.ownChannels[2] = 1;
    d.e.ownBuf[2][0] = own.data();
    d.e.tapReel = 3;
    d.e.tapL = tapL.data();
    d.e.tapR = tapR.data();
    ReelParams next[5];

    AllocTrap trap;
    // Each pass sets the mode field to a value from 0 to 5, then makes presses, keys, slice notes,
    // ramps, bank switches and transport calls between blocks.
    for (int mode = 0; mode < 6; ++mode)
    {
        d.g.mode = mode;
        d.e.play();
        d.run (4096);
        d.e.pressReel (mode % 5);
        d.e.keyDown (1);
        d.e.sliceNote (0, 3, true);
        d.g.perf_stop = mode % 2 == 0;
        d.g.perf_half = mode % 3 == 0;
        d.g.perf_throw = true;
        d.g.perf_rev = mode % 2 == 1;
        d.e.cableCount = mode % 2;          // the shorter chunks of a patched desk
        d.run (4096);
        d.e.keyUp (1);
        d.e.bankSwitch (next, 128);
        d.run (2048);
        d.e.pause();
        d.run (512);
        d.e.play();
        d.e.stop();
        d.run (1024);
    }
    // Not one allocation across every pass.
    EXPECT_EQ (trap.count(), 0);
}

} // namespace
