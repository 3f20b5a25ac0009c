// The inserts measured against their laws: the valve against a plain model of its stages,
// the DJ filter's glide, the rotary's Doppler, the doubler's spread, the stutter's edges.

#include "engine/InsertTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

using namespace jrv;
using namespace jrv::test::inserts;

namespace
{
int secs (double s) { return (int) std::lround (s * insRate); }

Insert prepared (std::uint64_t seed = 7000)
{
    Insert ins;
    ins.prepare (insRate, 512, seed);
    return ins;
}

/** The valve limiter written out plainly from its description: drive, followers, gain
    computer, gain glide, the biased log-cosh stage, 15 kHz smoothing and the DC blocker. */
struct ValveModel
{
    explicit ValveModel (double a)
    {
        drive = std::pow (10.0, 24.0 * a / 20.0);
        attack = 1.0 - std::exp (-1.0 / ((0.006 - 0.005 * a) * insRate));
        makeup = std::pow (10.0, (9.0 * a - 11.3 * std::sqrt (a) + 0.2) / 20.0);
        bias = 0.1 + 0.1 * a;
        k = 1.8 * a + 0.7;
        relFast = 1.0 - std::exp (-1.0 / (0.12 * insRate));
        relSlow = 1.0 - std::exp (-1.0 / (0.9 * insRate));
        for (auto& f : lp)
            f = onePoleLP (15000.0, insRate);
        pole = std::exp (-2.0 * M_PI * 5.0 / insRate);
    }

    static double lnCosh (double x) { const double ax = std::abs (x); return ax + std::log1p (std::exp (-2.0 * ax)) - std::log (2.0); }

    void process (float& l, float& r)
    {
        const double x[2] { l * drive, r * drive };
        const double peak = std::max (std::abs (x[0]), std::abs (x[1]));
        fast += (peak - fast) * (peak > fast ? attack : relFast);
        slow += (fast - slow) * (slow < fast ? relFast : relSlow);
        if (counter++ % 4 == 0)
        {
            const double level = std::max (slow, 0.8 * fast);
            const double over = 20.0 * std::log10 (std::max (level, 1e-9)) + 8.0;
            const double red = over <= -5 ? 0.0 : over >= 5 ? 0.9 * over : 0.9 * (over + 5) * (over + 5) / 20.0;
            target = std::pow (10.0, -red / 20.0);
        }
        gain += (target - gain) * (target < gain ? 0.05 : 0.004);
        float* out[2] { &l, &r };
        for (int c = 0; c < 2; ++c)
        {
            const double A = x[c] * gain * k + bias;
            const double d = A - prevA[c];
            const double y = std::abs (d) < 1e-5 ? std::tanh (0.5 * (A + prevA[c])) : (lnCosh (A) - lnCosh (prevA[c])) / d;
            prevA[c] = A;
            const double f = lp[c].process ((y - std::tanh (bias)) / k * makeup);
            dcY[c] = f - dcX[c] + pole * dcY[c];
            dcX[c] = f;
            *out[c] = (float) dcY[c];
        }
    }

