/*
 * Checks the DSP filter designs, the biquad cascade, zero-phase filtering, the crossover split,
 * table interpolation and the random generator against independent references. Filter designs are
 * judged from their coefficients alone: responseDb evaluates each section's transfer function on
 * the unit circle, so no signal has to be run. The processing tests compare Sos::process with a
 * plain difference equation, and the per-sample path with the block path. Generator tests compare
 * Rng and Mt64 with std::mt19937_64, with golden values, and with libstdc++ distributions where
 * that library is in use.
 */
#include "print/Dsp.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

using namespace jrv;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Magnitude in dB of a cascade at f, from its coefficients.
double responseDb (const std::vector<Biquad>& sections, double f, double fs)
{
    // z1 is e^(-jw) with w = 2*pi*f/fs, the one-sample delay on the unit circle; at f = fs/2 it is
    // exactly -1 and at f = 0 it is 1.
    const auto z1 = std::polar (1.0, -2.0 * pi * f / fs);
    const auto z2 = z1 * z1;
    std::complex<double> h = 1.0;
    for (const auto& s : sections)
        h *= (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
    // An exact zero of the response gives negative infinity here, which the stop-band checks
    // against -100 dB still accept.
    return 20.0 * std::log10 (std::abs (h));
}

// Wraps one section in a cascade so single designs such as peakEQ and onePoleLP share the same
// evaluation.
double responseDb (const Biquad& b, double f, double fs) { return responseDb (std::vector<Biquad> { b }, f, fs); }

// A section is first-order only when both two-sample-delay coefficients are exactly zero; odd
// Butterworth orders must end with one such section.
bool isFirstOrder (const Biquad& b) { return b.b2 == 0.0 && b.a2 == 0.0; }

// About -3.0103 dB, the point where |H|^2 = 0.5.
const double halfPowerDb = 10.0 * std::log10 (0.5);
} // namespace

//==============================================================================
TEST (DspBiquad, CascadeRunsTheTransposedDirectFormRecursion)
{
    // Two arbitrary stable sections; the reference is the textbook difference equation.
    Sos sos;
    // Both sections have their poles inside the unit circle, so the outputs stay bounded over the
    // 64 samples.
    sos.sections = { Biquad { 0.3, -0.2, 0.1, -0.5, 0.2 }, Biquad { 0.7, 0.4, 0.0, -0.3, 0.0 } };

    // Impulses at 0, 5 and 9 arrive while the sections still ring, so the carried state z1/z2 is
    // exercised, not just the first output.
    std::vector<double> x (64, 0.0);
    x[0] = 1.0;
    x[5] = -0.5;
    x[9] = 2.0;

    auto ref = x;
    for (const auto& s : sos.sections)
    {
        std::vector<double> out (ref.size());
        for (size_t n = 0; n < ref.size(); ++n)
        {
            // Samples before the start read as zero, which gives the recursion the same zero
            // initial state a fresh Sos has.
            auto at = [] (const std::vector<double>& v, size_t i, size_t back) { return i >= back ? v[i - back] : 0.0; };
            // Direct-form difference equation: y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1]
            // - a2 y[n-2].
            out[n] = s.b0 * ref[n] + s.b1 * at (ref, n, 1) + s.b2 * at (ref, n, 2)
                   - s.a1 * at (out, n, 1) - s.a2 * at (out, n, 2);
        }
        // Each section's output becomes the next section's input, the same order in which the
        // cascade runs.
        ref = out;
    }

    auto blockwise = x;
    sos.process (blockwise);

    // A second cascade with the same coefficients starts from rest, because the block run above
    // has already advanced the state of sos.
    Sos perSample;
    perSample.sections = { Biquad { 0.3, -0.2, 0.1, -0.5, 0.2 }, Biquad { 0.7, 0.4, 0.0, -0.3, 0.0 } };
    for (size_t n = 0; n < x.size(); ++n)
    {
        // The reference uses a different arrangement of the arithmetic, so it only matches to
        // within rounding.
        EXPECT_NEAR (blockwise[n], ref[n], 1e-12) << "sample " << n;
        // The per-sample and block paths must agree exactly, not just within a tolerance.
        EXPECT_EQ (perSample.process (x[n]), blockwise[n]) << "sample " << n;
    }
}

