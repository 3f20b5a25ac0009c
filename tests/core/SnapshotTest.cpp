/*
 * Checks how the processor turns stored parameter values into the per-reel and global records the
 * engine reads. The fixture writes values in two ways: through the normalised path a host uses, or
 * raw into the processor's parameter references. It then builds the record for every reel and
 * returns one of them. The tests cover defaults, which choices round and which truncate, the
 * custom transport switch, bank values taking over, the echo speed conversion, and non-finite
 * inputs falling back to defaults.
 */
#include "core/PluginProcessor.h"

#include <gtest/gtest.h>

#include <limits>

using namespace jrv;

namespace
{
struct Snapshot : ::testing::Test
{
    JrvProcessor processor;

    // The plain value goes through the parameter's own mapping to 0..1, as host automation would.
    // The id must name a parameter in the tree.
    void set (const juce::String& id, float plain)
    {
        auto* p = processor.tree.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    // A host may write a value the parameter would never produce itself.
    void setRaw (int reel, int pos, float value) { processor.refs.reel[reel][pos]->store (value); }

    // buildReelParams fills a record for every reel in one call, so this builds all kNumReels and
    // copies out the one at index r, which must be below kNumReels.
    ReelParams reel (int r)
    {
        ReelParams out[kNumReels];
        processor.buildReelParams (out);
        return out[r];
    }
};
} // namespace

TEST_F (Snapshot, DefaultsMatchAFreshRecordWhereTheParametersAgree)
{
    const auto r = reel (0);
    const ReelParams d;
    EXPECT_EQ (r.dir, d.dir);
    EXPECT_EQ (r.fader, 0.8f);         // float parameters keep float precision
    EXPECT_EQ (r.rdiv, 2);
    EXPECT_EQ (r.squant, 2);           // the parameter's default is "1/8"
    EXPECT_FALSE (r.sync);             // the parameter is off by default
    EXPECT_EQ (r.tstart, -1);
    EXPECT_EQ (r.tcurve, -1);
}

// Worked through: insA 3.6 gives 4, insB 2.5 gives 3 and out 0.5 gives 1, because these round. eng
// 3.6 gives 3, dir 1.9 gives 1 and rep 4.99 gives 4, because these drop the fraction.
TEST_F (Snapshot, InsertsAndOutputRoundWhileOtherChoicesTruncate)
{
    setRaw (1, rp::insA, 3.6f);
    setRaw (1, rp::insB, 2.5f);
    setRaw (1, rp::out, 0.5f);
    setRaw (1, rp::eng, 3.6f);
    setRaw (1, rp::dir, 1.9f);
    setRaw (1, rp::rep, 4.99f);

    const auto r = reel (1);
    EXPECT_EQ (r.insA, 4);
    EXPECT_EQ (r.insB, 3);      // halves away from zero
    EXPECT_EQ (r.out, 1);
    EXPECT_EQ (r.eng, 3);
    EXPECT_EQ (r.dir, 1);
    EXPECT_EQ (r.rep, 4);
}

// tstart, tstop and tcurve read as -1 until r3_tcustom is on, whatever their own parameters hold;
// after that their stored values pass through.
TEST_F (Snapshot, CustomTransportOnlyWithTcustom)
{
    set ("r3_tstart", 2.5f);
    set ("r3_tstop", 0.5f);
    set ("r3_tcurve", 1);

    auto r = reel (2);
    EXPECT_EQ (r.tstart, -1);
    EXPECT_EQ (r.tstop, -1);
    EXPECT_EQ (r.tcurve, -1);

    set ("r3_tcustom", 1);
    r = reel (2);
    EXPECT_NEAR (r.tstart, 2.5, 1e-6);
    EXPECT_NEAR (r.tstop, 0.5, 1e-6);
    EXPECT_EQ (r.tcurve, 1);
}

TEST_F (Snapshot, BankValuesReplaceTheLiveValuesWhileActive)
{
    // Every reel's live values are copied in first, so the only difference is reel 4's fader,
    // which is 0.25 in the bank against 1.0 live.
    for (int r = 0; r < kNumReels; ++r)
        for (int p = 0; p < kNumReelParams; ++p)
            processor.bankValues[r][p] = processor.refs.r (r, p);
    processor.bankValues[3][rp::fader] = 0.25f;
    processor.bankValuesActive = true;

    set ("r4_fader", 1.0f);
    EXPECT_FLOAT_EQ ((float) reel (3).fader, 0.25f);

    processor.bankValuesActive = false;
    EXPECT_FLOAT_EQ ((float) reel (3).fader, 1.0f);
}

TEST_F (Snapshot, GlobalRecordConvertsEchoSpeedAndSwitches)
{
    GlobalParams g;
    processor.buildGlobalParams (g);
    EXPECT_EQ (g.echo.ips, 7.5);
    EXPECT_EQ (g.mode, 0);
    EXPECT_FALSE (g.hostClock);

    set ("echo_ips", 1);
    set ("clock", 1);
    set ("mode", 4);
    set ("perf_half", 1);
    processor.buildGlobalParams (g);
    EXPECT_EQ (g.echo.ips, 3.75);
    EXPECT_TRUE (g.hostClock);
    EXPECT_EQ (g.mode, 4);
    EXPECT_TRUE (g.perf_half);
    EXPECT_FALSE (g.perf_stop);
}

TEST_F (Snapshot, NonFiniteHostValuesReadAsTheParameterDefault)
{
    // A host may write NaN or infinity into any parameter; none of it may reach the engine.
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity() };
    // Each bad value is written to every parameter of reel 4 and to every global. Reel 0 is left
    // alone, so it serves as the fresh reference for the parameters without a fixed expected
    // value.
    for (const float x : bad)
    {
        for (int p = 0; p < kNumReelParams; ++p)
            setRaw (3, p, x);
        for (int i = 0; i < kNumGlobalParams; ++i)
            processor.refs.global[i]->store (x);

        const auto r = reel (3);
        const ReelParams fresh = reel (0);
        EXPECT_EQ (r.speed, 1.0) << x;
        EXPECT_EQ (r.fader, fresh.fader) << x;
        EXPECT_EQ (r.ceil, 1.0) << x;
        EXPECT_EQ (r.eng, 0) << x;                 // engineer OFF, not a stuck ceiling
        EXPECT_EQ (r.e_busy, fresh.e_busy) << x;
        EXPECT_EQ (r.pan, 0.0) << x;
        EXPECT_EQ (r.insA_amt, 0.5) << x;
        EXPECT_EQ (r.squant, 2) << x;

        GlobalParams g;
        processor.buildGlobalParams (g);
        EXPECT_EQ (g.bpm, 120.0) << x;
        EXPECT_EQ (g.echo.feedback, 0.4f) << x;
        EXPECT_EQ (g.echo.vari, 1.0) << x;
        EXPECT_EQ (g.echo.ips, 7.5) << x;
        EXPECT_EQ (g.mode, 0) << x;
    }
}

// Even while bank values are active, NaN in them yields the same defaults seen in the first test,
// such as fader 0.8 and engineer 0.
TEST_F (Snapshot, BankValuesThatAreNotNumbersReadAsDefaults)
{
    for (int p = 0; p < kNumReelParams; ++p)
        processor.bankValues[2][p] = std::numeric_limits<float>::quiet_NaN();
    processor.bankValuesActive = true;
    const auto r = reel (2);
    processor.bankValuesActive = false;
    EXPECT_EQ (r.speed, 1.0);
    EXPECT_EQ (r.fader, 0.8f);
    EXPECT_EQ (r.eng, 0);
}
