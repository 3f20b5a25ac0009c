/*
 * Tests ReelVoice, the voice that plays one loop. Each test prepares a voice, gives it a print
 * made from a sine, ramp or constant wave, switches it on, renders, and checks the output or the
 * voice's public fields against values worked out by hand. A ramp print makes each output sample
 * read back as a tape position, so many checks compare a sample with an expected frame index.
 * Slice and gate requests are written straight into the voice's fields between render calls, the
 * way the engine drives it. The render return value is the in-block index of a loop pass, or -1
 * when none came round.
 */
#include "engine/ReelVoice.h"
#include "engine/ReelVoiceFixtures.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace jrv;
using namespace jrv::test;

namespace
{
// This copy of the shared helper adds an output rate, so the varispeed and pitch-kept cases can
// render at a rate other than the loop's.
ReelVoice preparedVoice (std::shared_ptr<const Printed> print, double rate = 48000)
{
    ReelVoice v;
    v.prepare (rate, 0);
    v.setPrinted (std::move (print));
    return v;
}

// Renders n samples in one call at 120 BPM and keeps only the left channel. Both buffers hold at
// least one element, so data() is valid even when n is 0.
void renderSamples (ReelVoice& v, const ReelParams& p, int n, std::vector<float>* out = nullptr)
{
    std::vector<float> l ((size_t) std::max (1, n)), r ((size_t) std::max (1, n));
    v.render (l.data(), r.data(), n, p, 120);
    if (out != nullptr)
        out->insert (out->end(), l.begin(), l.begin() + n);
}

// Sets zero transport times, for tests whose expected values assume no motor ramp shapes the
// level.
ReelParams instantParams (double speed = 1.0, int dir = 0)
{
    auto p = freeParams (speed, false, dir);
    p.tstart = 0;
    p.tstop = 0;
    return p;
}
} // namespace

// ---- motor ------------------------------------------------------------------------------------

struct MotorCase
{
    const char* name;
    Device device;
    double tstart, tstop;   // custom transport, -1 = the medium's own
    // This is written into the params' tcurve. The custom cases show 1 paired with a linear ramp
    // and 0 with an exponential one; -1 leaves the medium's own curve.
    int tcurve;
    double start, stop;     // expected ramp times
    // Chooses which of the two expected curves the readings are checked against.
    bool linear;
};

class VoiceMotor : public ::testing::TestWithParam<MotorCase> {};

TEST_P (VoiceMotor, StartAndStopTakeTheirTimeOnTheirCurve)
{
    const auto c = GetParam();
    auto v = preparedVoice (makePrint (sineWave (96000, 480), c.device));
    auto p = freeParams();
    p.tstart = c.tstart;
    p.tstop = c.tstop;
    p.tcurve = c.tcurve;

    // Exponential: 95 % of the way after the ramp time; linear: there exactly.
    auto rising = [&] (double t) { return c.linear ? std::min (1.0, t / c.start) : 1.0 - std::exp (-3.0 * t / c.start); };
    // The linear fall drops by 1/stop per second from m0, so it reaches zero exactly at the stop
    // time only when m0 is 1. The exponential fall scales m0 by e^-3 at the stop time.
    auto falling = [&] (double m0, double t) { return c.linear ? std::max (0.0, m0 - t / c.stop) : m0 * std::exp (-3.0 * t / c.stop); };

    v.on = true;
    // This is half the start time in 48 kHz samples. For the reel, 1.0 s gives 24000 samples,
    // where the exponential model expects 1 - e^-1.5 ≈ 0.777.
    const int halfStart = (int) std::lround (c.start * 24000);
    renderSamples (v, p, halfStart);
    EXPECT_NEAR (v.motor, rising (halfStart / 48000.0), 2e-3) << "half way up";
    // Renders the remainder, so the two calls together span the full start time even after
    // halfStart was rounded.
    renderSamples (v, p, (int) std::lround (c.start * 48000) - halfStart);
    EXPECT_NEAR (v.motor, rising (c.start), 2e-3) << "at the start time";

    // The fall is checked from where the motor actually got to. An exponential start is only at 1
    // - e^-3 ≈ 0.95 at its start time.
    const double m0 = v.motor;
    v.on = false;
    const int halfStop = (int) std::lround (c.stop * 24000);
    renderSamples (v, p, halfStop);
    EXPECT_NEAR (v.motor, falling (m0, halfStop / 48000.0), 2e-3) << "half way down";
    renderSamples (v, p, (int) std::lround (c.stop * 48000) - halfStop);
    EXPECT_NEAR (v.motor, falling (m0, c.stop), 2e-3) << "at the stop time";
}