TEST (DspBiquad, RowTableIsNormalisedByA0AndStartsSilent)
{
    // Each row holds six values b0 b1 b2 a0 a1 a2; the constructor divides by a0. Row one has a0 =
    // 2, giving 1, 2, 3, -0.5, 0.25; row two has a0 = 4, giving b0 = 0.25, a1 = 0.5, a2 = 0.25.
    const double rows[] = { 2.0, 4.0, 6.0, 2.0, -1.0, 0.5,
                            1.0, 0.0, 0.0, 4.0, 2.0, 1.0 };
    const Sos sos (rows, 2);
    ASSERT_EQ (sos.sections.size(), 2u);

    const auto& a = sos.sections[0];
    EXPECT_DOUBLE_EQ (a.b0, 1.0);
    EXPECT_DOUBLE_EQ (a.b1, 2.0);
    EXPECT_DOUBLE_EQ (a.b2, 3.0);
    EXPECT_DOUBLE_EQ (a.a1, -0.5);
    EXPECT_DOUBLE_EQ (a.a2, 0.25);

    const auto& b = sos.sections[1];
    EXPECT_DOUBLE_EQ (b.b0, 0.25);
    EXPECT_DOUBLE_EQ (b.a1, 0.5);
    EXPECT_DOUBLE_EQ (b.a2, 0.25);
    for (const auto& s : sos.sections)
    {
        EXPECT_EQ (s.z1, 0.0);
        EXPECT_EQ (s.z2, 0.0);
    }

    // A row count of zero gives an empty cascade rather than reading the table.
    EXPECT_TRUE (Sos (rows, 0).sections.empty());
}

//==============================================================================
struct ButterCase { bool highPass; int order; double fc; double fs; };

class DspButter : public ::testing::TestWithParam<ButterCase> {};

TEST_P (DspButter, HalfPowerAtCutoffUnityInPassbandAndOddOrdersEndFirstOrder)
{
    const auto c = GetParam();
    const auto sos = c.highPass ? butterHP (c.order, c.fc, c.fs) : butterLP (c.order, c.fc, c.fs);

    // The section count is the order rounded up to pairs: order 5 gives 2 + 1 = 3, order 8 gives
    // 4.
    ASSERT_EQ (sos.sections.size(), (size_t) (c.order / 2 + c.order % 2));
    for (size_t i = 0; i + 1 < sos.sections.size(); ++i)
        EXPECT_FALSE (isFirstOrder (sos.sections[i]));
    // The last section is first-order exactly when the order is odd.
    EXPECT_EQ (isFirstOrder (sos.sections.back()), c.order % 2 == 1);

    EXPECT_NEAR (responseDb (sos.sections, c.fc, c.fs), halfPowerDb, 1e-9);

    // The passband is DC for a low-pass and Nyquist for a high-pass, where z1 = -1.
    const double passband = c.highPass ? c.fs / 2 : 0.0;
    EXPECT_NEAR (responseDb (sos.sections, passband, c.fs), 0.0, 1e-9);

    // Maximally flat: |H|^2 = 1 / (1 + r^2n) with r the bilinear-warped frequency ratio
    // (inverted for a high-pass). A wrong set of section Qs misses this off the cut-off.
    const double fcEff = std::min (c.fc, 0.49 * c.fs);
    for (double f : { fcEff / 3, fcEff / 1.5, fcEff * 1.3 })
    {
        // tan(pi * f / fs) diverges at Nyquist, so frequencies at or above it are skipped.
        if (f >= 0.5 * c.fs)
            continue;
        // Bilinear prewarping: at f = fcEff the ratio is 1 and the expected value is -10*log10(2),
        // the same half-power check as above.
        double r = std::tan (pi * f / c.fs) / std::tan (pi * fcEff / c.fs);
        if (c.highPass)
            r = 1.0 / r;
        const double expected = -10.0 * std::log10 (1.0 + std::pow (r, 2 * c.order));
        EXPECT_NEAR (responseDb (sos.sections, f, c.fs), expected, 1e-6) << "at " << f << " Hz";
    }

    // Designs hand back sections that start from rest.
    for (const auto& s : sos.sections)
        EXPECT_TRUE (s.z1 == 0.0 && s.z2 == 0.0);
}

