// Runs a short `jrv soak` the way a user does: its verdict, and the memory readings it bases
// the leak check on.
#include "support/RunCli.h"

#include <gtest/gtest.h>

namespace
{
juce::String loop()
{
    return "'" + juce::File (JRV_SOURCE_DIR).getChildFile ("examples/demo_dnb_174.wav").getFullPathName() + "'";
}
} // namespace

TEST (SoakCommand, AShortSoakWithEveryKindOfChangePassesAndRecallsTheSameHeap)
{
    // Ninety seconds with two reels: three bank switches, two reprints, four re-patches, and
    // the starting project recalled after one minute, after 75 seconds and at the end.
    const auto r = jrv::test::runCliLine ("soak --reel 1 " + loop() + " --reel 4 " + loop()
                                          + " --minutes 1.5 --check-every 0.25 --seed 7");
    ASSERT_EQ (r.exitCode, 0) << r.err << r.out;

    const auto report = juce::JSON::parse (r.out);
    EXPECT_EQ ((int) report["nonFinite"], 0);
    EXPECT_EQ ((int) report["denormals"], 0);
    EXPECT_GT ((double) report["peak"], 0.05);   // the reels really played
    EXPECT_GE ((int) report["bankSwitches"], 2);
    EXPECT_GE ((int) report["reprints"], 1);
    EXPECT_GE ((int) report["cablePatches"], 4);

    // Every recall holds the same project, so the same bytes; resident memory is reported but
    // not judged (the allocator keeps what print threads freed).
    const auto* recalls = report["recalls"].getArray();
    ASSERT_NE (recalls, nullptr);
    ASSERT_EQ (recalls->size(), 3);
    const double first = (*recalls)[0]["liveHeapMb"];
    EXPECT_GT (first, 10.0);   // two sources and a dozen prints: a reading, not a zero
    for (const auto& recall : *recalls)
        EXPECT_NEAR ((double) recall["liveHeapMb"], first, 1.0) << "recall after minute " << recall["minute"].toString();
    EXPECT_TRUE ((bool) report["ok"]);
}

TEST (SoakCommand, BadArgumentsFailWithOneLine)
{
    const juce::String cases[] {
        "",
        "--reel 6 " + loop(),
        "--reel 1 /no/such/file.wav",
        "--reel 1 " + loop() + " --minutes 0",
        "--reel 1 " + loop() + " --check-every 0",
        "--reel 1 " + loop() + " --block 0",
        "--reel 1 " + loop() + " --max-growth -1",
        "--reel 1 " + loop() + " --wobble",
    };
    for (const auto& c : cases)
    {
        const auto r = jrv::test::runCliLine ("soak " + c);
        EXPECT_EQ (r.exitCode, 2) << c;
        EXPECT_TRUE (r.err.trim().startsWith ("jrv: soak: ")) << c << ": " << r.err;
        EXPECT_EQ (r.err.trim().indexOfChar ('\n'), -1) << c << ": " << r.err;
        EXPECT_TRUE (r.out.isEmpty()) << c;
    }
}
