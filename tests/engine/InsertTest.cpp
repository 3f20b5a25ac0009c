// The insert slot itself: type changes, silence, and real-time safety.

#include "engine/InsertTestUtil.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace jrv;
using namespace jrv::test::inserts;

namespace
{
    constexpr InsType allTypes[] { InsType::Rotary, InsType::Adt, InsType::Stutter,
                                   InsType::Valve, InsType::DjFilter, InsType::Crusher };

    int secs (double s) { return (int) std::lround (s * insRate); }

    float largestStep (const std::vector<float>& x, int from, int to)
    {
        float m = 0;
        for (int i = from + 1; i < to; ++i)
            m = std::max (m, std::abs (x[(size_t) i] - x[(size_t) i - 1]));
        return m;
    }
}

TEST (InsertSlot, TypeChangeHoldsTheOldEffectThenCrossfadesWithoutAClick)
{
    const int n = secs (1.0), at = secs (0.5), hold = 192, len = 1440;
    const auto input = sineSignal (220, 0.5, n);

    Insert slot, rotaryOnly, crusherOnly;
    for (auto* i : { &slot, &rotaryOnly, &crusherOnly })
        i->prepare (insRate, 64, 7003);

    auto out = input;
    runInsert (slot, out, InsType::Rotary, 0.5, 120, 0, at);
    runInsert (slot, out, InsType::Crusher, 0.5, 120, at);

    auto rot = input;
    runInsert (rotaryOnly, rot, InsType::Rotary, 0.5);
    // The crusher's own output from the switch on: a one-sample rotary call sets the
    // amount without touching the crusher's state, then run() bypasses any fade.
    auto cru = input;
    float dummy[1] { 0.0f };
    crusherOnly.process (dummy, dummy, 1, InsType::Rotary, 0.5, 0, 0);
    for (int i = at; i < n; i += 64)
        crusherOnly.run (InsType::Crusher, cru.l.data() + i, cru.r.data() + i, std::min (64, n - i), 0, 0);

    for (int i = at; i < at + hold; ++i)
        ASSERT_EQ (out.l[(size_t) i], rot.l[(size_t) i]) << "old effect alone at " << i;
    for (int i = at + len; i < n; ++i)
        ASSERT_EQ (out.l[(size_t) i], cru.l[(size_t) i]) << "new effect alone at " << i;

    for (int i = at + hold; i < at + len; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (M_PI * (i - at - hold) / (double) (len - hold));
        ASSERT_NEAR (out.l[(size_t) i], w * cru.l[(size_t) i] + (1 - w) * rot.l[(size_t) i], 1e-6) << i;
    }

    const float steepest = std::max (largestStep (rot.l, at - 2000, at + len + 2000),
                                     largestStep (cru.l, at + len, at + len + 2000));
    EXPECT_LE (largestStep (out.l, at - 2000, at + len + 2000), steepest * 1.25f);
}

TEST (InsertSlot, SwitchingToEmptyFadesTheEffectOut)
{
    const auto input = sineSignal (440, 0.5, secs (0.2));
    Insert slot;
    slot.prepare (insRate, 64, 7000);
    auto out = input;
    runInsert (slot, out, InsType::DjFilter, 0.1, 120, 0, secs (0.1));
    runInsert (slot, out, InsType::Empty, 0.1, 120, secs (0.1));

    // Dry again once the 30 ms fade is over; the filtered tone was far quieter.
    for (int i = secs (0.1) + 1440; i < out.size(); ++i)
        ASSERT_EQ (out.l[(size_t) i], input.l[(size_t) i]);
    EXPECT_LT (std::abs (out.l[(size_t) secs (0.1) + 100]), 0.2f);
}

class InsertSilence : public ::testing::TestWithParam<InsType> {};

TEST_P (InsertSilence, LongSilenceComesOutAsExactSilence)
{
    Insert slot;
    slot.prepare (insRate, 64, 7011);
    const int sound = secs (0.5), n = secs (1.5);
    auto sig = noiseSignal (0.5, n);
    std::fill (sig.l.begin() + sound, sig.l.end(), 0.0f);
    std::fill (sig.r.begin() + sound, sig.r.end(), 0.0f);
    runInsert (slot, sig, GetParam(), 0.7);

    for (int i = sound + secs (0.3); i < n; ++i)
        ASSERT_TRUE (sig.l[(size_t) i] == 0.0f && sig.r[(size_t) i] == 0.0f) << i;

    // Sound coming back is processed again.
    auto again = noiseSignal (0.5, secs (0.2), 9);
    const auto dry = again;
    runInsert (slot, again, GetParam(), 0.7);
    EXPECT_NE (again.l, dry.l);
}

INSTANTIATE_TEST_SUITE_P (Insert, InsertSilence, ::testing::ValuesIn (allTypes));