// Covers both types and odd and even orders from 1 to 8, three sample rates, and cut-offs from 40
// Hz up to a sixth of the rate.
INSTANTIATE_TEST_SUITE_P (Designs, DspButter, ::testing::Values (
    ButterCase { false, 1, 1000, 48000 },
    ButterCase { false, 2, 1000, 48000 },
    ButterCase { false, 3, 3000, 44100 },
    ButterCase { false, 4, 5000, 48000 },
    ButterCase { false, 5, 200, 48000 },
    ButterCase { false, 8, 8000, 48000 },
    ButterCase { true, 1, 100, 48000 },
    ButterCase { true, 2, 1000, 48000 },
    ButterCase { true, 3, 2000, 96000 },
    ButterCase { true, 4, 40, 48000 },
    ButterCase { true, 7, 500, 48000 }));

TEST (DspButterDesign, CutoffAboveLimitIsDesignedJustBelowNyquist)
{
    const double fs = 48000;
    const double limit = 0.49 * fs;

    // Compares coefficients exactly and ignores the state fields.
    auto same = [] (const Sos& a, const Sos& b)
    {
        if (a.sections.size() != b.sections.size())
            return false;
        for (size_t i = 0; i < a.sections.size(); ++i)
        {
            const auto &x = a.sections[i], &y = b.sections[i];
            if (x.b0 != y.b0 || x.b1 != y.b1 || x.b2 != y.b2 || x.a1 != y.a1 || x.a2 != y.a2)
                return false;
        }
        return true;
    };

    // 30000 Hz is past Nyquist and 24000 Hz is exactly Nyquist; both must give the same design as
    // the 23520 Hz limit, bit for bit.
    EXPECT_TRUE (same (butterLP (3, 30000, fs), butterLP (3, limit, fs)));
    EXPECT_TRUE (same (butterHP (4, 24000, fs), butterHP (4, limit, fs)));
    // Even a 1 MHz request puts the half-power point at the limit.
    EXPECT_NEAR (responseDb (butterLP (2, 1e6, fs).sections, limit, fs), halfPowerDb, 1e-9);

    // The one-pole design clamps the same way, and its coefficients must stay finite.
    const auto lp = onePoleLP (40000, fs);
    EXPECT_NEAR (responseDb (lp, limit, fs), halfPowerDb, 1e-9);
    EXPECT_TRUE (std::isfinite (lp.b0) && std::isfinite (lp.a1));

    // Order zero yields no sections.
    EXPECT_TRUE (butterLP (0, 1000, fs).sections.empty());
}

TEST (DspButterDesign, BandPassIsHighPassSectionsThenLowPassSections)
{
    const double fs = 48000;
    const auto bp = butterBP (3, 100, 10000, fs);
    const auto hp = butterHP (3, 100, fs);
    const auto lp = butterLP (3, 10000, fs);

    // The band-pass is the high-pass cascade followed by the low-pass cascade, checked position by
    // position through b0.
    ASSERT_EQ (bp.sections.size(), hp.sections.size() + lp.sections.size());
    for (size_t i = 0; i < hp.sections.size(); ++i)
        EXPECT_EQ (bp.sections[i].b0, hp.sections[i].b0);
    for (size_t i = 0; i < lp.sections.size(); ++i)
        EXPECT_EQ (bp.sections[hp.sections.size() + i].b0, lp.sections[i].b0);

    // With edges a hundredfold apart, the other filter's skirt barely touches each edge, so a 0.01
    // dB tolerance is enough at the band centre and at both half-power points.
    EXPECT_NEAR (responseDb (bp.sections, 1000, fs), 0.0, 0.01);
    EXPECT_NEAR (responseDb (bp.sections, 100, fs), halfPowerDb, 0.01);
    EXPECT_NEAR (responseDb (bp.sections, 10000, fs), halfPowerDb, 0.01);
}

