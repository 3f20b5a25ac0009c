#include "devices/MediaMeasure.h"
#include "devices/Sampler.h"
#include "print/Print.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

using namespace jrv;
using namespace jrv::test;

namespace
{
constexpr double hold26 = 208320.0;

DeviceOpts output (int out, double drive = 0)
{
    DeviceOpts o;
    o.out = out;
    o.drive = drive;
    return o;
}

std::vector<double> print26 (const std::vector<double>& x, int cond, int out, std::uint64_t seed = 5)
{
    return printLoop (monoStereo (x), Device::Sampler26, cond, output (out), seed).left;
}

std::vector<double> print40 (const std::vector<double>& x, int cond, double drive, std::uint64_t seed = 5)
{
    return printLoop (monoStereo (x), Device::Sampler40, cond, output (3, drive), seed).left;
}

// Magnitude of a cascade of (b0, b1, b2, a1, a2) sections (a0 = 1) at f Hz.
double cascadeDb (const std::vector<std::array<double, 5>>& rows, double f, double rate)
{
    const auto z1 = std::polar (1.0, -2 * M_PI * f / rate);
    std::complex<double> h = 1;
    for (const auto& r : rows)
        h *= (r[0] + r[1] * z1 + r[2] * z1 * z1) / (1.0 + r[3] * z1 + r[4] * z1 * z1);
    return 20 * std::log10 (std::abs (h));
}

// The eight-fold hold at the analogue rate: a moving sum of eight samples.
double holdGain (double f, double rate) { return std::abs (std::sin (8 * M_PI * f / rate) / (8 * std::sin (M_PI * f / rate))); }
} // namespace

// ---------------------------------------------------------------------------------------
// Sampling and the converters

TEST (SamplerSampleAt, AgreesWithCubicReadsOfTheFullyUpsampledSignal)
{
    const auto x = whiteNoise (0.3, 4801, 2);
    const auto up = resamplePoly (x, 8, 1, 5);
    for (double rate : { 26040.0, 40000.0 })
    {
        const auto s = s26::sampleAt (x, rate);
        ASSERT_EQ (s.size(), (size_t) std::floor (4801 * rate / 48000)) << rate;
        const auto at = [&] (long j) { return up[(size_t) std::clamp<long> (j, 0, (long) up.size() - 1)]; };
        double worst = 0;
        for (size_t i = 0; i < s.size(); ++i)
        {
            const double c = 384000.0 / rate * (double) i;
            const long d = (long) std::floor (c);
            const double t = c - d;
            const double p0 = at (d - 1), p1 = at (d), p2 = at (d + 1), p3 = at (d + 2);
            // Catmull-Rom through p1 and p2 with tangents (p2 - p0) / 2 and (p3 - p1) / 2, in Hermite form
            const double m1 = (p2 - p0) / 2, m2 = (p3 - p1) / 2;
            const double t2 = t * t, t3 = t2 * t;
            const double ref = (2 * t3 - 3 * t2 + 1) * p1 + (t3 - 2 * t2 + t) * m1 + (-2 * t3 + 3 * t2) * p2 + (t3 - t2) * m2;
            worst = std::max (worst, std::abs (s[i] - ref));
        }
        EXPECT_LT (worst, 1e-12) << rate;
    }
}

struct CodeCase
{
    bool is40;
    double v, noise, stepErr, expected;
};

class SamplerConverter : public ::testing::TestWithParam<CodeCase> {};

TEST_P (SamplerConverter, GivesTheLevelOfItsCode)
{
    const auto c = GetParam();
    const double out = c.is40 ? s26::quantise40 (c.v, c.noise, c.stepErr) : s26::quantise26 (c.v, c.noise);
    EXPECT_DOUBLE_EQ (out, c.expected) << (c.is40 ? "40K " : "26K ") << c.v;
}

