#include "devices/MediaMeasure.h"
#include "devices/Tape.h"
#include "devices/TapeMeasure.h"
#include "devices/TapeTables.h"
#include "print/Print.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <vector>

using namespace jrv;
using jrv::test::Spectra;
using jrv::test::dB;
using jrv::test::expectedBandDb;
using jrv::test::monoStereo;
using jrv::test::octavePowerDb;
using jrv::test::stereoOf;

namespace
{
constexpr double fs = 48000.0;

DeviceOpts withSpeed (double ips, double drive = 0)
{
    DeviceOpts o;
    o.ips = ips;
    o.drive = drive;
    return o;
}

// The hiss depends only on the seed and the drive, never on the music, so subtracting
// the print of silence leaves exactly what the tape did to the signal.
std::vector<double> signalPart (const std::vector<double>& x, int cond, const DeviceOpts& o, std::uint64_t seed = 3)
{
    return test::signalPart (x, Device::Reel, cond, o, seed);
}

} // namespace

// ---------------------------------------------------------------------------------------
// The machine's response curve

struct EqCase
{
    double f;
    double ips;
    bool flat;
    double expected;
};

class TapeEq : public ::testing::TestWithParam<EqCase> {};

TEST_P (TapeEq, MatchesTheMachineCurve)
{
    const auto c = GetParam();
    EXPECT_NEAR (tape::eqDb (c.f, c.ips, c.flat, true), c.expected, 1e-9) << c.f << " Hz";
}

INSTANTIATE_TEST_SUITE_P (GridPoints, TapeEq, ::testing::Values (
    // On the grid the response table plus the correction (0.5 / 0.4 dB below 1 kHz).
    EqCase { 63, 7.5, false, -0.783396 + 0.5 },
    EqCase { 504, 3.75, false, -0.505011 + 0.4 },
    EqCase { 2016, 7.5, false, -0.271978 + 0.6 },
    EqCase { 31.5, 3.75, false, -5.92966 + 0.4 },
    // Below the grid 3 dB lower, and under 25 Hz a further 6 dB per octave.
    EqCase { 31.49, 7.5, false, -2.88031 - 3 + 0.5 },
    EqCase { 10, 7.5, false, -2.88031 - 3 - 6 * 1.3219280948873624 + 0.5 },
    EqCase { 5, 7.5, false, -2.88031 - 3 - 6 * 2.321928094887362 + 0.5 },
    // Flat mode below 1 kHz is still the table.
    EqCase { 504, 3.75, true, -0.505011 + 0.4 }));

TEST (TapeEq, FallsThreeDbPerKilohertzAbove18k)
{
    // The correction curve is flat up there at 3.75 ips and still rising a little at 7.5.
    const double corr18At75 = 0.95 + 0.2 * std::log (18000 / 6350.0) / std::log (20000 / 6350.0);
    EXPECT_NEAR (tape::eqDb (20000, 7.5, false, true) - tape::eqDb (18000, 7.5, false, true),
                 -6.0 + (1.15 - corr18At75), 1e-9);
    EXPECT_NEAR (tape::eqDb (20000, 3.75, false, true) - tape::eqDb (18000, 3.75, false, true), -6.0, 1e-9);
    EXPECT_NEAR (tape::eqDb (18500, 3.75, false, true) - tape::eqDb (18000, 3.75, false, true), -1.5, 1e-9);
}

TEST (TapeEq, FlatModeHoldsTheOneKilohertzLevelUpToTheRollOff)
{
    for (double ips : { 7.5, 3.75 })
    {
        const double at1k = tape::eqDb (1000, ips, true, false);
        EXPECT_EQ (tape::eqDb (1000, ips, true, true), at1k);
        EXPECT_NEAR (tape::eqDb (8000, ips, true, true), at1k, 1e-12);
        EXPECT_NEAR (tape::eqDb (20000, ips, true, true), at1k + (ips == 7.5 ? -2 : -9), 1e-12);
        // allowFlat off ignores flat mode: the second generation's 1 kHz anchor.
        EXPECT_EQ (tape::eqDb (8000, ips, true, false), tape::eqDb (8000, ips, false, true));
    }
}

// ---------------------------------------------------------------------------------------
// Saturation curve and hiss levels

struct TpCase
{
    double f;
    double ips;
    double threshold;
    double slope;
};

class TapeTpCurve : public ::testing::TestWithParam<TpCase> {};