TEST (DspOnePole, HalfPowerAtCutoffAndUnityAtTheOpenEnd)
{
    struct Case { double fc, fs; };
    // Cut-offs from near DC up to about a third of 44.1 kHz.
    for (const auto c : { Case { 50, 48000 }, Case { 1000, 48000 }, Case { 15000, 44100 } })
    {
        const auto lp = onePoleLP (c.fc, c.fs);
        const auto hp = onePoleHP (c.fc, c.fs);
        EXPECT_TRUE (isFirstOrder (lp) && isFirstOrder (hp));
        EXPECT_NEAR (responseDb (lp, c.fc, c.fs), halfPowerDb, 1e-9) << c.fc;
        EXPECT_NEAR (responseDb (hp, c.fc, c.fs), halfPowerDb, 1e-9) << c.fc;
        EXPECT_NEAR (responseDb (lp, 0, c.fs), 0.0, 1e-12);
        EXPECT_NEAR (responseDb (hp, c.fs / 2, c.fs), 0.0, 1e-9);
        // The low-pass has its zero at Nyquist and the high-pass at DC, so the opposite end falls
        // far below -100 dB.
        EXPECT_LT (responseDb (lp, c.fs / 2, c.fs), -100.0);
        EXPECT_LT (responseDb (hp, 0, c.fs), -100.0);
    }
}

TEST (DspPeakEq, GainAtCentreAndUnityFarAway)
{
    struct Case { double f0, q, gainDb, fs; };
    // The zero-gain case must come out flat, with 0 dB at the centre as well.
    for (const auto c : { Case { 1000, 0.7, 6, 48000 }, Case { 100, 2, -12, 48000 },
                          Case { 8000, 4, 3, 44100 }, Case { 3000, 1, 0, 48000 } })
    {
        const auto b = peakEQ (c.f0, c.q, c.gainDb, c.fs);
        EXPECT_NEAR (responseDb (b, c.f0, c.fs), c.gainDb, 1e-9) << c.f0;
        EXPECT_NEAR (responseDb (b, 0, c.fs), 0.0, 1e-9) << c.f0;
        EXPECT_NEAR (responseDb (b, c.fs / 2, c.fs), 0.0, 1e-9) << c.f0;
        // Only z1 is checked; it must start at zero.
        EXPECT_EQ (b.z1, 0.0);
    }
}

//==============================================================================
TEST (DspFiltfilt, SymmetricPulseStaysSymmetricAndCentred)
{
    // A Gaussian pulse with a width of 20 samples, centred in 4001 samples, so it is symmetric
    // about index 2000.
    const int n = 4001, centre = 2000;
    std::vector<double> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = std::exp (-0.5 * std::pow ((i - centre) / 20.0, 2));

    const auto sos = butterLP (4, 500, 48000);
    auto zeroPhase = x;
    filtfilt (sos, zeroPhase);

    auto onePass = x;
    // The one-pass run uses a copy so sos keeps its zero state for the check at the end.
    auto copy = sos;
    copy.process (onePass);

    // Symmetry is only required within 1500 samples of the centre, away from the ends where
    // start-up transients differ.
    for (int d = 1; d < 1500; ++d)
        ASSERT_NEAR (zeroPhase[(size_t) (centre - d)], zeroPhase[(size_t) (centre + d)], 1e-12) << d;

    auto peakAt = [] (const std::vector<double>& v) { return (int) (std::max_element (v.begin(), v.end()) - v.begin()); };
    EXPECT_EQ (peakAt (zeroPhase), centre);
    // The forward-only fourth-order low-pass delays the peak by more than five samples, while the
    // forward-and-back run must leave it at the centre.
    EXPECT_GT (peakAt (onePass), centre + 5); // a single pass delays it

    // The Sos was taken by value: the caller's states are untouched.
    for (const auto& s : sos.sections)
        EXPECT_TRUE (s.z1 == 0.0 && s.z2 == 0.0);
}