INSTANTIATE_TEST_SUITE_P (Codes, SamplerConverter, ::testing::Values (
    // 26K: 12-bit codes rounded down, each step 0.99609375 / 2048
    CodeCase { false, 1.0, 0, 0, 2047 * 0.99609375 / 2048 },       // full scale: code 2047
    CodeCase { false, 3.0, 0, 0, 2047 * 0.99609375 / 2048 },
    CodeCase { false, -1.0, 0, 0, -0.99609375 },                   // code -2048
    CodeCase { false, -7.0, 0, 0, -0.99609375 },
    CodeCase { false, 0.5, 0, 0, 1024 * 0.99609375 / 2048 },
    CodeCase { false, -1e-9, 0, 0, -0.99609375 / 2048 },           // down, not towards zero
    CodeCase { false, 0, 1.0, 0, 0.99609375 / 2048 },              // noise is in 12-bit steps
    // 40K: to 16 bits, then to 12 (nearest, ties to even), back as 16-bit values
    CodeCase { true, 1.0, 0, 0, 32752.0 / 32768 },
    CodeCase { true, -1.0, 0, 0, -1.0 },
    CodeCase { true, 0.5, 0, 0, 0.5 },
    CodeCase { true, 24.0 / 32768, 0, 0, 32.0 / 32768 },           // 1.5 steps: up to the even 2
    CodeCase { true, 8.0 / 32768, 0, 0, 0.0 },                     // 0.5 steps: down to the even 0
    CodeCase { true, 0, 0.75, 0, 16.0 / 32768 },                   // noise is in 12-bit steps too
    CodeCase { true, 0, 0, 6, 3.0 / 32768 },                       // the step error parts the halves
    CodeCase { true, -0.5, 0, 2, -0.5 - 1.0 / 32768 }));

// ---------------------------------------------------------------------------------------
// 26K outputs

TEST (Sampler26Outputs, FixedOutputFiltersShapeTheDirectSignalByTheirResponse)
{
    struct Out { int out; std::vector<std::array<double, 5>> rows; };
    const Out outs[] = {
        { 3, { { 1.778500336e-05, 3.557000673e-05, 1.778500336e-05, -0.7990042859, 0 },
               { 1, 2, 1, -1.614446738, 0.6660465787 }, { 1, 1, 0, -1.803376264, 0.8582505358 } } },
        { 4, { { 4.276388682e-05, 8.552777363e-05, 4.276388682e-05, -0.7653752525, 0 },
               { 1, 2, 1, -1.537949464, 0.6114390136 }, { 1, 1, 0, -1.751995896, 0.8313606631 } } },
        { 5, { { 9.783195312e-05, 0.0001956639062, 9.783195312e-05, -0.7011613066, 0 },
               { 1, 2, 1, -1.461531989, 0.5575957385 }, { 1, 1, 0, -1.695575178, 0.8046273548 } } },
        { 6, { { 0.0001594743056, 0.0003189486111, 0.0001594743056, -0.6256186609, 0 },
               { 1, 2, 1, -1.456241995, 0.5606983129 }, { 1, 1, 0, -1.657465836, 0.7879602112 } } },
    };
    const auto x = whiteNoise (0.05, 4 * 48000, 12);
    const Spectra direct (x, print26 (x, 0, 7));
    for (const auto& o : outs)
    {
        const Spectra filtered (x, print26 (x, 0, o.out));
        for (double f : { 200.0, 1000.0, 3000.0, 6000.0, 9000.0, 11000.0 })
        {
            const double w = std::max (30.0, 0.01 * f);   // narrow: the phase turns fast up there
            const double lo = f - w, hi = f + w;
            EXPECT_NEAR (filtered.gainDb (lo, hi) - direct.gainDb (lo, hi), cascadeDb (o.rows, f, hold26), 0.3)
                << "OUT " << o.out << " at " << f << " Hz";
        }
    }
    // OUT 8 is the other direct output
    EXPECT_EQ (print26 (x, 0, 8), print26 (x, 0, 7));
}

