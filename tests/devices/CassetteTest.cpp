#include "devices/Cassette.h"
#include "devices/MediaMeasure.h"
#include "print/Print.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace jrv;
using namespace jrv::test;

namespace
{
constexpr double fs = 48000.0;

DeviceOpts cassette (int tape, int nr, double drive = 0)
{
    DeviceOpts o;
    o.tape = tape;
    o.nr = nr;
    o.drive = drive;
    return o;
}

// With the compander off the hiss and the modulation noise are drawn the same whatever
// the music, so subtracting the print of silence leaves what the deck did to the signal
// (times the modulation noise, which averages out of a cross-spectrum).
std::vector<double> signalPart (const std::vector<double>& x, int cond, const DeviceOpts& o, std::uint64_t seed = 3)
{
    return test::signalPart (x, Device::Cassette, cond, o, seed);
}

// How far up its high shelf a frequency sits: the shelf (1 + j sqrt(10) x) / (1 + j x)
// at x = f / corner has |H|^2 = (1 + 10 x^2) / (1 + x^2) and rises to +10 dB.
double shelf (double f, double corner)
{
    const double x2 = (f / corner) * (f / corner);
    return std::log10 ((1 + 10 * x2) / (1 + x2));
}

const LogCurve skewCut { { { 2000, 0 }, { 5000, -1.5 }, { 10000, -3.2 }, { 15000, -6 }, { 24000, -8 } } };

const LogCurve hifiFerric { { { 16, -12 }, { 25, -3 }, { 40, 0 }, { 63, 1 }, { 100, 0.5 }, { 200, 0 }, { 8000, 0 },
                              { 10000, -1 }, { 12500, -2 }, { 14000, -3 }, { 16000, -6 }, { 18000, -10 }, { 20000, -15 } } };
const LogCurve hifiChromeMetal { { { 16, -12 }, { 25, -3 }, { 40, 0 }, { 63, 1 }, { 100, 0.5 }, { 200, 0 }, { 10000, 0 },
                                   { 12500, -0.5 }, { 14000, -1 }, { 16000, -3 }, { 18000, -7 }, { 20000, -12 } } };
const LogCurve portable { { { 20, -34 }, { 40, -22 }, { 63, -13 }, { 80, -8 }, { 100, -4.6 }, { 126, -5 }, { 160, -2.65 },
                            { 200, -1.1 }, { 250, -1.15 }, { 315, -0.15 }, { 400, 0 }, { 500, 0.25 }, { 630, 0.2 },
                            { 800, 0 }, { 1000, 0 }, { 1270, -0.35 }, { 1600, -0.85 }, { 2000, -1.15 }, { 2540, -1.25 },
                            { 3200, -2.25 }, { 4030, -2.95 }, { 5080, -3.55 }, { 6400, -4.05 }, { 8000, -6 },
                            { 10000, -9 }, { 12500, -13 }, { 16000, -19 }, { 20000, -26 } } };
} // namespace

// ---------------------------------------------------------------------------------------
// Choices

TEST (CassetteChoices, AutoIsChromeWithDolbyBOnAMintDeckAndPlainFerricOtherwise)
{
    const auto x = monoStereo (whiteNoise (0.05, 24000, 4));
    struct Case { int cond; int tape; int nr; };
    for (const auto c : { Case { 0, 1, 1 }, Case { 1, 0, 0 }, Case { 2, 0, 0 }, Case { 3, 0, 0 } })
    {
        const auto automatic = printLoop (x, Device::Cassette, c.cond, cassette (-1, -1), 11);
        const auto chosen = printLoop (x, Device::Cassette, c.cond, cassette (c.tape, c.nr), 11);
        EXPECT_EQ (automatic.left, chosen.left) << "cond " << c.cond;
        EXPECT_EQ (automatic.right, chosen.right) << "cond " << c.cond;
    }
    // ...and the choice matters: another tape on the same deck prints differently.
    EXPECT_NE (printLoop (x, Device::Cassette, 0, cassette (2, 1), 11).left,
               printLoop (x, Device::Cassette, 0, cassette (1, 1), 11).left);
}