TEST_P (TapeTpCurve, LooksUpTheWavelengthOnTape)
{
    const auto c = GetParam();
    double t = 0, p = 0;
    tape::tpCurve (c.f, c.ips, t, p);
    EXPECT_NEAR (t, c.threshold, 1e-9);
    EXPECT_NEAR (p, c.slope, 1e-9);
}

INSTANTIATE_TEST_SUITE_P (Points, TapeTpCurve, ::testing::Values (
    TpCase { 8000, 3.75, -17.8962, 2.59734 },
    TpCase { 16000, 7.5, -17.8962 + 4.27, 2.59734 },   // same wavelength, hotter tape
    TpCase { 2800, 7.5, 24.49 + 4.27, 0.5 },
    TpCase { 1000, 3.75, 24.49 + 40, 0.5 },            // below 1400 Hz: out of reach
    TpCase { 30000, 3.75, -28.0678, 1.44608 }));

TEST (TapeHiss, LiftSparesTheLowOctaves)
{
    const auto out = hissOct (tables::TAPE_HISS_75, 12);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_NEAR (out[i], tables::TAPE_HISS_75[i] + (i < 3 ? 0.0 : 12.0), 1e-12) << OCT_CENTRES[i];
}

// ---------------------------------------------------------------------------------------
// Saturation stages

TEST (TapeLfSaturation, AddsEvenAndOddHarmonicsWithoutDc)
{
    const auto x = test::sine (100, 1.0, 96000);
    const auto y = tape::lfSaturation (x, fs, 0.41, 0.06);
    const size_t from = 48000, len = 48000;
    const double h1 = test::toneAmplitude (y, 100, from, len);
    const double h2 = test::toneAmplitude (y, 200, from, len);
    const double h3 = test::toneAmplitude (y, 300, from, len);
    // tanh(k x) / k keeps 1 - k^2 / 4 of the fundamental (the 5 Hz high-pass takes 0.01 dB)
    EXPECT_NEAR (dB (h1), dB (1 - 0.41 * 0.41 / 4), 0.05);
    EXPECT_NEAR (dB (h2 / h1), dB (0.06 * h1 / 2), 1.0);      // the square term
    EXPECT_NEAR (dB (h3 / h1), -37.7, 1.5);                   // tanh's cubic
    double mean = 0;
    for (size_t i = from; i < from + len; ++i)
        mean += y[i];
    EXPECT_NEAR (mean / len, 0, 1e-4);

    // A quiet signal passes untouched.
    const auto q = tape::lfSaturation (test::sine (100, 0.001, 96000), fs, 0.41, 0.06);
    EXPECT_NEAR (dB (test::toneAmplitude (q, 100, from, len) / 0.001), 0, 0.02);
}

struct HfCase
{
    double freq;
    double levelOverThresholdDb;   // tone rms relative to the threshold
    double gainDb;
    double toleranceDb;            // the spectral smearing blurs the law a little near the knee
};

class HfSaturationLevel : public ::testing::TestWithParam<HfCase> {};

// With a flat curve the gain of a steady tone is 1 / (1 + (rms / threshold)^slope),
// floored at 0.05, and bins below minHz never compress.
TEST_P (HfSaturationLevel, CompressesAboveItsThreshold)
{
    const auto c = GetParam();
    HfCfg cfg;
    cfg.downOct = 0.5;
    cfg.offsetDb = 0;
    cfg.curve = [] (double, double& t, double& p) { t = -20; p = 2; };
    const double rms = std::pow (10.0, (-20 + c.levelOverThresholdDb) / 20);
    const auto x = test::sine (c.freq, rms * std::sqrt (2.0), 48000);
    const auto y = hfSaturation (x, fs, cfg);
    ASSERT_EQ (y.size(), x.size());
    EXPECT_NEAR (dB (test::toneAmplitude (y, c.freq, 12000, 24000) / (rms * std::sqrt (2.0))), c.gainDb, c.toleranceDb);
}

INSTANTIATE_TEST_SUITE_P (Levels, HfSaturationLevel, ::testing::Values (
    HfCase { 5000, -20, dB (1 / (1 + 0.01)), 0.01 },   // -0.086 dB: small, but there
    HfCase { 5000, 0, -6.02, 0.1 },
    HfCase { 5000, 6, dB (1 / (1 + std::pow (10.0, 0.6))), 0.1 },
    HfCase { 5000, 20, -26.02, 0.01 },    // floored
    HfCase { 300, 20, 0.0, 0.01 }));      // below minHz