TEST (InsertSlot, SkippedSilenceLeavesTheEffectAsItWas)
{
    // The rotors stop changing speed once the input has been silent for 250 ms.
    Insert slot;
    slot.prepare (insRate, 64, 7000);
    auto sig = sineSignal (500, 0.3, secs (3));
    std::fill (sig.l.begin() + secs (0.1), sig.l.end(), 0.0f);
    std::fill (sig.r.begin() + secs (0.1), sig.r.end(), 0.0f);
    runInsert (slot, sig, InsType::Rotary, 1.0, 120, 0, secs (0.5));
    const double horn = slot.hornSpeed();
    EXPECT_LT (horn, 4.0);   // still far from its 6.7 Hz target
    runInsert (slot, sig, InsType::Rotary, 1.0, 120, secs (0.5));
    EXPECT_EQ (slot.hornSpeed(), horn);
}

TEST (InsertSlot, ProcessNeverAllocates)
{
    Insert slot;
    slot.prepare (insRate, 64, 7000);
    auto sig = noiseSignal (0.5, 4096);
    const double bps = 2.0 / insRate;
    double beat = 0;

    jrv::test::AllocTrap trap;
    for (int round = 0; round < 3; ++round)
        for (auto t : allTypes)
            for (int n : { 64, 17, 200 })   // longer than the prepared block during a fade
            {
                for (int k = 0; k < 8; ++k)
                {
                    slot.process (sig.l.data(), sig.r.data(), n, t, 0.3 * round + 0.2, beat, bps);
                    beat += n * bps;
                }
                slot.process (sig.l.data(), sig.r.data(), n, InsType::Empty, 0.5, beat, bps);
            }
    EXPECT_EQ (trap.count(), 0);
}

TEST (InsertSlot, DecayingTailsNeverLeaveSubnormalState)
{
    for (auto t : allTypes)
    {
        Insert slot;
        slot.prepare (insRate, 64, 7000);
        auto sig = noiseSignal (0.8, secs (0.45));
        std::fill (sig.l.begin() + secs (0.05), sig.l.end(), 0.0f);
        std::fill (sig.r.begin() + secs (0.05), sig.r.end(), 0.0f);
        // Chunk by chunk, up to where the silence skip would stop the effect.
        for (int i = 0; i < sig.size(); i += 64)
        {
            runInsert (slot, sig, t, 0.7, 120, i, i + 64);
            ASSERT_TRUE (slot.stateIsClean()) << "type " << (int) t << " at " << i;
        }
    }
}

TEST (InsertSlot, OutOfRangeAmountsAreClamped)
{
    for (auto t : allTypes)
    {
        Insert a, b;
        a.prepare (insRate, 64, 7000);
        b.prepare (insRate, 64, 7000);
        auto x = noiseSignal (0.5, secs (0.2));
        auto y = x;
        runInsert (a, x, t, 5.0);
        runInsert (b, y, t, 1.0);
        EXPECT_EQ (x.l, y.l) << (int) t;
        runInsert (a, x, t, -3.0);
        runInsert (b, y, t, 0.0);
        EXPECT_EQ (x.l, y.l) << (int) t;
    }
}

// Several effects work through a chunk in stages (the rotary's crossover runs a short
// block ahead of its rotor reads, the valve's gain computer and saturation run as
// passes), so chunking must never leak into the sound, at any rate the host may use.
class InsertChunking : public ::testing::TestWithParam<double> {};

TEST_P (InsertChunking, OutputDoesNotDependOnHowTheAudioIsChunked)
{
    const double rate = GetParam();
    const double bps = 2.0 / rate;
    const int n = (int) (0.3 * rate);
    auto source = noiseSignal (0.6, n, 9);
    for (int i = 0; i < n; ++i)   // hot and quiet stretches, so the valve limits and recovers
        if ((i / (int) (0.05 * rate)) % 2 == 1)
        {
            source.l[(size_t) i] *= 3.0f;
            source.r[(size_t) i] *= 3.0f;
        }

    for (auto t : allTypes)
    {
        auto render = [&] (std::initializer_list<int> chunks)
        {
            Insert slot;
            slot.prepare (rate, 512, 7003);
            auto sig = source;
            std::vector<int> sizes (chunks);
            for (int i = 0, k = 0; i < n; ++k)
            {
                const int len = std::min (sizes[(size_t) k % sizes.size()], n - i);
                slot.process (sig.l.data() + i, sig.r.data() + i, len, t, 0.8, i * bps, bps);
                i += len;
            }
            return sig;
        };
        const auto single = render ({ 1 });
        const auto mixed = render ({ 512, 7, 64, 33, 300 });
        EXPECT_EQ (single.l, mixed.l) << "type " << (int) t << " at " << rate << " Hz";
        EXPECT_EQ (single.r, mixed.r) << "type " << (int) t << " at " << rate << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (Insert, InsertChunking, ::testing::Values (8000.0, 22050.0, 48000.0, 96000.0, 192000.0));
