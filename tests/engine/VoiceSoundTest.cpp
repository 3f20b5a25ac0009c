// What the reel voice does to the sound: wow at the read head, the band-limited copy it
// reads at speed, the jump crossfade, NAT slice lengths and the beat repeat's gain glide.

#include "engine/ReelVoice.h"
#include "engine/ReelVoiceFixtures.h"
#include "engine/ReelVoicePlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace jrv;
using namespace jrv::test;

namespace
{
ReelParams instant (double speed = 1.0, bool nat = false)
{
    auto p = freeParams (speed, nat);
    p.tstart = p.tstop = 0;
    return p;
}

TEST (VoiceSound, WowMovesTheReadHeadByThePrintsOwnOffset)
{
    // A 1 kHz tone on a TRASHED record: the voice must read it where the wow generator of
    // the print puts the head, sample for sample (about +-1 ms here).
    const double hz = 1000;
    auto print = makePrint (sineWave (96000, hz, 0.5), Device::Vinyl, 3);
    auto v = preparedVoice (print);
    v.on = true;
    const auto out = play (v, instant(), 48000);

    WowGen wow;
    wow.prepare (Device::Vinyl, 3, print->opts, 48000, print->seed + 0 + 5);
    double worst = 0, moved = 0;
    for (int i = 0; i < 48000; ++i)
    {
        const double delay = wow.nextSampleMs() * 48.0;          // loop samples
        const double place = i + 1 - delay;                        // sample i reads position i + 1
        const double expected = 0.5 * std::sin (2.0 * M_PI * hz * place / 48000.0);
        const double still = 0.5 * std::sin (2.0 * M_PI * hz * (i + 1) / 48000.0);
        if (i >= 200)
        {
            worst = std::max (worst, std::abs (out[(size_t) i] - expected));
            moved = std::max (moved, std::abs (expected - still));
        }
    }
    ASSERT_GT (moved, 0.3);          // the wow is large enough to tell
    EXPECT_LT (worst, 2e-3);
}

struct CopyCase { double speed; int copy; };

class VoiceCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P (VoiceCopy, FasterPlaybackReadsTheCopyFilteredForItsRate)
{
    // Each copy holds its own level, so the output names the copy read.
    const auto c = GetParam();
    auto p = std::make_shared<Printed> (*makePrint (constWave (48000, 0.0f), Device::Sampler40));
    for (int k = 0; k < NUM_MIPS; ++k)
        p->mipL[(size_t) k] = p->mipR[(size_t) k] = constWave (48000, 0.1f * (float) (k + 1));
    auto v = preparedVoice (p);
    v.on = true;
    const auto out = play (v, instant (c.speed), 4800);
    EXPECT_NEAR (out[4000], 0.1 * (c.copy + 1), 1e-4) << "speed " << c.speed;
}

// Copy k serves steps up to 1.1 x 1, 1.5, 2, 3 (x 1.1), and copy 4 above.
INSTANTIATE_TEST_SUITE_P (Voice, VoiceCopy, ::testing::Values (
    CopyCase { 1.0, 0 }, CopyCase { 1.09, 0 }, CopyCase { 1.12, 1 }, CopyCase { 1.6, 1 },
    CopyCase { 1.7, 2 }, CopyCase { 2.15, 2 }, CopyCase { 2.3, 3 }, CopyCase { 3.25, 3 },
    CopyCase { 3.4, 4 }, CopyCase { 6.0, 4 }));

TEST (VoiceSound, AJumpCrossfadesFromTheOldHeadOverThreeMilliseconds)
{
    // The loop is a ramp, so a value names its place. After the jump the old head runs on
    // and fades out linearly over 144 samples while the new one fades in.
    std::vector<float> ramp (48000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i;
    auto v = preparedVoice (makePrint (ramp, Device::Sampler40));
    v.on = true;
    const auto p = instant();
    play (v, p, 1000);
    v.position = 30000;                      // the head is moved (a slice jump)
    const auto out = play (v, p, 300);
    for (const int j : { 0, 36, 72, 108, 143, 144, 200 })
    {
        const double w = std::max (0, 144 - j) / 144.0;
        const double fresh = 30001 + j, old = 1001 + j;
        EXPECT_NEAR (out[(size_t) j], (1.0 - w) * fresh + w * old, 0.05) << "sample " << j;
    }
}

struct GateCase { double speed; double speedMul; int mode; };

class NatSliceLength : public ::testing::TestWithParam<GateCase> {};

TEST_P (NatSliceLength, AOneShotOrGateLastsItsSliceAtTheSpeedItPlays)
{
    // Four slices of 12000 frames; a slice sounds for its length in loop samples at the
    // reel's rate times the speed multiplier.
    const auto c = GetParam();
    auto v = preparedVoice (makePrint (constWave (48000, 0.5f), Device::Vinyl));
    auto p = instant (c.speed, true);
    p.lbpm = 240;
    p.chop = 2;
    p.speedMul = c.speedMul;
    play (v, p, 64);
    ASSERT_EQ (v.sliceCount, 4);
    v.pendingSlice = 1;
    v.sliceDelay = 0;
    v.sliceMode = c.mode;
    long sounding = 0;
    std::vector<float> l (1), r (1);
    for (long i = 0; i < 60000; ++i)
    {
        v.render (l.data(), r.data(), 1, p, 120);
        if (! v.on)
            break;
        ++sounding;
    }
    EXPECT_NEAR ((double) sounding, 12000.0 / (c.speed * c.speedMul), 2.0)
        << "speed " << c.speed << " x " << c.speedMul;
}

INSTANTIATE_TEST_SUITE_P (Voice, NatSliceLength, ::testing::Values (
    GateCase { 1.0, 1.0, 1 }, GateCase { 1.0, 0.5, 1 }, GateCase { 2.0, 1.0, 1 },
    GateCase { 0.5, 2.0, 1 }, GateCase { 1.0, 1.5, 2 }));

TEST (VoiceSound, RepeatGainGlidesToEachQuieterRepeat)
{
    // After the first repeat the gain target drops by rdecay (6 dB: 0.501); the gain follows
    // per sample with a 0.002 one-pole, from the boundary sample on.
    auto v = preparedVoice (makePrint (constWave (192000, 0.5f), Device::Sampler40));
    auto p = instant();
    p.rpt = true;
    p.rdiv = 1;                              // a quarter: 24000 samples at 120 BPM
    p.rdecay = 6;
    v.on = true;
    play (v, p, 64);
    const auto out = play (v, p, 30000);
    long b = -1;
    for (long i = 0; i < (long) out.size() && b < 0; ++i)
        b = out[(size_t) i] < 0.5f * (1.0f - 1e-6f) && i > 1000 ? i : -1;
    ASSERT_NEAR ((double) b, 23999.0, 2.0);
    const double target = std::pow (10.0, -6.0 / 20.0);
    for (const int j : { 0, 100, 346, 1000, 3000 })
    {
        const double g = target + (1.0 - target) * std::pow (0.998, j + 1);
        EXPECT_NEAR (out[(size_t) (b + j)] / 0.5, g, 1e-4) << "sample " << j;
    }
}
} // namespace
