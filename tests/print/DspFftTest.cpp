#include "print/Dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdint>
#include <numeric>
#include <thread>

using namespace jrv;

namespace
{
constexpr double pi = 3.14159265358979323846;
using Complex = std::complex<double>;

std::vector<Complex> randomComplex (size_t n, uint64_t seed)
{
    Rng r (seed);
    std::vector<Complex> v (n);
    for (auto& c : v)
        c = Complex (r.gaussian(), r.gaussian());
    return v;
}

std::vector<double> randomReal (size_t n, uint64_t seed)
{
    Rng r (seed);
    std::vector<double> v (n);
    for (auto& x : v)
        x = r.gaussian();
    return v;
}

// The textbook DFT, with exact twiddles (index reduced mod n before the angle).
std::vector<Complex> directDft (const std::vector<Complex>& x, bool inverse)
{
    const size_t n = x.size();
    std::vector<Complex> y (n);
    const double sign = inverse ? 1.0 : -1.0;
    for (size_t k = 0; k < n; ++k)
    {
        Complex acc = 0;
        for (size_t t = 0; t < n; ++t)
            acc += x[t] * std::polar (1.0, sign * 2.0 * pi * (double) ((k * t) % n) / (double) n);
        y[k] = inverse ? acc / (double) n : acc;
    }
    return y;
}

double maxAbsDiff (const std::vector<Complex>& a, const std::vector<Complex>& b)
{
    double m = 0;
    for (size_t i = 0; i < a.size(); ++i)
        m = std::max (m, std::abs (a[i] - b[i]));
    return m;
}

// |H(f)| in dB of an FIR, evaluated directly.
double firDb (const std::vector<double>& h, double f, double fs)
{
    Complex acc = 0;
    for (size_t i = 0; i < h.size(); ++i)
        acc += h[i] * std::polar (1.0, -2.0 * pi * f * (double) i / fs);
    return 20.0 * std::log10 (std::abs (acc));
}
} // namespace

//==============================================================================
class DspFftSize : public ::testing::TestWithParam<size_t> {};

TEST_P (DspFftSize, MatchesDirectDftForwardUnscaledInverseDividedByN)
{
    const size_t n = GetParam();
    const auto x = randomComplex (n, n);

    auto forward = x;
    fft (forward, false);
    EXPECT_LT (maxAbsDiff (forward, directDft (x, false)), 1e-11 * (double) n);

    auto inverse = x;
    fft (inverse, true);
    EXPECT_LT (maxAbsDiff (inverse, directDft (x, true)), 1e-13 * (double) n);
}

INSTANTIATE_TEST_SUITE_P (PowersOfTwo, DspFftSize, ::testing::Values (1, 2, 4, 8, 32, 256, 1024, 4096));

TEST (DspFft, RoundTripRestoresTheInputAtLargeSizes)
{
    for (size_t n : { (size_t) 65536, (size_t) 1 << 20 })
    {
        const auto x = randomComplex (n, 3);
        auto y = x;
        fft (y, false);
        fft (y, true);
        EXPECT_LT (maxAbsDiff (x, y), 1e-12) << n;
    }
}

TEST (DspFft, ImpulseAndToneLandWhereExpected)
{
    const size_t n = 512;
    std::vector<Complex> a (n, 0.0);
    a[0] = 1.0;
    fft (a, false);
    for (const auto& v : a)
        ASSERT_NEAR (std::abs (v - Complex (1.0)), 0.0, 1e-15);

    // e^{+2 pi i 5 t / n} is bin 5 of a forward transform with an e^{-i...} kernel.
    for (size_t t = 0; t < n; ++t)
        a[t] = std::polar (1.0, 2.0 * pi * 5.0 * (double) t / (double) n);
    fft (a, false);
    EXPECT_NEAR (a[5].real(), (double) n, 1e-9);
    EXPECT_NEAR (std::abs (a[n - 5]), 0.0, 1e-9);
}

