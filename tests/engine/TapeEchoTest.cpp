/*
 * Tests TapeEcho, a stereo tape delay. Each test prepares an echo at 48 kHz with a seed and feeds
 * mono input to both channels through process in 256-sample blocks. The tests cover the delay time
 * per tape speed and vari, whether seed and wobble change the output, the glide after a speed
 * change, bounded self-oscillation, decay to exact zero, recovery from NaN settings or an infinite
 * sample, and heap use. repeatGain models the repeat path's filters and interpolator from their
 * description, and the tone test compares the measured repeat level against it.
 */
#include "engine/TapeEcho.h"
#include "support/AllocTrap.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

using namespace jrv;

namespace
{
// The block size shared by run and the direct process loops below.
constexpr int block = 256;

/** Runs the echo over mono input (copied to both channels) in blocks; returns the left output. */
std::vector<float> run (TapeEcho& echo, const std::vector<float>& in, const EchoParams& p,
                        std::vector<float>* right = nullptr)
{
    std::vector<float> outL (in.size()), outR (in.size());
    for (size_t i = 0; i < in.size(); i += block)
    {
        // The final block may be shorter than 256.
        const int n = (int) std::min<size_t> (block, in.size() - i);
        echo.process (in.data() + i, in.data() + i, outL.data() + i, outR.data() + i, n, p);
    }
    if (right)
        *right = outR;
    return outL;
}

EchoParams params (double ips, double vari, double feedback, double wobble)
{
    EchoParams p;
    p.ips = ips;
    p.vari = vari;
    p.feedback = feedback;
    p.wobble = wobble;
    return p;
}

std::vector<float> impulse (size_t len)
{
    std::vector<float> x (len, 0.0f);
    x[0] = 1.0f;
    return x;
}

// Returns the index of the largest magnitude in [from, to), with to clipped to the vector. Ties
// keep the earlier index.
size_t peakIndex (const std::vector<float>& y, size_t from, size_t to)
{
    size_t best = from;
    for (size_t i = from; i < std::min (to, y.size()); ++i)
        if (std::abs (y[i]) > std::abs (y[best]))
            best = i;
    return best;
}
} // namespace

struct DelayCase
{
    double ips;
    double vari;
    double seconds;
};

class EchoDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P (EchoDelay, FirstRepeatArrivesAfterTheTapeTravelTime)
{
    const auto c = GetParam();
    TapeEcho echo;
    echo.prepare (48000, 4242);
    // Two seconds of a unit impulse with no feedback and no wobble, so the output's peak is the
    // single first repeat.
    const auto y = run (echo, impulse (96000), params (c.ips, c.vari, 0.0, 0.0));

    const size_t at = peakIndex (y, 0, y.size());
    EXPECT_NEAR (at / 48000.0, c.seconds, 0.0005);
    EXPECT_GT (std::abs (y[at]), 0.15f);

    // Nothing comes back before the repeat, and with no feedback nothing after it either.
    for (size_t i = 0; i + 48 < at; ++i)
        ASSERT_EQ (y[i], 0.0f) << i;
    // From 4800 samples after the peak onward, everything must stay below a thousandth of the
    // peak.
    double late = 0;
    for (size_t i = at + 4800; i < y.size(); ++i)
        late = std::max (late, (double) std::abs (y[i]));
    EXPECT_LT (late, 1e-3 * std::abs (y[at]));
}

// The delay scales as 1/vari: 0.1636 / 2 = 0.0818. Vari 0.1 is held at 0.5, which gives 0.1636 /
// 0.5 = 0.3272.
INSTANTIATE_TEST_SUITE_P (SpeedsAndVari, EchoDelay, ::testing::Values (
    DelayCase { 7.5, 1.0, 0.1636 },
    DelayCase { 3.75, 1.0, 0.3235 },
    DelayCase { 7.5, 2.0, 0.0818 },
    DelayCase { 3.75, 2.0, 0.16175 },
    DelayCase { 3.75, 0.5, 0.647 },
    DelayCase { 7.5, 0.1, 0.3272 },     // vari is held at 0.5 ... 2
    DelayCase { 7.5, 1.5, 0.1636 / 1.5 }));

