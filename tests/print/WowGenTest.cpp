#include "devices/TapeTables.h"
#include "print/Print.h"
#include "print/WowGen.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

using namespace jrv;

namespace
{
constexpr double pi = 3.141592653589793;

std::vector<double> steps (WowGen& w, int count)
{
    std::vector<double> v ((size_t) count);
    for (auto& x : v)
        x = w.controlStep();
    return v;
}

double rms (const std::vector<double>& v)
{
    double s = 0;
    for (double x : v)
        s += x * x;
    return std::sqrt (s / (double) v.size());
}

// Amplitude of the component at freq (Hz) in a signal sampled at 200 Hz, Hann-windowed.
double amplitudeAt (const std::vector<double>& x, double freq)
{
    std::complex<double> acc = 0;
    double wsum = 0;
    const size_t n = x.size();
    for (size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2 * pi * (double) i / (double) n);
        acc += w * x[i] * std::polar (1.0, -2 * pi * freq * (double) i / 200.0);
        wsum += w;
    }
    return 2 * std::abs (acc) / wsum;
}

// Fraction of a periodic table's energy in whole-cycle bins up to maxHz (200 values per second).
double energyBelow (const float* x, int n, double maxHz)
{
    double total = 0;
    for (int i = 0; i < n; ++i)
        total += (double) x[i] * x[i];
    double part = 0;
    const int kMax = (int) std::floor (maxHz * n / 200.0);
    for (int k = 1; k <= kMax; ++k)
    {
        const std::complex<double> step = std::polar (1.0, -2 * pi * k / n);
        std::complex<double> rot = 1, acc = 0;
        for (int i = 0; i < n; ++i)
        {
            acc += (double) x[i] * rot;
            rot *= step;
        }
        part += 2 * std::norm (acc) / n;   // bin k and its mirror
    }
    return part / total;
}

DeviceOpts optsWith (double ips, double vpos = 0.5)
{
    DeviceOpts o;
    o.ips = ips;
    o.vpos = vpos;
    return o;
}
} // namespace

struct TrajCase
{
    const float* table;
    int length;
    double stdMs;
    double peakMs;
};

class TapeTrajectory : public ::testing::TestWithParam<TrajCase> {};

TEST_P (TapeTrajectory, HasTheMeasuredSpreadPeaksAndATapeSpectrum)
{
    const auto c = GetParam();
    double sum = 0, sq = 0, hi = -1e9, lo = 1e9, maxStep = 0;
    for (int i = 0; i < c.length; ++i)
    {
        const double v = c.table[i];
        sum += v;
        sq += v * v;
        hi = std::max (hi, v);
        lo = std::min (lo, v);
        if (i > 0)
            maxStep = std::max (maxStep, std::abs (v - (double) c.table[i - 1]));
    }
    const double mean = sum / c.length;
    EXPECT_NEAR (mean, 0.0, 1e-4);
    EXPECT_NEAR (std::sqrt (sq / c.length - mean * mean), c.stdMs, 0.003);
    EXPECT_NEAR (hi, c.peakMs, 0.03);
    EXPECT_NEAR (lo, -c.peakMs, 0.03);

    // Read cyclically the table must not jump: the wrap is no bigger a step than any other.
    EXPECT_LE (std::abs ((double) c.table[0] - (double) c.table[c.length - 1]), maxStep);

    // Mostly slow wow, the rest flutter, and nothing above the flutter band.
    const double below4 = energyBelow (c.table, c.length, 4.0);
    const double below40 = energyBelow (c.table, c.length, 40.0);
    EXPECT_GT (below4, 0.8);
    EXPECT_LT (below4, 0.999);
    EXPECT_GT (below40, 0.9999);
}

INSTANTIATE_TEST_SUITE_P (Speeds, TapeTrajectory, ::testing::Values (
    TrajCase { tables::TAPE_TRAJ_75, tables::TAPE_TRAJ_75_N, 0.092, 0.34 },
    TrajCase { tables::TAPE_TRAJ_375, tables::TAPE_TRAJ_375_N, 0.19, 0.56 }));

struct ReelWowCase
{
    double ips;
    int cond;
    double stdMs;   // of the trajectory
    double peakMs;
};

