// What each of the six insert effects does to sound.

#include "engine/InsertTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace jrv;
using namespace jrv::test::inserts;

namespace
{
    // Each test builds its own Insert, prepared at insRate with a 512-sample block, so no state
    // carries over between cases; the fixed default seed makes any seeded randomness repeat from
    // run to run.
    Insert preparedInsert (std::uint64_t seed = 7000)
    {
        Insert ins;
        ins.prepare (insRate, 512, seed);
        return ins;
    }

    // Seconds to a rounded sample count. The millisecond conversions below divide by 48, so one
    // second is taken as 48000 samples and secs (0.1) gives 4800.
    int secs (double s) { return (int) std::lround (s * insRate); }
}

//==============================================================================
struct RotorCase { bool horn; double from; double to; double tau; };

class RotarySpeed : public ::testing::TestWithParam<RotorCase> {};

TEST_P (RotarySpeed, RotorReachesTwoThirdsOfItsNewSpeedAfterOneTimeConstant)
{
    const auto c = GetParam();
    auto ins = preparedInsert();
    // The signal is long enough for 30 s at the old amount plus exactly one time constant at the
    // new one.
    auto sig = sineSignal (500, 0.1, secs (30) + secs (c.tau));
    // Only the first 30 s run at the old amount, so the rotor has reached its steady speed before
    // the step.
    runInsert (ins, sig, InsType::Rotary, c.from, 120, 0, secs (30));

    // Steady rotor speed in Hz against amount: the horn runs from 0.83 to 6.70 and the drum from
    // 0.67 to 5.70, the same end points RotaryModulation measures.
    auto speed = [&] (double a) { return c.horn ? 0.83 + 5.87 * a : 0.67 + 5.03 * a; };
    const double start = c.horn ? ins.hornSpeed() : ins.drumSpeed();
    ASSERT_NEAR (start, speed (c.from), 1e-3);

    runInsert (ins, sig, InsType::Rotary, c.to, 120, secs (30));
    const double now = c.horn ? ins.hornSpeed() : ins.drumSpeed();
    // The share of the step covered so far. A first-order glide covers 1 - e^-1, about 0.632, in
    // one time constant, so the horn going from 0 to 1 should sit near 0.83 + 0.632 x 5.87 = 4.54
    // Hz.
    const double fraction = (now - speed (c.from)) / (speed (c.to) - speed (c.from));
    // The 25 ms amount ramp delays the step slightly, hence the tolerance.
    EXPECT_NEAR (fraction, 1.0 - std::exp (-1.0), 0.03);
}

// The horn speeds up over 0.55 s and slows over 0.85 s; the drum takes 2.6 s and 4.2 s.
INSTANTIATE_TEST_SUITE_P (Insert, RotarySpeed, ::testing::Values (
    RotorCase { true, 0.0, 1.0, 0.55 },
    RotorCase { true, 1.0, 0.0, 0.85 },
    RotorCase { false, 0.0, 1.0, 2.6 },
    RotorCase { false, 1.0, 0.0, 4.2 }));

struct RotorRateCase { double toneHz; int window; double amount; double rotorHz; };

class RotaryModulation : public ::testing::TestWithParam<RotorRateCase> {};