TEST (DspFiltfilt, ConstantPassesInTheMiddleEndsShowStartupTransients)
{
    // One second of a constant 0.5.
    std::vector<double> x (48000, 0.5);
    filtfilt (butterLP (2, 100, 48000), x);

    // DC passes at unity once both passes have settled, in the middle of the buffer.
    EXPECT_NEAR (x[24000], 0.5, 1e-9);
    // Both ends stay off 0.5 by more than 0.05, so each pass starts from rest and rings up.
    EXPECT_GT (std::abs (x.front() - 0.5), 0.05);
    EXPECT_GT (std::abs (x.back() - 0.5), 0.05);
}

TEST (DspLr4, BandsSumToFlatMagnitudeAndCrossAtMinusSix)
{
    const double fs = 48000, fc = 1200;
    const int n = 8192;
    // An impulse of 8192 samples, so each band's output is its impulse response and the FFT bins
    // give its frequency response.
    std::vector<double> impulse ((size_t) n, 0.0);
    impulse[0] = 1.0;

    std::vector<double> low, high;
    // Both outputs come back with the input's length.
    lr4Split (impulse, fc, fs, low, high);
    ASSERT_EQ (low.size(), impulse.size());
    ASSERT_EQ (high.size(), impulse.size());

    // fft works in place on complex buffers, so the real band responses are copied into them
    // first.
    std::vector<std::complex<double>> sum ((size_t) n), lo ((size_t) n), hi ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        sum[(size_t) i] = low[(size_t) i] + high[(size_t) i];
        lo[(size_t) i] = low[(size_t) i];
        hi[(size_t) i] = high[(size_t) i];
    }
    fft (sum, false);
    fft (lo, false);
    fft (hi, false);

    // The two bands must sum to a flat magnitude within 0.001 dB, checked at every seventh bin
    // below Nyquist.
    for (int k = 1; k < n / 2; k += 7)
        ASSERT_NEAR (20 * std::log10 (std::abs (sum[(size_t) k])), 0.0, 1e-3) << "bin " << k;

    // kc = round(1200 * 8192 / 48000) = round(204.8) = 205, and fBin = 205 * 48000 / 8192, about
    // 1201.2 Hz.
    const int kc = (int) std::lround (fc * n / fs);
    const double fBin = kc * fs / n;
    const auto lp2 = butterLP (2, fc, fs).sections;
    // The LR4 low band equals a second-order Butterworth low-pass squared, so its dB response is
    // twice that section's.
    EXPECT_NEAR (20 * std::log10 (std::abs (lo[(size_t) kc])), 2 * responseDb (lp2, fBin, fs), 1e-3);
    // At the crossover that is 2 * -3.01, about -6.02 dB.
    EXPECT_NEAR (2 * responseDb (lp2, fc, fs), -6.02, 0.01);
    // Bin 25 is about 146 Hz, three octaves below the crossover, where the high band must sit
    // under -60 dB.
    EXPECT_LT (20 * std::log10 (std::abs (hi[(size_t) (kc / 8)])), -60.0);
}

