/*
 * Tests EngineerGen, a seeded generator of a gain that flips between pushed in and pulled out,
 * along with the helpers that turn reel parameters into its settings and its ceiling gain. Each
 * test prepares a generator at 48 kHz with a fixed seed, then calls controlStep over and over with
 * the settings and the seconds per beat, reading either the returned gain or isPushedIn. A control
 * step is 240 samples, which is 5 ms. The checks cover repeatability by seed, holds on the grid,
 * the gain range, glide speed, probability zero, per-sample interpolation through next, and
 * restart after idle.
 */
#include "engine/Engineer.h"
#include "engine/ParamRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace jrv;

namespace
{
    constexpr std::uint64_t seedA = 0x08B37C993AF4E241ull;

    // Aggregate initialisation fills the fields in declaration order, so the argument order here
    // must match EngSettings: busy, probability, humanise, depth, fade, grid, balance, pushes.
    EngSettings settings (double busy, double prob, double hum, double depth, double fade,
                          int grid, double bal, double push)
    {
        return EngSettings { busy, prob, hum, depth, fade, grid, bal, push };
    }

    // Step indices at which the engineer flipped between pushed in and pulled out.
    std::vector<int> flipSteps (EngineerGen& g, const EngSettings& s, double spb, int steps)
    {
        std::vector<int> flips;
        // The state is read before the first step, so a flip on step 0 is recorded as index 0.
        bool was = g.isPushedIn();
        for (int i = 0; i < steps; ++i)
        {
            g.controlStep (s, spb);
            if (g.isPushedIn() != was)
                flips.push_back (i);
            was = g.isPushedIn();
        }
        return flips;
    }
}

TEST (Engineer, SameSeedMakesTheSameMovesAndAnotherSeedDoesNot)
{
    const auto s = settings (1.0, 1.0, 0.3, 1.0, 0.8, 0, 0.64, 0.08);   // EAGER
    EngineerGen a, b, c;
    a.prepare (48000, seedA);
    b.prepare (48000, seedA);
    // The differing-seed check passes if c differs from a at even one of the 20000 steps.
    c.prepare (48000, seedA + 0x96AF9CCB49675251ull);

    bool differs = false;
    for (int i = 0; i < 20000; ++i)
    {
        const double va = a.controlStep (s, 0.5);
        // Exact equality: the same seed must give bit-identical values, not merely close ones.
        ASSERT_EQ (va, b.controlStep (s, 0.5)) << "step " << i;
        differs |= va != c.controlStep (s, 0.5);
    }
    EXPECT_TRUE (differs);
}

// unitSteps is the grid unit counted in 5 ms steps. At 120 BPM a beat is 0.5 s, or 100 steps, and
// a four-beat bar is 2 s, or 400 steps.
struct GridCase { int grid; double secondsPerBeat; int unitSteps; };   // unitSteps 0: no grid

class EngineerGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P (EngineerGrid, HoldsAreWholeGridUnitsWithoutHumanising)
{
    const auto c = GetParam();
    EngineerGen g;
    g.prepare (48000, seedA);
    const auto s = settings (2.0, 1.0, 0.0, 1.0, 0.01, c.grid, 0.5, 0.0);
    const auto flips = flipSteps (g, s, c.secondsPerBeat, 200000);
    ASSERT_GT (flips.size(), 40u);

    int offGrid = 0;
    for (size_t i = 1; i < flips.size(); ++i)
    {
        const int interval = flips[i] - flips[i - 1];
        if (c.unitSteps > 0)
        {
            // Holds count down in 5 ms steps, so rounding may land one step either side.
            const int r = interval % c.unitSteps;
            // With unitSteps 100, an interval of 199 gives r = 99 and is accepted, while 250 gives
            // r = 50 and fails.
            EXPECT_TRUE (r <= 1 || r >= c.unitSteps - 1) << "interval " << interval;
            EXPECT_GE (interval, c.unitSteps - 1);
        }
        else
        {
            // Without a grid, intervals are measured against a 0.5 s lattice. Free holds should
            // mostly leave a remainder between 6 and 94 steps.
            const int r = interval % 100;
            offGrid += r > 5 && r < 95;
        }
    }
    if (c.unitSteps == 0)
        EXPECT_GT (offGrid, (int) flips.size() / 2);
}

INSTANTIATE_TEST_SUITE_P (Engineer, EngineerGrid, ::testing::Values (
    GridCase { 0, 0.5, 100 },     // beats at 120 BPM
    GridCase { 1, 0.5, 400 },     // 2 s bars at 120 BPM
    GridCase { 0, 0.25, 50 },     // 240 BPM
    GridCase { 1, 0.6, 480 },     // 100 BPM bars
    GridCase { 2, 0.5, 0 },       // FREE ignores the tempo
    GridCase { 0, 0.0, 0 }));     // no tempo: no grid

// lowest and highest bound the gain; lowCeiling is a value the minimum must dip below, which
// proves the floor is actually reached.
struct RangeCase { double depth; double pushes; double lowest; double lowCeiling; double highest; };

class EngineerRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P (EngineerRange, GainStaysBetweenTheDepthFloorAndThePushes)
{
    const auto c = GetParam();
    EngineerGen g;
    g.prepare (48000, seedA);
    const auto s = settings (4.0, 1.0, 0.3, c.depth, 0.1, 2, 0.5, c.pushes);

    double lo = 1e9, hi = -1e9;
    for (int i = 0; i < 200000; ++i)
    {
        const double v = g.controlStep (s, 0.5);
        lo = std::min (lo, v);
        hi = std::max (hi, v);
    }
    EXPECT_GE (lo, c.lowest - 1e-12);
    EXPECT_LT (lo, c.lowCeiling);
    EXPECT_LE (hi, c.highest + 1e-12);
    if (c.pushes > 0)
        EXPECT_GT (hi, 1.0);   // pushes lift the level above full
}

INSTANTIATE_TEST_SUITE_P (Engineer, EngineerRange, ::testing::Values (
    // Depth 1 pulls the reel all the way out; without pushes it never passes 1.
    RangeCase { 1.0, 0.0, 0.0, 1e-3, 1.0 },
    // Depth 0.5: pulled-out targets lie in [0.3, 0.5] of the level, before the 1.5 power.
    RangeCase { 0.5, 0.0, std::pow (0.3, 1.5), 0.19, 1.0 },
    // Pushes swing levels above 0.3 by up to 20 % either way.
    RangeCase { 0.5, 0.2, std::pow (0.24, 1.5), 0.13, std::pow (1.2, 1.5) },
    // Strong pushes are capped at 1.2 before the power law.
    RangeCase { 0.85, 0.5, std::pow (0.09, 1.5), 0.07, std::pow (1.2, 1.5) }));

// fraction is the share of the move covered after `steps` steps. 0.950213 equals 1 - e^-3, and
// steps equals fade / 5 ms, e.g. 0.25 s / 0.005 = 50.
struct GlideCase { double fade; int steps; double fraction; };

class EngineerGlide : public ::testing::TestWithParam<GlideCase> {};

TEST_P (EngineerGlide, LevelGlidesMostOfTheWayInOneFadeTime)
{
    const auto c = GetParam();
    EngineerGen g;
    g.prepare (48000, seedA);
    // 40 s bars keep every hold far longer than the glide being measured.
    const auto s = settings (1.0, 1.0, 0.0, 1.0, c.fade, 1, 0.5, 0.0);

    std::vector<double> level;
    int flip = -1;
    for (int i = 0; i < 16000; ++i)
    {
        const bool was = g.isPushedIn();
        // Raising to 1 / 1.5 undoes the 1.5 power on the output, so the glide is measured on the
        // linear level.
        level.push_back (std::pow (g.controlStep (s, 10.0), 1.0 / 1.5));
        if (flip < 0 && g.isPushedIn() != was)
            flip = i;
    }
    ASSERT_GT (flip, 0);
    // Depth 1 makes the pulled-out level exactly zero, so the ratio below measures the glide from
    // nothing.
    ASSERT_EQ (level[(size_t) flip - 1], 0.0);   // depth 1: fully out before the move

    // 7000 steps is 35 s after the flip, inside the 40 s bar hold, by which time the level is
    // treated as settled.
    const double target = level[(size_t) flip + 7000];
    // Index flip already holds the first step after the move, so steps - 1 is added.
    EXPECT_NEAR (level[(size_t) (flip + c.steps - 1)] / target, c.fraction, 2e-3);
}

INSTANTIATE_TEST_SUITE_P (Engineer, EngineerGlide, ::testing::Values (
    GlideCase { 0.25, 50, 0.950213 },
    GlideCase { 1.0, 200, 0.950213 },
    GlideCase { 2.5, 500, 0.950213 },
    GlideCase { 0.01, 1, 0.527633 },    // very short fades use a fixed factor per step
    GlideCase { 0.01, 4, 0.950213 }));

TEST (Engineer, ProbabilityZeroKeepsTheFirstStateForever)
{
    EngineerGen g;
    g.prepare (48000, seedA);
    const auto s = settings (6.0, 0.0, 0.3, 0.7, 0.1, 0, 0.5, 0.0);
    double hi = 0;
    for (int i = 0; i < 100000; ++i)
    {
        hi = std::max (hi, g.controlStep (s, 0.5));
        // With probability 0 the generator never flips and stays in its starting, pulled-out
        // state.
        ASSERT_FALSE (g.isPushedIn());
    }
    // Depth 0.7 places pulled-out targets at 0.3 of the level or below, before the 1.5 power.
    EXPECT_LE (hi, std::pow (0.3, 1.5) + 1e-12);
}