TEST_P (RotaryModulation, LevelSwingsAtTheRotorSpeed)
{
    // A high tone goes to the horn only, a low tone to the drum only, so the left
    // channel's level swings at that rotor's speed.
    const auto c = GetParam();
    auto ins = preparedInsert();
    // 30 s lets the rotor settle to its speed; the following 20 s are measured.
    const int settle = secs (30), measure = secs (20);
    auto sig = sineSignal (c.toneHz, 0.3, settle + measure);
    runInsert (ins, sig, InsType::Rotary, c.amount);

    std::vector<double> env;
    // RMS envelope over back-to-back windows, each a whole number of tone periods. At 3000 Hz a
    // period is 16 samples, so 48 samples hold three; at 100 Hz one period is 480 samples. The
    // envelope then carries no ripple from the tone itself.
    for (int i = settle; i + c.window <= settle + measure; i += c.window)
    {
        double sum = 0;
        for (int j = 0; j < c.window; ++j)
            sum += (double) sig.l[(size_t) (i + j)] * sig.l[(size_t) (i + j)];
        env.push_back (std::sqrt (sum / c.window));
    }
    const auto [mn, mx] = std::minmax_element (env.begin(), env.end());
    // Crossings must clear the midpoint by 10 % of the swing, so jitter near the middle is not
    // counted twice.
    const double mid = 0.5 * (*mn + *mx), hyst = 0.1 * (*mx - *mn);
    // The swing must be at least 5 % of the peak, so a flat envelope fails here rather than giving
    // a meaningless count.
    ASSERT_GT (*mx - *mn, 0.05 * *mx);

    int crossings = 0;
    int side = env[0] > mid ? 1 : -1;
    for (double e : env)
    {
        if (side < 0 && e > mid + hyst) { side = 1; ++crossings; }
        else if (side > 0 && e < mid - hyst) { side = -1; ++crossings; }
    }
    // Each rotor cycle gives two crossings, and there are 20 s of them: at 6.70 Hz that is about
    // 268 crossings, and 268 / 2 / 20 = 6.7.
    EXPECT_NEAR (crossings / 2.0 / 20.0, c.rotorHz, 0.05);
}

INSTANTIATE_TEST_SUITE_P (Insert, RotaryModulation, ::testing::Values (
    RotorRateCase { 3000, 48, 1.0, 6.70 },
    RotorRateCase { 100, 480, 1.0, 5.70 },
    RotorRateCase { 3000, 48, 0.0, 0.83 },
    RotorRateCase { 100, 480, 0.0, 0.67 }));

//==============================================================================
struct AdtCase { double amount; double delayMs; };

class AdtDelay : public ::testing::TestWithParam<AdtCase> {};

TEST_P (AdtDelay, DoubleArrivesAfterTheDelayTheAmountSets)
{
    // An impulse on the left only: the right channel carries nothing but the
    // left copy of the double.
    const auto c = GetParam();
    auto ins = preparedInsert();
    // 0.1 s of silence in both channels.
    Signal sig { std::vector<float> ((size_t) secs (0.1)), std::vector<float> ((size_t) secs (0.1)) };
    // The impulse sits at sample 480, which is 10 ms in.
    sig.l[480] = 1.0f;
    runInsert (ins, sig, InsType::Adt, c.amount);

    // The search starts 20 samples after the impulse.
    int peak = 500;
    for (int i = 500; i < sig.size(); ++i)
        if (std::abs (sig.r[(size_t) i]) > std::abs (sig.r[(size_t) peak]))
            peak = i;
    // The echo's distance from the impulse in ms, at 48 samples per millisecond.
    EXPECT_NEAR ((peak - 480) / 48.0, c.delayMs, 0.1);
    // The peak must be a real echo and not the empty channel's floor.
    EXPECT_GT (std::abs (sig.r[(size_t) peak]), 0.03);
}

INSTANTIATE_TEST_SUITE_P (Insert, AdtDelay, ::testing::Values (
    AdtCase { 0.0, 26.0 },
    AdtCase { 0.5, 22.0 },
    AdtCase { 0.9, 11.3 },    // past 0.8 the double closes in fast
    AdtCase { 1.0, 3.0 }));

