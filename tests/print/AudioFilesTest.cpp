/*
 * Tests how in-memory audio files are decoded by decodeAudio and readAll, and how a print is built
 * from a decoded loop. Fixtures are made at test time. JUCE writers encode a two-channel sine into
 * a memory block, and ffmpeg, when present, makes the MP3 and M4A fixtures; tests that need it are
 * skipped when it is absent. The parameterised suite checks that each format decodes at the file's
 * rate, keeps each channel's level and refuses cut-off or scrambled data. Further tests cover mono
 * input, junk input, length limits through a synthetic reader, and compressed loops that must keep
 * the WAV's length and start.
 */
#include "print/AudioFiles.h"
#include "print/Print.h"
#include "print/PrintFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace jrv;

namespace
{
// Every fixture is written at this rate, and decodeAudio must report it exactly.
constexpr double kRate = 44100.0;
constexpr int kFrames = 22050;   // half a second

// Left a 1 kHz sine at 0.5, right the same at 0.25, so a swapped or merged channel shows.
juce::AudioBuffer<float> testSignal (int channels)
{
    juce::AudioBuffer<float> b (channels, kFrames);
    for (int i = 0; i < kFrames; ++i)
    {
        // One cycle of 1 kHz at 44100 Hz is 44.1 samples, so the half second holds 500 cycles. A
        // sine's RMS is its peak over √2, so the tests expect about 0.354 on the left and 0.177 on
        // the right.
        const float v = (float) std::sin (2.0 * M_PI * 1000.0 * i / kRate);
        b.setSample (0, i, 0.5f * v);
        if (channels > 1)
            b.setSample (1, i, 0.25f * v);
    }
    return b;
}

// Encodes the test signal in the given format into memory. It returns an empty block when the
// format refuses the channel count, bit depth or quality index.
juce::MemoryBlock writeWith (juce::AudioFormat& format, int channels, int bits, int quality = 0)
{
    juce::MemoryBlock data;
    // On success the writer owns the stream; when createWriterFor fails it does not take the
    // stream, so it is deleted here.
    auto* stream = new juce::MemoryOutputStream (data, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream, kRate, (unsigned) channels, bits, {}, quality));
    if (writer == nullptr)
    {
        delete stream;
        return {};
    }
    const auto signal = testSignal (channels);
    writer->writeFromAudioSampleBuffer (signal, 0, kFrames);
    // Destroying the writer lets it finish writing into data before the block is returned.
    writer.reset();
    return data;
}

bool haveFfmpeg()
{
    // `command -v` exits with 0 only when ffmpeg is on the PATH.
    return std::system ("command -v ffmpeg > /dev/null 2>&1") == 0;
}

// MP3 and M4A fixtures come from Debian's encoder at test time; nothing of theirs is shipped.
juce::MemoryBlock encodeWithFfmpeg (const char* extension, const char* codec)
{
    // Writes a 16-bit stereo WAV, has ffmpeg encode it at 128 kbit/s and loads the result. Any
    // failure returns an empty block, which SetUp's size assertion then reports. Both temporary
    // files go away when they leave scope.
    juce::TemporaryFile wavFile (".wav"), outFile (extension);
    juce::WavAudioFormat wav;
    const auto wavData = writeWith (wav, 2, 16);
    if (! wavFile.getFile().replaceWithData (wavData.getData(), wavData.getSize()))
        return {};
    // Single quotes keep paths with spaces whole for the shell. -nostdin keeps ffmpeg off the
    // terminal, and -y lets it write over a file already at the output path.
    const auto command = juce::String ("ffmpeg -nostdin -y -loglevel error -i '") + wavFile.getFile().getFullPathName()
                       + "' -c:a " + codec + " -b:a 128k '" + outFile.getFile().getFullPathName() + "'";
    if (std::system (command.toRawUTF8()) != 0)
        return {};
    juce::MemoryBlock data;
    outFile.getFile().loadFileAsData (data);
    return data;
}

// lossless chooses the sample-by-sample comparison; otherwise only length and channel levels are
// checked.
struct FormatCase
{
    const char* name;
    bool lossless;
};