//==============================================================================
TEST (DspInterp, ClampsAtTheEndsAndInterpolatesInside)
{
    const double xs[] = { 0.0, 1.0, 3.0, 4.0 };
    const double ys[] = { 10.0, 20.0, -20.0, 5.0 };

    struct Case { double x; int n; double expected; };
    // Inside the table, x = 0.25 gives 10 + 0.25 * 10 = 12.5, x = 2 gives 20 + 0.5 * -40 = 0, and
    // x = 3.5 gives -20 + 0.5 * 25 = -7.5. Outside it the end values are held. n limits the table:
    // with n = 2, x = 7 clamps to 20; with n = 1 the single value 10 is returned.
    for (const auto c : { Case { -5.0, 4, 10.0 },  Case { 0.0, 4, 10.0 },  Case { 0.25, 4, 12.5 },
                          Case { 1.0, 4, 20.0 },   Case { 2.0, 4, 0.0 },   Case { 3.5, 4, -7.5 },
                          Case { 4.0, 4, 5.0 },    Case { 99.0, 4, 5.0 },  Case { 0.5, 2, 15.0 },
                          Case { 7.0, 2, 20.0 },   Case { 0.5, 1, 10.0 } })
        EXPECT_DOUBLE_EQ (interp (c.x, xs, ys, c.n), c.expected) << "x " << c.x << " n " << c.n;
}

//==============================================================================
TEST (DspRng, SeedingMatchesTheStatedEngineSeed)
{
    for (uint64_t seed : { 0ull, 1ull, 42ull, 0xffffffffffffffffull })
    {
        Rng r (seed);
        // The seed is scrambled with 64-bit wrap-around, which also covers the all-ones seed.
        std::mt19937_64 e (seed * 0x9e3779b97f4a7c15ull + 12345ull);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (r.engine(), e());
    }
}

TEST (DspRng, EngineIsTheStandardMersenneTwisterOneAtATimeAndInBulk)
{
    // Long enough to cross several regenerations of the 312-word state, with bulk draws
    // that start and end in the middle of one.
    for (uint64_t seed : { 0ull, 5489ull, 0x0123456789abcdefull })
    {
        Mt64 single (seed), bulk (seed);
        std::mt19937_64 reference (seed), again (seed);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (single(), reference()) << "seed " << seed << " draw " << i;

        std::vector<uint64_t> got (1000);
        // The batch sizes 1 + 311 + 1 + 687 add up to the same 1000 draws as the single path, and
        // they start and stop off the state's boundaries.
        for (size_t n : { (size_t) 1, (size_t) 311, (size_t) 1, (size_t) 687 })
        {
            bulk.generate (got.data(), n);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ (got[i], again()) << "seed " << seed;
        }
        // After equal draw counts, the two generators must compare equal as whole states.
        EXPECT_TRUE (bulk == single) << "seed " << seed;
        EXPECT_EQ (bulk(), again()) << "seed " << seed;
    }
}

TEST (DspRng, FirstDrawsOfFixedSeedsAreStable)
{
    // Golden values: a change of seeding, of the uniform scaling or of the polar method
    // (including which half of the pair comes first) changes them.
    struct Case { uint64_t seed; double u0, u1, g0, g1, g2; };
    // Hex floats pin each expected value exactly.
    const Case cases[] = {
        { 0, 0x1.6e367c6f88883p-2, 0x1.9a0da12083fdp-2, 0x1.28003dfd7736p-1, 0x1.d537046ea936fp+0, -0x1.60b73ed5ed95dp+0 },
        { 1, 0x1.1a6e1cb4afb3ap-1, 0x1.f3c6a89d17388p-1, 0x1.7d06c0657f6b5p-3, 0x1.7a26609bf844dp+0, 0x1.9dedd3219dc32p-2 },
        { 7, 0x1.aaa2ac084c176p-4, 0x1.53d2483cc4409p-1, -0x1.6514776c33cb9p+1, 0x1.1cdd370a359d7p-1, 0x1.16cd75585439p-3 },
    };
    for (const auto& c : cases)
    {
        Rng r (c.seed);
        EXPECT_EQ (r.uniform(), c.u0) << "seed " << c.seed;
        EXPECT_EQ (r.uniform(), c.u1) << "seed " << c.seed;
        EXPECT_EQ (r.gaussian(), c.g0) << "seed " << c.seed;
        EXPECT_EQ (r.gaussian(), c.g1) << "seed " << c.seed; // the cached spare
        EXPECT_EQ (r.gaussian(), c.g2) << "seed " << c.seed;
    }
}

