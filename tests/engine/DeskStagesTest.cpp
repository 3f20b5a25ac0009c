#include "engine/DeskStages.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>
#include <vector>

namespace jrv
{
namespace
{

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

struct Pair
{
    std::vector<float> l, r;
};

Pair sine (double freq, double amp, size_t n, double rate = kRate)
{
    Pair p { std::vector<float> (n), std::vector<float> (n) };
    for (size_t i = 0; i < n; ++i)
        p.l[i] = p.r[i] = (float) (amp * std::sin (2.0 * kPi * freq * (double) i / rate));
    return p;
}

Pair constant (double v, size_t n)
{
    return { std::vector<float> (n, (float) v), std::vector<float> (n, (float) v) };
}

/** Runs a stage over the whole pair in blocks of the given size. */
template <typename Stage>
void inBlocks (Pair& p, int block, Stage&& stage)
{
    for (size_t i = 0; i < p.l.size(); i += (size_t) block)
        stage (p.l.data() + i, p.r.data() + i, (int) std::min<size_t> ((size_t) block, p.l.size() - i));
}

/** Amplitude of the component at freq in x[from, to), by a least-squares fit of a sine and
    a cosine (exact for any window length, unlike a DFT bin). */
double amplitudeAt (const std::vector<float>& x, size_t from, size_t to, double freq, double rate = kRate)
{
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (size_t i = from; i < to; ++i)
    {
        const double w = 2.0 * kPi * freq * (double) i / rate;
        const double c = std::cos (w), s = std::sin (w);
        cc += c * c; ss += s * s; cs += c * s;
        xc += x[i] * c; xs += x[i] * s;
    }
    const double det = cc * ss - cs * cs;
    return std::hypot ((xc * ss - xs * cs) / det, (xs * cc - xc * cs) / det);
}

double db (double ratio) { return 20.0 * std::log10 (ratio); }

double maxSecondDifference (const std::vector<float>& x, size_t from, size_t to)
{
    double m = 0;
    for (size_t i = from + 2; i < to; ++i)
        m = std::max (m, std::abs ((double) x[i] - 2.0 * x[i - 1] + x[i - 2]));
    return m;
}

// ---- desk filter ---------------------------------------------------------------------------

struct FilterCase
{
    double amount;
    double freq;
};

/** The response a second-order low- or high-pass with damping k has at f, through the
    bilinear transform with the cutoff prewarped: the law of the desk filter, written from
    its cutoff and damping, not from the code's coefficients. */
double expectedDb (double amount, double f)
{
    const double a = std::abs (amount);
    const double fc = amount < 0 ? 20000.0 * std::pow (0.003, a) : 25.0 * std::pow (360.0, a);
    const double k = 2.0 - 1.4 * std::min (1.0, 1.3 * a);
    const double w = std::tan (kPi * f / kRate) / std::tan (kPi * std::min (fc, 0.45 * kRate) / kRate);
    const double den = std::hypot (1.0 - w * w, k * w);
    return db ((amount < 0 ? 1.0 : w * w) / den);
}

class DeskFilterResponse : public ::testing::TestWithParam<FilterCase> {};

TEST_P (DeskFilterResponse, MatchesASecondOrderFilterAtItsCutoffAndDamping)
{
    const auto c = GetParam();
    Pair p = sine (c.freq, 0.25, 48000);
    const Pair dry = p;
    DeskFilter f;
    inBlocks (p, 173, [&] (float* l, float* r, int n) { f.process (l, r, n, c.amount, kRate); });
    const double measured = db (amplitudeAt (p.l, 36000, 48000, c.freq) / 0.25);
    EXPECT_NEAR (measured, expectedDb (c.amount, c.freq), 0.3) << "amount " << c.amount << " at " << c.freq << " Hz";
    EXPECT_NEAR (db (amplitudeAt (p.r, 36000, 48000, c.freq) / 0.25), measured, 1e-3);
}

INSTANTIATE_TEST_SUITE_P (Desk, DeskFilterResponse, ::testing::Values (
    FilterCase { -1.0, 30.0 },       // 60 Hz low-pass: passes below,
    FilterCase { -1.0, 60.0 },       //   peaks +4.4 dB at its corner (damping 0.6),
    FilterCase { -1.0, 600.0 },      //   and is 40 dB down a decade up
    FilterCase { -1.0, 5000.0 },
    FilterCase { 1.0, 18000.0 },     // 9 kHz high-pass
    FilterCase { 1.0, 9000.0 },
    FilterCase { 1.0, 900.0 },
    FilterCase { -0.5, 1095.0 },     // half way: about 1.1 kHz, gentler resonance
    FilterCase { 0.5, 200.0 }));

TEST (DeskFilter, TheEndsAreASixtyHertzLowPassAndANineKilohertzHighPass)
{
    // The plain statement, with numbers an engineer would check by ear.
    for (const auto& [amount, pass, stop] : { std::tuple { -1.0, 40.0, 2000.0 }, std::tuple { 1.0, 15000.0, 300.0 } })
    {
        DeskFilter f;
        Pair a = sine (pass, 0.25, 48000), b = sine (stop, 0.25, 48000);
        inBlocks (a, 64, [&] (float* l, float* r, int n) { f.process (l, r, n, amount, kRate); });
        f.reset();
        inBlocks (b, 64, [&] (float* l, float* r, int n) { f.process (l, r, n, amount, kRate); });
        EXPECT_GT (db (amplitudeAt (a.l, 24000, 48000, pass) / 0.25), -1.0) << amount;
        EXPECT_LT (db (amplitudeAt (b.l, 24000, 48000, stop) / 0.25), -50.0) << amount;
    }
}

TEST (DeskFilter, AtCentreItIsBypassedOnceSettledAndGettingThereDoesNotClick)
{
    // A bass line with the knob thrown to each side and back to the centre. The glide, the
    // switch between low- and high-pass and the return to the untouched signal must all be
    // smooth: a step of 1 % of the level would show in the second difference. (The cutoff
    // moves in steps of 16 samples; those leave ripples well below that.)
    const size_t n = 4 * 48000;
    Pair p = sine (110.0, 0.5, n);
    const Pair dry = p;
    DeskFilter f;
    size_t at = 0;
    inBlocks (p, 100, [&] (float* l, float* r, int m) {
        const double t = (double) at / kRate;
        const double amount = t < 0.5 ? 0.0 : t < 1.0 ? 0.4 : t < 1.5 ? -0.4 : t < 2.0 ? 0.4 : 0.0;
        f.process (l, r, m, amount, kRate);
        at += (size_t) m;
    });
    EXPECT_LT (maxSecondDifference (p.l, 0, n), 0.01 * 0.5);

    for (size_t i = 0; i < 24000; ++i)
        ASSERT_EQ (p.l[i], dry.l[i]) << "before the knob moved, sample " << i;
    for (size_t i = (size_t) (2.6 * kRate); i < n; ++i)
        ASSERT_EQ (p.l[i], dry.l[i]) << "back at centre, sample " << i;
}

TEST (DeskFilter, ANonFiniteSampleDoesNotStick)
{
    Pair p = sine (1000.0, 0.25, 9600);
    p.l[100] = std::numeric_limits<float>::quiet_NaN();
    p.r[200] = std::numeric_limits<float>::infinity();
    DeskFilter f;
    inBlocks (p, 64, [&] (float* l, float* r, int n) { f.process (l, r, n, 0.7, kRate); });
    for (size_t i = 4800; i < 9600; ++i)
        ASSERT_TRUE (std::isfinite (p.l[i]) && std::isfinite (p.r[i])) << i;
}

// ---- print stage -------------------------------------------------------------------------

TEST (PrintStage, DriveZeroLeavesTheDeskUntouched)
{
    PrintStage s;
    s.prepare (kRate);
    Pair p = sine (1000.0, 0.5, 9600);
    const Pair dry = p;
    inBlocks (p, 128, [&] (float* l, float* r, int n) { s.process (l, r, n, 0.0); });
    EXPECT_EQ (p.l, dry.l);
    EXPECT_EQ (p.r, dry.r);

    // Driven, then back to zero: once the glide has settled it is untouched again.
    Pair q = sine (1000.0, 0.5, 4 * 48000);
    const Pair dryQ = q;
    size_t at = 0;
    inBlocks (q, 128, [&] (float* l, float* r, int n) {
        s.process (l, r, n, at < 48000 ? 1.0 : 0.0);
        at += (size_t) n;
    });
    for (size_t i = 3 * 48000; i < q.l.size(); ++i)
        ASSERT_EQ (q.l[i], dryQ.l[i]) << i;
}

TEST (PrintStage, FullDriveAddsHarmonicsAndKeepsTheLevelNearUnity)
{
    // Third harmonic of tanh (g x) for g = 10^(12/20): about (g a)^2 / 12 at low levels.
    for (const auto& [amp, third] : { std::pair { 0.1, -42.0 }, std::pair { 0.3, -26.0 } })
    {
        PrintStage s;
        s.prepare (kRate);
        Pair p = sine (500.0, amp, 48000);
        inBlocks (p, 128, [&] (float* l, float* r, int n) { s.process (l, r, n, 1.0); });
        const double fundamental = amplitudeAt (p.l, 24000, 48000, 500.0);
        EXPECT_NEAR (db (fundamental / amp), 0.0, 3.0) << "amp " << amp;
        // The bias makes the second harmonic, the tanh the third.
        EXPECT_GT (db (amplitudeAt (p.l, 24000, 48000, 1000.0) / fundamental), -50.0) << "amp " << amp;
        EXPECT_GT (db (amplitudeAt (p.l, 24000, 48000, 1500.0) / fundamental), third) << "amp " << amp;
    }
}

// ---- damage --------------------------------------------------------------------------------

struct Amounts
{
    double dent = 0, burn = 0, smoke = 0, spill = 0;
};

void runDamage (Damage& d, Pair& p, Amounts a, int block = 256)
{
    inBlocks (p, block, [&] (float* l, float* r, int n) { d.process (l, r, n, a.dent, a.burn, a.smoke, a.spill); });
}

Damage prepared()
{
    Damage d;
    d.prepare (kRate, 777);
    return d;
}

TEST (Damage, ZeroAmountsAreBitTransparentAndTheEffectReturnsToThatWhenCleared)
{
    Damage d = prepared();
    Pair p = sine (440.0, 0.7, 48000);
    const Pair dry = p;
    runDamage (d, p, {});
    EXPECT_EQ (p.l, dry.l);
    EXPECT_EQ (p.r, dry.r);
    EXPECT_FALSE (d.active());

    // Every amount at full, then all cleared: the 0.6 s glides run out within 8 s.
    Pair q = sine (440.0, 0.7, 2 * 48000);
    runDamage (d, q, { 1, 1, 1, 1 });
    EXPECT_TRUE (d.active());
    Pair tail = sine (440.0, 0.7, 10 * 48000);
    const Pair dryTail = tail;
    runDamage (d, tail, {});
    EXPECT_FALSE (d.active());
    for (size_t i = 9 * 48000; i < tail.l.size(); ++i)
        ASSERT_EQ (tail.l[i], dryTail.l[i]) << i;
}

/** The period of a sine, cycle by cycle, from interpolated upward zero crossings. */
std::vector<double> periods (const std::vector<float>& x, size_t from)
{
    std::vector<double> crossings, out;
    for (size_t i = from + 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            crossings.push_back ((double) (i - 1) + x[i - 1] / (double) (x[i - 1] - x[i]));
    for (size_t i = 1; i < crossings.size(); ++i)
        out.push_back (crossings[i] - crossings[i - 1]);
    return out;
}

/** Mean period over consecutive groups of cycles: the slow wow, with the fast flutter
    averaged out. */
std::vector<double> meanPeriods (const std::vector<double>& per, size_t group)
{
    std::vector<double> out;
    for (size_t i = 0; i + group <= per.size(); i += group)
        out.push_back (std::accumulate (per.begin() + (long) i, per.begin() + (long) (i + group), 0.0) / (double) group);
    return out;
}

TEST (Damage, ADentWarblesThePitch)
{
    // The delay swings +-0.9 ms at 0.95 Hz, so the pitch bends by +-0.9 ms x 2 pi x 0.95 Hz
    // = +-0.54 %; the random walk adds a little flutter on top.
    Damage d = prepared();
    Pair p = sine (1000.0, 0.05, 8 * 48000);   // quiet, so the rattle stays out of it
    runDamage (d, p, { 1, 0, 0, 0 });
    const auto wow = meanPeriods (periods (p.l, 3 * 48000), 40);
    const auto [lo, hi] = std::minmax_element (wow.begin(), wow.end());
    const double swing = (*hi - *lo) / 48.0;
    EXPECT_GT (swing, 0.008);
    EXPECT_LT (swing, 0.014);

    // A clean tone through the same code path with no dent stays put.
    Damage clean = prepared();
    Pair q = sine (1000.0, 0.05, 48000);
    runDamage (clean, q, { 0, 0, 0, 0.0 });
    const auto perClean = periods (q.l, 0);
    const auto [clo, chi] = std::minmax_element (perClean.begin(), perClean.end());
    EXPECT_LT ((*chi - *clo) / 48.0, 1e-4);
}

struct Dips
{
    int both = 0, leftOnly = 0, rightOnly = 0;
};

/** Dropouts seen on a steady level of 0.5: stretches where a channel falls below 0.3. */
Dips countDips (const Pair& p, size_t from)
{
    Dips d;
    bool inDip = false, sawL = false, sawR = false;
    int quiet = 0;
    for (size_t i = from; i < p.l.size(); ++i)
    {
        const bool l = p.l[i] < 0.3f, r = p.r[i] < 0.3f;
        if (l || r)
        {
            inDip = true;
            quiet = 0;
            sawL = sawL || l;
            sawR = sawR || r;
        }
        else if (inDip && ++quiet > 480)   // 10 ms without a dip closes the event
        {
            (sawL && sawR ? d.both : sawL ? d.leftOnly : d.rightOnly)++;
            inDip = sawL = sawR = false;
        }
    }
    return d;
}

TEST (Damage, DentsAndSpillsDropTheSignalOutAndSpillsOftenOnOneSide)
{
    const size_t n = 60 * 48000;
    {
        // A dent: about 0.6 dropouts a second, always on both channels.
        Damage d = prepared();
        Pair p = constant (0.5, n);
        runDamage (d, p, { 1, 0, 0, 0 });
        const Dips dips = countDips (p, 48000);
        EXPECT_GE (dips.both, 15);
        EXPECT_LE (dips.both, 50);
        EXPECT_EQ (dips.leftOnly + dips.rightOnly, 0);
    }
    {
        // A spill: about 1.4 a second, six in ten of them on one side.
        Damage d = prepared();
        Pair p = constant (0.5, n);
        runDamage (d, p, { 0, 0, 0, 1 });
        const Dips dips = countDips (p, 48000);
        const int total = dips.both + dips.leftOnly + dips.rightOnly;
        EXPECT_GE (total, 45);
        EXPECT_LE (total, 95);
        EXPECT_GE (dips.leftOnly, 8);
        EXPECT_GE (dips.rightOnly, 8);
        EXPECT_GE (dips.both, 8);
        const double single = (double) (dips.leftOnly + dips.rightOnly) / total;
        EXPECT_GT (single, 0.45);
        EXPECT_LT (single, 0.8);
    }
}

TEST (Damage, ABurnDarkensAndSaturates)
{
    // At full burn the treble goes through two low-passes at about 2.9 kHz, and a bass tone
    // is driven six times harder into a tanh.
    Damage d = prepared();
    Pair hi = sine (8000.0, 0.1, 4 * 48000);
    runDamage (d, hi, { 0, 1, 0, 0 });
    EXPECT_LT (db (amplitudeAt (hi.l, 3 * 48000, 4 * 48000, 8000.0) / 0.1), -10.0);

    Damage d2 = prepared();
    Pair lo = sine (200.0, 0.3, 4 * 48000);
    runDamage (d2, lo, { 0, 1, 0, 0 });
    const double fund = amplitudeAt (lo.l, 3 * 48000, 4 * 48000, 200.0);
    EXPECT_GT (db (amplitudeAt (lo.l, 3 * 48000, 4 * 48000, 600.0) / fund), -30.0);
    EXPECT_GT (db (amplitudeAt (lo.l, 3 * 48000, 4 * 48000, 400.0) / fund), -50.0);   // from the bias
}

TEST (Damage, SmokePopsOnSilenceAtAboutFortySixASecond)
{
    Damage d = prepared();
    const size_t n = 12 * 48000;
    Pair p = constant (0.0, n);
    runDamage (d, p, { 0, 0, 1, 0 });

    int pops = 0, quiet = 1000;
    double ratioMin = 1e9, ratioMax = 0;
    for (size_t i = 2 * 48000; i < n; ++i)
    {
        const double a = std::abs (p.l[i]);
        if (a > 1e-6)
        {
            if (quiet >= 200)
            {
                ++pops;
                if (a > 1e-3)
                {
                    ratioMin = std::min (ratioMin, std::abs (p.r[i]) / a);
                    ratioMax = std::max (ratioMax, std::abs (p.r[i]) / a);
                }
            }
            quiet = 0;
        }
        else
        {
            ++quiet;
        }
    }
    // 46 a second over 10 s; pops closer than 200 samples merge into one (about one in six).
    EXPECT_GT (pops, 300);
    EXPECT_LT (pops, 560);
    EXPECT_GE (ratioMin, 0.69);
    EXPECT_LE (ratioMax, 1.01);
}

TEST (Damage, ASpillHumsAtFiftyHertzWithItsHarmonics)
{
    Damage d = prepared();
    const size_t n = 6 * 48000;
    Pair p = constant (0.0, n);
    runDamage (d, p, { 0, 0, 0, 1 });
    const double hum = amplitudeAt (p.l, 2 * 48000, n, 50.0);
    EXPECT_GT (hum, 0.004);    // (0.01 |drift| + 0.006) at full spill
    EXPECT_LT (hum, 0.03);
    EXPECT_NEAR (amplitudeAt (p.l, 2 * 48000, n, 150.0) / hum, 1.0 / 3.0, 0.05);
    EXPECT_NEAR (amplitudeAt (p.l, 2 * 48000, n, 350.0) / hum, 1.0 / 7.0, 0.03);
    EXPECT_LT (amplitudeAt (p.l, 2 * 48000, n, 60.0) / hum, 0.05);
    EXPECT_NEAR (amplitudeAt (p.r, 2 * 48000, n, 50.0) / hum, 0.9, 0.1);   // right a little lower
}

TEST (DeskStages, TheThreeStagesAllocateNothingOnTheAudioThread)
{
    DeskFilter filter;
    PrintStage stage;
    stage.prepare (kRate);
    Damage damage = prepared();
    Pair p = sine (300.0, 0.5, 48000);

    test::AllocTrap trap;
    size_t at = 0;
    inBlocks (p, 512, [&] (float* l, float* r, int n) {
        const double t = (double) at / kRate;
        filter.process (l, r, n, t < 0.5 ? -0.8 : 0.8, kRate);
        stage.process (l, r, n, 1.0);
        damage.process (l, r, n, 1.0, 1.0, 1.0, 1.0);
        at += (size_t) n;
    });
    EXPECT_EQ (trap.count(), 0);
}

} // namespace
} // namespace jrv
