#include "devices/MediaMeasure.h"
#include "devices/Vinyl.h"
#include "print/Print.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <vector>

using namespace jrv;
using namespace jrv::test;

namespace
{
using Cx = std::complex<double>;

DeviceOpts groove (double vpos)
{
    DeviceOpts o;
    o.vpos = vpos;
    return o;
}

// Every noise of the record is drawn whatever the music, so subtracting the print of
// silence leaves the music's own path through cutter, groove and cartridge.
Stereo signalPart (const Stereo& x, int cond, double vpos, std::uint64_t seed = 4)
{
    Stereo silence;
    silence.left.assign (x.left.size(), 0.0);
    silence.right.assign (x.left.size(), 0.0);
    const auto with = printLoop (x, Device::Vinyl, cond, groove (vpos), seed);
    const auto alone = printLoop (silence, Device::Vinyl, cond, groove (vpos), seed);
    Stereo y = with;
    for (size_t i = 0; i < y.left.size(); ++i)
    {
        y.left[i] -= alone.left[i];
        y.right[i] -= alone.right[i];
    }
    return y;
}

Cx response (double b0, double b1, double b2, double a1, double a2, double f, double rate = 48000)
{
    const auto z = std::polar (1.0, -2 * M_PI * f / rate);
    return (b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z);
}

Cx response (const Biquad& q, double f) { return response (q.b0, q.b1, q.b2, q.a1, q.a2, f); }

Cx response (const Sos& s, double f)
{
    Cx h = 1;
    for (const auto& q : s.sections)
        h *= response (q, f);
    return h;
}

// The cutting and playback curves, as the lathe and the preamp define them.
Cx recording (double f)
{
    return response (61.02845638278608, -106.77340925749684, 45.84215144700837, -0.40432603007625534, -0.49847539762614024, f)
         / std::abs (response (61.02845638278608, -106.77340925749684, 45.84215144700837, -0.40432603007625534, -0.49847539762614024, 1000));
}

Cx replay (double f)
{
    return response (0.012553474104677054, 0.0007963381187945354, -0.011757135985882518, -1.7495675884014945, 0.7511602646390837, f)
         / std::abs (response (0.012553474104677054, 0.0007963381187945354, -0.011757135985882518, -1.7495675884014945, 0.7511602646390837, 1000));
}

double grooveSpeedAt (double vpos) { return (14.6 - 8.6 * vpos) * 2 * M_PI * 33.33 / 60; }

// What the tip fails to read of a wavelength: exp(-x^2 / 6), x = 0.35 pi r f / V.
double scanningDb (double f, double r, double V)
{
    const double x = 0.35 * M_PI * r * f / V;
    return 20 * std::log10 (std::exp (-x * x / 6));
}

// A mono record through every linear stage: cut and replay curves, scanning loss, the
// cartridge's resonance and roll-off, crosstalk from the twin channel (the same signal),
// and the rumble filters.
double monoChainDb (double f, double r, double V)
{
    const double c1 = std::pow (10.0, -0.9), c2 = std::pow (10.0, -1.25);
    const Cx crosstalk = 1.0 + c2 + (c1 - c2) * response (onePoleHP (4000, 48000), f);
    const Cx h = recording (f) * replay (f) * response (peakEQ (7000, 1.2, 2, 48000), f)
               * response (butterLP (2, 21600, 48000), f) * crosstalk * response (onePoleHP (5, 48000), f)
               * response (butterHP (2, 15, 48000), f);
    return dB (std::abs (h)) + scanningDb (f, r, V);
}

// A-weighted power (dB) of y, the weighting 0 dB at 1 kHz.
double aWeightedDb (const std::vector<double>& y)
{
    const Spectra s (y, y);
    const auto a = [] (double f)
    {
        const double f2 = f * f;
        return f2 * f2 * 12194.0 * 12194.0
             / ((f2 + 12194.0 * 12194.0) * std::sqrt ((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) * (f2 + 20.6 * 20.6));
    };
    const double at1k = a (1000);
    double p = 0;
    for (int k = 1; k <= Spectra::size / 2; ++k)
    {
        const double w = a (k * Spectra::fs / Spectra::size) / at1k;
        p += 2 * s.syy[(size_t) k] / (s.frames * s.windowPower * Spectra::size) * w * w;
    }
    return 10 * std::log10 (p);
}
} // namespace

TEST (VinylCurves, CuttingAndReplayCurvesMirrorEachOther)
{
    const auto db = [] (const Biquad& q, double f) { return dB (std::abs (response (q, f))); };
    const auto r = vinyl::recordEq(), p = vinyl::playbackEq();
    EXPECT_NEAR (db (r, 1000), 0.0, 1e-9);
    EXPECT_NEAR (db (p, 1000), 0.0, 1e-9);
    EXPECT_NEAR (db (r, 20), -19.3, 0.1);
    EXPECT_NEAR (db (r, 10000), 14.8, 0.1);
    EXPECT_NEAR (db (p, 20), 19.3, 0.3);
    EXPECT_NEAR (db (p, 10000), -14.8, 0.3);
    for (double f : { 20.0, 100.0, 1000.0, 3000.0, 5000.0 })
        EXPECT_NEAR (db (r, f) + db (p, f), 0.0, 0.3) << f;
    EXPECT_NEAR (db (r, 20000) + db (p, 20000), -3.6, 0.2);
}

TEST (VinylGroove, SpeedUnderTheStylusFallsTowardsTheLabel)
{
    EXPECT_NEAR (vinyl::grooveSpeed (0), 50.96, 0.01);
    EXPECT_NEAR (vinyl::grooveSpeed (1), 20.94, 0.01);
}

TEST (VinylResponse, AQuietMonoRecordFollowsTheCurvesOfTheChain)
{
    const auto x = whiteNoise (0.003, 4 * 48000, 17);
    const auto y = signalPart (monoStereo (x), 0, 0.0);
    const Spectra s (x, y.left);
    for (double f : { 40.0, 100.0, 300.0, 1000.0, 3000.0, 7000.0, 10000.0, 14000.0, 18000.0 })
    {
        const double w = std::pow (2.0, 1.0 / 12);
        const double expected = expectedBandDb (f / w, f * w, [] (double g) { return monoChainDb (g, 0.00051, grooveSpeedAt (0)); });
        EXPECT_NEAR (s.gainDb (f / w, f * w), expected, 1.0) << f << " Hz";
    }
}

TEST (VinylTracing, InnerGroovesDistortMoreByTheSquareOfTheirSlowerSpeed)
{
    // The tip rides up the pinching walls by r t^2 / 2 with t the groove's slope, about
    // velocity / V: a second harmonic in the vertical motion, (L - R) / 2 of a mono record,
    // that grows as 1 / V^2 towards the label.
    const auto x = monoStereo (sine (1000, 0.3, 2 * 48000));
    double h2[2] {};
    for (int inner = 0; inner < 2; ++inner)
    {
        const auto y = signalPart (x, 0, inner);
        std::vector<double> side (y.left.size());
        for (size_t i = 0; i < side.size(); ++i)
            side[i] = (y.left[i] - y.right[i]) / 2;
        h2[inner] = toneAmplitude (side, 2000, 24000, 48000);
        // and the lateral error keeps odd harmonics out of the side channel
        EXPECT_LT (toneAmplitude (side, 3000, 24000, 48000), 0.1 * h2[inner]);
    }
    EXPECT_NEAR (dB (h2[1] / h2[0]), 40 * std::log10 (grooveSpeedAt (0) / grooveSpeedAt (1)), 1.0);
}

TEST (VinylTracing, InnerGroovesLoseTheHighsAWornTipCannotRead)
{
    const auto x = monoStereo (whiteNoise (0.003, 4 * 48000, 5));
    struct Case { int cond; double r; };
    for (const auto c : { Case { 0, 0.00051 }, Case { 3, 1.5 * 0.00178 } })   // sharp and new, conical and worn
    {
        const Spectra outer (x.left, signalPart (x, c.cond, 0).left);
        const Spectra inner (x.left, signalPart (x, c.cond, 1).left);
        for (double f : { 3000.0, 8000.0, 12000.0 })
        {
            const double w = std::pow (2.0, 1.0 / 12);
            const auto loss = [&] (double vpos) { return expectedBandDb (f / w, f * w, [&] (double g) { return scanningDb (g, c.r, grooveSpeedAt (vpos)); }); };
            EXPECT_NEAR (inner.gainDb (f / w, f * w) - outer.gainDb (f / w, f * w), loss (1) - loss (0), 0.5)
                << "cond " << c.cond << " at " << f;
        }
    }
}

TEST (VinylNoise, SurfaceNoiseSitsAtItsWeightedLevel)
{
    const auto silence = monoStereo (std::vector<double> (4 * 48000, 0.0));
    struct Case { int cond; double expected; };
    for (const auto c : { Case { 0, -64 - 17.0 }, Case { 1, -56 - 17.0 } })
    {
        const auto y = printLoop (silence, Device::Vinyl, c.cond, {}, 2);
        EXPECT_NEAR (aWeightedDb (y.left), c.expected, 1.0) << "cond " << c.cond;
        EXPECT_NEAR (aWeightedDb (y.right), c.expected, 1.0) << "cond " << c.cond;
    }
}

TEST (VinylNoise, ClicksCrowdTheWornRecords)
{
    // Loud ticks: 2 ms blocks whose peak stands six times above the rms typical of the
    // record's noise, which Gaussian noise alone practically never reaches.
    const auto silence = monoStereo (std::vector<double> (4 * 48000, 0.0));
    const auto ticks = [&] (int cond)
    {
        const auto y = printLoop (silence, Device::Vinyl, cond, {}, 12).left;
        std::vector<double> rmsOf, peakOf;
        for (size_t i = 0; i + 96 <= y.size(); i += 96)
        {
            rmsOf.push_back (rms (y, i, 96));
            peakOf.push_back (std::abs (*std::max_element (y.begin() + (long) i, y.begin() + (long) i + 96,
                                                           [] (double a, double b) { return std::abs (a) < std::abs (b); })));
        }
        auto sorted = rmsOf;
        std::nth_element (sorted.begin(), sorted.begin() + (long) sorted.size() / 2, sorted.end());
        const double typical = sorted[sorted.size() / 2];
        return std::count_if (peakOf.begin(), peakOf.end(), [typical] (double v) { return v > 6 * typical; });
    };
    const long mint = ticks (0), good = ticks (1), worn = ticks (2), trashed = ticks (3);
    EXPECT_LT (mint, 5);
    EXPECT_GT (worn, 3 * std::max ({ mint, good, 5L })) << mint << " " << good;   // many quiet clicks on a good record
    EXPECT_GT (trashed, 3 * std::max ({ mint, good, 5L })) << mint << " " << good;
}

TEST (VinylPrint, ACancelledPrintGivesBackTheSource)
{
    const auto x = monoStereo (sine (440, 0.2, 9600));
    const std::atomic<bool> set { true };
    Rng rng (1);
    // The medium stops at once and gives back nothing; the stage around it the source.
    EXPECT_TRUE (vinyl::process (x, 1.0, 0.5, 0, false, 0, 0, rng, &set).left.empty());
    const auto y = printLoop (x, Device::Vinyl, 1, {}, 1, &set);
    EXPECT_EQ (y.left, x.left);
    EXPECT_EQ (y.right, x.right);
}