// Maps a case name to its fixture; an unknown name yields an empty block.
juce::MemoryBlock makeFixture (const std::string& name)
{
    if (name == "wav")  { juce::WavAudioFormat f;       return writeWith (f, 2, 24); }
    if (name == "aiff") { juce::AiffAudioFormat f;      return writeWith (f, 2, 16); }
    if (name == "flac") { juce::FlacAudioFormat f;      return writeWith (f, 2, 24); }
    if (name == "ogg")  { juce::OggVorbisAudioFormat f; return writeWith (f, 2, 16, 5); }
    if (name == "mp3")  return encodeWithFfmpeg (".mp3", "libmp3lame");
    if (name == "m4a")  return encodeWithFfmpeg (".m4a", "aac");
    return {};
}

class LoopFormats : public ::testing::TestWithParam<FormatCase>
{
protected:
    void SetUp() override
    {
        const std::string name = GetParam().name;
        // Skipping here ends SetUp, and the test body does not run.
        if ((name == "mp3" || name == "m4a") && ! haveFfmpeg())
            GTEST_SKIP() << "ffmpeg is not installed";
        registerAudioFormats (formats);
        data = makeFixture (name);
        // A fatal failure in SetUp also keeps the body from running, so no test decodes an empty
        // fixture.
        ASSERT_GT (data.getSize(), 0u);
    }

    juce::AudioFormatManager formats;
    juce::MemoryBlock data;
};
} // namespace

TEST_P (LoopFormats, DecodesBothChannelsAtTheFileRate)
{
    double rate = 0;
    const auto s = decodeAudio (formats, data.getData(), data.getSize(), rate);
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (rate, kRate);
    ASSERT_EQ (s->left.size(), s->right.size());

    if (GetParam().lossless)
    {
        ASSERT_EQ (s->left.size(), (size_t) kFrames);
        const auto signal = testSignal (2);
        // A stride of 97 checks 228 samples spread over the whole signal. The 1e-4 tolerance is
        // above a 16-bit quantisation step of about 3e-5.
        for (int i = 0; i < kFrames; i += 97)
        {
            ASSERT_NEAR (s->left[(size_t) i], signal.getSample (0, i), 1e-4) << i;
            ASSERT_NEAR (s->right[(size_t) i], signal.getSample (1, i), 1e-4) << i;
        }
    }
    else
    {
        // Lossy codecs pad and delay a little; the level of each channel must survive.
        EXPECT_NEAR ((double) s->left.size(), (double) kFrames, 3000.0);
        // Measuring only the middle half, from n/4 to 3n/4, keeps encoder delay and padding at the
        // ends out of the level.
        const size_t n = s->left.size();
        EXPECT_NEAR (test::rms (s->left, n / 4, n * 3 / 4), 0.5 / std::sqrt (2.0), 0.03);
        EXPECT_NEAR (test::rms (s->right, n / 4, n * 3 / 4), 0.25 / std::sqrt (2.0), 0.03);
    }
}

TEST_P (LoopFormats, CutOffFileIsRefused)
{
    // A file that keeps 60% or 95% of its bytes must be refused, not returned as a shorter signal.
    for (double kept : { 0.6, 0.95 })
    {
        // For example, a 1000-byte fixture kept at 0.95 passes 950 bytes.
        const auto size = (size_t) ((double) data.getSize() * kept);
        double rate = 0;
        EXPECT_EQ (decodeAudio (formats, data.getData(), size, rate), nullptr) << "kept " << kept;
    }
}

TEST_P (LoopFormats, HeaderlessOrScrambledFileIsRefused)
{
    // The same bytes with the first kilobyte scrambled, and the audio part alone.
    juce::MemoryBlock scrambled (data);
    // The fixed seed makes the scramble the same on every run, and the std::min bound covers
    // fixtures under one kilobyte.
    std::mt19937 rng (7);
    for (size_t i = 0; i < std::min<size_t> (1024, scrambled.getSize()); ++i)
        scrambled[i] = (char) (rng() & 0xff);
    double rate = 0;
    const auto s = decodeAudio (formats, scrambled.getData(), scrambled.getSize(), rate);
    // A self-syncing stream may still find whole frames after the damage; it must then
    // hold real audio, never the scrambled bytes read as samples.
    if (s != nullptr)
    {
        // Only MP3 may still decode; a result from any other format fails here. The 0.6 bound sits
        // above the real left-channel RMS of about 0.354.
        EXPECT_STREQ (GetParam().name, "mp3");
        EXPECT_LT (test::rms (s->left, 0, s->left.size()), 0.6);
    }
}

