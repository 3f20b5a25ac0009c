// Runs `jrv render` the way a user does and checks what it leaves behind.
#include "support/RunCli.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

namespace
{
// Each test gets its own temporary directory, removed in TearDown. run prefixes "render" and runs
// the command line the way a user types it. loop() and q() single-quote paths so spaces survive.
class RenderCommand : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name; createDirectory makes it a directory.
        dir = juce::File::createTempFile ("jrv-render");
        ASSERT_TRUE (dir.createDirectory());
    }

    void TearDown() override { dir.deleteRecursively(); }

    jrv::test::CliResult run (const juce::String& args) { return jrv::test::runCliLine ("render " + args); }

    juce::String loop() const { return "'" + juce::File (JRV_SOURCE_DIR).getChildFile ("examples/demo_dnb_174.wav").getFullPathName() + "'"; }
    juce::String q (const juce::File& f) const { return "'" + f.getFullPathName() + "'"; }

    juce::File dir;
};
} // namespace

// Rendering is deterministic: the same arguments twice must give byte-identical files.
TEST_F (RenderCommand, TheSameInputsRenderTheSameFile)
{
    const auto a = dir.getChildFile ("a.wav"), b = dir.getChildFile ("b.wav");
    const juce::String args = "--reel 1 " + loop() + " --reel 4 " + loop()
                            + " --set mode=TOGETHER --set r4_speed=0.75 --set r4_sync=off --set r1_send2=0.6"
                              " --set r4_send3=0.5 --set r4_dev=CASSETTE --bars 2 --json -o ";
    const auto first = run (args + q (a));
    ASSERT_EQ (first.exitCode, 0) << first.err;
    const auto second = run (args + q (b));
    ASSERT_EQ (second.exitCode, 0) << second.err;

    juce::MemoryBlock x, y;
    ASSERT_TRUE (a.loadFileAsData (x));
    ASSERT_TRUE (b.loadFileAsData (y));
    EXPECT_TRUE (x == y);

    // Two bars at the tempo the first loop set, 24-bit stereo, and not silent.
    const auto report = juce::JSON::parse (first.out);
    const double tempo = report["tempo"];
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (a), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->numChannels, 2u);
    // Two bars are 8 beats, so the length is 8 * 60 / tempo seconds at 48000 samples per second,
    // to within a sample.
    EXPECT_NEAR ((double) reader->lengthInSamples, 8 * 60.0 / tempo * 48000, 1.0);
    EXPECT_GT ((double) report["peak"], 0.05);
    // The JSON report has one print per loaded reel, in reel order, so index 1 is reel 4 with its
    // CASSETTE device.
    EXPECT_EQ (report["prints"].size(), 2);
    EXPECT_EQ (report["prints"][1]["device"].toString(), "CASSETTE");
}

// Every bad argument must exit with code 2 and a single error line starting "jrv: render: ". No
// output file may be left behind. The cases cover a reel past 5, a missing file, a directory, an
// unknown parameter, an out-of-range value and bad choice and switch words. They also cover zero
// bars or block, a rate of 5, a negative or missing preroll and an unknown flag.
TEST_F (RenderCommand, BadInputFailsWithOneLineAndWritesNothing)
{
    const auto out = dir.getChildFile ("out.wav");
    const juce::String cases[] {
        "--reel 6 " + loop(),
        "--reel 1 " + q (dir.getChildFile ("missing.wav")),
        "--reel 1 " + q (dir.getChildFile ("stdout.txt").getParentDirectory()),
        "--reel 1 " + loop() + " --set nosuch=1",
        "--reel 1 " + loop() + " --set bpm=300",
        "--reel 1 " + loop() + " --set mode=SIDEWAYS",
        "--reel 1 " + loop() + " --set r1_on=maybe",
        "--reel 1 " + loop() + " --bars 0",
        "--reel 1 " + loop() + " --block 0",
        "--reel 1 " + loop() + " --rate 5",
        "--reel 1 " + loop() + " --preroll -1",
        "--reel 1 " + loop() + " --preroll",
        "--reel 1 " + loop() + " --wobble",
    };
    for (const auto& c : cases)
    {
        const auto r = run (c + " -o " + q (out));
        EXPECT_EQ (r.exitCode, 2) << c;
        EXPECT_EQ (r.err.trim().indexOfChar ('\n'), -1) << c << ": " << r.err;
        EXPECT_TRUE (r.err.startsWith ("jrv: render: ")) << r.err;
        EXPECT_FALSE (out.exists()) << c;
    }

    // No output named at all.
    const auto r = run ("--reel 1 " + loop());
    EXPECT_EQ (r.exitCode, 2);
}
