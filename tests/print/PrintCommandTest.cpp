// Runs the built `jrv` program the way a user does and checks what it leaves behind.
#include "print/PrintFixtures.h"
#include "support/RunCli.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
// Each test gets its own temporary folder holding a two-second click loop written as a 16-bit
// stereo WAV at 44.1 kHz, and removes the folder afterwards; every path the tests pass to the
// program lives inside it.
class PrintCommand : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name; the next line turns that name into a
        // directory, and the assertion ends the test before any run if that fails.
        dir = juce::File::createTempFile ("jrv-print");
        ASSERT_TRUE (dir.createDirectory());
        input = dir.getChildFile ("loop.wav");
        // 120 BPM for 4 beats at 44.1 kHz is 4 × 0.5 s × 44100 = 88200 frames: one two-second bar
        // with a click on each beat.
        writeLoop (input, jrv::test::clickLoop (120, 4, 44100.0), 44100.0);
    }

    void TearDown() override { dir.deleteRecursively(); }

    // Writes a Stereo of doubles as a 16-bit stereo WAV at the given rate, narrowing each sample
    // to float; the right vector is read at every index of the left one, so both must be the same
    // length.
    static void writeLoop (const juce::File& f, const jrv::Stereo& s, double rate)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (new juce::FileOutputStream (f), rate, 2, 16, {}, 0));
        juce::AudioBuffer<float> b (2, (int) s.left.size());
        for (size_t i = 0; i < s.left.size(); ++i)
        {
            b.setSample (0, (int) i, (float) s.left[i]);
            b.setSample (1, (int) i, (float) s.right[i]);
        }
        w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    }

    // Every call runs the print subcommand with the given arguments as one command line, so paths
    // go through q.
    jrv::test::CliResult run (const juce::String& args) { return jrv::test::runCliLine ("print " + args); }

    // Single quotes keep a temporary path that holds spaces as one argument when the line is split
    // into words.
    juce::String q (const juce::File& f) const { return "'" + f.getFullPathName() + "'"; }

    juce::File dir, input;
};
} // namespace

TEST_F (PrintCommand, WritesThePrintedLoopAndReportsIt)
{
    const auto out = dir.getChildFile ("printed.wav");
    // Uses device 40k in mint condition and asks for the JSON report on standard output.
    const auto r = run (q (input) + " -o " + q (out) + " --device 40k --cond mint --json");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (r.err.isEmpty()) << r.err;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (out), true));
    ASSERT_NE (reader, nullptr);
    // Although the source is 44.1 kHz and 16-bit, the written file must be 48 kHz, stereo and
    // 24-bit.
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->lengthInSamples, 96000);   // one bar at 44.1 kHz, resampled, no splice

    const auto report = juce::JSON::parse (r.out);
    ASSERT_TRUE (report.isObject()) << r.out;
    // The report must agree with the file: 96000 frames at 48 kHz is 2.0 s, and 4 beats in 2 s is
    // 120 BPM.
    EXPECT_EQ ((int) report["frames"], 96000);
    EXPECT_DOUBLE_EQ ((double) report["seconds"], 2.0);
    EXPECT_DOUBLE_EQ ((double) report["bpm"], 120.0);
    EXPECT_EQ ((int) report["onsets"]["count"], 3);   // beats 2, 3 and 4
    EXPECT_EQ (report["onsets"]["list"].size(), 3);
    // The off list has a single entry, the 1/4 list one per beat and the 1/16 list sixteen.
    EXPECT_EQ (report["slices"]["off"].size(), 1);
    EXPECT_EQ (report["slices"]["1/4"].size(), 4);
    EXPECT_EQ (report["slices"]["1/16"].size(), 16);
    // Sixteen equal parts of 96000 frames are 6000 frames each, so the second entry is 6000.
    EXPECT_EQ ((int) report["slices"]["1/16"][1], 6000);
    // One entry more than the three onsets.
    EXPECT_EQ (report["slices"]["transients"].size(), 4);
}

