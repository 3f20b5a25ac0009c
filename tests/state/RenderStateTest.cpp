// `jrv render --state` and `--save-state`: a project built on the command line is saved, and
// rendering the saved project gives the same audio.
#include "support/RunCli.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cmath>

using jrv::test::runCli;

namespace
{
// A 24-bit WAV loop: a decaying click every quarter of a second over a low tone.
juce::File writeLoop (const juce::File& folder)
{
    const auto file = folder.getChildFile ("loop.wav");
    const double rate = 44100;
    // Two seconds at 44100 Hz, so n is 88200 frames.
    const int n = (int) (2.0 * rate);
    juce::AudioBuffer<float> audio (2, n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        // Resets to 0 every quarter second, so the 1800 Hz burst restarts at full level and by
        // 0.05 s after each click has fallen to exp(-3), about 5%.
        const double sinceClick = std::fmod (t, 0.25);
        // The peak is at most 0.3 + 0.5 = 0.8, below full scale, so the 24-bit file holds the
        // signal without clipping.
        const float v = (float) (0.3 * std::sin (2 * juce::MathConstants<double>::pi * 110 * t)
                                 + 0.5 * std::exp (-sinceClick * 60) * std::sin (2 * juce::MathConstants<double>::pi * 1800 * t));
        audio.setSample (0, i, v);
        // The right channel is inverted and quieter, so the two channels carry different samples.
        audio.setSample (1, i, -0.8f * v);
    }
    juce::WavAudioFormat wav;
    // The writer takes ownership of the stream; the file is complete only once the writer is
    // destroyed when this function returns.
    std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (file.createOutputStream().release(), rate, 2, 24, {}, 0));
    w->writeFromAudioSampleBuffer (audio, 0, n);
    return file;
}

class RenderState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fresh folder per test keeps runs from sharing files; TearDown removes it with
        // everything the runs wrote.
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("jrv_render_state_" + juce::Uuid().toString());
        ASSERT_TRUE (dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }

    juce::String path (const char* name) const { return dir.getChildFile (name).getFullPathName(); }

    juce::File dir;
};
} // namespace

TEST_F (RenderState, RenderingTheSavedProjectGivesTheSameAudio)
{
    const auto loop = writeLoop (dir);
    // One run both renders and saves the project built from its reels and settings.
    const auto first = runCli ({ "render", "--reel", "1", loop.getFullPathName(), "--reel", "3", loop.getFullPathName(),
                                 "--set", "r1_dev=CASSETTE", "--set", "r3_speed=1.5", "--seconds", "1.5",
                                 "--save-state", path ("project.jrv"), "-o", path ("first.wav") });
    ASSERT_EQ (first.exitCode, 0) << first.err;
    ASSERT_TRUE (dir.getChildFile ("project.jrv").existsAsFile());

    // The same length of audio rendered from the saved file alone must match byte for byte.
    const auto again = runCli ({ "render", "--state", path ("project.jrv"), "--seconds", "1.5", "-o", path ("again.wav") });
    ASSERT_EQ (again.exitCode, 0) << again.err;

    juce::MemoryBlock a, b;
    ASSERT_TRUE (dir.getChildFile ("first.wav").loadFileAsData (a));
    ASSERT_TRUE (dir.getChildFile ("again.wav").loadFileAsData (b));
    EXPECT_TRUE (a == b) << "the saved project renders differently";
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> r (wav.createReaderFor (new juce::MemoryInputStream (a, false), true));
        ASSERT_NE (r, nullptr);
        juce::AudioBuffer<float> audio (2, (int) r->lengthInSamples);
        r->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        // Without this, two silent renders would also compare equal and the test would pass on
        // nothing.
        EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.01f);   // it plays, it is not silence
    }

    // Settings on the command line go on top of the saved project.
    const auto changed = runCli ({ "render", "--state", path ("project.jrv"), "--set", "r3_speed=1", "--seconds", "1.5",
                                   "-o", path ("changed.wav") });
    // Speed 1 instead of the saved 1.5 must change the output, which shows the command-line
    // setting overrides the saved one.
    ASSERT_EQ (changed.exitCode, 0) << changed.err;
    juce::MemoryBlock c;
    ASSERT_TRUE (dir.getChildFile ("changed.wav").loadFileAsData (c));
    EXPECT_FALSE (a == c);
}

TEST_F (RenderState, AFileThatIsNotAProjectIsRefused)
{
    // Begins with the magic letters, but the rest is not a valid block.
    dir.getChildFile ("junk.jrv").replaceWithText ("JRV1 but nothing after");
    struct Case { const char* what; juce::StringArray args; };
    const Case cases[] = {
        { "missing", { "render", "--state", path ("nowhere.jrv"), "-o", path ("x.wav") } },
        { "damaged", { "render", "--state", path ("junk.jrv"), "-o", path ("x.wav") } },
        { "no file after --state", { "render", "-o", path ("x.wav"), "--state" } },
        { "folder for --save-state missing", { "render", "--save-state", path ("no/such/dir/p.jrv"), "-o", path ("x.wav") } },
    };
    for (const auto& c : cases)
    {
        const auto r = runCli (c.args);
        // Each refusal exits with code 2, names the command in its error and leaves no output
        // file.
        EXPECT_EQ (r.exitCode, 2) << c.what;
        EXPECT_TRUE (r.err.contains ("render")) << c.what << ": " << r.err;
        EXPECT_FALSE (dir.getChildFile ("x.wav").exists()) << c.what;
    }
}
