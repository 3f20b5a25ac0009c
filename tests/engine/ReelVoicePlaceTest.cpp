// Where the voice plays after a jump, a slice note or a change of pitch mode.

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
double mean (const std::vector<float>& x, int from, int to)
{
    double s = 0;
    for (int i = from; i < to; ++i)
        s += x[(size_t) i];
    return s / (to - from);
}

/** A loop of `parts` equal parts, part k holding the constant level[k]. */
std::vector<float> steps (int frames, std::initializer_list<float> levels)
{
    std::vector<float> w ((size_t) frames);
    const int part = frames / (int) levels.size();
    int k = 0;
    for (const float l : levels)
    {
        std::fill (w.begin() + k * part, w.begin() + (k + 1) * part, l);
        ++k;
    }
    return w;
}

ReelParams natParams()
{
    auto p = freeParams (1.0, true);
    p.tstart = p.tstop = 0;
    return p;
}

// ---- NAT restarts ----------------------------------------------------------------------

struct RestartCase { const char* name; bool bySlice; float before; float after; };

class NatRestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P (NatRestart, TheNewPlaceIsHeardRightAfterTheDeclick)
{
    // The loop's first quarter holds `after`, the rest `before`; the head rests in the
    // middle of the loop, then jumps to the top.
    const auto c = GetParam();
    auto v = preparedVoice (makePrint (steps (96000, { c.after, c.before, c.before, c.before }), Device::Vinyl));
    const auto p = natParams();
    v.on = true;
    play (v, p, 64);
    v.grainPos = 48000;
    play (v, p, 4800);

    if (c.bySlice)
    {
        v.pendingSlice = 0;       // chop OFF: the only slice is the whole loop
        v.sliceDelay = 0;
        v.sliceMode = 0;
    }
    else
        v.rewind (0);
    const auto out = play (v, p, 4800);

    // 3 ms of declick, then the new place at its own level (not the old place, and not
    // a grain swelling in late).
    for (int i = 144; i < 4800; i += 48)
        ASSERT_NEAR (out[(size_t) i], c.after, 0.02) << c.name << " at " << i / 48.0 << " ms";
}

INSTANTIATE_TEST_SUITE_P (Voice, NatRestart, ::testing::Values (
    RestartCase { "slice note into sound", true, 0.0f, 0.5f },
    RestartCase { "slice note into silence", true, 0.5f, 0.0f },
    RestartCase { "rewind into sound", false, 0.0f, 0.5f },
    RestartCase { "rewind into a new level", false, 0.6f, 0.2f }));

TEST (NatRestart, ARestartWhileSoundingDoesNotClick)
{
    auto v = preparedVoice (makePrint (sineWave (96000, 300, 0.5), Device::Vinyl));
    const auto p = natParams();
    v.on = true;
    play (v, p, 9600);
    v.rewind (0);
    const auto out = play (v, p, 4800);
    // A 300 Hz sine at 0.5 moves by at most 0.0196 per sample.
    double step = 0;
    for (size_t i = 1; i < out.size(); ++i)
        step = std::max (step, (double) std::abs (out[i] - out[i - 1]));
    EXPECT_LT (step, 0.04);
}

// ---- NAT slices ------------------------------------------------------------------------

TEST (NatSlices, ASliceNotePlaysTheSliceAskedForEvenWithShuffleOn)
{
    // Four slices of 12000 frames at 240 BPM, each at its own level. Shuffle draws an order
    // for VARI; NAT plays the slices in order, so the note must find the slice itself.
    auto v = preparedVoice (makePrint (steps (48000, { 0.1f, 0.3f, 0.5f, 0.7f }), Device::Vinyl));
    auto p = natParams();
    p.lbpm = 240;
    p.chop = 2;
    p.shuffle = 1;
    v.on = true;
    play (v, p, 64);
    ASSERT_EQ (v.sliceCount, 4);
    for (int s = 0; s < 4; ++s)
    {
        v.pendingSlice = s;
        v.sliceDelay = 0;
        v.sliceMode = 0;
        const auto out = play (v, p, 9600);
        EXPECT_NEAR (mean (out, 2400, 9600), 0.1 + 0.2 * s, 0.02) << "slice " << s;
    }
}

// ---- switching VARI/NAT in PING -----------------------------------------------------------

struct PingCase { const char* name; bool fromNat; };

class PingModeSwitch : public ::testing::TestWithParam<PingCase> {};

TEST_P (PingModeSwitch, KeepsThePlaceAndTheDirectionInTheBackHalf)
{
    // A ramp names the place it is read from: value = place / frames.
    const int frames = 48000;
    std::vector<float> ramp ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        ramp[(size_t) i] = (float) i / frames;
    auto v = preparedVoice (makePrint (ramp, Device::Vinyl));
    const auto c = GetParam();
    auto p = freeParams (1.0, c.fromNat, 2);
    p.tstart = p.tstop = 0;
    v.on = true;

    // 1.25 passes: the back half, a quarter of the way back from the far end.
    play (v, p, 60000);
    const auto before = play (v, p, 2400);
    const double placeBefore = mean (before, 1900, 2400);
    ASSERT_NEAR (placeBefore, 0.70, 0.03) << c.name;

    p.pitch = ! c.fromNat;
    const auto after = play (v, p, 9600);
    // 50 ms and 150 ms after the switch the head is still moving back from there.
    EXPECT_NEAR (mean (after, 2200, 2600), placeBefore - 0.05, 0.03) << c.name;
    EXPECT_NEAR (mean (after, 7000, 7400), placeBefore - 0.15, 0.03) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Voice, PingModeSwitch, ::testing::Values (
    PingCase { "VARI to NAT", false },
    PingCase { "NAT to VARI", true }));
} // namespace