    double drive, attack, makeup, bias, k, relFast, relSlow, pole;
    double fast = 0, slow = 0, gain = 1, target = 1;
    double prevA[2] {}, dcX[2] {}, dcY[2] {};
    Biquad lp[2];
    long counter = 0;
};

TEST (InsertSound, ValveFollowsItsAttackReleaseAndStageLaws)
{
    // Quiet, a hot burst, then quiet again: the burst is caught within the attack and the
    // quiet tone after it comes back over the slow release.
    for (const double a : { 0.0, 0.3, 0.8 })
    {
        const int n = secs (1.4);
        Signal s { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
        for (int i = 0; i < n; ++i)
        {
            const double t = i / insRate;
            const bool hot = t >= 0.2 && t < 0.5;
            s.l[(size_t) i] = (float) (hot ? 1.5 * std::sin (2 * M_PI * 200 * t) : 0.03 * std::sin (2 * M_PI * 1000 * t));
            s.r[(size_t) i] = (float) (0.8 * s.l[(size_t) i]);
        }
        auto expected = s;
        ValveModel model (a);
        for (int i = 0; i < n; ++i)
        {
            model.process (expected.l[(size_t) i], expected.r[(size_t) i]);
            // Switched in from an empty slot: 4 ms of the dry signal, then a raised-cosine
            // fade to the valve, complete at 30 ms.
            const double w = i < 192 ? 0.0 : 0.5 - 0.5 * std::cos (M_PI * std::min (1.0, (i - 192) / 1248.0));
            expected.l[(size_t) i] = (float) (expected.l[(size_t) i] * w + s.l[(size_t) i] * (1.0 - w));
            expected.r[(size_t) i] = (float) (expected.r[(size_t) i] * w + s.r[(size_t) i] * (1.0 - w));
        }

        auto ins = prepared();
        runInsert (ins, s, InsType::Valve, a);
        double worst = 0;
        for (int i = 0; i < n; ++i)
            worst = std::max ({ worst, (double) std::abs (s.l[(size_t) i] - expected.l[(size_t) i]),
                                (double) std::abs (s.r[(size_t) i] - expected.r[(size_t) i]) });
        int firstBad = -1;
        for (int i = 0; i < n && firstBad < 0; ++i)
            if (std::abs (s.l[(size_t) i] - expected.l[(size_t) i]) > 2e-5) firstBad = i;
        EXPECT_LT (worst, 2e-5) << "amount " << a << " first at " << firstBad << " " << (firstBad >= 0 ? s.l[(size_t) firstBad] : 0) << " vs " << (firstBad >= 0 ? expected.l[(size_t) firstBad] : 0);
    }
}

TEST (InsertSound, DjFilterCutoffGlidesInTwelveMilliseconds)
{
    // Switched in at amount 0.2 the cutoff heads from 1000 Hz for 20000 x 2^(-9.2 r) Hz,
    // r = (0.485 - 0.2) / 0.485, moving in the log domain every 8 samples by
    // 1 - exp(-8 / (0.012 fs)) of the way.
    const double r = (0.485 - 0.2) / 0.485;
    const double logTarget = std::log (20000.0 * std::pow (2.0, -9.2 * r));
    const double keep = std::exp (-8.0 / (0.012 * insRate));
    auto ins = prepared();
    auto s = sineSignal (300, 0.2, secs (0.1));
    int done = 0;
    for (const int at : { 8, 288, 576, 1152, 2304 })   // 0.2, 6, 12, 24 and 48 ms
    {
        runInsert (ins, s, InsType::DjFilter, 0.2, 120, done, at, 8);
        done = at;
        const int updates = at / 8;
        const double expected = logTarget + (std::log (1000.0) - logTarget) * std::pow (keep, updates);
        EXPECT_NEAR (std::log (ins.djCutoff()), expected, 0.01) << "after " << at << " samples";
    }
}

TEST (InsertSound, RotaryHornSweepsItsDelayOverPointSixEightMilliseconds)
{
    // The horn is read (1.1 + 0.34 sin) ms behind: a 4 kHz tone, which the crossover sends
    // to the horn, comes out with its delay swinging 0.68 ms from end to end.
    const int n = secs (6);
    auto s = sineSignal (4000, 0.1, n);
    const auto in = s.l;
    auto ins = prepared();
    runInsert (ins, s, InsType::Rotary, 1.0);
    ASSERT_NEAR (ins.hornSpeed(), 6.7, 0.05);

    const double w = 2.0 * M_PI * 4000.0 / insRate;
    double lo = 1e9, hi = -1e9, last = 0, unwrap = 0;
    bool first = true;
    for (int at = secs (5.5); at + 48 <= n; at += 12)
    {
        std::complex<double> zo = 0, zi = 0;
        for (int j = 0; j < 48; ++j)
        {
            const auto e = std::polar (1.0, -w * (at + j));
            zo += (double) s.l[(size_t) (at + j)] * e;
            zi += (double) in[(size_t) (at + j)] * e;
        }
        double ph = std::arg (zi / zo);             // the output's lag, wrapped
        if (! first)
        {
            while (ph + unwrap - last > M_PI) unwrap -= 2 * M_PI;
            while (ph + unwrap - last < -M_PI) unwrap += 2 * M_PI;
        }
        first = false;
        last = ph + unwrap;
        const double delayMs = last / w / insRate * 1000.0;
        lo = std::min (lo, delayMs);
        hi = std::max (hi, delayMs);
    }
    EXPECT_NEAR (hi - lo, 0.68, 0.04);
}

TEST (InsertSound, DoublerReadsTheRightCopyOnePointThreePercentLater)
{
    // An impulse in one channel only: the copy made of it shows its delay. Both runs share
    // the seed, so the wandering delay is the same; the right copy lags 1.013 times as far.
    auto copyDelay = [] (bool right)
    {
        auto ins = prepared (7001);
        const int n = secs (0.2);
        Signal s { std::vector<float> ((size_t) n, 0.0f), std::vector<float> ((size_t) n, 0.0f) };
        const int at = secs (0.1);
        (right ? s.r : s.l)[(size_t) at] = 1.0f;
        // A faint bed keeps the slot from counting as silent.
        for (int i = 0; i < n; ++i)
        {
            s.l[(size_t) i] += 1e-6f;
            s.r[(size_t) i] += 1e-6f;
        }
        runInsert (ins, s, InsType::Adt, 0.0);
        // The copy is heard on the other side at 0.75 of its level.
        const auto& other = right ? s.l : s.r;
        int best = at + 1;
        for (int i = at + 16; i < n; ++i)
            if (std::abs (other[(size_t) i]) > std::abs (other[(size_t) best]))
                best = i;
        return (double) (best - at);
    };
    const double left = copyDelay (false), right = copyDelay (true);
    ASSERT_GT (left, 700.0);                 // about 26 ms at amount 0
    EXPECT_NEAR (right / left, 1.013, 0.002);
}

TEST (InsertSound, StutterLoopEdgesFadeOnASmoothstepOfFourMilliseconds)
{
    // On a steady level a halved repeat (3000 samples at 120 BPM) dips at its loop point:
    // the level there is the smoothstep of the distance to the edge over 192 samples.
    const int n = secs (3);
    Signal s { std::vector<float> ((size_t) n, 0.5f), std::vector<float> ((size_t) n, 0.5f) };
    auto ins = prepared (7003);
    runInsert (ins, s, InsType::Stutter, 1.0);
    int checked = 0;
    for (int six = 2; six < n / 6000 - 1; ++six)
    {
        const int mid = six * 6000 + 3000;
        if (! (s.l[(size_t) mid] < 0.01f && std::abs (s.l[(size_t) (six * 6000 + 1500)] - 0.5f) < 1e-4f))
            continue;                        // not a halved repeat in full swing
        for (const int c : { 0, 24, 48, 96, 144, 191, 250 })
        {
            const double x = std::min (1.0, c / 192.0);
            EXPECT_NEAR (s.l[(size_t) (mid + c)], 0.5 * x * x * (3 - 2 * x), 2e-3) << "after the loop point " << c;
            const double y = std::min (1.0, (c + 1) / 192.0);
            EXPECT_NEAR (s.l[(size_t) (mid - 1 - c)], 0.5 * y * y * (3 - 2 * y), 2e-3) << "before the loop point " << c;
        }
        ++checked;
    }
    EXPECT_GT (checked, 3);
}
} // namespace