TEST (Sampler26Outputs, DirectOutputCarriesTheHoldImages)
{
    // A 5 kHz tone sampled at 26040 Hz leaves an image at 21040 Hz, weighted by the hold.
    const auto y = print26 (sine (5000, 0.3, 96000), 0, 7);
    const double image = toneAmplitude (y, 21040, 24000, 48000);
    const double tone = toneAmplitude (y, 5000, 24000, 48000);
    EXPECT_NEAR (dB (image / tone), dB (holdGain (21040, hold26) / holdGain (5000, hold26)), 1.0);
    // a fixed output filter takes it well down
    const auto z = print26 (sine (5000, 0.3, 96000), 0, 3);
    EXPECT_LT (dB (toneAmplitude (z, 21040, 24000, 48000) / toneAmplitude (z, 5000, 24000, 48000)), -40.0);
}

TEST (Sampler26Outputs, QuantisationNoiseFollowsTheDither)
{
    // Error of a 12-bit step D with Gaussian dither of d steps rms: (d^2 + 1/12) D^2, spread
    // evenly up to 13020 Hz and weighted by the hold.
    const auto x = sine (1000, 0.01, 4 * 48000);
    const double step = 0.99609375 / 2048, lo = 1500, hi = 9000;
    double holdPower = 0;
    for (int k = 0; k < 1000; ++k)
        holdPower += std::pow (holdGain (lo + (hi - lo) * (k + 0.5) / 1000, hold26), 2) / 1000;
    for (const auto [cond, dither] : { std::pair { 0, 0.5 }, std::pair { 3, 1.8 } })
    {
        const auto y = print26 (x, cond, 7);
        const Spectra s (y, y);
        const double expected = 10 * std::log10 ((dither * dither + 1.0 / 12) * step * step * (hi - lo) / 13020 * holdPower);
        EXPECT_NEAR (s.bandPowerDb (lo, hi), expected, 1.0) << "cond " << cond;
    }
}

TEST (Sampler26Outputs, SweptFilterOpensAtEachHitAndClosesOverAFewHundredMs)
{
    // 0.2 s of silence, then steady noise: one onset where the noise starts.
    std::vector<double> x (48000 * 3 / 2, 0.0);
    const auto noise = whiteNoise (0.1, x.size(), 3);
    std::copy (noise.begin() + 9600, noise.end(), x.begin() + 9600);
    const auto onsets = s26::sweepOnsets (x);
    ASSERT_EQ (onsets.size(), 1u);
    EXPECT_NEAR ((double) onsets[0], 9600, 48);

    const auto highs = [] (const std::vector<double>& y, size_t from)
    {
        std::vector<double> part (y.begin() + (long) from, y.begin() + (long) from + 960);
        double e = 0;
        Sos hp = butterHP (4, 6000, 48000);
        hp.process (part);
        for (size_t i = 240; i < part.size(); ++i)
            e += part[i] * part[i];
        return 10 * std::log10 (e);
    };
    for (int out : { 1, 2 })
    {
        const auto y = print26 (x, 0, out);
        EXPECT_GT (highs (y, 9600) - highs (y, 9600 + 24000), 20.0) << "OUT " << out;
    }
    const auto direct = print26 (x, 0, 7);
    EXPECT_NEAR (highs (direct, 9600) - highs (direct, 9600 + 24000), 0.0, 3.0);

    // silence still has its one onset at the start; hits closer than 60 ms count once
    EXPECT_EQ (s26::sweepOnsets (std::vector<double> (4800, 0.0)), std::vector<std::int64_t> { 0 });
}

// ---------------------------------------------------------------------------------------
// 40K

TEST (Sampler40Input, GainComesFromDriveAndConditionAndStaysIn)
{
    const auto x = sine (1000, 0.01, 48000);
    const auto ref = toneAmplitude (print40 (x, 0, -6), 1000, 12000, 24000);   // 0 dB at the input
    struct Case { int cond; double drive; double gainDb; };
    for (const auto c : { Case { 0, 0, 6 }, Case { 1, 0, 9 }, Case { 2, 0, 12 }, Case { 3, 0, 18 }, Case { 0, 6, 12 } })
        EXPECT_NEAR (dB (toneAmplitude (print40 (x, c.cond, c.drive), 1000, 12000, 24000) / ref), c.gainDb, 0.1)
            << "cond " << c.cond << " drive " << c.drive;
}