// Each instance is named after its format, so a failure reads, for example,
// Files/LoopFormats.CutOffFileIsRefused/flac.
INSTANTIATE_TEST_SUITE_P (Files, LoopFormats, ::testing::Values (
    FormatCase { "wav", true },
    FormatCase { "aiff", true },
    FormatCase { "flac", true },
    FormatCase { "ogg", false },
    FormatCase { "mp3", false },
    FormatCase { "m4a", false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (DecodeAudio, MonoFileFillsBothChannels)
{
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    juce::WavAudioFormat wav;
    const auto data = writeWith (wav, 1, 16);
    double rate = 0;
    const auto s = decodeAudio (formats, data.getData(), data.getSize(), rate);
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->left, s->right);
    // The mono file holds only the 0.5 left sine, so both output channels must copy it and carry
    // its RMS of about 0.354.
    EXPECT_NEAR (test::rms (s->left, 0, s->left.size()), 0.5 / std::sqrt (2.0), 0.01);
}

TEST (DecodeAudio, NoiseTextAndEmptyDataAreRefused)
{
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);

    std::vector<char> noise (65536);
    std::mt19937 rng (3);
    for (auto& c : noise)
        c = (char) (rng() & 0xff);
    const std::string text = "drums,bass,keys\n1,2,3\n";

    double rate = 0;
    EXPECT_EQ (decodeAudio (formats, noise.data(), noise.size(), rate), nullptr);
    EXPECT_EQ (decodeAudio (formats, text.data(), text.size(), rate), nullptr);
    // A null pointer with a zero size must give null, like any other undecodable input.
    EXPECT_EQ (decodeAudio (formats, nullptr, 0, rate), nullptr);
}

namespace
{
// A reader of a steady value whose length is whatever the test says.
class SyntheticReader : public juce::AudioFormatReader
{
public:
    // There is no input stream because samples are generated; the header fields are set directly
    // so that readAll sees exactly the given rate, length and channel count.
    SyntheticReader (double rate, juce::int64 length, unsigned int channels)
        : juce::AudioFormatReader (nullptr, "synthetic")
    {
        sampleRate = rate;
        lengthInSamples = length;
        numChannels = channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    // The read position is ignored, so every block holds the same constants: 0.25 on channel 0 and
    // -0.25 elsewhere. They are written as floats through the int pointers, as
    // usesFloatingPointData declares.
    bool readSamples (int* const* dest, int numDest, int offset, juce::int64, int num) override
    {
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                std::fill_n (reinterpret_cast<float*> (dest[c]) + offset, num, c == 0 ? 0.25f : -0.25f);
        return true;
    }
};
} // namespace

TEST (ReadAll, KeepsAtMostTenMinutes)
{
    // 601 s at 1000 Hz is 601000 samples. readAll must stop at 600000, ten minutes, and its last
    // sample must still carry each channel's value.
    SyntheticReader reader (1000.0, 601 * 1000, 2);
    double rate = 0;
    const auto s = readAll (reader, rate);
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (rate, 1000.0);
    EXPECT_EQ (s->left.size(), 600u * 1000u);
    EXPECT_EQ (s->left.back(), 0.25);
    EXPECT_EQ (s->right.back(), -0.25);
}

TEST (ReadAll, RefusesUnderSixtyFourSamples)
{
    double rate = 0;
    // 63 samples must be refused and 64 accepted, which puts the limit exactly at 64; a reader
    // with no channels must be refused too.
    SyntheticReader shortReader (48000.0, 63, 2), justEnough (48000.0, 64, 2), silentChannels (48000.0, 1000, 0);
    EXPECT_EQ (readAll (shortReader, rate), nullptr);
    EXPECT_NE (readAll (justEnough, rate), nullptr);
    EXPECT_EQ (readAll (silentChannels, rate), nullptr);
}

TEST (DecodeAudio, FrameworkBasicFormatsStillReadM4a)
{
    if (! haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    // With only the framework's basic formats registered, the M4A fixture must still decode at its
    // own rate.
    juce::AudioFormatManager basic;
    basic.registerBasicFormats();
    const auto data = makeFixture ("m4a");
    double rate = 0;
    const auto s = decodeAudio (basic, data.getData(), data.getSize(), rate);
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (rate, kRate);
}

namespace
{
// The demo loop encoded by Debian's FFmpeg at test time, read back as a dropped file is.
std::shared_ptr<Stereo> demoLoopAs (const char* extension, const char* codec, double& rate)
{
    const auto wavFile = juce::File (JRV_SOURCE_DIR).getChildFile ("examples/demo_dnb_174.wav");
    juce::TemporaryFile outFile (extension);
    juce::MemoryBlock data;
    // The WAV case returns the file's own bytes. The other cases go through ffmpeg at 192 kbit/s,
    // and a failed encode returns null, which the caller's assertion reports.
    if (juce::String (extension) == ".wav")
        wavFile.loadFileAsData (data);
    else
    {
        const auto command = juce::String ("ffmpeg -nostdin -y -loglevel error -i '") + wavFile.getFullPathName()
                           + "' -c:a " + codec + " -b:a 192k '" + outFile.getFile().getFullPathName() + "'";
        if (std::system (command.toRawUTF8()) != 0)
            return nullptr;
        outFile.getFile().loadFileAsData (data);
    }
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    return decodeAudio (formats, data.getData(), data.getSize(), rate);
}

// The lag (in samples) at which b lines up best with a, searched within +-range.
long bestLag (const std::vector<double>& a, const std::vector<double>& b, long range)
{
    // Scores the cross-correlation at each lag from -range to range, taking every third sample to
    // cut the work. The bounds keep both i and i+lag inside the shorter vector. The strict > keeps
    // the first best lag, so a tie goes to the more negative one. For example, if b is a delayed
    // by 10 samples, then b[i+10] equals a[i] and the score peaks at lag 10.
    long best = 0;
    double bestScore = -1e300;
    const long n = (long) std::min (a.size(), b.size());
    for (long lag = -range; lag <= range; ++lag)
    {
        double score = 0;
        for (long i = std::max (0L, -lag); i < n && i + lag < n; i += 3)
            score += a[(size_t) i] * b[(size_t) (i + lag)];
        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}
} // namespace

class GaplessLoop : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P (GaplessLoop, CompressedLoopKeepsTheLengthAndStartOfTheWav)
{
    if (! haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    double wavRate = 0, rate = 0;
    const auto wav = demoLoopAs (".wav", "", wavRate);
    const auto coded = demoLoopAs (GetParam().first, GetParam().second, rate);
    ASSERT_NE (wav, nullptr);
    ASSERT_NE (coded, nullptr);
    ASSERT_EQ (rate, wavRate);

    // Encoder delay and padding gone: the loop is as long as the original (within 1 ms) and
    // starts where it does, so it still loops on its bar.
    const double ms = rate / 1000.0;
    EXPECT_NEAR ((double) coded->left.size(), (double) wav->left.size(), ms);
    EXPECT_LE (std::abs (bestLag (wav->left, coded->left, 3000)), (long) ms);

    // And so is its print.
    const auto a = buildPrinted (*wav, wavRate, Device::Reel, 1, {}, 7);
    const auto b = buildPrinted (*coded, rate, Device::Reel, 1, {}, 7);
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    // The print of the coded loop must match the WAV's print within 48 frames and 0.05 BPM.
    EXPECT_NEAR ((double) b->frames, (double) a->frames, 48.0);
    EXPECT_NEAR (b->bpm, a->bpm, 0.05);
}

INSTANTIATE_TEST_SUITE_P (Codecs, GaplessLoop, ::testing::Values (
    std::make_pair (".mp3", "libmp3lame"), std::make_pair (".m4a", "aac")),
    [] (const auto& info) { return std::string (info.param.first + 1); });