// The first print gives no --seed but must match the one with --seed 7, so 7 is the default for
// this command; seed 8 must change the bytes.
TEST_F (PrintCommand, SameSeedPrintsTheSameFileAndAnotherSeedDoesNot)
{
    const auto a = dir.getChildFile ("a.wav"), b = dir.getChildFile ("b.wav"), c = dir.getChildFile ("c.wav");
    ASSERT_EQ (run (q (input) + " -o " + q (a) + " --cond trashed").exitCode, 0);
    ASSERT_EQ (run (q (input) + " -o " + q (b) + " --cond trashed --seed 7").exitCode, 0);   // reel 1's seed
    ASSERT_EQ (run (q (input) + " -o " + q (c) + " --cond trashed --seed 8").exitCode, 0);
    juce::MemoryBlock da, db, dc;
    a.loadFileAsData (da);
    b.loadFileAsData (db);
    c.loadFileAsData (dc);
    EXPECT_EQ (da, db);
    EXPECT_NE (da, dc);
}

TEST_F (PrintCommand, BadInputFailsWithOneLineAndNoFile)
{
    const auto out = dir.getChildFile ("out.wav");
    const auto garbage = dir.getChildFile ("noise.wav");
    // Starts with the RIFF tag but is plain text, not a readable WAV.
    garbage.replaceWithText ("RIFF but not really a wave file at all");
    const auto tiny = dir.getChildFile ("tiny.wav");
    // 40 frames, fewer than the 64 a print needs in the BuildPrinted tests.
    writeLoop (tiny, jrv::test::ramp (40), 48000.0);
    juce::MemoryBlock whole;
    input.loadFileAsData (whole);
    const auto cut = dir.getChildFile ("cut.wav");
    // Keeps the real file's header but only half of its bytes, so the sample data ends early.
    cut.replaceWithData (whole.getData(), whole.getSize() / 2);

    // Covers a missing, unreadable, too short and truncated input; bad values for each option; an
    // unknown flag; a missing output or input; two inputs; an output in a folder that does not
    // exist; and an output that is a directory.
    const juce::String cases[] = {
        q (dir.getChildFile ("missing.wav")) + " -o " + q (out),
        q (garbage) + " -o " + q (out),
        q (tiny) + " -o " + q (out),
        q (cut) + " -o " + q (out),
        q (input) + " -o " + q (out) + " --device tape",
        q (input) + " -o " + q (out) + " --cond mint2",
        q (input) + " -o " + q (out) + " --ips 15",
        q (input) + " -o " + q (out) + " --tape 3",
        q (input) + " -o " + q (out) + " --nr dbx",
        q (input) + " -o " + q (out) + " --drive 13",
        q (input) + " -o " + q (out) + " --drive loud",
        q (input) + " -o " + q (out) + " --vpos 1.5",
        q (input) + " -o " + q (out) + " --out 9",
        q (input) + " -o " + q (out) + " --trim 0.5",
        q (input) + " -o " + q (out) + " --trim 0.6 0.2",
        q (input) + " -o " + q (out) + " --seed -1",
        q (input) + " -o " + q (out) + " --colour red",
        q (input) + " -o " + q (out) + " -x",
        q (input),
        "-o " + q (out),
        q (input) + " " + q (input) + " -o " + q (out),
        q (input) + " -o " + q (dir.getChildFile ("no/such/folder/out.wav")),
        q (input) + " -o " + q (dir),
    };
    for (const auto& args : cases)
    {
        const auto r = run (args);
        EXPECT_EQ (r.exitCode, 2) << args;
        // trimEnd lets one trailing newline pass, while any newline inside the message fails the
        // check.
        EXPECT_EQ (r.err.trimEnd().indexOfChar ('\n'), -1) << args << ": " << r.err;
        EXPECT_TRUE (r.err.startsWith ("jrv: ")) << args << ": " << r.err;
        EXPECT_TRUE (r.out.isEmpty()) << args;
        // Every case writes to the same out, so a file left by one case fails that case and every
        // case after it.
        EXPECT_FALSE (out.exists()) << args;
        // A failed run must also leave no *.part file in the folder.
        EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles, "*.part"), 0) << args;
    }
}

TEST_F (PrintCommand, TrimPrintsThePartAsked)
{
    const auto out = dir.getChildFile ("half.wav");
    // Trimming from 0.5 to 1 keeps the second half: 44100 frames at 44.1 kHz, which is 48000 after
    // resampling to 48 kHz, so the report must show this device keeping that length.
    const auto r = run (q (input) + " -o " + q (out) + " --device 26k --trim 0.5 1 --json");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ ((int) juce::JSON::parse (r.out)["frames"], 48000);
}