TEST (Sampler40Input, WithNoGainLoudPeaksAreClippedHard)
{
    // At 0 dB input gain a sine twice full scale is cut flat at the rails: its fundamental
    // is (2A / pi)(asin r + r sqrt(1 - r^2)) with r = 1/A, against A when it passes.
    const auto ref = toneAmplitude (print40 (sine (1000, 0.5, 48000), 0, -6), 1000, 12000, 24000) / 0.5;
    const double r = 0.5;
    const double clipped = 2 * 2.0 / M_PI * (std::asin (r) + r * std::sqrt (1 - r * r));
    EXPECT_NEAR (dB (toneAmplitude (print40 (sine (1000, 2.0, 48000), 0, -6), 1000, 12000, 24000) / ref),
                 dB (clipped), 0.1);
}

// ---------------------------------------------------------------------------------------
// Aliasing

TEST (SamplerAliasing, TonesAboveTheSamplersNyquistFoldBackOnlyAsFarAsTheInputFilterLets)
{
    // A tone above half the sample rate comes back at rate - f. Against a tone played at
    // that frequency directly, the only differences are the input filter and the 8x
    // upsampler's passband edge at the two frequencies (the converter, hold and output
    // see the same frequency).
    const std::vector<std::array<double, 5>> ellip26 {
        { 0.0294113614, 0.04000454761, 0.0294113614, -0.4939143791, 0 }, { 1, 1, 0, -0.6443644013, 0.4668675351 },
        { 1, 0.6778146082, 1, -0.192345437, 0.7695001525 }, { 1, 0.4195169148, 1, 0.01057964323, 0.9400737465 },
        { 0.4005438163, 0.4005438163, 0, -0.1989123674, 0 } };
    const std::vector<std::array<double, 5>> aa40 {
        { 0.1592071543, 0.2960291075, 0.1592071543, -0.08317541308, 0 }, { 1, 1, 0, 0.470483051, 0.4049910329 },
        { 1, 1.649692197, 1, 1.067310713, 0.7834814029 }, { 1, 1.545221117, 1, 1.296625264, 0.947133805 } };
    // The 40K's fold-back lands below one 12-bit step, where the converter's light dither
    // does not quite linearise it: a little more leeway there.
    struct Case { Device device; double rate; double f; const std::vector<std::array<double, 5>>* input; double tolDb; };
    for (const auto& c : { Case { Device::Sampler26, 26040, 16000, &ellip26, 0.3 }, Case { Device::Sampler40, 40000, 22000, &aa40, 1.5 } })
    {
        const double alias = c.rate - c.f;
        const auto print = [&] (double f)
        {
            // direct output on the 26K; no input gain on the 40K, so nothing clips
            return printLoop (monoStereo (sine (f, 0.5, 96000)), c.device, 0, output (7, -6), 5).left;
        };
        const auto upsampled = [] (double f)
        {
            const auto up = resamplePoly (sine (f, 1.0, 4800), 8, 1, 5);
            double peak = 0;
            for (size_t i = 8 * 1200; i < 8 * 3600; ++i)
                peak = std::max (peak, std::abs (up[i]));
            return dB (peak);
        };
        const double folded = toneAmplitude (print (c.f), alias, 24000, 48000);
        const double direct = toneAmplitude (print (alias), alias, 24000, 48000);
        const double expected = cascadeDb (*c.input, c.f, 48000) - cascadeDb (*c.input, alias, 48000)
                              + upsampled (c.f) - upsampled (alias);
        EXPECT_NEAR (dB (folded / direct), expected, c.tolDb)
            << c.rate << " Hz sampler, " << c.f << " Hz tone";
    }
}