class ReelWow : public ::testing::TestWithParam<ReelWowCase> {};

TEST_P (ReelWow, ReplaysTheTrajectoryScaledByTheCondition)
{
    const auto c = GetParam();
    WowGen w;
    w.prepare (Device::Reel, c.cond, optsWith (c.ips), 48000, 11);
    EXPECT_EQ (w.mode(), 1);
    EXPECT_EQ (w.stepSamples(), 240);

    const int len = c.ips == 3.75 ? tables::TAPE_TRAJ_375_N : tables::TAPE_TRAJ_75_N;
    const auto v = steps (w, len);   // one whole lap
    const double P = tables::WOBBLE[std::clamp (c.cond, 0, 3)];
    EXPECT_NEAR (rms (v), c.stdMs * P, 0.004 * P);
    const double peak = std::max (*std::max_element (v.begin(), v.end()), -*std::min_element (v.begin(), v.end()));
    EXPECT_NEAR (peak, c.peakMs * P, 0.03 * P);

    // The lap closes: the next step starts the same lap again.
    EXPECT_EQ (w.controlStep(), v[0]);
}

INSTANTIATE_TEST_SUITE_P (SpeedsAndConditions, ReelWow, ::testing::Values (
    ReelWowCase { 7.5, 0, 0.092, 0.34 },
    ReelWowCase { 7.5, 3, 0.092, 0.34 },
    ReelWowCase { 3.75, 1, 0.19, 0.56 },
    ReelWowCase { 3.75, 2, 0.19, 0.56 },
    ReelWowCase { 7.5, 9, 0.092, 0.34 }));   // out of range: treated as "TRASHED"

TEST (WowGen, ReelsWithDifferentSeedsStartTheTrajectoryAtDifferentPlaces)
{
    WowGen a, b, a2;
    a.prepare (Device::Reel, 1, optsWith (7.5), 48000, 1);
    b.prepare (Device::Reel, 1, optsWith (7.5), 48000, 2);
    a2.prepare (Device::Reel, 1, optsWith (7.5), 48000, 1);
    EXPECT_EQ (a.currentMs(), a.previousMs());

    const auto va = steps (a, 400), vb = steps (b, 400), va2 = steps (a2, 400);
    EXPECT_EQ (va, va2);
    EXPECT_NE (va, vb);

    // Both are the same table, just shifted: b's first value occurs somewhere in the table.
    const float* t = tables::TAPE_TRAJ_75;
    bool found = false;
    for (int i = 0; i < tables::TAPE_TRAJ_75_N && ! found; ++i)
        found = (double) t[i] * tables::WOBBLE[1] == vb[0]
             && (double) t[(i + 1) % tables::TAPE_TRAJ_75_N] * tables::WOBBLE[1] == vb[1];
    EXPECT_TRUE (found);
}

TEST (WowGen, SamplersStandStill)
{
    for (auto d : { Device::Sampler26, Device::Sampler40 })
        for (int cond = 0; cond < 4; ++cond)
        {
            WowGen w;
            w.prepare (d, cond, optsWith (7.5), 44100, 3);
            EXPECT_EQ (w.mode(), 0);
            EXPECT_EQ (w.stepSamples(), 220);
            EXPECT_EQ (w.currentMs(), 0.0);
            for (int i = 0; i < 2000; ++i)
                ASSERT_EQ (w.nextSampleMs(), 0.0);
        }
}

struct Partial
{
    double freq;
    double amp;   // fraction of speed
};

struct OscCase
{
    const char* name;
    Device device;
    int cond;
    double vpos;
    std::vector<Partial> partials;   // those that stand alone at their frequency
    int components;
    double noise;
};

void PrintTo (const OscCase& c, std::ostream* os) { *os << c.name; }

class OscillatorWow : public ::testing::TestWithParam<OscCase> {};