// Built-in media pass -1 transport times, so the expected ramps are each medium's own; vinyl ramps
// linearly and stops in twice its start time. The custom cases override both times and the curve.
// The lambda names each case after its name field.
INSTANTIATE_TEST_SUITE_P (Media, VoiceMotor, ::testing::Values (
    MotorCase { "Reel",         Device::Reel,     -1,  -1,  -1, 1.0,  1.0,  false },
    MotorCase { "Cassette",     Device::Cassette, -1,  -1,  -1, 0.45, 0.45, false },
    MotorCase { "Cart",         Device::Cart,     -1,  -1,  -1, 0.35, 0.35, false },
    MotorCase { "VinylBrakes",  Device::Vinyl,    -1,  -1,  -1, 0.8,  1.6,  true },
    MotorCase { "CustomBrake",  Device::Reel,     0.2, 0.5, 1,  0.2,  0.5,  true },
    MotorCase { "CustomMotor",  Device::Vinyl,    0.3, 0.7, 0,  0.3,  0.7,  false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (VoiceMotor, SamplerStartsAndStopsAtOnceBehindAThreeMillisecondFade)
{
    auto v = preparedVoice (makePrint (constWave (48000, 0.5f), Device::Sampler40));
    const auto p = freeParams();
    // The fade is 144 samples at 48 kHz. The start fade reaches 0.5 at this index, and the stop
    // fade is silent from this index on.
    const int fade = (int) (0.003 * 48000);

    std::vector<float> out;
    v.on = true;
    renderSamples (v, p, 400, &out);
    // The sampler's motor is at 1 after the first block, so only the output fade shapes the start.
    EXPECT_DOUBLE_EQ (v.motor, 1.0);
    // The first output sample already carries one fade step, 0.5 / 144 ≈ 0.0035, so the fade
    // counts from 1 and not from 0.
    EXPECT_NEAR (out[0], 0.5 / fade, 1e-4);
    EXPECT_NEAR (out[(size_t) fade / 2], 0.25, 0.01);
    EXPECT_FLOAT_EQ (out[(size_t) fade], 0.5f);

    out.clear();
    v.on = false;
    renderSamples (v, p, 400, &out);
    EXPECT_NEAR (out[(size_t) fade / 2], 0.25, 0.01);
    for (size_t i = (size_t) fade; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f) << "at " << i;
    // The motor reads exactly 0 once the stop fade is done, with no run-down.
    EXPECT_EQ (v.motor, 0.0);
}

// ---- varispeed --------------------------------------------------------------------------------

struct VariCase
{
    double speed;
    bool sync;
    double tempo;
    double ratio;       // expected frequency factor
    double fs = 48000;  // output rate
};

class VoiceVari : public ::testing::TestWithParam<VariCase> {};

TEST_P (VoiceVari, PitchFollowsTheRate)
{
    const auto c = GetParam();
    // The print is tagged with a 120 BPM loop tempo. The sync cases expect a ratio of speed × desk
    // tempo / 120; for example 0.5 × 240 / 120 gives 1.
    auto v = preparedVoice (makePrint (sineWave (48000, 480), Device::Sampler40, 0, 120), c.fs);
    auto p = freeParams (c.speed);
    p.sync = c.sync;
    v.on = true;
    const auto out = renderFor (v, p, 0.45, c.tempo);
    // Frequency is measured from sample 1000 to the end, past the start, within 0.1 % of the
    // expected value.
    EXPECT_NEAR (zeroCrossingHz (out, 1000, out.size(), c.fs), 480.0 * c.ratio, 480.0 * c.ratio * 1e-3);
}

INSTANTIATE_TEST_SUITE_P (Rates, VoiceVari, ::testing::Values (
    VariCase { 0.5, false, 120, 0.5 },
    VariCase { 1.0, false, 120, 1.0 },
    VariCase { 2.0, false, 120, 2.0 },
    VariCase { 1.0, true,  180, 1.5 },     // the loop follows the desk tempo
    VariCase { 0.5, true,  240, 1.0 },
    VariCase { 1.0, false, 120, 1.0, 44100 }));   // loop and output rates differ

// ---- directions -------------------------------------------------------------------------------

TEST (VoiceDirection, ReverseFromTheTopWrapsToTheEndAndCountsAPass)
{
    auto v = preparedVoice (makePrint (rampWave (1000), Device::Sampler40));
    const auto p = freeParams (1.0, false, 1);
    v.on = true;

    std::vector<float> l (1), r (1);
    // Reverse from position 0 wraps on the very first sample. The pass is reported at index 0, and
    // the head lands on the last frame, 999.
    EXPECT_EQ (v.render (l.data(), r.data(), 1, p, 120), 0);
    EXPECT_EQ (v.passCount, 1);
    EXPECT_DOUBLE_EQ (v.position, 999.0);

    std::vector<float> out;
    // Here output index i reads frame 998 - i. 700 samples stay inside this pass, so passCount
    // stays at 1.
    renderSamples (v, p, 700, &out);
    // Past the splice dip the output names the loop position: counting down.
    for (size_t i = 300; i < 700; i += 50)
        EXPECT_NEAR (out[i], 998.0 - (double) i, 1e-3) << "at " << i;
    EXPECT_EQ (v.passCount, 1);
}

TEST (VoiceDirection, PingTurnsAtEachEndCountsBothAndHasNoSpliceMarks)
{
    auto v = preparedVoice (makePrint (rampWave (1000), Device::Sampler40));
    const auto p = freeParams (1.0, false, 2);
    v.on = true;

    std::vector<int> passesAt;
    std::vector<float> out;
    for (int i = 0; i < 2500; ++i)
    {
        float l = 0, r = 0;
        // Rendering one sample at a time makes a non-negative return mark the exact output sample
        // of each turn.
        if (v.render (&l, &r, 1, p, 120) >= 0)
            passesAt.push_back (i);
        out.push_back (l);
    }
    // The first turn comes at the top after 1000 samples and the second back at frame 0 1000
    // samples later; both count as passes.
    EXPECT_EQ (passesAt, (std::vector<int> { 999, 1999 }));
    EXPECT_EQ (v.passCount, 2);
    EXPECT_NEAR (out[499], 500.0, 1e-3);     // going up
    EXPECT_NEAR (out[1099], 900.0, 1e-3);    // coming back, undimmed right after the turn
    EXPECT_NEAR (out[2099], 100.0, 1e-3);    // up again
}

TEST (VoiceDirection, SwitchingToNatInReverseKeepsThePlace)
{
    auto v = preparedVoice (makePrint (sineWave (48000, 480), Device::Sampler40));
    auto p = freeParams (1.0, false, 1);
    v.on = true;
    renderSamples (v, p, 18000);
    const double before = v.position01();
    // 18000 samples backwards from frame 0 wrap to 48000 - 18000 = 30000, which is 0.625 of the
    // loop.
    ASSERT_NEAR (before, 30000.0 / 48000.0, 1e-3);

    // Setting pitch moves playback to the grain engine. Its position must carry over from the
    // varispeed head.
    p.pitch = true;
    renderSamples (v, p, 1);
    EXPECT_NEAR (v.position01(), before, 0.02) << "within the first grain's hop";
}

TEST (VoiceDirection, NatPlaysReverseBackwardsAndPingTurnsAtTheEnd)
{
    // from and to are loop fractions read before and after the render. reversedAfter and passes
    // are the expected reversed flag and passCount.
    struct Case { int dir; double seconds; double from, to; bool reversedAfter; std::int64_t passes; };
    for (const auto c : { Case { 0, 0.5, 0.0, 0.5, false, 0 },
                          Case { 1, 0.5, 1.0, 0.5, true, 0 },
                          Case { 2, 1.5, 0.0, 0.5, true, 1 } })   // up, turn at the end, half way back
    {
        auto v = preparedVoice (makePrint (sineWave (48000, 480), Device::Sampler40));
        // rewind places the head for the direction. Reverse starts at 1.0, the end of the loop,
        // while the other two start at 0.
        v.rewind (c.dir);
        v.on = true;
        EXPECT_NEAR (v.position01(), c.from, 1e-3) << "dir " << c.dir;
        renderFor (v, freeParams (1.0, true, c.dir), c.seconds);
        EXPECT_NEAR (v.position01(), c.to, 0.02) << "dir " << c.dir;
        EXPECT_EQ (v.reversed, c.reversedAfter) << "dir " << c.dir;
        EXPECT_EQ (v.passCount, c.passes) << "dir " << c.dir;
    }
}

// ---- pitch-kept playback ----------------------------------------------------------------------

struct NatCase
{
    double speed;
    int firstPassAt;    // output sample where the loop should come round
    double fs = 48000;  // output rate
};

class VoiceNat : public ::testing::TestWithParam<NatCase> {};

TEST_P (VoiceNat, KeepsPitchWhilePlayingTheLoopAtTheNewSpeed)
{
    const auto c = GetParam();
    auto v = preparedVoice (makePrint (sineWave (48000, 480), Device::Sampler40), c.fs);
    const auto p = freeParams (c.speed, true);
    v.on = true;

    std::vector<float> out;
    int firstPass = -1;
    const int block = 240;
    // Renders 240-sample blocks until 4800 samples past the expected pass. k is the pass's index
    // within its block, so at + k is its output sample.
    for (int at = 0; at < c.firstPassAt + 4800; at += block)
    {
        std::vector<float> l (block), r (block);
        const int k = v.render (l.data(), r.data(), block, p, 120);
        if (k >= 0 && firstPass < 0)
            firstPass = at + k;
        out.insert (out.end(), l.begin(), l.end());
    }

    // Pitch is read between sample 4800 and the expected pass, and must be within 5 cents of 480
    // Hz.
    const double hz = zeroCrossingHz (out, 4800, (size_t) c.firstPassAt, c.fs);
    EXPECT_NEAR (1200.0 * std::log2 (hz / 480.0), 0.0, 5.0) << hz << " Hz";
    // Grains advance once per 15 ms hop, so the pass lands within one hop of the ideal time.
    EXPECT_NEAR (firstPass, c.firstPassAt, 720);
    // The overlapping grains add up to the input level (0.5 peak, -9 dBFS rms).
    EXPECT_NEAR (20 * std::log10 (rms (out, 4800, (size_t) c.firstPassAt) / (0.5 / std::sqrt (2.0))), 0.0, 0.5);
}

// firstPassAt is the loop length over speed at the output rate. For example 48000 / 0.75 = 64000;
// at 44.1 kHz, one second of loop at 1.5× gives 44100 / 1.5 = 29400.
INSTANTIATE_TEST_SUITE_P (Speeds, VoiceNat, ::testing::Values (
    NatCase { 0.5, 96000 },
    NatCase { 0.75, 64000 },
    NatCase { 1.5, 32000 },
    NatCase { 2.0, 24000 },
    NatCase { 1.5, 29400, 44100 }));   // loop and output rates differ

TEST (VoiceNat, GrainBoundariesDoNotClick)
{
    // A pure 440 Hz sine has nothing above 3.5 kHz; whatever the grain engine leaves there
    // (through a steep high-pass) is the sound of its seams. Stated bound: 90 dB below the
    // sine. The loop is long enough that no splice dip falls into the measurement.
    for (double speed : { 0.75, 1.5 })
    {
        auto v = preparedVoice (makePrint (sineWave (96000, 440), Device::Sampler40));
        v.on = true;
        const auto out = renderFor (v, freeParams (speed, true), 1.0);

        // An eighth-order Butterworth high-pass at 3520 Hz, eight times the tone. Both RMS
        // readings skip the first 9600 samples.
        auto hp = butterHP (8, 3520, 48000);
        std::vector<float> high (out.size());
        for (size_t i = 0; i < out.size(); ++i)
            high[i] = (float) hp.process (out[i]);
        const double ratioDb = 20 * std::log10 (rms (high, 9600, out.size()) / rms (out, 9600, out.size()));
        EXPECT_LT (ratioDb, -90.0) << "speed " << speed;
    }
}

// ---- slices -----------------------------------------------------------------------------------

namespace
{
// One second of ramp at 240 BPM: four beats, so "1/4" cuts four slices of 12000 samples.
ReelParams choppedParams (double shuffle, double shufrev)
{
    auto p = instantParams();
    p.lbpm = 240;
    p.chop = 2;
    p.shuffle = shuffle;
    p.shufrev = shufrev;
    return p;
}

/** The source slice each of the four slots of one pass plays, read mid-slot. */
std::vector<int> slotSources (const std::vector<float>& out, size_t passStart)
{
    std::vector<int> s;
    for (size_t slot = 0; slot < 4; ++slot)
        s.push_back ((int) (out[passStart + slot * 12000 + 6000] / 12000.0f));
    return s;
}
} // namespace

TEST (VoiceSlices, ShuffleReverseAloneReversesEverySliceInPlace)
{
    auto v = preparedVoice (makePrint (rampWave (48000), Device::Sampler40));
    v.on = true;
    std::vector<float> out;
    // 47000 samples stay within the first pass of 48000.
    renderSamples (v, choppedParams (0, 1), 47000, &out);

    ASSERT_EQ (v.sliceCount, 4);
    for (int s = 0; s < 4; ++s)
        for (int o : { 500, 6000, 11000 })
        {
            // Sample i reads tape position i + 1.
            const size_t i = (size_t) (s * 12000 + o - 1);
            // Reversed in place, offset o in slice s plays frame s·12000 + 11999 - o. For s = 1
            // and o = 500 that is 23499.
            EXPECT_NEAR (out[i], s * 12000 + 11999 - o, 1e-2) << "slice " << s << " offset " << o;
        }
}

TEST (VoiceSlices, ShuffleIsAPermutationPerPassAndRepeatsForTheSameSeed)
{
    auto a = preparedVoice (makePrint (rampWave (48000), Device::Sampler40));
    auto b = preparedVoice (makePrint (rampWave (48000), Device::Sampler40));
    a.on = b.on = true;
    const auto p = choppedParams (1, 0);
    std::vector<float> outA, outB;
    renderSamples (a, p, 48000 * 5, &outA);
    renderSamples (b, p, 48000 * 5, &outB);

    // Two voices set up identically render identical five-pass outputs, so the shuffle's draws
    // depend only on that setup.
    EXPECT_EQ (outA, outB);
    std::set<std::vector<int>> orders;
    for (size_t pass = 0; pass < 5; ++pass)
    {
        auto order = slotSources (outA, pass * 48000);
        orders.insert (order);
        std::sort (order.begin(), order.end());
        // Once sorted, each pass's order must be exactly 0 to 3, so every slice plays once per
        // pass.
        EXPECT_EQ (order, (std::vector<int> { 0, 1, 2, 3 })) << "pass " << pass;
    }
    EXPECT_GT (orders.size(), 1u) << "a new order is drawn each pass";
}

TEST (VoiceSlices, OneShotFiresAfterItsCountdownAndPlaysExactlyItsSlice)
{
    auto v = preparedVoice (makePrint (rampWave (48000), Device::Sampler40));
    const auto p = choppedParams (0, 0);
    renderSamples (v, p, 64);   // builds the slice table while stopped

    // In this file, sliceMode 0 jumps, 1 plays a one-shot and 2 gates, as the test names show.
    // sliceDelay is counted in output samples.
    v.pendingSlice = 2;
    v.sliceDelay = 100;
    v.sliceMode = 1;
    std::vector<float> out;
    renderSamples (v, p, 13000, &out);

    for (size_t i = 0; i < 99; ++i)
        ASSERT_EQ (out[i], 0.0f) << "before the countdown, at " << i;
    // The first nonzero sample is at index 99; everything before it is silent.
    EXPECT_GT (out[99], 0.0f);
    // Slice 2 starts at frame 24000. Index 99 + 200 reads 24201, so index 99 reads one frame past
    // the slice start.
    EXPECT_NEAR (out[99 + 200], 24000 + 201, 1e-2);   // from the slice's start

    // Full level up to the end of the slice, then the 3 ms fade and silence.
    const size_t end = 99 + 12000;
    // The last full-level sample reads 24001 + 11999 = 36000.
    EXPECT_NEAR (out[end - 1], 36000, 1e-2);
    // Silence begins at end + 1 + 144, after the 144-sample (3 ms) fade.
    for (size_t i = end + 1 + 144; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f) << "after the slice, at " << i;
    // After the one-shot, the voice switches itself off and clears the oneShot flag.
    EXPECT_FALSE (v.on);
    EXPECT_FALSE (v.oneShot);
}

TEST (VoiceSlices, GateStartsAtOnceOnAReelAndStopsAtNoteOff)
{
    auto v = preparedVoice (makePrint (constWave (96000, 0.5f), Device::Reel));
    auto p = choppedParams (0, 0);
    p.tstart = p.tstop = -1;    // the reel's own one-second motor
    renderSamples (v, p, 64);

    v.pendingSlice = 1;
    v.sliceDelay = 0;
    v.sliceMode = 2;
    std::vector<float> out;
    renderSamples (v, p, 2000, &out);
    EXPECT_NEAR (out[300], 0.5, 1e-3) << "a gated slice does not wait for the motor";

    // Note-off, as the engine does it.
    v.on = false;
    // Setting gateLeft to -1 together with on = false is the note-off. Output must be silent from
    // sample 145, past the 144-sample fade.
    v.gateLeft = -1;
    out.clear();
    renderSamples (v, p, 400, &out);
    for (size_t i = 145; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f) << "at " << i;
}

TEST (VoiceSlices, JumpMovesTheHeadAndStartsTheReel)
{
    auto v = preparedVoice (makePrint (rampWave (48000), Device::Sampler40));
    const auto p = choppedParams (0, 0);
    renderSamples (v, p, 64);
    v.pendingSlice = 3;
    v.sliceDelay = 0;
    v.sliceMode = 0;
    std::vector<float> out;
    renderSamples (v, p, 1000, &out);
    // The jump switches on a voice that was off.
    EXPECT_TRUE (v.on);
    // Slice 3 starts at 36000. Index 500 reads 36501, the same one-frame lead as the one-shot.
    EXPECT_NEAR (out[500], 36000 + 501, 1e-2);
    EXPECT_FALSE (v.oneShot);
}

TEST (VoiceSlices, SliceTableFollowsANewPrintAtTheSameAddress)
{
    // The allocator may hand a new print the address of one just freed; the slice table
    // must still be cut for the new loop's length.
    alignas (Printed) unsigned char storage[sizeof (Printed)];
    // Each print is built in the same storage and released by its destructor alone, so consecutive
    // prints share an address.
    auto placed = [&storage] (size_t frames)
    {
        auto* p = new (storage) Printed (*makePrint (rampWave (frames), Device::Sampler40));
        return std::shared_ptr<const Printed> (p, [] (const Printed* q) { q->~Printed(); });
    };
    auto p = choppedParams (0, 0);
    ReelVoice v;
    v.prepare (48000, 0);
    v.setPrinted (placed (48000));
    renderSamples (v, p, 64);
    // bounds holds sliceCount + 1 edges, and the last edge is the loop length in frames.
    ASSERT_EQ (v.bounds[v.sliceCount], 48000.0);

    // Swapping in nullptr returns the held print, and reset drops that reference so the storage
    // can take the next print.
    v.setPrinted (nullptr).reset();
    v.setPrinted (placed (96000));
    renderSamples (v, p, 64);
    // At 240 BPM a 96000-frame loop is eight beats, so it gets eight slices.
    EXPECT_EQ (v.sliceCount, 8);
    EXPECT_EQ (v.bounds[v.sliceCount], 96000.0);
    v.setPrinted (nullptr).reset();
}

// ---- beat repeat ------------------------------------------------------------------------------

TEST (VoiceBeatRepeat, QuarterAt120RepeatsHalfASecondQuieterAndLowerEachTime)
{
    auto v = preparedVoice (makePrint (sineWave (192000, 480), Device::Sampler40));
    auto p = instantParams();
    p.rpt = true;
    p.rdiv = 1;          // "1/4"
    // The readings below expect each repeat to be 6 dB quieter than the one before.
    p.rdecay = 6;
    // The readings below expect the pitch to halve on every repeat: 480, 240, 120 Hz.
    p.rpitch = 12;
    v.on = true;

    std::vector<float> out;
    renderSamples (v, p, 64, &out);   // the motor comes up; the repeat starts with the next block
    renderSamples (v, p, 24000 * 3, &out);
    ASSERT_TRUE (v.rptOn);

    const size_t start = 64;
    double prevRms = 0;
    for (int k = 0; k < 3; ++k)
    {
        // Each repeat fills a 24000-sample cell. The readings skip its first 3000 and last 500
        // samples.
        const size_t a = start + (size_t) k * 24000 + 3000, b = start + (size_t) (k + 1) * 24000 - 500;
        const double hz = zeroCrossingHz (out, a, b);
        EXPECT_NEAR (hz, 480.0 / std::pow (2.0, k), 0.5) << "repeat " << k;
        const double level = rms (out, a, b);
        if (k > 0)
        {
            EXPECT_NEAR (20 * std::log10 (level / prevRms), -6.0, 0.2) << "repeat " << k;
        }
        prevRms = level;
    }
    // rptNo has counted all three repeats.
    EXPECT_EQ (v.rptNo, 3);
}

TEST (VoiceBeatRepeat, LoopsTheGridCellUnderTheHeadAndLetsTheTapeRunOn)
{
    auto v = preparedVoice (makePrint (rampWave (192000), Device::Sampler40));
    auto p = instantParams();
    p.rdiv = 1;   // "1/4" at 120 BPM: cells of 24000 samples
    v.on = true;
    // 30000 samples put the head inside the second cell, which starts at frame 24000.
    renderSamples (v, p, 30000);

    p.rpt = true;
    std::vector<float> out;
    renderSamples (v, p, 48000, &out);
    for (size_t j : { 500, 12000, 23500 })
    {
        // Both repeats replay the cell from its start at 24000, not from the head's offset inside
        // it.
        EXPECT_NEAR (out[j], 24000.0 + (double) j, 1e-2) << "first repeat at " << j;
        EXPECT_NEAR (out[24000 + j], 24000.0 + (double) j, 1e-2) << "second repeat at " << j;
    }

    // Released, the reel is where it would have been without the repeat.
    p.rpt = false;
    out.clear();
    renderSamples (v, p, 1000, &out);
    // The tape kept moving during the 48000 repeat samples: 30000 + 48000 = 78000, and index 500
    // reads 78501.
    EXPECT_NEAR (out[500], 78000.0 + 501, 1e-2);
}

// ---- splice marks -----------------------------------------------------------------------------

struct SpliceCase
{
    Device device;
    int cond;
    double dipDepth;   // 0: no marks
    double thumpDb;
};

class VoiceSplice : public ::testing::TestWithParam<SpliceCase> {};

TEST_P (VoiceSplice, EachPassDipsAndThumpsOnTapeLikeMedia)
{
    const auto c = GetParam();
    // A 4000-frame constant print, so the pass comes at output 3999. The next 1440 samples (30 ms)
    // hold the dip and the thump.
    auto v = preparedVoice (makePrint (constWave (4000, 0.5f), c.device, c.cond));
    const auto p = instantParams();
    v.on = true;
    std::vector<float> out;
    renderSamples (v, p, 3999 + 48 * 30, &out);

    // Take the dip's raised-cosine out of the signal; what remains is the thump.
    const int dipLen = 192;
    double dipMin = 1, thumpPeak = 0;
    for (int i = 0; i < 48 * 30; ++i)
    {
        // A raised cosine over 192 samples, zero at both ends and at full depth in the middle,
        // scaled by the case's depth.
        const double dip = i < dipLen ? (0.5 - 0.5 * std::cos (i * 2 * M_PI / (dipLen - 1))) * c.dipDepth : 0.0;
        const double expect = 0.5 * (1 - dip);
        const double got = out[(size_t) (3999 + i)];
        dipMin = std::min (dipMin, got);
        thumpPeak = std::max (thumpPeak, std::abs (got - expect));
    }
    // The lowest sample must reach the bottom of the dip, 0.5 · (1 - depth), within 6e-3.
    EXPECT_NEAR (dipMin, 0.5 * (1 - c.dipDepth), 6e-3);
    if (c.dipDepth > 0)
        EXPECT_NEAR (20 * std::log10 (thumpPeak), c.thumpDb, 0.1);
    else
        EXPECT_LT (thumpPeak, 1e-6) << "interpolation rounding only";
}

// Each dip depth is written as a product of two factors. Vinyl expects no dip and no thump.
INSTANTIATE_TEST_SUITE_P (Media, VoiceSplice, ::testing::Values (
    SpliceCase { Device::Reel,      0, 0.25 * 0.6, -58 },
    SpliceCase { Device::Cassette,  3, 0.2 * 1.8,  -46 },
    SpliceCase { Device::Sampler26, 1, 0.6 * 1.0,  -54 },
    SpliceCase { Device::Cart,      2, 0.6 * 1.4,  -50 },
    SpliceCase { Device::Vinyl,     3, 0.0,        0 }));

// ---- print swaps and real-time safety ---------------------------------------------------------

TEST (VoiceSwap, HandsBackTheOldPrintKeepsTheRelativePlaceAndDoesNotClick)
{
    auto a = makePrint (sineWave (48000, 480), Device::Sampler40);
    auto b = makePrint (constWave (24000, -0.5f), Device::Sampler40);
    auto v = preparedVoice (a);
    const auto p = instantParams();
    v.on = true;

    std::vector<float> out;
    renderSamples (v, p, 12025, &out);   // stops on a crest of the sine: +0.5
    ASSERT_NEAR (out.back(), 0.5, 1e-3);

    const auto back = v.setPrinted (b);
    EXPECT_EQ (back, a);
    EXPECT_EQ (v.current(), b.get());
    // The position scales to keep the relative place: frame 12025 of 48000 becomes 6012.5 of
    // 24000.
    EXPECT_NEAR (v.position, 12025.0 / 2, 1e-9);

    renderSamples (v, p, 1000, &out);
    float worst = 0;
    // Finds the largest step between neighbouring samples from index 12000 on, which spans the
    // swap at 12025.
    for (size_t i = 12000; i < out.size(); ++i)
        worst = std::max (worst, std::abs (out[i] - out[i - 1]));
    EXPECT_LT (worst, 0.05f) << "a full-scale step would be 1.0";
    EXPECT_NEAR (out.back(), -0.5, 1e-3);
}

TEST (VoiceSwap, NoLoopGivesSilenceAndNoPass)
{
    ReelVoice v;
    v.prepare (48000, 0);
    v.on = true;
    std::vector<float> l (64, 1.0f), r (64, 1.0f);
    // With no print, render returns -1 and overwrites the 1.0-filled buffer with zeros.
    EXPECT_EQ (v.render (l.data(), r.data(), 64, ReelParams {}, 120), -1);
    EXPECT_EQ (*std::max_element (l.begin(), l.end()), 0.0f);
    EXPECT_EQ (v.position01(), 0.0);
}

TEST (VoiceRealtime, RenderAndSwapNeverTouchTheHeap)
{
    auto reel = makePrint (sineWave (96000, 300), Device::Reel, 2);
    auto other = makePrint (sineWave (48000, 500), Device::Reel, 3);
    // Cassette and cart prints set up a filtered-noise wow generator on the swap.
    auto cassette = makePrint (sineWave (48000, 400), Device::Cassette, 3);
    auto cart = makePrint (sineWave (48000, 450), Device::Cart, 1);
    ReelVoice v;
    // Prepares at 44.1 kHz with a nonzero second argument, unlike the other tests.
    v.prepare (44100, 3);
    v.setPrinted (reel);

    // Shuffle, shuffle-reverse, the reel's own motor and beat repeat are all switched on, so their
    // paths run inside the trap.
    auto p = choppedParams (0.7, 0.4);
    p.tstart = p.tstop = -1;
    p.rpt = true;
    std::vector<float> l (512), r (512);
    std::shared_ptr<const Printed> back;
    {
        // The trap counts heap allocations while in scope. Inside it, pitch flips every 50 blocks,
        // direction cycles every 25, and prints are swapped three times.
        AllocTrap trap;
        v.on = true;
        v.pendingSlice = 2;
        v.sliceMode = 1;
        for (int b = 0; b < 200; ++b)
        {
            p.pitch = (b / 50) % 2 == 1;
            p.dir = (b / 25) % 3;
            v.render (l.data(), r.data(), 512, p, 133);
            if (b == 120)
                back = v.setPrinted (other);
            if (b == 150)
                v.setPrinted (cassette);   // the voice's former print stays alive in `other`
            if (b == 170)
                v.setPrinted (cart);
            // The voice is switched back on every 40 blocks, since a one-shot can switch it off.
            if (b % 40 == 0)
                v.on = true;
        }
        EXPECT_EQ (trap.count(), 0);
    }
    // The first swap handed back the reel print the voice started with.
    EXPECT_EQ (back, reel);
}