#if defined(__GLIBCXX__)
TEST (DspRng, DrawsAgreeWithTheStandardLibraryDistributionsOfThisPlatform)
{
    // An independent oracle: libstdc++ implements the same uniform scaling and polar method.
    for (uint64_t seed : { 3ull, 99ull })
    {
        Rng r (seed);
        std::mt19937_64 e (seed * 0x9e3779b97f4a7c15ull + 12345ull);
        std::uniform_real_distribution<double> unit (0.0, 1.0);
        std::normal_distribution<double> normal (0.0, 1.0);
        for (int i = 0; i < 200; ++i)
        {
            // One uniform draw between each pair of normal draws checks that the two generators
            // consume the engine in the same way.
            if (i % 3 == 0)
                ASSERT_EQ (r.uniform(), unit (e)) << i;
            else
                ASSERT_EQ (r.gaussian(), normal (e)) << i;
        }
    }
}
#endif

TEST (DspRng, BatchOfNormalsMatchesSingleDraws)
{
    // The batch must give exactly the values, and leave exactly the engine and the cached
    // spare, of one draw at a time: counts odd and even, starting with and without a spare.
    for (size_t n : { (size_t) 0, (size_t) 1, (size_t) 2, (size_t) 7, (size_t) 1000, (size_t) 4097 })
        for (int before : { 0, 1 })
        {
            // Same seed on both sides; before = 1 leaves a cached spare when the batch starts.
            Rng one (11), batch (11);
            for (int i = 0; i < before; ++i)
                ASSERT_EQ (one.gaussian(), batch.gaussian());

            std::vector<double> expected (n), got (n);
            for (auto& v : expected)
                v = one.gaussian();
            batch.gaussians (got.data(), n);
            ASSERT_EQ (got, expected) << "n " << n << " after " << before;

            // The spare and the engine carry on alike.
            EXPECT_EQ (batch.gaussian(), one.gaussian()) << "n " << n << " after " << before;
            // The second draw here consumes a spare or draws a fresh pair, depending on parity, so
            // both states are compared.
            EXPECT_EQ (batch.gaussian(), one.gaussian()) << "n " << n << " after " << before;
            EXPECT_EQ (batch.uniform(), one.uniform()) << "n " << n << " after " << before;
        }
}

TEST (DspRng, GaussianHasUnitVarianceAndUniformStaysInRange)
{
    Rng r (5);
    double s = 0, s2 = 0, lo = 1, hi = 0;
    // With 200000 draws, the standard error of the mean is about 0.0022, well inside the 0.01
    // tolerance.
    const int n = 200000;
    for (int i = 0; i < n; ++i)
    {
        const double g = r.gaussian();
        s += g;
        s2 += g * g;
        const double u = r.uniform();
        lo = std::min (lo, u);
        hi = std::max (hi, u);
    }
    EXPECT_NEAR (s / n, 0.0, 0.01);
    EXPECT_NEAR (s2 / n, 1.0, 0.01);
    EXPECT_GE (lo, 0.0);
    // Uniform draws lie in [0, 1).
    EXPECT_LT (hi, 1.0);
}

TEST (DspRealTime, FilteringAndDrawingAllocateNothing)
{
    // Real-time effects design with these at prepare time and then run them per sample.
    Sos sos = butterLP (4, 2000, 48000);
    // The designs and the block are created before the trap, so their allocations are not counted.
    Biquad eq = peakEQ (1000, 1, 3, 48000);
    Rng rng (3);
    std::vector<double> block (512, 0.1);

    jrv::test::AllocTrap trap;
    double acc = 0;
    for (int i = 0; i < 512; ++i)
        acc += eq.process (sos.process (rng.gaussian())) + rng.uniform();
    sos.process (block);
    sos.reset();
    // Per-sample filtering, block filtering, reset and both kinds of draw must together make no
    // allocation.
    EXPECT_EQ (trap.count(), 0);
    // Using acc keeps the per-sample loop from being dropped as dead code.
    EXPECT_TRUE (std::isfinite (acc));
}