TEST (CassetteCompander, BoostReachesItsCeilingOnQuietContentAndHalfAtTheThreshold)
{
    EXPECT_NEAR (cass::boostDb (-120, 1, cass::NrB), 10.4, 1e-6);
    EXPECT_NEAR (cass::boostDb (-120, 1, cass::NrC), 21.4, 1e-6);
    EXPECT_NEAR (cass::boostDb (-30, 1, cass::NrB), 5.2, 1e-12);
    EXPECT_NEAR (cass::boostDb (-30, 0.5, cass::NrB), 2.6, 1e-12);
    EXPECT_LT (cass::boostDb (0, 1, cass::NrB), 0.02);   // loud content is left alone
    EXPECT_LT (cass::boostDb (0, 1, cass::NrC), 0.12);
    EXPECT_EQ (cass::boostDb (-120, 1, cass::NrOff), 0.0);
}

// ---------------------------------------------------------------------------------------
// The deck's response

struct RespCase
{
    const char* name;
    int cond;
    int tape;
    const LogCurve* curve;
    std::vector<double> centres;
    friend void PrintTo (const RespCase& c, std::ostream* os) { *os << c.name; }
};

class CassetteResponse : public ::testing::TestWithParam<RespCase> {};

TEST_P (CassetteResponse, FollowsTheDeckCurveWithinOneDb)
{
    const auto& c = GetParam();
    // Quiet enough that neither saturation stage is reached.
    const auto x = whiteNoise (0.01, 4 * 48000, 21);
    const auto y = signalPart (x, c.cond, cassette (c.tape, 0));
    const Spectra s (x, y);
    for (double f : c.centres)
    {
        // third-octave bands, narrower at the bottom where the curve is steep
        const double w = f < 100 ? std::pow (2.0, 1.0 / 12) : std::pow (2.0, 1.0 / 6);
        const double expected = expectedBandDb (f / w, f * w, *c.curve);
        EXPECT_NEAR (s.gainDb (f / w, f * w), expected, 1.0) << c.name << " at " << f << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (Decks, CassetteResponse, ::testing::Values (
    RespCase { "hifi I", 0, 0, &hifiFerric, { 63, 100, 1000, 5000, 10000, 12500, 14000, 16000, 18000 } },
    RespCase { "hifi II", 0, 1, &hifiChromeMetal, { 63, 1000, 10000, 12500, 14000, 16000, 18000, 20000 } },
    RespCase { "hifi IV", 0, 2, &hifiChromeMetal, { 63, 1000, 12500, 16000, 18000 } },
    // the portable ignores the tape type
    RespCase { "portable", 2, 1, &portable, { 63, 100, 160, 400, 1000, 2000, 4030, 8000, 10000, 12500, 16000, 20000 } }),
    [] (const auto& info) { std::string n = info.param.name; std::replace (n.begin(), n.end(), ' ', '_'); return n; });

// ---------------------------------------------------------------------------------------
// The compander

TEST (CassetteCompander, EncoderLiftsQuietHighsByTheShelf)
{
    // At -80 dBFS both encoders give their full boost; Dolby C also cuts the highs first.
    struct Case { int r; double f; double expected; };
    for (const auto c : { Case { cass::NrB, 8000, 10.4 * shelf (8000, 1500) },
                          Case { cass::NrB, 1000, 10.4 * shelf (1000, 1500) },
                          Case { cass::NrC, 8000, 21.4 * shelf (8000, 800) + skewCut (8000) },
                          Case { cass::NrC, 500, 21.4 * shelf (500, 800) } })
    {
        auto u = sine (c.f, 1e-4, 48000);
        cass::nrEncode (u, c.r);
        EXPECT_NEAR (dB (toneAmplitude (u, c.f, 12000, 24000) / 1e-4), c.expected, 0.3) << c.r << " at " << c.f;
    }
}

TEST (CassetteCompander, DecoderUndoesTheEncoderOnASweepAtEveryLevel)
{
    const size_t len = 4 * 48000, chunk = 960;
    for (int r : { cass::NrB, cass::NrC })
        for (double amp : { 0.5, 0.05, 0.005, 0.0005 })
        {
            const auto x = sweep (40, 18000, amp, len);
            auto u = x;
            cass::nrEncode (u, r);
            double encodedDev = 0, dev = 0;
            for (size_t from = 4800; from + chunk < len - 4800; from += chunk)
                encodedDev = std::max (encodedDev, std::abs (dB (rms (u, from, chunk) / rms (x, from, chunk))));
            cass::nrDecode (u, r);
            for (size_t from = 4800; from + chunk < len - 4800; from += chunk)
                dev = std::max (dev, std::abs (dB (rms (u, from, chunk) / rms (x, from, chunk))));
            EXPECT_LT (dev, 1.0) << "nr " << r << " amp " << amp;
            if (amp < 0.01)
                EXPECT_GT (encodedDev, 5.0) << "nr " << r << " amp " << amp;   // the encoder did act
        }
}

TEST (CassetteCompander, DecoderTakesQuietHissDownByTheFullBoost)
{
    // Hiss far below the detectors' thresholds meets the whole cut; Dolby C's de-skew
    // lifts some of it back.
    const auto hiss = whiteNoise (1e-5, 4 * 48000, 8);
    for (int r : { cass::NrB, cass::NrC })
    {
        auto u = hiss;
        cass::nrDecode (u, r);
        const Spectra s (hiss, u);
        for (double f : { 1000.0, 3000.0, 6000.0, 12000.0 })
        {
            const double expected = r == cass::NrB ? -10.4 * shelf (f, 1500) : -21.4 * shelf (f, 800) - skewCut (f);
            const double w = std::pow (2.0, 1.0 / 6);
            EXPECT_NEAR (s.gainDb (f / w, f * w), expected, 0.5) << "nr " << r << " at " << f;
        }
    }
}

TEST (CassetteCompander, DolbyBLowersTheHissOfASilentPrint)
{
    // Same deck, same seed: only the decoder differs, and the hiss is quiet enough to
    // meet its full cut.
    const Stereo silence = monoStereo (std::vector<double> (4 * 48000, 0.0));
    const auto plain = printLoop (silence, Device::Cassette, 0, cassette (1, 0), 5);
    const auto dolby = printLoop (silence, Device::Cassette, 0, cassette (1, 1), 5);
    const Spectra a (plain.left, plain.left), b (dolby.left, dolby.left);
    for (size_t i : { 6u, 7u, 8u })   // 2, 4 and 8 kHz octaves
    {
        const double lo = OCT_CENTRES[i] / std::sqrt (2.0), hi = OCT_CENTRES[i] * std::sqrt (2.0);
        const double expected = expectedBandDb (lo, hi, [] (double f) { return -10.4 * shelf (f, 1500); });
        EXPECT_NEAR (b.bandPowerDb (lo, hi) - a.bandPowerDb (lo, hi), expected, 1.0) << OCT_CENTRES[i];
    }
}

// ---------------------------------------------------------------------------------------
// Noise

TEST (CassetteNoise, ModulationNoiseSkirtsASteadyToneMoreOnTheWornPortable)
{
    const auto x = sine (1000, 0.1, 4 * 48000);
    for (const auto [cond, depthDb] : { std::pair { 1, -38.0 }, std::pair { 2, -32.0 } })
    {
        const auto y = signalPart (x, cond, cassette (1, 0));
        const Spectra s (y, y);
        const double tone = s.bandPowerDb (990, 1010);
        const double skirt = 10 * std::log10 (std::pow (10.0, s.bandPowerDb (100, 970) / 10)
                                              + std::pow (10.0, s.bandPowerDb (1030, 1900) / 10));
        // The noise spans 5 Hz to 1 kHz either side of the tone; the 30 Hz next to it is
        // left out of the measurement (about 0.6 dB of it).
        EXPECT_NEAR (skirt - tone, depthDb - 0.6, 1.5) << "cond " << cond;
    }
}

TEST (CassetteNoise, HissFollowsTheDeckAndIsScaledDownByTheDrive)
{
    // Silence on the portable (no compander at "WORN" by default): the hiss octaves, lifted
    // 3 dB from 250 Hz up and divided by the 3 dB of extra drive.
    const std::array<double, 10> portableHiss { -69.8, -63, -52.6, -52.2, -60.7, -64.7, -65.5, -64.9, -67.5, -75 };
    std::array<double, 10> lifted = portableHiss;
    lifted[3] += 3; lifted[4] += 3; lifted[5] += 3; lifted[6] += 3; lifted[7] += 3; lifted[8] += 3; lifted[9] += 3;
    const auto y = printLoop (monoStereo (std::vector<double> (4 * 48000, 0.0)), Device::Cassette, 2, cassette (-1, -1), 9);
    const Spectra s (y.left, y.left);
    for (size_t i = 2; i < 9; ++i)
    {
        const double lo = OCT_CENTRES[i] / std::sqrt (2.0), hi = OCT_CENTRES[i] * std::sqrt (2.0);
        EXPECT_NEAR (s.bandPowerDb (lo, hi), octavePowerDb (lifted, i, -3.0), 1.0) << OCT_CENTRES[i];
    }
    // two channels, two different hisses
    EXPECT_NE (y.left, y.right);
}