TEST (Insert, AdtDelaySwaysSlowlyAroundItsCentre)
{
    auto ins = preparedInsert();
    // An impulse every 2400 samples (50 ms). Even the longest delay, 26 ms, returns before the
    // next impulse, so each echo is found in its own gap.
    const int n = secs (6), every = 2400;
    Signal sig { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    for (int i = every; i < n; i += every)
        sig.l[(size_t) i] = 1.0f;
    runInsert (ins, sig, InsType::Adt, 0.5);

    double lo = 1e9, hi = 0, sum = 0;
    int count = 0;
    // Only gaps that end inside the signal are measured.
    for (int i = every; i + every <= n; i += every)
    {
        int peak = i + 10;
        for (int j = i + 10; j < i + every; ++j)
            if (std::abs (sig.r[(size_t) j]) > std::abs (sig.r[(size_t) peak]))
                peak = j;
        const double ms = (peak - i) / 48.0;
        lo = std::min (lo, ms);
        hi = std::max (hi, ms);
        sum += ms;
        ++count;
    }
    // 22 ms, swung by +-0.96 ms by the 0.37 Hz sine plus a little random wander.
    EXPECT_NEAR (sum / count, 22.0, 0.3);
    // The sine alone swings 2 x 0.96 = 1.92 ms from end to end; the bounds leave room for the
    // wander and for the 1/48 ms grid.
    EXPECT_GT (hi - lo, 1.6);
    EXPECT_LT (hi - lo, 2.4);
}

//==============================================================================
struct StutterCase { double bpm; int sixteenth; };

class StutterRepeats : public ::testing::TestWithParam<StutterCase> {};

TEST_P (StutterRepeats, AtFullAmountMostSixteenthsRepeatTheOneBefore)
{
    const auto c = GetParam();
    // At 120 BPM a sixteenth is 6000 samples (0.125 s), and half of it is 3000.
    const int six = c.sixteenth, half = six / 2, count = 200;
    auto ins = preparedInsert();
    const auto dry = noiseSignal (0.5, six * count);
    auto sig = dry;
    runInsert (ins, sig, InsType::Stutter, 1.0, c.bpm);

    // Compare away from the envelope and loop-edge fades.
    auto matches = [&] (int start, auto sourceOf)
    {
        // Both halves of the sixteenth are checked, each from 1500 samples in to 200 before its
        // end, which keeps clear of the fades.
        for (int base : { 0, half })
            for (int o = base + 1500; o < base + half - 200; ++o)
                if (std::abs (sig.l[(size_t) (start + o)] - dry.l[(size_t) sourceOf (o)]) > 1e-3f
                    || std::abs (sig.r[(size_t) (start + o)] - dry.r[(size_t) sourceOf (o)]) > 1e-3f)
                    return false;
        return true;
    };

    int asDry = 0, full = 0, halved = 0, other = 0;
    // The check starts at k = 1, because the first sixteenth has none before it to repeat.
    for (int k = 1; k < count; ++k)
    {
        const int s = k * six;
        // The order of the checks matters. A sixteenth counts as dry first, then as a full copy of
        // the one before it, and last as a halved repeat: the first half of the previous sixteenth
        // played twice, since o % half folds the second half back onto the first.
        if (matches (s, [&] (int o) { return s + o; })) ++asDry;
        else if (matches (s, [&] (int o) { return s - six + o; })) ++full;
        else if (matches (s, [&] (int o) { return s - six + o % half; })) ++halved;
        else ++other;
    }
    // Every sixteenth must fit one of the three patterns.
    EXPECT_EQ (other, 0);
    const double repeated = full + halved;
    // About 92 % of the 199 compared sixteenths repeat, within 6 %.
    EXPECT_NEAR (repeated / (count - 1), 0.92, 0.06);
    // About 70 % of those repeats are halved ones.
    EXPECT_NEAR (halved / repeated, 0.7, 0.1);
}

INSTANTIATE_TEST_SUITE_P (Insert, StutterRepeats, ::testing::Values (
    StutterCase { 120, 6000 },
    StutterCase { 90, 8000 }));

TEST (Insert, StutterBelowTwoPercentNeverRepeats)
{
    // 0.015 is just below the 2 % threshold in the test's name.
    for (double a : { 0.0, 0.015 })
    {
        auto ins = preparedInsert();
        const auto dry = noiseSignal (0.5, secs (10));
        auto sig = dry;
        runInsert (ins, sig, InsType::Stutter, a);
        // Vector equality, so the output must be bit-identical to the input.
        EXPECT_EQ (sig.l, dry.l) << a;
        EXPECT_EQ (sig.r, dry.r) << a;
    }
}

//==============================================================================
struct ValveGainCase { double amount; double inAmp; double gain; };

class ValveQuietGain : public ::testing::TestWithParam<ValveGainCase> {};

TEST_P (ValveQuietGain, BelowTheKneeGainIsDriveTimesMakeUp)
{
    // Drive 10^(24a/20), make-up 10^((9a - 11.3 sqrt a + 0.2)/20), the bias stage's
    // slope sech^2(b) and the 15 kHz smoothing at 1 kHz.
    const auto c = GetParam();
    auto ins = preparedInsert();
    auto sig = sineSignal (1000, c.inAmp, secs (1));
    runInsert (ins, sig, InsType::Valve, c.amount);
    // Measured over the second half-second, after the gain has settled.
    const double out = toneAmplitude (sig.l, secs (0.5), secs (1), 1000);
    EXPECT_NEAR (out / c.inAmp, c.gain, 0.005 * c.gain);
}

// The inputs shrink as the drive grows, so the driven level stays quiet: 0.01 x 3.98 and 0.002 x
// 15.85 both give about 0.03. At amount 0.5, drive 3.98 times make-up 0.685 gives 2.73 before the
// slope and the smoothing bring it to 2.657.
INSTANTIATE_TEST_SUITE_P (Insert, ValveQuietGain, ::testing::Values (
    ValveGainCase { 0.0, 0.05, 1.0100 },     // drive 1, make-up +0.2 dB
    ValveGainCase { 0.5, 0.01, 2.6571 },
    ValveGainCase { 1.0, 0.002, 11.923 }));

TEST (Insert, ValveAboveTheKneeGivesOneDecibelPerTen)
{
    auto level = [] (double amp)
    {
        auto ins = preparedInsert();
        auto sig = sineSignal (1000, amp, secs (2));
        runInsert (ins, sig, InsType::Valve, 0.0);
        return toneAmplitude (sig.l, secs (1.5), secs (2), 1000);
    };
    // The two inputs differ by 10 dB (a factor of the square root of 10), so 1 dB more output
    // means a 10:1 slope above the knee.
    EXPECT_NEAR (dB (level (2.0 * std::pow (10.0, 0.5)) / level (2.0)), 1.0, 0.2);
}

TEST (Insert, ValveKeepsAHotBurstUnderItsCeiling)
{
    // Each case pairs an amount with the highest peak its output may reach.
    struct Case { double amount; double ceiling; };
    // (1 + tanh b) / k x make-up: the most the biased stage can swing.
    for (const auto c : { Case { 0.0, 1.6075 }, Case { 0.5, 0.4916 }, Case { 1.0, 0.3761 } })
    {
        auto ins = preparedInsert();
        // A 200 Hz burst at amplitude 8, far above the knee.
        auto sig = sineSignal (200, 8.0, secs (1));
        // The first 0.1 s is silent, so the burst starts abruptly.
        std::fill (sig.l.begin(), sig.l.begin() + secs (0.1), 0.0f);
        std::fill (sig.r.begin(), sig.r.begin() + secs (0.1), 0.0f);
        runInsert (ins, sig, InsType::Valve, c.amount);
        float peak = 0;
        for (int i = 0; i < sig.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (sig.l[(size_t) i]));
            peak = std::max ({ peak, std::abs (sig.l[(size_t) i]), std::abs (sig.r[(size_t) i]) });
        }
        // The DC blocker after the stage re-centres the swing; while it settles on the
        // burst's offset it may lift a peak by a few per cent of the ceiling.
        EXPECT_LE (peak, c.ceiling * 1.04) << c.amount;
        // The output must still reach 30 % of the ceiling, so a muted stage cannot pass.
        EXPECT_GT (peak, c.ceiling * 0.3) << c.amount;
    }
}