TEST_F (PrintCommand, NeverOverwritesItsSourceAndRefusesWhatItCannotFinish)
{
    // The input under other names: itself, a relative path, a symbolic and a hard link.
    const auto link = dir.getChildFile ("link.wav");
    // link points at input; the true argument replaces anything already at that path.
    ASSERT_TRUE (input.createSymbolicLink (link, true));
    const auto hard = dir.getChildFile ("hard.wav");
    // A hard link gives the same file a second, different path, so the program has to recognise
    // the input by something other than its name.
    ASSERT_EQ (::link (input.getFullPathName().toRawUTF8(), hard.getFullPathName().toRawUTF8()), 0);
    juce::MemoryBlock before;
    input.loadFileAsData (before);

    struct Case { juce::String args; const char* says; };
    const Case cases[] = {
        { q (input) + " -o " + q (input), "is the input file" },
        { q (input) + " -o " + q (dir.getChildFile ("sub/../loop.wav")), "is the input file" },
        { q (link) + " -o " + q (input), "is the input file" },
        { q (input) + " -o " + q (hard), "is the input file" },
        // Found before the print, not after it.
        { q (input) + " -o /proc/jrv-print-test.wav", "not writable" },
        // Endless or special files are not read at all.
        { "/dev/zero -o " + q (dir.getChildFile ("z.wav")), "not a regular file" },
    };
    // The sub folder must exist for sub/../loop.wav to resolve to the input.
    dir.getChildFile ("sub").createDirectory();
    for (const auto& c : cases)
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto r = run (c.args);
        EXPECT_EQ (r.exitCode, 2) << c.args;
        EXPECT_TRUE (r.err.contains (c.says)) << c.args << ": " << r.err;
        // Each refusal must come within five seconds; reading /dev/zero, which never ends, would
        // take longer than that.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0) << c.args;
    }
    juce::MemoryBlock after;
    input.loadFileAsData (after);
    // After all the cases the input's bytes must be unchanged.
    EXPECT_TRUE (after == before);
    // The special input is refused without the output being created.
    EXPECT_FALSE (dir.getChildFile ("z.wav").exists());
}

TEST_F (PrintCommand, SlicesJoinBackIntoThePrintSampleForSample)
{
    const auto out = dir.getChildFile ("out.wav");
    const auto slices = dir.getChildFile ("slices");
    // Writes one WAV per slice into the slices folder, cutting at transients with sensitivity 0.7,
    // and lists those files in the report.
    const auto r = run (q (input) + " -o " + q (out) + " --slices " + q (slices) + " --chop transients --csens 0.7 --json");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto report = juce::JSON::parse (r.out);
    const auto* files = report["slice_files"].getArray();
    ASSERT_NE (files, nullptr);
    ASSERT_GE (files->size(), 4) << "one slice per click at least";
    // The folder must hold exactly as many WAV files as the report lists.
    EXPECT_EQ (slices.getNumberOfChildFiles (juce::File::findFiles, "*.wav"), files->size());

    // Reads a WAV as a two-channel float buffer; a file that cannot be opened gives an empty
    // buffer, so the slice fails the length check rather than crashing.
    const auto read = [] (const juce::File& f)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (f), true));
        juce::AudioBuffer<float> b (2, reader != nullptr ? (int) reader->lengthInSamples : 0);
        if (reader != nullptr)
            reader->read (&b, 0, b.getNumSamples(), 0, true, true);
        return b;
    };
    const auto whole = read (out);
    // at is the frame where the next slice must start, so each slice begins where the previous one
    // ended.
    int at = 0;
    for (const auto& f : *files)
    {
        const auto part = read (slices.getChildFile (f["file"].toString()));
        EXPECT_EQ ((int) f["start"], at);
        EXPECT_EQ ((int) f["end"] - (int) f["start"], part.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < part.getNumSamples(); ++i)
                ASSERT_EQ (part.getSample (ch, i), whole.getSample (ch, at + i)) << f["file"].toString() << " " << i;
        at += part.getNumSamples();
    }
    // Together the slices must cover the whole print, with no gap and no overlap.
    EXPECT_EQ (at, whole.getNumSamples());
}