TEST (TapeEcho, WobbleMovesTheRepeatsOnlyWhenAsked)
{
    const auto sine = test::sineWave (48000, 1000.0, 0.3);

    // Without wobble the seed (the trajectory start) cannot matter; with it, it must.
    for (double wobble : { 0.0, 1.0 })
    {
        // Two echoes with seeds 1 and 2 and otherwise identical input and settings.
        TapeEcho a, b;
        a.prepare (48000, 1);
        b.prepare (48000, 2);
        std::vector<float> ra, rb;
        const auto ya = run (a, sine, params (7.5, 1, 0.3, wobble), &ra);
        const auto yb = run (b, sine, params (7.5, 1, 0.3, wobble), &rb);
        if (wobble == 0)
        {
            EXPECT_EQ (ya, yb);
            EXPECT_EQ (ya, ra);   // both channels see the same delay
        }
        else
        {
            // The largest sample difference between the two seeds, measured after the first 0.5 s.
            double diff = 0;
            for (size_t i = 24000; i < ya.size(); ++i)
                diff = std::max (diff, (double) std::abs (ya[i] - yb[i]));
            // A fraction of a millisecond of delay difference on a 1 kHz tone.
            EXPECT_GT (diff, 0.02);
            EXPECT_LT (diff, 0.5);
            EXPECT_NE (ya, ra);   // the channels start at different places on the tape
        }
    }
}

TEST (TapeEcho, SpeedChangeGlidesOverAbout150ms)
{
    TapeEcho echo;
    echo.prepare (48000, 4242);
    std::vector<float> silence (4800, 0.0f);
    run (echo, silence, params (7.5, 1, 0.4, 1));
    // The delay in samples at each speed: 0.1636 × 48000 = 7852.8 and 0.3235 × 48000 = 15528.
    const double from = 0.1636 * 48000, to = 0.3235 * 48000;
    EXPECT_NEAR (echo.delaySamples (0), from, 1e-6);

    run (echo, std::vector<float> (7200, 0.0f), params (3.75, 1, 0.4, 1));   // 150 ms
    const double done = (echo.delaySamples (0) - from) / (to - from);
    // After 150 ms the glide has covered 1 - e^-1 ≈ 63 % of the distance, as a one-pole glide with
    // a 150 ms time constant would.
    EXPECT_NEAR (done, 1 - std::exp (-1.0), 0.01);
    EXPECT_EQ (echo.delaySamples (0), echo.delaySamples (1));

    run (echo, std::vector<float> (72000, 0.0f), params (3.75, 1, 0.4, 1));   // 1.5 s more
    // After 1.65 s in all, the delay is within 0.1 % of the distance from its target.
    EXPECT_NEAR (echo.delaySamples (0), to, 1e-3 * (to - from));
}

TEST (TapeEcho, FeedbackAboveUnitySingsButStaysBounded)
{
    TapeEcho echo;
    echo.prepare (48000, 4242);
    // A unit impulse with 0.5 in the next sample, run for 20 s at feedback 1.2.
    auto x = impulse (48000 * 20);
    x[1] = 0.5f;
    const auto y = run (echo, x, params (7.5, 1, 1.2, 1));
    double peak = 0, tailSq = 0;
    for (size_t i = 0; i < y.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (y[i]));
        peak = std::max (peak, (double) std::abs (y[i]));
        // Only the last 96000 samples (2 s) count toward the tail RMS.
        if (i >= y.size() - 96000)
            tailSq += (double) y[i] * y[i];
    }
    const double tailRms = std::sqrt (tailSq / 96000);
    EXPECT_GT (tailRms, 0.1);    // still going after 20 s: it self-oscillates
    EXPECT_LT (peak, 2.0);       // held by the saturation
}