namespace
{
// The spectral saturation written out plainly, frame by frame: a padded copy, complex
// transforms, the smearing passes one bin after another, the library's exp and log.
std::vector<double> plainHfSaturation (const std::vector<double>& x, double rate, const HfCfg& cfg)
{
    using C = std::complex<double>;
    const size_t N = 1024, H = 256, bins = N / 2 + 1, n = x.size();
    std::vector<double> w (N), theta (bins), slope (bins), mask (bins), up (bins), down (bins), l (bins);
    double W = 0;
    for (size_t i = 0; i < N; ++i)
    {
        w[i] = std::sqrt (0.5 - 0.5 * std::cos (2 * M_PI * (double) i / (double) N));
        W += w[i] * w[i];
    }
    for (size_t k = 0; k < bins; ++k)
    {
        const double f = std::max (1.0, (double) k * rate / (double) N);
        l[k] = std::log2 (f);
        double T = 0, P = 1;
        cfg.curve (f, T, P);
        const double s = std::clamp (std::log2 (f / 10000) / std::log2 (1.3), 0.0, 1.0);
        theta[k] = std::pow (10.0, (T + cfg.offsetDb + s * cfg.hfTiltDb) / 20);
        slope[k] = P;
        mask[k] = (double) k * rate / (double) N >= cfg.minHz ? 1 : 0;
    }
    for (size_t k = 1; k < bins; ++k)
        up[k] = std::exp (-(l[k] - l[k - 1]) / cfg.upOct);
    for (size_t k = 0; k + 1 < bins; ++k)
        down[k] = std::exp (-(l[k + 1] - l[k]) / cfg.downOct);
    const double a = std::exp (-1 / (cfg.attackMs * 0.001 * rate / H));
    const double r = std::exp (-1 / (cfg.releaseMs * 0.001 * rate / H));

    std::vector<double> padded (n + 2 * N, 0.0), out (n + 2 * N, 0.0), S (bins), U (bins), D (bins);
    std::copy (x.begin(), x.end(), padded.begin() + (std::ptrdiff_t) N);
    std::vector<C> fr (N);
    for (size_t o = 0; o <= (n + N) / H; ++o)
    {
        for (size_t i = 0; i < N; ++i)
            fr[i] = o * H + i < padded.size() ? padded[o * H + i] * w[i] : 0.0;
        fft (fr, false);
        std::vector<double> p (bins);
        for (size_t k = 0; k < bins; ++k)
            p[k] = std::norm (fr[k]) * 2 / (W * (double) N);
        U[0] = mask[0] * p[0];
        for (size_t k = 1; k < bins; ++k)
            U[k] = mask[k] * p[k] + up[k] * U[k - 1];
        D[bins - 1] = mask[bins - 1] * p[bins - 1];
        for (size_t k = bins - 1; k-- > 0;)
            D[k] = mask[k] * p[k] + down[k] * D[k + 1];
        for (size_t k = 0; k < bins; ++k)
        {
            const double e = U[k] + D[k] - mask[k] * p[k];
            S[k] = o == 0 ? e : (e > S[k] ? a : r) * S[k] + (1 - (e > S[k] ? a : r)) * e;
            const double g = std::max (0.05, 1 / (1 + std::pow (std::sqrt (S[k] + 1e-20) / theta[k], slope[k])));
            fr[k] *= g;
            if (k > 0 && k < N / 2)
                fr[N - k] *= g;
        }
        fft (fr, true);
        for (size_t i = 0; i < N && o * H + i < out.size(); ++i)
            out[o * H + i] += fr[i].real() * w[i];
    }
    std::vector<double> y (n);
    for (size_t j = 0; j < n; ++j)
        y[j] = out[N + j] / (W / H);
    return y;
}
} // namespace

// The print's version of the stage is heavily reorganised for speed (real transforms, the
// smearing sums regrouped, vectorised exp and log); it must still compute the same thing.
TEST (HfSaturationStage, AgreesWithThePlainAlgorithm)
{
    for (double ips : { 7.5, 3.75 })
    {
        // Noise and a loud 6 kHz tone that swells and fades, so the detector attacks,
        // releases and floors some bins.
        Rng rng (2);
        std::vector<double> x (12000);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = 0.2 * rng.gaussian()
                 + std::sin (M_PI * (double) i / (double) x.size()) * std::sin (2 * M_PI * 6000 * (double) i / fs);
        const auto cfg = tape::hfCfg (ips);
        const auto want = plainHfSaturation (x, fs, cfg);
        const auto got = hfSaturation (x, fs, cfg);
        ASSERT_EQ (got.size(), want.size());
        double worst = 0, diff = 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            diff += std::abs (got[i] - x[i]);
            worst = std::max (worst, std::abs (got[i] - want[i]));
        }
        EXPECT_LT (worst, 1e-9) << ips << " ips";
        EXPECT_GT (diff / (double) x.size(), 0.01) << ips << " ips: the stage must actually compress";
    }
}

