// The engineer's long-run habits, measured over many moves against the hold-time law.

#include "engine/Engineer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace jrv;

namespace
{
constexpr std::uint64_t seed = 0x08B37C993AF4E241ull;

EngSettings freeRunning (double busy, double balance, int grid)
{
    EngSettings s;
    s.busy = busy;
    s.probability = 1.0;      // every move flips
    s.humanise = 0.0;
    s.depth = 1.0;
    s.fade = 0.05;
    s.grid = grid;
    s.balance = balance;
    s.pushes = 0.0;
    return s;
}

TEST (EngineerHabits, BalanceIsTheShareOfTimeSpentPushedIn)
{
    // A hold lasts 0.1 s plus an exponential time whose mean is balance x 5.5 / busy while
    // pushed in and (1 - balance) x 5.5 / busy while pulled out.
    for (const double balance : { 0.8, 0.3 })
    {
        const double busy = 4.0;
        const double in = 0.1 + balance * 5.5 / busy;
        const double out = 0.1 + (1.0 - balance) * 5.5 / busy;
        EngineerGen g;
        g.prepare (48000, seed);
        const auto s = freeRunning (busy, balance, 2);
        long pushed = 0;
        const long steps = 400000;          // 2000 s, about 1300 moves
        for (long i = 0; i < steps; ++i)
        {
            g.controlStep (s, 0.5);
            pushed += g.isPushedIn();
        }
        EXPECT_NEAR ((double) pushed / steps, in / (in + out), 0.03) << "balance " << balance;
    }
}

TEST (EngineerHabits, HoldsRoundToTheNearestGridLine)
{
    // With the grid on, a hold h becomes max(g, g x round(h / g)); rounding down instead
    // would shorten the mean hold by about half a grid unit. Expected mean from the law:
    // h = 0.1 + an exponential time of mean 0.5 x 5.5 / busy.
    const double busy = 6.0, g = 0.25;           // BEAT at 240 BPM
    const double lambda = 0.5 * 5.5 / busy;
    double expected = 0;
    for (int k = 1; k < 400; ++k)
    {
        // P(round (h / g) = k) for h = 0.1 + E: h / g in [k - 0.5, k + 0.5).
        auto cdf = [&] (double units) { const double h = units * g - 0.1; return h <= 0 ? 0.0 : 1.0 - std::exp (-h / lambda); };
        expected += (double) k * (cdf (k + 0.5) - cdf (k - 0.5)) * g;
    }
    expected += g * [&] { const double h = 0.5 * g - 0.1; return h <= 0 ? 0.0 : 1.0 - std::exp (-h / lambda); }();   // rounds to 0, held one unit

    EngineerGen gen;
    gen.prepare (48000, seed);
    const auto s = freeRunning (busy, 0.5, 0);
    bool was = gen.isPushedIn();
    int last = -1, moves = 0;
    double total = 0;
    for (int i = 0; i < 600000; ++i)
    {
        gen.controlStep (s, g);
        if (gen.isPushedIn() != was)
        {
            if (last >= 0)
            {
                total += (i - last) * 0.005;
                ++moves;
            }
            last = i;
        }
        was = gen.isPushedIn();
    }
    ASSERT_GT (moves, 3000);
    EXPECT_NEAR (total / moves, expected, 0.03) << "mean hold over " << moves << " moves";
}
} // namespace