TEST (TapeEcho, SilenceDecaysToExactZero)
{
    TapeEcho echo;
    echo.prepare (48000, 4242);
    const auto p = params (7.5, 1, 0.5, 1);
    std::vector<float> x (block, 0.0f), outL (block), outR (block);
    x[0] = 1.0f;
    echo.process (x.data(), x.data(), outL.data(), outR.data(), block, p);
    x[0] = 0.0f;
    // Thirty seconds after one impulse, every sample is checked for subnormals. Then two more
    // seconds must come out exactly zero.
    bool subnormal = false;
    for (int b = 0; b < 48000 * 30 / block; ++b)
    {
        echo.process (x.data(), x.data(), outL.data(), outR.data(), block, p);
        for (int i = 0; i < block; ++i)
            subnormal = subnormal || std::fpclassify (outL[(size_t) i]) == FP_SUBNORMAL
                                  || std::fpclassify (outR[(size_t) i]) == FP_SUBNORMAL;
    }
    EXPECT_FALSE (subnormal);
    for (int b = 0; b < 48000 * 2 / block; ++b)
    {
        echo.process (x.data(), x.data(), outL.data(), outR.data(), block, p);
        for (int i = 0; i < block; ++i)
        {
            ASSERT_EQ (outL[(size_t) i], 0.0f);
            ASSERT_EQ (outR[(size_t) i], 0.0f);
        }
    }
}

TEST (TapeEcho, ProcessAllocatesNothingEvenWhenTheSpeedMoves)
{
    TapeEcho echo;
    echo.prepare (48000, 4242);
    std::vector<float> in (block, 0.1f), outL (block), outR (block);
    jrv::test::AllocTrap trap;
    for (int b = 0; b < 200; ++b)
    {
        // Every block a new varispeed and every 50 blocks the other tape speed.
        const auto p = params ((b / 50) % 2 ? 3.75 : 7.5, 0.5 + 0.01 * b, 0.9, 1);
        echo.process (in.data(), in.data(), outL.data(), outR.data(), block, p);
    }
    EXPECT_EQ (trap.count(), 0);
}

TEST (TapeEcho, NonFiniteSettingsOrSamplesNeverStick)
{
    // NaN in any setting, or one non-finite input sample, must be forgotten once it is gone.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Bad { const char* what; EchoParams p; bool badSample; };
    const Bad cases[] { { "feedback", params (7.5, 1.0, nan, 1.0), false },
                        { "vari", params (7.5, nan, 0.4, 1.0), false },
                        { "wobble", params (7.5, 1.0, 0.4, nan), false },
                        { "input sample", params (7.5, 1.0, 0.4, 1.0), true } };
    for (const auto& c : cases)
    {
        TapeEcho echo;
        echo.prepare (48000, 4242);
        std::vector<float> in (48000);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = (float) (0.3 * std::sin (2.0 * 3.14159265358979 * 440.0 * (double) i / 48000.0));
        // Only the bad-sample case alters the copy, with +inf at index 100. The clean second run
        // must then be finite and still carry energy after 0.5 s.
        auto poisoned = in;
        if (c.badSample)
            poisoned[100] = std::numeric_limits<float>::infinity();
        run (echo, poisoned, c.p);
        const auto out = run (echo, in, params (7.5, 1.0, 0.4, 1.0));
        double energy = 0;
        bool finite = true;
        for (size_t i = 24000; i < out.size(); ++i)
        {
            finite = finite && std::isfinite (out[i]);
            energy += (double) out[i] * out[i];
        }
        EXPECT_TRUE (finite) << c.what;
        EXPECT_GT (energy, 1.0) << c.what;   // and it still repeats
    }
}

