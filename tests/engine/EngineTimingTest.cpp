#include "engine/EngineFixtures.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

/*  Playing in time and without clicks under the conditions a musician meets: any block
    size, controls switched while audio runs, and bad values from a host. */

using namespace jrv;
using namespace jrv::test;

namespace
{
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST (EngineBadHostValues, ANonFiniteHostPositionNeitherSticksNorBreaksAPendingStart)
{
    Desk d (512, (int) PlayMode::SyncTop);
    d.load (0, constWave (96000, 0.5f));
    d.g.hostClock = true;
    d.host = { true, true, 120, 0.0 };
    d.run (512);
    d.e.pressReel (0);
    d.e.pressReel (0);                       // off and on again: a start on the next bar
    ASSERT_EQ (d.e.pending[0], (int) ReelPending::StartTopAtBar);

    const double before = d.e.beatPos;
    d.host.ppq = nan;
    d.run (512);
    EXPECT_TRUE (std::isfinite (d.e.beatPos));
    EXPECT_NEAR (d.e.beatPos, before + 512 * 2.0 / 48000.0, 1e-9);   // our own clock carried on

    const double resumed = d.e.beatPos;
    d.host.ppq = resumed;
    d.host.bpm = std::numeric_limits<double>::infinity();
    d.run (512);
    EXPECT_NEAR (d.e.beatPos, resumed + 512 * 2.0 / 48000.0, 1e-9);   // the desk tempo stands in
    d.host.bpm = 120;
    d.host.ppq = d.e.beatPos;
    const long toBar = (long) std::ceil ((4.0 - d.e.beatPos) * Desk::samplesPerBeat);
    d.run (toBar + 64);
    EXPECT_TRUE (d.e.voices[0].on);           // the start still landed on the bar
}

TEST (EngineBadHostValues, ANonFiniteSampleDoesNotHoldTheMeter)
{
    Desk d;
    auto wave = constWave (4800, 0.25f);
    wave[10] = std::numeric_limits<float>::quiet_NaN();
    d.load (0, wave);
    d.e.play();
    d.run (2400);
    d.load (0, constWave (4800, 0.0f));      // the bad loop is replaced by silence
    d.run (48000);
    const float level = d.e.published (0, Shown::Level);
    const float peak = d.e.published (0, Shown::Peak);
    EXPECT_TRUE (std::isfinite (level));
    EXPECT_LT (level, 0.01f);
    EXPECT_LT (peak, 0.01f);
}

// ---------------------------------------------------------------------------------------
// Slice notes meeting a new print

/** Loop of `parts` equal parts at levels 0.1, 0.2, ... */
std::vector<float> levelSteps (int frames, int parts)
{
    std::vector<float> w ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        w[(size_t) i] = 0.1f * (float) (1 + i / (frames / parts));
    return w;
}

TEST (EngineSlices, ANoteInTheBlockOfANewPrintUsesTheNewSliceTable)
{
    // At 240 BPM a quarter is 12000 frames: the old loop has 4 slices, the new one 8.
    for (const bool hadPrint : { true, false })
    {
        Desk d;
        d.reels[0].sync = false;
        d.reels[0].lbpm = 240;
        d.reels[0].chop = 2;
        d.reels[0].squant = 0;
        if (hadPrint)
            d.load (0, constWave (48000, 0.05f));
        d.e.play();
        d.run (4800);

        d.load (0, levelSteps (96000, 8));
        d.e.sliceNote (0, 5, true);
        const auto t = d.record (4800);
        EXPECT_NEAR (meanAbs (t.l, 1000, 4800), 0.6, 0.01) << (hadPrint ? "replaced print" : "first print");
    }
}

} // namespace