// The offset is the integrated speed error, so a speed component of amplitude a at f Hz
// shows as a time offset of 1000 a / (2 pi f) ms.
TEST_P (OscillatorWow, OffsetCarriesEachSpeedComponentIntegrated)
{
    const auto c = GetParam();
    WowGen w;
    DeviceOpts o = optsWith (7.5, c.vpos);
    w.prepare (c.device, c.cond, o, 48000, 5);
    EXPECT_EQ (w.mode(), 2);
    EXPECT_EQ (w.componentCount(), c.components);
    EXPECT_NEAR (w.noiseAmount(), c.noise, 1e-12);

    steps (w, 6000);                 // let the leak settle the start-up offset
    const auto v = steps (w, 4000);  // 20 s: short enough that the phase drift stays small
    for (const auto& p : c.partials)
    {
        const double expected = 1000 * p.amp / (2 * pi * p.freq);
        EXPECT_NEAR (amplitudeAt (v, p.freq), expected, 0.12 * expected) << p.freq << " Hz";
    }

    // Away from every component only the noise remains: none for vinyl, a floor well
    // below the components for the tape media.
    const double quiet = amplitudeAt (v, 17.3);
    const double smallest = 1000 * c.partials.back().amp / (2 * pi * c.partials.back().freq);
    if (c.noise == 0)
        EXPECT_LT (quiet, 0.02 * smallest);
    else
    {
        EXPECT_GT (quiet, 0.001 * smallest);
        EXPECT_LT (quiet, 0.3 * smallest);
    }
}

namespace
{
const double U0 = 0.01414213562373095 * 0.7, U1 = 0.01414213562373095, U2 = 0.01414213562373095 * 1.7,
             U3 = 0.01414213562373095 * 2.6;
const double K = 14.6 - 8.6 * 0.25;
const double V = K * 2 * pi * 33.33 / 60;
} // namespace

INSTANTIATE_TEST_SUITE_P (Media, OscillatorWow, ::testing::Values (
    OscCase { "CassetteMint", Device::Cassette, 0, 0.5, { { 0.8, 0.035 * U0 }, { 6.2, 0.04 * U0 } }, 2, 0.7 * 2e-4 },
    OscCase { "CassetteTrashed", Device::Cassette, 3, 0.5,
              { { 0.59, 0.06 * U3 }, { 1.42, 0.05 * U3 }, { 7.5, 0.08 * U3 } }, 3, 2.6 * 6e-4 },
    OscCase { "CartGood", Device::Cart, 1, 0.5, { { 3.5, 0.04 * U1 }, { 12, 0.03 * U1 } }, 2, 1.0 * 0.00065 },
    OscCase { "CartWorn", Device::Cart, 2, 0.5, { { 3, 0.06 * U2 }, { 10, 0.05 * U2 } }, 2, 1.7 * 0.0008 },
    OscCase { "VinylMint", Device::Vinyl, 0, 0.25,
              { { 0.5555, 0.05 / 10 / K }, { 3, 0.00016970562748477142 }, { 12, 0.00008485281374238571 } }, 3, 0 },
    OscCase { "VinylWorn", Device::Vinyl, 2, 0.25,
              { { 1.111, 2 * pi * 33.33 / 60 * 2 * 0.03 * 0.4 * 0.36397023426620234 / V },
                { 3, 0.0004242640687119285 }, { 8, 0.000282842712474619 } }, 5, 0 },
    OscCase { "VinylTrashed", Device::Vinyl, 3, 0.25,
              { { 1.111, 2 * pi * 33.33 / 60 * 2 * 0.08 * 0.4 * 0.36397023426620234 / V },
                { 2, 0.001131370849898476 }, { 6.5, 0.000848528137423857 } }, 5, 0 }));

TEST (WowGen, VinylOnceAroundTermsAddUpWithTheirPhases)
{
    // Eccentricity and warp both turn once per revolution; the offset shows their phasor sum.
    WowGen w;
    w.prepare (Device::Vinyl, 3, optsWith (7.5, 1.0), 48000, 9);
    const auto& e = w.component (0);
    const auto& warp = w.component (1);
    EXPECT_EQ (e.freq, 0.5555);
    EXPECT_EQ (warp.freq, 0.5555);
    const double a = std::abs (std::polar (e.amp, e.phase) + std::polar (warp.amp, warp.phase));

    steps (w, 6000);
    const auto v = steps (w, 4000);
    const double expected = 1000 * a / (2 * pi * 0.5555);
    EXPECT_NEAR (amplitudeAt (v, 0.5555), expected, 0.12 * expected);
}

