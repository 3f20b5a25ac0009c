/*
 * Tests the loop memory budget: the bytes a loop of a given length and rate needs, the budget read
 * from a JSON settings file with a fallback from physical memory, and the refusal text naming
 * sizes.
 */
#include "print/MemoryBudget.h"

#include <gtest/gtest.h>

using namespace jrv;

TEST (MemoryBudget, ALoopHoldsItsSourceAndItsPrint)
{
    // Ten minutes at 44.1 kHz: 26.46 M source frames of two doubles, 28.8 M printed frames
    // of fourteen floats (five stereo band-limited copies, two reversed, two mono).
    const std::uint64_t expected = 26460000ull * 16 + 28800000ull * 56;
    // 28.8 M is 26.46 M scaled by 48000/44100, so the expected total is 423,360,000 +
    // 1,612,800,000 = 2,036,160,000 bytes.
    EXPECT_EQ (loopBytes (26460000, 44100.0), expected);
    EXPECT_EQ (loopBytes (0, 44100.0), 0u);
    EXPECT_EQ (loopBytes (100, 0.0), 0u);
}

TEST (MemoryBudget, SettingsFileOverridesTheDefaultOnlyWithAPositiveNumber)
{
    const juce::TemporaryFile temp (".json");
    const auto file = temp.getFile();
    // The temporary file has not been written yet, so this is the fallback.
    const auto fallback = loopMemoryBudget (file); // no file: from physical memory
    EXPECT_GE (fallback, 512ull << 20);

    // 0.5 MB gives 512 KB, so fractions count; zero, negative, quoted, missing, array and
    // malformed values all keep the fallback.
    const struct
    {
        const char* text;
        std::uint64_t budget;
    } cases[] = {
        { R"({"loopMemoryMB": 256, "windowWidth": 1400})", 256ull << 20 },
        { R"({"loopMemoryMB": 0.5})", 512ull << 10 },
        { R"({"loopMemoryMB": 0})", fallback },
        { R"({"loopMemoryMB": -5})", fallback },
        { R"({"loopMemoryMB": "256"})", fallback },
        { R"({"windowWidth": 1400})", fallback },
        { R"([256])", fallback },
        { "{not json", fallback },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (file.replaceWithText (c.text));
        EXPECT_EQ (loopMemoryBudget (file), c.budget) << c.text;
    }
}

TEST (MemoryBudget, RefusalNamesBothSizes)
{
    EXPECT_EQ (describeBytes (350ull << 20), "350 MB");
    // 16 GiB / 10 is 1.6 × 2^30 bytes, so "GB" means 2^30 here, shown to one decimal.
    EXPECT_EQ (describeBytes ((16ull << 30) / 10), "1.6 GB");
    const auto text = budgetRefusal (3ull << 30, 1ull << 30);
    EXPECT_TRUE (text.contains ("3.0 GB")) << text;
    EXPECT_TRUE (text.contains ("1.0 GB")) << text;
}