namespace
{
/** |H| at f of the echo's repeat path from its description: a +1 dB peak (Q 1) at the head
    bump, a 2nd-order Butterworth low-pass at the tape cutoff and a one-pole 40 Hz high-pass,
    all bilinear at 48 kHz, read back from the line with a Catmull-Rom interpolation at the
    delay's fraction. */
double repeatGain (double f, double bump, double lowPass, double delaySamples)
{
    const double fs = 48000.0;
    // The Catmull-Rom weights use the distance back from the next whole sample. For 7852.8
    // samples, frac = 7853 - 7852.8 = 0.2.
    const double frac = std::ceil (delaySamples) - delaySamples;
    const double t2 = frac * frac, t3 = t2 * frac;
    const double cw[4] { -0.5 * frac + t2 - 0.5 * t3, 1.0 - 2.5 * t2 + 1.5 * t3,
                         0.5 * frac + 2.0 * t2 - 1.5 * t3, -0.5 * t2 + 0.5 * t3 };
    std::complex<double> interp = 0;
    for (int m = 0; m < 4; ++m)
        interp += cw[m] * std::polar (1.0, 2.0 * M_PI * f / fs * (m - 1));
    const std::complex<double> z = std::polar (1.0, 2.0 * M_PI * f / fs);
    // A = 10^(1/40) is the amplitude root for a +1 dB peaking biquad, and alpha = sin(w0)/2
    // corresponds to Q 1.
    const double A = std::pow (10.0, 1.0 / 40.0), w0 = 2.0 * M_PI * bump / fs, alpha = std::sin (w0) / 2.0;
    const auto peak = (1.0 + alpha * A - 2.0 * std::cos (w0) / z + (1.0 - alpha * A) / (z * z))
                    / (1.0 + alpha / A - 2.0 * std::cos (w0) / z + (1.0 - alpha / A) / (z * z));
    const double t = std::tan (M_PI * f / fs);
    // The bilinear Butterworth magnitude: the ratio of warped frequencies raised to the fourth
    // power for second order.
    const double lp = 1.0 / std::sqrt (1.0 + std::pow (t / std::tan (M_PI * lowPass / fs), 4.0));
    const double k = std::tan (M_PI * 40.0 / fs);
    // The magnitude of a bilinear one-pole high-pass with its corner at 40 Hz.
    const double hp = t / std::sqrt (t * t + k * k);
    return std::abs (peak) * lp * hp * std::abs (interp);
}

struct ToneCase { double ips; double vari; double hz; double bump; double lowPass; double delay; };

class EchoTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P (EchoTone, TheRepeatCarriesTheHeadBumpTapeLowPassAndFortyHertzCut)
{
    // Without feedback the first repeat is the input through the tape path once.
    const auto c = GetParam();
    TapeEcho echo;
    echo.prepare (48000, 4242);
    // A 0.01-amplitude sine lasting two seconds at the case's frequency.
    const auto in = test::sineWave (96000, c.hz, 0.01);
    const auto out = run (echo, in, params (c.ips, c.vari, 0.0, 0.0));
    std::complex<double> acc = 0;
    // A single-bin DFT over one second starting at 0.75 s. 2|acc| / N divided by the input
    // amplitude gives the gain.
    for (size_t i = 36000; i < 84000; ++i)
        acc += (double) out[i] * std::polar (1.0, -2.0 * M_PI * c.hz * (double) i / 48000.0);
    const double level = 2.0 * std::abs (acc) / 48000.0 / 0.01;
    // The model's delay in samples is scaled by 1/vari, as the echo's own delay is.
    EXPECT_NEAR (20 * std::log10 (level), 20 * std::log10 (repeatGain (c.hz, c.bump, c.lowPass, c.delay * 48000.0 / c.vari)), 0.05)
        << c.ips << " ips x" << c.vari << " at " << c.hz << " Hz";
}

// Cases probe the head bump, the low-pass cutoff, 40 Hz and below, and the passband. At vari 1.5,
// the bump and cutoff are scaled by 1.5: 130 becomes 195 and 12000 becomes 18000.
INSTANTIATE_TEST_SUITE_P (TapeEcho, EchoTone, ::testing::Values (
    ToneCase { 7.5, 1.0, 40, 130, 12000, 0.1636 }, ToneCase { 7.5, 1.0, 130, 130, 12000, 0.1636 },
    ToneCase { 7.5, 1.0, 1000, 130, 12000, 0.1636 }, ToneCase { 7.5, 1.0, 12000, 130, 12000, 0.1636 },
    ToneCase { 3.75, 1.0, 70, 70, 7000, 0.3235 }, ToneCase { 3.75, 1.0, 7000, 70, 7000, 0.3235 },
    ToneCase { 3.75, 1.0, 25, 70, 7000, 0.3235 }, ToneCase { 7.5, 1.5, 195, 195, 18000, 0.1636 }));
} // namespace