TEST (WowGen, PerSampleOffsetRampsBetweenControlValues)
{
    WowGen w;
    w.prepare (Device::Reel, 2, optsWith (3.75), 48000, 4);
    const double first = w.currentMs();
    double prev = w.nextSampleMs();
    EXPECT_EQ (prev, first);
    const double next = w.currentMs();
    for (int i = 1; i < 240; ++i)
    {
        const double v = w.nextSampleMs();
        EXPECT_NEAR (v, first + i * (next - first) / 240, 1e-12);
        prev = v;
    }
    EXPECT_EQ (w.nextSampleMs(), next);   // the next period starts where this one aimed
}

// A voice prepares its generator on the audio thread whenever it takes a new print, so
// preparing must stay off the heap for every medium and condition, like the steps after it.
TEST (WowGen, PrepareAndControlStepAllocateNothing)
{
    for (auto d : { Device::Reel, Device::Cassette, Device::Cart, Device::Vinyl, Device::Sampler40 })
    {
        WowGen w;
        jrv::test::AllocTrap trap;
        for (int cond = 0; cond < 4; ++cond)
            w.prepare (d, cond, optsWith (7.5), 48000, 8);
        double sink = 0;
        for (int i = 0; i < 48000; ++i)
            sink += w.nextSampleMs();
        EXPECT_EQ (trap.count(), 0);
        EXPECT_TRUE (std::isfinite (sink));
    }
}

TEST (WowGen, APrintCarriesTheNoiseReferenceSoTakingItOnTheAudioThreadMeasuresNothing)
{
    // The reference is the costly part of prepare; a print brings it for every reel's seed,
    // and a generator handed it runs exactly as one that measured it itself.
    Stereo src;
    src.left = src.right = std::vector<double> (24000, 0.0);
    for (size_t i = 0; i < src.left.size(); ++i)
        src.left[i] = src.right[i] = 0.3 * std::sin (0.05 * (double) i);
    for (const Device d : { Device::Cassette, Device::Cart, Device::Reel })
    {
        const auto p = buildPrinted (src, 48000, d, 2, DeviceOpts {}, 77);
        ASSERT_NE (p, nullptr);
        for (int reel = 0; reel < 5; ++reel)
        {
            const std::uint64_t seed = p->seed + (std::uint64_t) reel + 5u;
            const double ref = p->wowNoiseRef[(size_t) reel];
            if (d == Device::Reel)
            {
                EXPECT_EQ (ref, 0.0);
                continue;
            }
            WowGen measured, handed;
            measured.prepare (d, 2, p->opts, 48000, seed);
            handed.prepare (d, 2, p->opts, 48000, seed, ref);
            EXPECT_EQ (handed.noiseReference(), measured.noiseReference()) << (int) d << " reel " << reel;
            for (int i = 0; i < 400; ++i)
                ASSERT_EQ (handed.controlStep(), measured.controlStep()) << (int) d << " step " << i;
        }
    }
}

TEST (WowGen, TheIntegratedOffsetLeaksAwayAtPointZeroFiveHertz)
{
    // The speed error is integrated into a time offset with a 0.05 Hz leak, so the offset's
    // standing part (set by where the oscillators start) decays by e^(-2 pi 0.05 t). Window
    // means over whole periods of the record's once-around terms keep just that part.
    WowGen w;
    DeviceOpts opts;
    opts.vpos = 0.5;
    w.prepare (Device::Vinyl, 3, opts, 48000, 3);
    std::vector<double> v (200 * 20);
    for (auto& x : v)
        x = w.controlStep();
    auto mean = [&] (double from, double seconds) {
        double s = 0;
        const int a = (int) (from * 200), n = (int) (seconds * 200);
        for (int i = a; i < a + n; ++i)
            s += v[(size_t) i];
        return s / n;
    };
    const double window = 9.0;               // 5 turns of the record, 10 of its warp's second term
    const double early = mean (0.0, window), late = mean (5.0, window);
    ASSERT_GT (std::abs (early), 0.05);      // ms: a standing part large enough to follow
    EXPECT_NEAR (late / early, std::exp (-2.0 * M_PI * 0.05 * 5.0), 0.02);
}