TEST (DspFft, ManyThreadsAtOnceGiveTheSameResultsAsOne)
{
    // First use of each size from several threads at once exercises the plan cache.
    const std::vector<size_t> sizes { 16, 64, 128, 512, 2048, 8192, 16384, 32768, 131072, 12, 1000 };
    std::vector<std::vector<Complex>> expected;
    for (size_t s : sizes)
        expected.push_back (directDft (randomComplex (std::min<size_t> (s, 64), s), false));

    std::vector<std::thread> threads;
    std::vector<int> failures (8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&, t]
        {
            for (int rep = 0; rep < 3; ++rep)
                for (size_t i = 0; i < sizes.size(); ++i)
                {
                    const size_t s = sizes[(i + (size_t) t) % sizes.size()];
                    auto x = randomComplex (s, s);
                    const auto orig = x;
                    fft (x, false);
                    fft (x, true);
                    if (maxAbsDiff (x, orig) > 1e-12)
                        ++failures[(size_t) t];
                    if (s <= 64)
                    {
                        auto y = randomComplex (s, s);
                        fft (y, false);
                        const auto idx = (size_t) (std::find (sizes.begin(), sizes.end(), s) - sizes.begin());
                        if (maxAbsDiff (y, expected[idx]) > 1e-10)
                            ++failures[(size_t) t];
                    }
                }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ (std::accumulate (failures.begin(), failures.end(), 0), 0);
}

//==============================================================================
TEST (DspMinPhaseFir, FlatCurveGivesAUnitImpulse)
{
    const auto taps = minPhaseFir ([] (double) { return 0.0; }, 48000, 2049);
    ASSERT_EQ (taps.size(), 1025u);
    EXPECT_NEAR (taps[0], 1.0, 1e-12);
    for (size_t i = 1; i < taps.size(); ++i)
        ASSERT_NEAR (taps[i], 0.0, 1e-12) << i;

    EXPECT_EQ (minPhaseFir ([] (double) { return -6.0; }, 48000, 100).size(), 50u);
    EXPECT_NEAR (minPhaseFir ([] (double) { return -6.0; }, 48000, 9)[0], std::pow (10.0, -6.0 / 20), 1e-12);
}

TEST (DspMinPhaseFir, SlopedCurveHasTheRequestedMagnitudeAndFrontLoadedEnergy)
{
    const double fs = 48000;
    // A gentle tilt with a presence bump, as a head or cartridge curve might be.
    auto curve = [] (double f)
    {
        const double lf = std::log2 (std::max (f, 1.0) / 1000.0);
        return -2.0 * lf + 4.0 * std::exp (-lf * lf * 2.0) - 3.0;
    };

    const auto taps = minPhaseFir (curve, fs, 2049);
    ASSERT_EQ (taps.size(), 1025u);
    for (double f = 200; f < 20000; f *= 1.1)
        ASSERT_NEAR (firDb (taps, f, fs), curve (f), 0.5) << f << " Hz";

    // The linear-phase filter of the same magnitude, for comparison: a symmetric
    // impulse centred in the same length.
    const size_t M = 4096, count = taps.size();
    std::vector<Complex> spectrum (M);
    for (size_t k = 0; k <= M / 2; ++k)
        spectrum[k] = spectrum[(M - k) % M] = std::pow (10.0, curve ((double) k * fs / (double) M) / 20.0);
    fft (spectrum, true);
    std::vector<double> linear (count);
    for (size_t i = 0; i < count; ++i)
        linear[i] = spectrum[(i + M - count / 2) % M].real();

    auto energyShare = [] (const std::vector<double>& h, size_t first)
    {
        double head = 0, all = 0;
        for (size_t i = 0; i < h.size(); ++i)
        {
            all += h[i] * h[i];
            if (i < first)
                head += h[i] * h[i];
        }
        return head / all;
    };
    EXPECT_GT (energyShare (taps, 32), 0.9);
    EXPECT_LT (energyShare (linear, 32), 0.05);
    // Minimum phase concentrates at least as much energy early as any filter of that magnitude.
    for (size_t first : { (size_t) 1, (size_t) 4, (size_t) 16, (size_t) 256, (size_t) 600 })
        EXPECT_GE (energyShare (taps, first), energyShare (linear, first)) << first;
}

TEST (DspMinPhaseFir, TailIsFadedOverTheLastEighth)
{
    // A slowly decaying resonance still rings at the end of the 1025 taps; the fade
    // takes it to nothing over the last 128 taps while the taps before are untouched.
    auto resonant = [] (double f) { return -20.0 * std::log10 (std::hypot (1.0 - (f / 3000) * (f / 3000), f / 3000 / 200.0)); };
    const auto faded = minPhaseFir (resonant, 48000, 2049);
    const auto longer = minPhaseFir (resonant, 48000, 4095); // 2048 taps, fade from 1792

    ASSERT_EQ (faded.size(), 1025u);
    for (size_t j = 0; j < 897; ++j)
        ASSERT_NEAR (faded[j], longer[j], 1e-12) << j;
    for (size_t j = 897; j < 1025; ++j)
    {
        const double w = 0.5 * (1.0 + std::cos (pi * (double) (j - 897) / 128.0));
        ASSERT_NEAR (faded[j], longer[j] * w, 1e-12) << j;
    }
    EXPECT_GT (std::abs (longer[1000]), 1e-4);
}

//==============================================================================
struct ConvCase { size_t signal; size_t taps; };

class DspConvolve : public ::testing::TestWithParam<ConvCase> {};

TEST_P (DspConvolve, EqualsCausalDirectConvolutionTrimmedToTheInput)
{
    const auto c = GetParam();
    auto x = randomReal (c.signal, 11);
    const auto h = randomReal (c.taps, 12);

    std::vector<double> ref (c.signal, 0.0);
    for (size_t i = 0; i < c.signal; ++i)
        for (size_t j = 0; j < c.taps && j <= i; ++j)
            ref[i] += h[j] * x[i - j];

    convolveInPlace (x, h);
    ASSERT_EQ (x.size(), c.signal);
    double worst = 0;
    for (size_t i = 0; i < c.signal; ++i)
        worst = std::max (worst, std::abs (x[i] - ref[i]));
    EXPECT_LT (worst, 1e-10);
}

INSTANTIATE_TEST_SUITE_P (Blocks, DspConvolve, ::testing::Values (
    ConvCase { 10, 3 },
    ConvCase { 100, 300 },          // taps longer than the signal
    ConvCase { 7169, 1025 },          // blocks are 7168 long here: one sample spills over
    ConvCase { 2 * 7168 + 3, 1025 },  // an odd number of blocks
    ConvCase { 3 * 7168 + 5, 1025 },  // an even number, the last one short
    ConvCase { 20000, 5000 }));     // FFT grows past 8192

TEST (DspConvolve, EmptyInputsLeaveTheSignalAndASingleTapScales)
{
    std::vector<double> x { 1.0, -2.0, 3.0 };
    convolveInPlace (x, {});
    EXPECT_EQ (x, (std::vector<double> { 1.0, -2.0, 3.0 }));

    std::vector<double> empty;
    convolveInPlace (empty, { 1.0, 2.0 });
    EXPECT_TRUE (empty.empty());

    convolveInPlace (x, { -0.5 });
    EXPECT_NEAR (x[0], -0.5, 1e-15);
    EXPECT_NEAR (x[1], 1.0, 1e-15);
    EXPECT_NEAR (x[2], -1.5, 1e-15);
}

//==============================================================================
TEST (DspShapedNoise, IsTheSameWhereverItsBlocksFall)
{
    // The noise is made a block at a time. If it is one long filtering of one stream of
    // draws, starting the stream later only moves the noise: the same samples come out at
    // positions where the block edges now fall elsewhere. A seam, a block that forgets
    // the draws before it, or a block misplaced by a sample would show as a difference.
    const double fs = 48000;
    const std::array<double, 10> levels { -67, -66, -67, -71, -78, -80, -80, -78, -75, -73 };
    const int len = 200000;   // four blocks
    const int skip = 20011;
    Rng early (5), late (5);
    for (int i = 0; i < skip; ++i)
        late.gaussian();
    const auto a = shapedNoise (len, fs, levels, early);
    const auto b = shapedNoise (len - skip, fs, levels, late);
    ASSERT_EQ (b.size(), (size_t) (len - skip));

    double peak = 0, worst = 0;
    for (size_t i = 0; i < b.size(); ++i)
    {
        peak = std::max (peak, std::abs (a[i + skip]));
        worst = std::max (worst, std::abs (b[i] - a[i + skip]));
    }
    EXPECT_GT (peak, 0.0);
    EXPECT_LT (worst, peak * 1e-12);
}

TEST (DspShapedNoise, LongRunMatchesTheOctaveLevels)
{
    const double fs = 48000;
    // A hiss-like curve: rising towards the top, falling away at the bottom.
    const std::array<double, 10> levels { -90, -86, -83, -80, -78, -76, -74, -73, -73, -75 };
    Rng rng (21);
    const size_t n = (size_t) 1 << 20;
    const auto noise = shapedNoise ((int) n, fs, levels, rng);
    ASSERT_EQ (noise.size(), n);

    std::vector<Complex> spectrum (noise.begin(), noise.end());
    fft (spectrum, false);
    for (size_t b = 0; b < 10; ++b)
    {
        const double lo = OCT_CENTRES[b] / std::sqrt (2.0), hi = OCT_CENTRES[b] * std::sqrt (2.0);
        double power = 0;
        for (size_t k = 1; k < n / 2; ++k)
        {
            const double f = (double) k * fs / (double) n;
            if (f >= lo && f < hi)
                power += 2.0 * std::norm (spectrum[k]) / ((double) n * (double) n);
        }
        EXPECT_NEAR (10.0 * std::log10 (power), levels[b], 1.0) << OCT_CENTRES[b] << " Hz";
    }
}

TEST (DspShapedNoise, DrawsItsLengthAndTheFilterFillAndIsReproducible)
{
    const std::array<double, 10> levels { -50, -50, -50, -50, -50, -50, -50, -50, -50, -50 };
    Rng a (8), b (8);
    const auto first = shapedNoise (1000, 48000, levels, a);
    const auto again = shapedNoise (1000, 48000, levels.data(), b);
    ASSERT_EQ (first.size(), 1000u);
    EXPECT_EQ (first, again);

    Rng reference (8);
    for (size_t i = 0; i < 1000 + SHAPED_NOISE_TAPS - 1; ++i)
        reference.gaussian();
    EXPECT_EQ (a.gaussian(), reference.gaussian());

    EXPECT_TRUE (shapedNoise (0, 48000, levels, a).empty());
}

//==============================================================================
TEST (DspStft, FrameSizeFollowsTheRate)
{
    struct Case { double fs; int size; };
    for (const auto c : { Case { 22050, 512 }, Case { 44100, 1024 }, Case { 48000, 1024 }, Case { 96000, 2048 } })
    {
        const Stft s (c.fs);
        EXPECT_EQ (s.size, c.size) << c.fs;
        EXPECT_EQ (s.hop, c.size / 4);
        ASSERT_EQ (s.window.size(), (size_t) c.size);
        ASSERT_EQ (s.freqs.size(), (size_t) c.size / 2 + 1);
        EXPECT_EQ (s.window[0], 0.0);
        EXPECT_NEAR (s.window[(size_t) c.size / 2], 1.0, 1e-15);
        EXPECT_NEAR (s.window[(size_t) c.size / 4], std::sqrt (0.5), 1e-15);
        EXPECT_DOUBLE_EQ (s.freqs.back(), c.fs / 2);
        EXPECT_EQ (s.rate, c.fs);
    }
}

TEST (DspStft, UnitGainsReproduceTheInputIncludingItsEnds)
{
    const Stft stft (48000);
    const auto x = randomReal (5000, 4);
    int calls = 0, lastFrame = -1;
    const auto y = stft.process (x, [&] (const std::vector<double>& power, std::vector<double>& gains, int frame)
    {
        EXPECT_EQ (power.size(), 513u);
        EXPECT_EQ (frame, lastFrame + 1);
        lastFrame = frame;
        ++calls;
        std::fill (gains.begin(), gains.end(), 1.0);
    });

    ASSERT_EQ (y.size(), x.size());
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR (y[i], x[i], 1e-12) << i;
    EXPECT_EQ (calls, (5000 + 1024) / 256 + 1);

    EXPECT_TRUE (stft.process ({}, [] (const std::vector<double>&, std::vector<double>&, int) { FAIL(); }).empty());
}

TEST (DspStft, InPlaceGivesTheSameResult)
{
    // Writing over the input must never clobber samples a later frame still reads.
    const Stft stft (48000);
    auto gainsOfFrame = [] (const std::vector<double>& power, std::vector<double>& gains, int frame)
    {
        for (size_t k = 0; k < gains.size(); ++k)
            gains[k] = 1.0 / (1.0 + power[k] * (1 + frame % 3));
    };
    for (size_t n : { (size_t) 1, (size_t) 255, (size_t) 1024, (size_t) 5000 })
    {
        auto x = randomReal (n, 9);
        const auto y = stft.process (x, gainsOfFrame);
        stft.processInPlace (x, gainsOfFrame);
        EXPECT_EQ (x, y) << n;
    }
}

TEST (DspStft, GainsStartAtZeroAndPersistBetweenFrames)
{
    const Stft stft (48000);
    const auto x = randomReal (3000, 5);

    bool firstWasZero = false, persisted = true;
    std::vector<double> previous;
    const auto y = stft.process (x, [&] (const std::vector<double>&, std::vector<double>& gains, int frame)
    {
        if (frame == 0)
            firstWasZero = std::all_of (gains.begin(), gains.end(), [] (double g) { return g == 0.0; });
        else
            persisted = persisted && gains == previous;
        gains.assign (gains.size(), 0.25 + 0.01 * frame);
        previous = gains;
    });
    EXPECT_TRUE (firstWasZero);
    EXPECT_TRUE (persisted);

    // A callback that leaves the gains alone keeps them at zero: silence.
    const auto silent = stft.process (x, [] (const std::vector<double>&, std::vector<double>&, int) {});
    for (double v : silent)
        ASSERT_EQ (v, 0.0);
}

TEST (DspStft, PowerSpectrumIsScaledToTheSignalsMeanSquare)
{
    // White noise of variance s^2: the one-sided power bins sum to s^2 on average, and a
    // steady sine of amplitude a puts its power a^2/2 near its bin.
    const Stft stft (48000);
    auto noise = randomReal (48000, 6);
    for (auto& v : noise)
        v *= 0.5;

    double total = 0;
    int frames = 0;
    stft.process (noise, [&] (const std::vector<double>& power, std::vector<double>&, int frame)
    {
        if (frame < 8 || frame > 180) // only frames fully inside the signal
            return;
        total += std::accumulate (power.begin() + 1, power.end() - 1, 0.0);
        ++frames;
    });
    EXPECT_NEAR (total / frames, 0.25, 0.25 * 0.03);

    std::vector<double> sine (48000);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.8 * std::sin (2.0 * pi * 1500.0 * (double) i / 48000.0);
    double sinePower = 0;
    stft.process (sine, [&] (const std::vector<double>& power, std::vector<double>&, int frame)
    {
        if (frame == 100)
            sinePower = std::accumulate (power.begin() + 28, power.begin() + 37, 0.0);
    });
    EXPECT_NEAR (sinePower, 0.32, 0.32 * 0.01);
}

namespace
{
// Resident memory of this process in bytes, from the kernel's own count.
std::int64_t residentBytes()
{
    std::FILE* f = std::fopen ("/proc/self/statm", "r");
    if (f == nullptr)
        return -1;
    long size = 0, resident = 0;
    const int got = std::fscanf (f, "%ld %ld", &size, &resident);
    std::fclose (f);
    return got == 2 ? (std::int64_t) resident * 4096 : -1;
}
} // namespace

TEST (DspFft, WholeLoopPlansAreFreedAfterTheTransform)
{
    // A transform of 2^22 points has a plan whose twiddles alone take tens of megabytes;
    // it must go with the call, not stay for the process.
    {
        std::vector<Complex> warm (4096, Complex (1.0, 0.0));
        fft (warm, false); // the kept sizes and the wisdom
    }
    const int kept = fftPlansKept();
    const auto before = residentBytes();
    if (before < 0)
        GTEST_SKIP() << "no /proc/self/statm";

    for (int round = 0; round < 2; ++round)
    {
        std::vector<Complex> a ((size_t) 1 << 22, Complex (0.5, 0.0));
        fft (a, false);
        ASSERT_EQ (a[0].real(), 0.5 * (double) a.size());
    }

    EXPECT_EQ (fftPlansKept(), kept);
    EXPECT_LT (residentBytes() - before, 24 << 20) << "resident memory kept after the transforms";
}
