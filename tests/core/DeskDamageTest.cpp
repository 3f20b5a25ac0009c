/*
 * Checks how JrvProcessor::applyDamage turns the desk design held in uiState into its four damage
 * amounts (dent, burn, smoke, spill) and its battery switch. Each case parses a JSON state, runs
 * applyDamage and compares all five results with expected values, covering malformed, cosmetic and
 * multi-slot designs.
 */
#include "core/PluginProcessor.h"

#include <gtest/gtest.h>

using namespace jrv;

namespace
{

// ---- the design's damage -----------------------------------------------------------------

struct DesignCase
{
    const char* what;
    // Parsed into the processor's uiState; the decals under design.slots are what the expected
    // values follow.
    const char* uiState;    // JSON
    // Expected values of damageAmount[0] to [3], each compared within 1e-6.
    float dent, burn, smoke, spill;
    bool battery;
};

class DesignDamage : public ::testing::TestWithParam<DesignCase> {};

TEST_P (DesignDamage, DecalsOfTheActiveSlotSetTheFourAmountsAndTheBatterySwitch)
{
    const auto c = GetParam();
    JrvProcessor p;
    // Every amount starts at 0.9 and the switch at the opposite of the expected value, so a case
    // passes only if applyDamage writes all five instead of leaving them as they were.
    p.damageAmount[0] = p.damageAmount[1] = p.damageAmount[2] = p.damageAmount[3] = 0.9f;
    p.batteryEffects = ! c.battery;
    p.uiState = juce::JSON::parse (c.uiState);
    p.applyDamage();
    EXPECT_NEAR (p.damageAmount[0].load(), c.dent, 1e-6) << c.what;
    EXPECT_NEAR (p.damageAmount[1].load(), c.burn, 1e-6) << c.what;
    EXPECT_NEAR (p.damageAmount[2].load(), c.smoke, 1e-6) << c.what;
    EXPECT_NEAR (p.damageAmount[3].load(), c.spill, 1e-6) << c.what;
    EXPECT_EQ (p.batteryEffects.load(), c.battery) << c.what;
}

INSTANTIATE_TEST_SUITE_P (Processor, DesignDamage, ::testing::Values (
    DesignCase { "no design", "{}", 0, 0, 0, 0, true },
    DesignCase { "design not an object", R"({"design":"A"})", 0, 0, 0, 0, true },
    DesignCase { "a cigarette in a tray", R"({"design":{"slot":"A","slots":{"A":{"decals":{"front":[{"t":"cig","r":10,"tray":true}]}}}}})",
                 0, 0, 0, 0, true },
    DesignCase { "a cigarette left on the desk", R"({"design":{"slots":{"A":{"decals":{"back":[{"t":"cig","r":10}]}}}}})",
                 0, 0.03f, 0.2f, 0, true },
    // dent r 9 -> 0.5 x 0.13, dent r 36 -> 2 x 0.13; burn r 150 -> 2.5 x 0.1; two ash 2 x 0.035;
    // spill r 55 -> 1 x 0.28; a sticker does nothing. Front and back both count.
    DesignCase { "every decal kind, both sides",
                 R"({"design":{"slot":"","slots":{"A":{"cosmetic":false,"decals":{
                     "front":[{"t":"dent","r":9},{"t":"dent","r":36},{"t":"ash","r":4},{"t":"sticker","r":40}],
                     "back":[{"t":"burn","r":150},{"t":"ash","r":4},{"t":"spill","r":55}]}}}}})",
                 0.065f + 0.26f, 0.25f, 0.07f, 0.28f, true },
    DesignCase { "small and huge decals are limited", R"({"design":{"slots":{"A":{"decals":{"front":[
                     {"t":"dent","r":1},{"t":"burn","r":1},{"t":"spill","r":1000},{"t":"burn"}]}}}}})",
                 0.065f, 0.03f + 0.03f, 0, 0.504f, true },
    DesignCase { "sums are clamped to one", R"({"design":{"slots":{"A":{"decals":{"front":[
                     {"t":"dent","r":40},{"t":"dent","r":40},{"t":"dent","r":40},{"t":"dent","r":40}]}}}}})",
                 1.0f, 0, 0, 0, true },
    DesignCase { "a cosmetic slot", R"({"design":{"slot":"B","slots":{"B":{"cosmetic":true,"decals":{"front":[{"t":"dent","r":36},{"t":"cig","r":5}]}}}}})",
                 0, 0, 0, 0, false },
    DesignCase { "only the active slot counts", R"({"design":{"slot":"B","slots":{"A":{"decals":{"front":[{"t":"dent","r":36}]}},"B":{"decals":{"front":[]}}}}})",
                 0, 0, 0, 0, true },
    DesignCase { "malformed decal lists", R"({"design":{"slots":{"A":{"decals":{"front":"dent","back":[3,null,{"t":7}]}}}}})",
                 0, 0, 0, 0, true }));

} // namespace