//==============================================================================
TEST (Insert, DjFilterDeadZoneIsBitTransparent)
{
    // Amounts on both sides of the centre, all inside the dead zone, where the output must match
    // the input bit for bit.
    for (double a : { 0.486, 0.49, 0.5, 0.51, 0.514 })
    {
        auto ins = preparedInsert();
        const auto dry = noiseSignal (0.5, secs (1));
        auto sig = dry;
        runInsert (ins, sig, InsType::DjFilter, a);
        EXPECT_EQ (sig.l, dry.l) << a;
        EXPECT_EQ (sig.r, dry.r) << a;
    }
}

struct DjCase { double amount; double freq; double minDb; double maxDb; };

class DjFilterResponse : public ::testing::TestWithParam<DjCase> {};

TEST_P (DjFilterResponse, LowPassesBelowTheCentreAndHighPassesAbove)
{
    const auto c = GetParam();
    auto ins = preparedInsert();
    auto sig = sineSignal (c.freq, 0.1, secs (0.5));
    runInsert (ins, sig, InsType::DjFilter, c.amount);
    // Gain in dB relative to the 0.1 input amplitude, measured from 0.3 s to 0.5 s.
    const double g = dB (toneAmplitude (sig.l, secs (0.3), secs (0.5), c.freq) / 0.1);
    EXPECT_GE (g, c.minDb);
    EXPECT_LE (g, c.maxDb);
}

