// Inserts switched on while a signal runs, and the valve's offset.

#include "engine/InsertTestUtil.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace jrv;
using namespace jrv::test::inserts;

namespace
{
int secs (double s) { return (int) std::lround (s * insRate); }

double maxStep (const std::vector<float>& x, int from, int to)
{
    double m = 0;
    for (int i = std::max (1, from); i < to; ++i)
        m = std::max (m, (double) std::abs (x[(size_t) i] - x[(size_t) i - 1]));
    return m;
}

struct SwitchCase { InsType type; double amount; double intoSixteenth; };

class SwitchOnMidSignal : public ::testing::TestWithParam<SwitchCase> {};

TEST_P (SwitchOnMidSignal, StartsWithoutSilenceOrAStep)
{
    // At 120 BPM a sixteenth is 6000 samples; the switch lands part-way into one.
    const auto c = GetParam();
    const int at = 4 * 6000 + (int) (c.intoSixteenth * 6000) / 64 * 64;
    auto sig = sineSignal (220, 0.4, secs (1.5));
    const double ownStep = maxStep (sig.l, 1, secs (0.1));
    const double ownRms = test::rms (sig.l, 0, secs (0.1));

    Insert ins;
    ins.prepare (insRate, 512, 7003);
    runInsert (ins, sig, InsType::Empty, c.amount, 120, 0, at);
    runInsert (ins, sig, c.type, c.amount, 120, at);

    // Never quiet for a 10 ms stretch, and no sample-to-sample step beyond twice the
    // sine's own (a repeat's loop edges and the switch crossfade stay well under that).
    const int win = secs (0.01);
    for (int w = at; w + win <= sig.size(); w += win / 2)
        ASSERT_GT (test::rms (sig.l, w, w + win), 0.3 * ownRms) << "quiet at " << (w - at) / 48.0 << " ms";
    EXPECT_LT (maxStep (sig.l, at, sig.size()), 2.0 * ownStep);
    EXPECT_LT (maxStep (sig.r, at, sig.size()), 2.0 * ownStep);
}

INSTANTIATE_TEST_SUITE_P (Insert, SwitchOnMidSignal, ::testing::Values (
    SwitchCase { InsType::Stutter, 1.0, 0.1 },
    SwitchCase { InsType::Stutter, 1.0, 0.5 },
    SwitchCase { InsType::Stutter, 0.8, 0.93 },
    SwitchCase { InsType::Adt, 0.0, 0.3 },      // the longest delay, about 26 ms
    SwitchCase { InsType::Adt, 0.5, 0.3 },
    SwitchCase { InsType::Adt, 1.0, 0.7 }));

TEST (Insert, ValveLeavesNoOffsetOnAMusicLoop)
{
    // A bass line, a chord and hat-like noise bursts: the biased stage bends it asymmetrically.
    const int n = secs (3);
    Signal sig { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    auto noise = noiseSignal (1.0, n, 3);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / insRate;
        const double beat = std::fmod (t, 0.5);
        double x = 0.35 * std::sin (2 * M_PI * 55 * t) * std::exp (-beat * 4.0)
                 + 0.12 * (std::sin (2 * M_PI * 220 * t) + std::sin (2 * M_PI * 277.2 * t) + std::sin (2 * M_PI * 329.6 * t))
                 + 0.2 * noise.l[(size_t) i] * std::exp (-std::fmod (t, 0.125) * 60.0);
        sig.l[(size_t) i] = sig.r[(size_t) i] = (float) x;
    }
    for (const double amount : { 0.5, 1.0 })
    {
        Insert ins;
        ins.prepare (insRate, 512, 7004);
        auto s = sig;
        runInsert (ins, s, InsType::Valve, amount);
        double mean = 0;
        for (int i = secs (2); i < n; ++i)
            mean += s.l[(size_t) i];
        mean /= n - secs (2);
        EXPECT_LT (std::abs (mean), 0.0005) << amount;
        EXPECT_GT (test::rms (s.l, secs (2), n), 0.05) << amount;   // still sounding
    }
}
} // namespace
