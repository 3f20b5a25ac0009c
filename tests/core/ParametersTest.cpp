#include "core/PluginProcessor.h"

#include <gtest/gtest.h>

using namespace jrv;

namespace
{
struct Fixture : ::testing::Test
{
    JrvProcessor processor;

    juce::RangedAudioParameter* param (const juce::String& id) { return processor.tree.getParameter (id); }
};
} // namespace

TEST_F (Fixture, LayoutHas306ParametersInHostOrder)
{
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 306);

    auto idAt = [&] (int i) { return dynamic_cast<juce::RangedAudioParameter*> (params[i])->getParameterID(); };
    EXPECT_EQ (idAt (0), "run");
    EXPECT_EQ (idAt (35), "rnd_wander");
    EXPECT_EQ (idAt (36), "r1_dev");
    EXPECT_EQ (idAt (36 + 54 * 2 + 21), "r3_power");   // creation order keeps power before mono
    EXPECT_EQ (idAt (36 + 54 * 2 + 22), "r3_mono");
    EXPECT_EQ (idAt (305), "r5_rs_go");

    for (auto* p : params)
        EXPECT_EQ (dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->getVersionHint(), 1);
}

TEST (Rid, BuildsOneBasedReelIds)
{
    EXPECT_EQ (rid (0, "dev"), "r1_dev");
    EXPECT_EQ (rid (4, "insB_amt"), "r5_insB_amt");
    EXPECT_EQ (rid (5, "dev"), "r6_dev");    // unchecked: names no parameter
}

TEST_F (Fixture, NamesAndDefaultsFollowTheLayout)
{
    EXPECT_EQ (param ("print")->getName (100), "Print (record the desk)");
    EXPECT_EQ (param ("r5_rs_go")->getName (100), "Reel 5 resample into");
    EXPECT_EQ (param ("r1_dev")->getName (100), "Reel 1 device");

    // Device defaults differ per reel: REEL, CASSETTE, 12-BIT 40K, VINYL, REEL.
    const float devices[] { 0, 1, 3, 4, 0 };
    for (int r = 0; r < kNumReels; ++r)
        EXPECT_EQ (processor.refs.r (r, rp::dev), devices[r]) << "reel " << r;

    EXPECT_EQ (processor.refs.g (gp::bank_quant), 2.0f);     // choices read as their index
    EXPECT_EQ (processor.refs.r (2, rp::spout), 2.0f);
    EXPECT_EQ (processor.refs.r (2, rp::rep), 1.0f);
    EXPECT_FLOAT_EQ (processor.refs.r (4, rp::e_bal), 0.64f);
    EXPECT_EQ (param ("bpm")->getLabel(), "BPM");
    EXPECT_EQ (param ("r2_rpitch")->getLabel(), "st");
}

struct MidTravel { const char* id; float atHalf; };

class SkewAtMidTravel : public Fixture, public ::testing::WithParamInterface<MidTravel> {};

TEST_P (SkewAtMidTravel, CentreSitsAtHalfTheNormalisedTravel)
{
    const auto c = GetParam();
    auto* p = param (c.id);
    ASSERT_NE (p, nullptr);
    EXPECT_NEAR (p->convertFrom0to1 (0.5f), c.atHalf, 1e-4f) << c.id;
}

INSTANTIATE_TEST_SUITE_P (Layout, SkewAtMidTravel, ::testing::Values (
    MidTravel { "master", -12.0f },
    MidTravel { "lfo1_rate", 1.0f },
    MidTravel { "lfo2_rate", 1.0f },
    MidTravel { "rnd_rate", 0.5f },
    MidTravel { "plate_decay", 2.0f },
    MidTravel { "echo_vari", 1.0f },
    MidTravel { "r1_speed", 1.0f },
    MidTravel { "r3_e_fade", 0.6f },
    MidTravel { "r5_drive", -1.0f },       // the centre of -1 dB lies inside the drive range
    MidTravel { "r2_tstart", 1.0f },
    MidTravel { "bpm", 140.0f },           // linear ranges stay linear
    MidTravel { "perf_filter", 0.0f },
    MidTravel { "r4_pan", 0.0f },
    MidTravel { "r1_lbpm", 150.0f },
    MidTravel { "echo_fb", 0.55f }));

TEST_F (Fixture, BoundRefsCoverEveryParameterInPositionOrder)
{
    EXPECT_EQ (processor.refs.boundCount(), 306);

    // Position order swaps power/mono and the insert pairs relative to creation order.
    auto* mono = param ("r2_mono");
    mono->setValueNotifyingHost (1.0f);
    EXPECT_EQ (processor.refs.r (1, rp::mono), 1.0f);
    EXPECT_EQ (processor.reelParamObjects[1][rp::mono], mono);
    EXPECT_EQ (processor.reelParamObjects[1][rp::insB_amt], param ("r2_insB_amt"));
    EXPECT_EQ (processor.reelParamObjects[4][rp::rs_go], param ("r5_rs_go"));
}

TEST_F (Fixture, EveryParameterReadsBackItsDefaultExactly)
{
    // Skewed ranges rebuild the raw value from a normalised one; a hair off the default
    // (speed 0.99999994, drive -4.8e-7 dB) gives a fresh reel a print key no default print has.
    for (const auto& s : allParamSpecsInHostOrder())
    {
        auto* p = param (s.id);
        ASSERT_NE (p, nullptr) << s.id;
        auto* raw = processor.tree.getRawParameterValue (s.id);
        EXPECT_EQ (raw->load(), s.def) << s.id << " fresh";

        // A host that restores the default it was told about lands on it too.
        p->setValueNotifyingHost (p->getDefaultValue());
        EXPECT_EQ (raw->load(), s.def) << s.id << " written back";
    }
    EXPECT_EQ (processor.refs.r (0, rp::drive), 0.0f);
    EXPECT_EQ (processor.refs.r (0, rp::speed), 1.0f);
}