// ---------------------------------------------------------------------------------------
// The Reel print

struct ResponseCase
{
    double ips;
    int cond;
};

class ReelResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P (ReelResponse, FollowsTheMachineCurveWithinOneDb)
{
    const auto c = GetParam();
    const auto x = test::whiteNoise (0.003, 4 * 48000, 77);
    const auto y = signalPart (x, c.cond, withSpeed (c.ips));
    const Spectra s (x, y);

    auto curve = [&] (double f)
    {
        double g = tape::eqDb (f, c.ips, c.ips == 3.75, true);
        if (c.cond == 3)
            g += tape::eqDb (f, c.ips, true, true);   // the dub adds a second, flat-topped machine
        return g;
    };
    const double top = c.ips == 3.75 ? 16000 : 20000;
    // A 1025-tap filter cannot resolve the 3 dB step at 31.5 Hz; its skirt reaches about
    // 40 Hz, and the dub doubles it, so the dub is checked from 50 Hz.
    const double bottom = c.cond == 3 ? 50 : 40;
    for (double f = bottom; f * 1.12 < top; f *= 1.26)
    {
        const double lo = f / 1.12, hi = f * 1.12;
        EXPECT_NEAR (s.gainDb (lo, hi), expectedBandDb (lo, hi, curve), 1.0) << f << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (Speeds, ReelResponse, ::testing::Values (
    ResponseCase { 7.5, 0 }, ResponseCase { 3.75, 0 }, ResponseCase { 7.5, 3 }, ResponseCase { 3.75, 3 }));

TEST (ReelPrint, QuietTonePassesWithOnlyTheResponse)
{
    const auto x = test::sine (1000, 0.01, 48000);
    const auto y = signalPart (x, 0, withSpeed (7.5));
    EXPECT_NEAR (dB (test::toneAmplitude (y, 1000, 12000, 24000) / 0.01), tape::eqDb (1000, 7.5, false, true), 0.05);
}

TEST (ReelPrint, MoreDriveMeansMoreDistortionAndSquashedHighs)
{
    double lastThd = 0, lastHigh = 1e9;
    for (double drive : { 0.0, 6.0, 12.0 })
    {
        const auto o = withSpeed (7.5, drive);

        const auto low = signalPart (test::sine (500, 0.3, 48000), 0, o);
        const double h1 = test::toneAmplitude (low, 500, 12000, 24000);
        const double h2 = test::toneAmplitude (low, 1000, 12000, 24000);
        const double h3 = test::toneAmplitude (low, 1500, 12000, 24000);
        const double thd = std::hypot (h2, h3) / h1;

        const auto high = signalPart (test::sine (8000, 0.2, 48000), 0, o);
        const double highGain = dB (test::toneAmplitude (high, 8000, 12000, 24000) / 0.2);

        EXPECT_GT (thd, lastThd * 1.5) << drive;
        EXPECT_LT (highGain, lastHigh - 0.5) << drive;
        lastThd = thd;
        lastHigh = highGain;
    }
}

struct HissCase
{
    double ips;
    int cond;
};

class ReelHiss : public ::testing::TestWithParam<HissCase> {};

TEST_P (ReelHiss, SilencePrintsTheTapesHissPerOctave)
{
    const auto c = GetParam();
    const auto y = printLoop (monoStereo (std::vector<double> (4 * 48000, 0.0)), Device::Reel, c.cond, withSpeed (c.ips), 12);
    const Spectra s (y.left, y.left);

    const double* base = c.ips == 3.75 ? tables::TAPE_HISS_375 : tables::TAPE_HISS_75;
    const auto levels = hissOct (base, tables::TAPE_COND_HISS_DB[c.cond]);
    // The hiss is scaled down by the drive the condition adds.
    const double drive = tables::TAPE_COND_DRIVE_DB[c.cond];
    for (size_t i = 0; i < 10; ++i)
    {
        const double f = OCT_CENTRES[i];
        EXPECT_NEAR (s.bandPowerDb (f / std::sqrt (2.0), f * std::sqrt (2.0)), levels[i] - drive, 2.0) << f << " Hz";
        EXPECT_NEAR (s.bandPowerDb (f / std::sqrt (2.0), f * std::sqrt (2.0)), octavePowerDb (levels, i, -drive), 1.0) << f << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (SpeedsAndConditions, ReelHiss, ::testing::Values (
    HissCase { 7.5, 0 }, HissCase { 7.5, 2 }, HissCase { 3.75, 0 }, HissCase { 3.75, 1 }));

TEST (ReelPrint, TrashedAddsASecondGenerationOfHiss)
{
    for (double ips : { 7.5, 3.75 })
    {
        const Stereo silence = monoStereo (std::vector<double> (4 * 48000, 0.0));
        const auto worn = printLoop (silence, Device::Reel, 2, withSpeed (ips), 12);
        const auto trashed = printLoop (silence, Device::Reel, 3, withSpeed (ips), 12);
        const Spectra w (worn.left, worn.left), t (trashed.left, trashed.left);
        const double* base = ips == 3.75 ? tables::TAPE_HISS_375 : tables::TAPE_HISS_75;
        const auto first = hissOct (base, 12), second = hissOct (base, 12);
        for (size_t i = 1; i < 9; ++i)
        {
            const double f = OCT_CENTRES[i];
            // First-generation hiss (drive 6 dB) played back through the dub's machine,
            // plus the dub's own hiss at no drive.
            const double copied = octavePowerDb (first, i, -6) + tape::eqDb (f, ips, true, true);
            const double expected = 10 * std::log10 (std::pow (10.0, copied / 10) + std::pow (10.0, octavePowerDb (second, i) / 10));
            const double lo = f / std::sqrt (2.0), hi = f * std::sqrt (2.0);
            EXPECT_NEAR (t.bandPowerDb (lo, hi), expected, 1.0) << ips << " ips, " << f << " Hz";
            EXPECT_GT (t.bandPowerDb (lo, hi), w.bandPowerDb (lo, hi) + 3.0) << ips << " ips, " << f << " Hz";
        }
    }
}

TEST (ReelPrint, IsReproducibleForASeedAndKeepsItsLength)
{
    const auto x = test::whiteNoise (0.1, 12345, 4);
    const auto o = withSpeed (7.5, 3);
    const auto a = printLoop (monoStereo (x), Device::Reel, 3, o, 100);
    const auto b = printLoop (monoStereo (x), Device::Reel, 3, o, 100);
    const auto c = printLoop (monoStereo (x), Device::Reel, 3, o, 101);
    ASSERT_EQ (a.left.size(), x.size());
    ASSERT_EQ (a.right.size(), x.size());
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
    EXPECT_NE (a.left, c.left);
    // A mono source gets a different hiss on each side.
    EXPECT_NE (a.left, a.right);
}

TEST (ReelPrint, CancelledPrintGivesBackItsInput)
{
    const auto x = test::whiteNoise (0.1, 4800, 4);
    std::atomic<bool> cancel { true };
    const auto y = printLoop (monoStereo (x), Device::Reel, 0, withSpeed (7.5), 1, &cancel);
    EXPECT_EQ (y.left, x);
    EXPECT_EQ (y.right, x);
}

// ---------------------------------------------------------------------------------------
// The whole tape print against its stages' laws

namespace
{
/** Harmonic n of the low-frequency stage tanh(0.41 x) / 0.41 + 0.06 (...)^2 driven by a
    sine of amplitude a, from its own Fourier series. */
double lfStageHarmonic (double a, int n)
{
    const int m = 4096;
    std::complex<double> acc = 0;
    for (int i = 0; i < m; ++i)
    {
        const double ph = 2.0 * M_PI * i / m;
        double t = std::tanh (0.41 * a * std::sin (ph)) / 0.41;
        t += 0.06 * t * t;
        acc += t * std::polar (1.0, -n * ph);
    }
    return 2.0 * std::abs (acc) / m;
}
} // namespace

TEST (ReelPrint, HarmonicsFollowTheLowFrequencyStageAtEveryLevel)
{
    // A 100 Hz tone at three levels through a MINT 7.5 ips print: the second and third
    // harmonics are those of the stage's curve (the square term gives the even one), then
    // shaped by the machine response like everything else.
    for (const double a : { 0.25, 0.5, 1.0 })
    {
        const auto x = test::sine (100, a, 96000);
        const auto y = tape::printReel (stereoOf (x, x), 0, withSpeed (7.5), 5).left;
        auto level = [&] (int n) { return test::toneAmplitude (y, 100.0 * n, 48000, 48000); };
        auto response = [] (int n) { return tape::eqDb (100.0 * n, 7.5, false, true) - tape::eqDb (100.0, 7.5, false, true); };
        for (const int n : { 2, 3 })
        {
            const double expected = dB (lfStageHarmonic (a, n) / lfStageHarmonic (a, 1)) + response (n);
            EXPECT_NEAR (dB (level (n) / level (1)), expected, 0.5) << "harmonic " << n << " at amplitude " << a;
        }
    }
}

TEST (ReelPrint, ConditionsDriveTheTapeHarderAndSoLowerItsHiss)
{
    // Silence prints as hiss divided by the drive; below 125 Hz the hiss lift does not
    // reach, so with one seed GOOD and WORN sit 2 and 4 dB under MINT there.
    const std::vector<double> silence (48000, 0.0);
    auto lowBand = [&] (int cond) {
        const auto y = tape::printReel (stereoOf (silence, silence), cond, withSpeed (7.5), 11).left;
        double e = 0;
        for (int f = 20; f <= 110; f += 2)
        {
            const double amp = test::toneAmplitude (y, f, 0, y.size());
            e += amp * amp;
        }
        return e;
    };
    const double mint = lowBand (0);
    EXPECT_NEAR (10 * std::log10 (lowBand (1) / mint), -2.0, 0.05);
    EXPECT_NEAR (10 * std::log10 (lowBand (2) / mint), -4.0, 0.05);
}

TEST (ReelPrint, TrashedDubsTheFirstGenerationWithTheSeedSevenOn)
{
    // A dub of the dub: the second machine runs at 0 dB, 12 dB of hiss lift, the flat top
    // end and its own noise from seed + 7 (+ 1 for the right channel).
    const auto x = test::sine (440, 0.3, 24000);
    const std::uint64_t seed = 21;
    const auto printed = tape::printReel (stereoOf (x, x), 3, withSpeed (7.5), seed);
    for (int ch = 0; ch < 2; ++ch)
    {
        Rng first (seed + (std::uint64_t) ch), second (seed + 7 + (std::uint64_t) ch);
        const auto once = tape::process (x, fs, 7.5, 6.0, 12.0, first, false);
        const auto twice = tape::process (once, fs, 7.5, 0.0, 12.0, second, true);
        EXPECT_EQ (ch == 0 ? printed.left : printed.right, twice) << "channel " << ch;
    }
}

TEST (ReelPrint, HighFrequencySaturationUsesEachSpeedsSettings)
{
    // The stage at each speed against the plain algorithm set up from the tape's numbers:
    // spreads of one octave up and 1/6 (7.5 ips) or 1/2 octave (3.75 ips) down, -3 dB
    // thresholds with 6 dB more at 13 kHz and up at 3.75 ips, 500 Hz, 2 ms and 40 ms.
    std::vector<double> x (24000);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / fs;
        x[i] = 0.3 * std::sin (2 * M_PI * 3000 * t) + 0.2 * std::sin (2 * M_PI * 9000 * t)
             + 0.2 * std::sin (2 * M_PI * 14000 * t) * (i > 12000 ? 1.0 : 0.3);
    }
    for (const double ips : { 7.5, 3.75 })
    {
        HfCfg cfg;
        cfg.upOct = 1.0;
        cfg.downOct = ips == 7.5 ? 1.0 / 6.0 : 0.5;
        cfg.offsetDb = -3;
        cfg.hfTiltDb = ips == 7.5 ? 0.0 : 6.0;
        cfg.minHz = 500;
        cfg.attackMs = 2;
        cfg.releaseMs = 40;
        cfg.exponent = 1;
        cfg.curve = [ips] (double f, double& t, double& p) { tape::tpCurve (f, ips, t, p); };
        const auto expected = plainHfSaturation (x, fs, cfg);
        const auto y = hfSaturation (x, fs, tape::hfCfg (ips));
        double worst = 0, squashed = 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            worst = std::max (worst, std::abs (y[i] - expected[i]));
            squashed = std::max (squashed, std::abs (y[i] - x[i]));
        }
        ASSERT_GT (squashed, 0.05) << ips;   // the tones are hot enough to compress
        EXPECT_LT (worst, 1e-6) << ips;
    }
}