INSTANTIATE_TEST_SUITE_P (Insert, DjFilterResponse, ::testing::Values (
    DjCase { 0.2, 100, -1.5, 1.5 },      // low-pass at about 470 Hz
    DjCase { 0.2, 5000, -200, -35 },
    DjCase { 0.0, 1000, -200, -50 },     // fully down: about 34 Hz
    DjCase { 0.8, 100, -200, -30 },      // high-pass at about 900 Hz
    DjCase { 0.8, 8000, -1.5, 1.5 },
    DjCase { 1.0, 1000, -200, -40 }));   // fully up: about 13.9 kHz

//==============================================================================
struct CrushRateCase { double amount; double holdHz; };

class CrusherRate : public ::testing::TestWithParam<CrushRateCase> {};

TEST_P (CrusherRate, HoldingAtTheRateMirrorsAToneAroundIt)
{
    const auto c = GetParam();
    auto ins = preparedInsert();
    auto sig = sineSignal (1000, 0.5, secs (2));
    runInsert (ins, sig, InsType::Crusher, c.amount);

    // Holding samples at rate R mirrors the 1 kHz tone to R - 1000. For amount 1 that is 3007.4
    // Hz, which must stand 20 dB above the spectrum 237 Hz to either side.
    const double image = c.holdHz - 1000;
    const double at = toneAmplitude (sig.l, secs (0.5), secs (1.5), image);
    const double beside = std::max (toneAmplitude (sig.l, secs (0.5), secs (1.5), image - 237),
                                    toneAmplitude (sig.l, secs (0.5), secs (1.5), image + 237));
    EXPECT_GT (dB (at / beside), 20.0);
}

INSTANTIATE_TEST_SUITE_P (Insert, CrusherRate, ::testing::Values (
    CrushRateCase { 1.0, 4007.4 },
    CrushRateCase { 0.5, 10218.6 }));

TEST (Insert, CrusherQuantisesToItsLevels)
{
    struct Case { double amount; double levels; };
    for (const auto c : { Case { 1.0, 32 }, Case { 0.5, 256 } })
    {
        auto ins = preparedInsert();
        // A steady 0.3 in both channels.
        Signal sig { std::vector<float> ((size_t) secs (1), 0.3f), std::vector<float> ((size_t) secs (1), 0.3f) };
        runInsert (ins, sig, InsType::Crusher, c.amount);

        // A steady 0.3 dithers between the two steps around it.
        const double lo = std::floor (0.3 * c.levels), hi = lo + 1;
        // The first 0.2 s is skipped, so the switch-in fade is over.
        const auto [mn, mx] = std::minmax_element (sig.l.begin() + secs (0.2), sig.l.end());
        SCOPED_TRACE (c.levels);
        // With 32 levels, 0.3 x 32 = 9.6 lies between steps 9 and 10. Both steps must actually
        // occur (the minimum is below 9.3 and the maximum above 9.7), and none beyond them (8.8 to
        // 10.2). With 256 levels the steps are 76 and 77.
        EXPECT_GE (*mn * c.levels, lo - 0.2);
        EXPECT_LE (*mx * c.levels, hi + 0.2);
        EXPECT_LT (*mn * c.levels, lo + 0.3);
        EXPECT_GT (*mx * c.levels, hi - 0.3);
    }
}