TEST (Engineer, PerSampleValuesInterpolateBetweenControlSteps)
{
    const auto s = settings (4.6, 1.0, 0.2, 0.85, 0.12, 0, 0.59, 0.2);
    EngineerGen g, ref;
    g.prepare (48000, seedA);
    ref.prepare (48000, seedA);
    // 240 samples at 48 kHz is one 5 ms control step.
    ASSERT_EQ (g.period(), 240);

    // The first sample after idle steps twice, so it starts on the first step's value.
    double prev = ref.controlStep (s, 0.5);
    double cur = ref.controlStep (s, 0.5);
    for (int p = 0; p < 20; ++p)
    {
        for (int j = 0; j < 240; ++j)
            ASSERT_DOUBLE_EQ (g.next (s, 0.5), prev + j * (cur - prev) / 240.0) << p << ":" << j;
        prev = cur;
        cur = ref.controlStep (s, 0.5);
    }
}

TEST (Engineer, RestartAfterIdleJumpsStraightToTheNewTarget)
{
    const auto s = settings (1.0, 1.0, 0.0, 1.0, 2.5, 2, 0.5, 0.0);
    EngineerGen g;
    g.prepare (48000, seedA);
    std::vector<double> v (2000);
    for (auto& x : v)
        x = g.controlStep (s, 0.5);
    // A long fade still glides somewhere in the run...
    bool glided = false;
    for (size_t i = 1; i < v.size(); ++i)
        glided |= std::abs (v[i] - v[i - 1]) > 1e-6;
    EXPECT_TRUE (glided);

    // ...but the first move after a restart lands on its target at once.
    g.idle();
    // idle resets the current gain to zero.
    EXPECT_EQ (g.cur(), 0.0);
    const double first = g.controlStep (s, 0.5);
    // Despite the 2.5 s fade, the second step equals the first, so nothing glided.
    EXPECT_NEAR (g.controlStep (s, 0.5), first, 1e-12);
}

TEST (Engineer, PresetsAndRoomSetTheSettings)
{
    struct Case { int eng; double room; EngSettings want; };
    // Room scales busy by 2^(2.6 x (room - 0.5)), with room clamped to [0, 1]. For example, room
    // 0.75 gives 2^0.65, and room 3 acts like 1.
    const double busier = std::exp2 (1.3);
    const Case cases[] {
        { 1, 0.5, { 0.39, 1, 0.3, 1, 2.5, 0, 0.64, 0 } },
        { 2, 0.5, { 1.0, 1, 0.3, 1, 0.8, 0, 0.64, 0.08 } },
        { 3, 0.5, { 4.6, 1, 0.2, 0.85, 0.12, 0, 0.59, 0.2 } },
        { 4, 0.5, { 2.5, 0.4, 0.6, 0.3, 1.5, 1, 0.2, 0.35 } },
        { 2, 1.0, { 1.0 * busier, 1, 0.3, 1, 0.8, 0, 0.64, 0.08 } },
        { 2, 3.0, { 1.0 * busier, 1, 0.3, 1, 0.8, 0, 0.64, 0.08 } },
        { 2, 0.0, { 1.0 / busier, 1, 0.3, 1, 0.8, 0, 0.64, 0.08 } },
        { 2, -1.0, { 1.0 / busier, 1, 0.3, 1, 0.8, 0, 0.64, 0.08 } },
        { 2, 0.75, { 1.0 * std::exp2 (0.65), 1, 0.3, 1, 0.8, 0, 0.64, 0.08 } },
    };
    // Presets 1 to 3 ignore the e_ fields, while eng 4 copies them unchanged. Room changes only
    // busy.
    for (const auto& c : cases)
    {
        ReelParams p;
        p.eng = c.eng;
        p.e_busy = 2.5; p.e_prob = 0.4; p.e_hum = 0.6; p.e_depth = 0.3;
        p.e_fade = 1.5; p.e_grid = 1; p.e_bal = 0.2; p.e_push = 0.35;
        const auto s = engineerSettings (p, c.room);
        SCOPED_TRACE (testing::Message() << "eng " << c.eng << " room " << c.room);
        EXPECT_NEAR (s.busy, c.want.busy, 1e-12);
        EXPECT_EQ (s.probability, c.want.probability);
        EXPECT_EQ (s.humanise, c.want.humanise);
        EXPECT_EQ (s.depth, c.want.depth);
        EXPECT_EQ (s.fade, c.want.fade);
        EXPECT_EQ (s.grid, c.want.grid);
        EXPECT_EQ (s.balance, c.want.balance);
        EXPECT_EQ (s.pushes, c.want.pushes);
    }
}

TEST (Engineer, CeilingIsOpenWhenOffAndFollowsTheFaderLawWhenOn)
{
    // With eng 0 the ceiling is 4 whatever the fader. Otherwise it is (fader / 0.8)², e.g. 0.4
    // gives 0.25 and 1.0 gives 1.5625.
    EXPECT_EQ (engineerCeilingGain (0, 0.1), 4.0);
    EXPECT_DOUBLE_EQ (engineerCeilingGain (1, 0.8), 1.0);
    EXPECT_DOUBLE_EQ (engineerCeilingGain (3, 0.4), 0.25);
    EXPECT_DOUBLE_EQ (engineerCeilingGain (4, 1.0), 1.5625);
    EXPECT_DOUBLE_EQ (engineerCeilingGain (2, 0.0), 0.0);
}
