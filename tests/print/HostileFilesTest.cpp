// Files a user may drop that were never meant to be loops, or were damaged on the way: each
// must be refused or read correctly, quickly, without taking memory its bytes cannot back.
#include "print/AudioFiles.h"
#include "print/FfmpegLibrary.h"
#include "support/RunCli.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

using namespace jrv;

namespace
{
using Bytes = std::vector<unsigned char>;

void put (Bytes& b, const char* tag) { b.insert (b.end(), tag, tag + 4); }
void le16 (Bytes& b, unsigned v) { for (int i = 0; i < 2; ++i) b.push_back ((unsigned char) (v >> (8 * i))); }
void le32 (Bytes& b, std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back ((unsigned char) (v >> (8 * i))); }
void le64 (Bytes& b, std::uint64_t v) { for (int i = 0; i < 8; ++i) b.push_back ((unsigned char) (v >> (8 * i))); }
void be16 (Bytes& b, unsigned v) { b.push_back ((unsigned char) (v >> 8)); b.push_back ((unsigned char) v); }
void be32 (Bytes& b, std::uint32_t v) { for (int i = 3; i >= 0; --i) b.push_back ((unsigned char) (v >> (8 * i))); }

// A RIFF (or RF64) WAV header whose fields say whatever the case needs, then `audio` bytes.
Bytes wav (unsigned channels, unsigned bits, std::uint32_t rate, std::uint64_t claimedDataBytes,
           const Bytes& audio, unsigned formatTag = 1, bool rf64 = false)
{
    Bytes b;
    put (b, rf64 ? "RF64" : "RIFF");
    le32 (b, rf64 ? 0xffffffffu : (std::uint32_t) (36 + audio.size()));
    put (b, "WAVE");
    if (rf64)
    {
        put (b, "ds64");
        le32 (b, 28);
        le64 (b, claimedDataBytes + 36);
        le64 (b, claimedDataBytes);
        le64 (b, claimedDataBytes / std::max (1u, channels * bits / 8));
        le32 (b, 0);
    }
    put (b, "fmt ");
    le32 (b, 16);
    le16 (b, formatTag);
    le16 (b, channels);
    le32 (b, rate);
    le32 (b, rate * channels * bits / 8);
    le16 (b, channels * bits / 8);
    le16 (b, bits);
    put (b, "data");
    le32 (b, rf64 ? 0xffffffffu : (std::uint32_t) claimedDataBytes);
    b.insert (b.end(), audio.begin(), audio.end());
    return b;
}

// An AIFF header with the given channel count, frame count and rate, then `audio` bytes.
Bytes aiff (unsigned channels, std::uint32_t frames, unsigned bits, double rate, const Bytes& audio)
{
    Bytes b;
    put (b, "FORM");
    be32 (b, (std::uint32_t) (4 + 26 + 16 + audio.size()));
    put (b, "AIFF");
    put (b, "COMM");
    be32 (b, 18);
    be16 (b, channels);
    be32 (b, frames);
    be16 (b, bits);
    // The rate as an 80-bit extended float.
    int exponent = 0;
    const double mantissa = std::frexp (rate, &exponent);
    be16 (b, (unsigned) (16382 + exponent));
    const auto m = (std::uint64_t) std::ldexp (mantissa, 64);
    be32 (b, (std::uint32_t) (m >> 32));
    be32 (b, (std::uint32_t) m);
    put (b, "SSND");
    be32 (b, (std::uint32_t) (8 + audio.size()));
    be32 (b, 0);
    be32 (b, 0);
    b.insert (b.end(), audio.begin(), audio.end());
    return b;
}

Bytes zeros (size_t n) { return Bytes (n, 0); }

struct Outcome
{
    std::shared_ptr<Stereo> audio;
    double seconds = 0;
    double cpuSeconds = 0;   // of this thread alone, which a loaded machine does not stretch
    juce::String reason;
};

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

Outcome decode (const Bytes& data)
{
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    Outcome o;
    double rate = 0;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuSeconds();
    o.audio = decodeAudio (formats, data.data(), data.size(), rate, &o.reason);
    o.cpuSeconds = threadCpuSeconds() - cpuStart;
    o.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    return o;
}

long peakResidentMb()
{
    rusage u {};
    getrusage (RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

struct Shape
{
    const char* name;
    Bytes data;
};
} // namespace

TEST (HostileFiles, HeadersThatClaimTooMuchAreRefusedAtOnce)
{
    const std::vector<Shape> shapes {
        // Frames wider than the framework reader's scratch buffer once stalled it for ever.
        { "wav with 2881 channels", wav (2881, 16, 44100, 2881 * 2 * 64, zeros (2881 * 2 * 64)) },
        // A few hundred bytes claiming gigabytes of audio at an absurd rate.
        { "wav claiming 4 GB", wav (2, 16, 4000000000u, 0xfffffff0u, zeros (200)) },
        { "wav claiming 4 GB at 48 kHz", wav (2, 16, 48000, 0xfffffff0u, zeros (200)) },
        { "rf64 claiming a terabyte", wav (2, 24, 48000, 1ull << 40, zeros (200), 1, true) },
        { "aiff claiming 4 billion frames", aiff (2, 0xfffffff0u, 16, 44100.0, zeros (400)) },
        { "aiff with 60000 channels", aiff (60000, 64, 16, 44100.0, zeros (4000)) },
        { "wav at 0 Hz", wav (2, 16, 0, 4000, zeros (4000)) },
        { "wav with 0 channels", wav (0, 16, 44100, 4000, zeros (4000)) },
        { "wav with 7-bit samples", wav (2, 7, 44100, 4000, zeros (4000)) },
    };

    for (const auto& s : shapes)
    {
        const auto o = decode (s.data);
        EXPECT_EQ (o.audio, nullptr) << s.name;
        EXPECT_FALSE (o.reason.isEmpty()) << s.name;
        EXPECT_LT (o.seconds, 1.0) << s.name;
    }
    // Nothing was sized from the claims.
    EXPECT_LT (peakResidentMb(), 400) << "megabytes at peak";
}

namespace
{
// A RIFF WAV of the given chunks in order, each written with the length it claims; the
// RIFF length covers exactly the bytes there are.
struct Chunk
{
    const char* tag;
    Bytes body;
    std::uint32_t claimed;
};

Chunk chunk (const char* tag, const Bytes& body) { return { tag, body, (std::uint32_t) body.size() }; }

Bytes riff (const std::vector<Chunk>& chunks)
{
    Bytes b;
    put (b, "RIFF");
    le32 (b, 0);
    put (b, "WAVE");
    for (const auto& c : chunks)
    {
        put (b, c.tag);
        le32 (b, c.claimed);
        b.insert (b.end(), c.body.begin(), c.body.end());
        if ((c.body.size() & 1) != 0 && c.claimed == c.body.size() && &c != &chunks.back())
            b.push_back (0);
    }
    const auto riffLength = (std::uint32_t) (b.size() - 8);
    for (int i = 0; i < 4; ++i)
        b[4 + (size_t) i] = (unsigned char) (riffLength >> (8 * i));
    return b;
}

Bytes fmt16 (unsigned channels, std::uint32_t rate)
{
    Bytes b;
    le16 (b, 1);
    le16 (b, channels);
    le32 (b, rate);
    le32 (b, rate * channels * 2);
    le16 (b, channels * 2);
    le16 (b, 16);
    return b;
}

// n stereo 16-bit frames, left counting up and right down.
Bytes ramp16 (int n)
{
    Bytes b;
    for (int i = 0; i < n; ++i)
    {
        le16 (b, (unsigned) (std::uint16_t) (i * 100));
        le16 (b, (unsigned) (std::uint16_t) (-i * 100));
    }
    return b;
}

// A list of cue labels: `count` entries of the given length, each with an id and text.
Bytes labels (int count, std::uint32_t entryLength)
{
    Bytes b;
    put (b, "adtl");
    for (int i = 0; i < count; ++i)
    {
        put (b, "labl");
        le32 (b, entryLength);
        const Bytes text (entryLength, (unsigned char) 'a');
        b.insert (b.end(), text.begin(), text.end());
        if ((entryLength & 1) != 0)
            b.push_back (0);
    }
    return b;
}
} // namespace

TEST (HostileFiles, ChunkLengthsThatLieAreRefusedAtOnce)
{
    // Found by fuzzing: 55 bytes whose sampler chunk claims 2 GB and 2 billion loops; the
    // framework's reader took the claim and walked the loops through zeros.
    Bytes sampler;
    sampler.resize (28, 0);
    le32 (sampler, 0x7fffffffu);
    sampler.resize (35, 0);
    Bytes fuzzFind = riff ({ { "smpl", sampler, 0x7ffffff0u } });
    ASSERT_EQ (fuzzFind.size(), 55u);

    // A cue chunk after the format that claims more than there is.
    Bytes cues;
    le32 (cues, 0x7fffffffu);
    cues.resize (60, 0);

    // Labels whose last one runs past the end: the reader waits at the end of the stream.
    Bytes cutList = labels (1, 5);
    cutList.pop_back();   // the pad byte

    // Found by fuzzing: an AIFF comment chunk of no length whose count, read from past it,
    // claims 65535 notes; the reader made three metadata strings of each.
    Bytes comments;
    put (comments, "FORM");
    be32 (comments, 4 + 8 + 102);
    put (comments, "AIFF");
    put (comments, "COMT");
    be32 (comments, 0);
    be16 (comments, 0xffff);
    comments.resize (comments.size() + 100, 0);

    // Honest but absurd: 50000 cue points, each turned into six metadata strings.
    Bytes cuePoints;
    le32 (cuePoints, 50000);
    for (std::uint32_t i = 0; i < 50000; ++i)
    {
        le32 (cuePoints, i);
        le32 (cuePoints, i);
        put (cuePoints, "data");
        le32 (cuePoints, 0);
        le32 (cuePoints, 0);
        le32 (cuePoints, i);
    }

    const std::vector<Shape> shapes {
        { "55-byte wav whose sampler chunk claims 2 GB", fuzzFind },
        { "cue chunk claiming 2 GB after the format",
          riff ({ chunk ("fmt ", fmt16 (2, 44100)), { "cue ", cues, 0x7ffffff0u }, chunk ("data", ramp16 (100)) }) },
        { "label list cut off at the end of the file",
          riff ({ chunk ("fmt ", fmt16 (2, 44100)), chunk ("data", ramp16 (100)), { "LIST", cutList, 4 + 8 + 5 } }) },
        // Labels too short for their own id: the reader reads the rest of the file for each.
        { "100000 labels too short for their fields",
          riff ({ chunk ("fmt ", fmt16 (2, 44100)), chunk ("LIST", labels (100000, 0)), chunk ("data", ramp16 (100)) }) },
        { "aiff comment chunk of no length claiming 65535 notes", comments },
        { "wav with 50000 cue points",
          riff ({ chunk ("fmt ", fmt16 (2, 44100)), chunk ("cue ", cuePoints), chunk ("data", ramp16 (100)) }) },
    };
    for (const auto& s : shapes)
    {
        const auto o = decode (s.data);
        EXPECT_EQ (o.audio, nullptr) << s.name;
        EXPECT_TRUE (o.reason.contains ("chunk") || o.reason.contains ("markers")) << s.name << ": " << o.reason;
        // Refused from the header alone: the reader's metadata walk took most of a second
        // or never ended.
        EXPECT_LT (o.cpuSeconds, 0.25) << s.name;
        EXPECT_LT (o.seconds, 1.0) << s.name;
    }
    EXPECT_LT (peakResidentMb(), 400) << "megabytes at peak";
}

TEST (HostileFiles, MetadataChunksThatFitAreReadPast)
{
    // What real writers put around the audio: a sampler chunk with one loop before the
    // format, labels and an odd-length info list after the data, the last chunk unpadded.
    Bytes sampler (36 + 24, 0);
    sampler[28] = 1;
    Bytes info;
    put (info, "INFO");
    put (info, "INAM");
    le32 (info, 5);
    for (char c : std::string ("loop"))
        info.push_back ((unsigned char) c);
    info.push_back (0);
    const auto o = decode (riff ({ chunk ("smpl", sampler), chunk ("fmt ", fmt16 (2, 44100)), chunk ("data", ramp16 (100)),
                                   chunk ("LIST", labels (3, 7)), chunk ("LIST", info) }));
    ASSERT_NE (o.audio, nullptr) << o.reason;
    ASSERT_EQ (o.audio->left.size(), 100u);
    EXPECT_DOUBLE_EQ (o.audio->left[99], 9900.0 / 32768.0);
    EXPECT_DOUBLE_EQ (o.audio->right[99], -9900.0 / 32768.0);
}

TEST (HostileFiles, NonFiniteSamplesAreReadAsSilence)
{
    const float values[] = { 0.5f, std::nanf (""), INFINITY, -INFINITY, -0.25f, 0.0f };
    Bytes audio;
    for (int frame = 0; frame < 100; ++frame)
        for (float v : { values[frame % 6], values[(frame + 1) % 6] })
        {
            std::uint32_t bits;
            std::memcpy (&bits, &v, 4);
            le32 (audio, bits);
        }
    const auto o = decode (wav (2, 32, 44100, audio.size(), audio, 3));
    ASSERT_NE (o.audio, nullptr) << o.reason;
    ASSERT_EQ (o.audio->left.size(), 100u);
    for (size_t i = 0; i < 100; ++i)
    {
        const float l = values[i % 6], r = values[(i + 1) % 6];
        EXPECT_EQ (o.audio->left[i], std::isfinite (l) ? (double) l : 0.0) << i;
        EXPECT_EQ (o.audio->right[i], std::isfinite (r) ? (double) r : 0.0) << i;
    }
}

namespace
{
juce::MemoryBlock halfSecond (juce::AudioFormat& format, int bits, int quality = 0)
{
    juce::MemoryBlock data;
    auto* stream = new juce::MemoryOutputStream (data, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream, 44100.0, 2, bits, {}, quality));
    if (writer == nullptr)
    {
        delete stream;
        return {};
    }
    juce::AudioBuffer<float> b (2, 22050);
    for (int i = 0; i < 22050; ++i)
    {
        const float v = (float) (0.5 * std::sin (2.0 * M_PI * 330.0 * i / 44100.0) * std::exp (-(i % 5512) / 900.0));
        b.setSample (0, i, v);
        b.setSample (1, i, -v);
    }
    writer->writeFromAudioSampleBuffer (b, 0, 22050);
    writer.reset();
    return data;
}

Bytes encodedWithFfmpeg (const char* extension, const char* codecArgs)
{
    if (std::system ("command -v ffmpeg > /dev/null 2>&1") != 0)
        return {};
    juce::TemporaryFile wavFile (".wav"), outFile (extension);
    juce::WavAudioFormat wav;
    const auto data = halfSecond (wav, 16);
    wavFile.getFile().replaceWithData (data.getData(), data.getSize());
    const auto command = juce::String ("ffmpeg -nostdin -y -loglevel error -i '") + wavFile.getFile().getFullPathName()
                       + "' " + codecArgs + " '" + outFile.getFile().getFullPathName() + "'";
    if (std::system (command.toRawUTF8()) != 0)
        return {};
    juce::MemoryBlock out;
    outFile.getFile().loadFileAsData (out);
    return Bytes ((const unsigned char*) out.getData(), (const unsigned char*) out.getData() + out.getSize());
}

Bytes toBytes (const juce::MemoryBlock& m)
{
    return Bytes ((const unsigned char*) m.getData(), (const unsigned char*) m.getData() + m.getSize());
}

// Deterministic damage of the kinds fuzzing found: flipped bits, bytes overwritten with
// extremes, runs of zeros, cut-off ends and copied blocks, most of them near the header
// where the fields that size things live.
Bytes mutate (const Bytes& src, std::mt19937& rng)
{
    Bytes b = src;
    const auto pick = [&] (size_t n) { return (size_t) (rng() % std::max<size_t> (1, n)); };
    const int edits = 1 + (int) pick (4);
    for (int e = 0; e < edits && ! b.empty(); ++e)
    {
        const size_t span = pick (3) == 0 ? b.size() : std::min<size_t> (b.size(), 512);
        const size_t at = pick (span);
        switch (pick (6))
        {
            case 0: b[at] ^= (unsigned char) (1u << pick (8)); break;
            case 1: b[at] = 0xff; break;
            case 2: for (size_t i = at; i < std::min (b.size(), at + 1 + pick (16)); ++i) b[i] = 0; break;
            case 3: b.resize (std::max<size_t> (1, at + pick (b.size() - at))); break;
            case 4: b[at] = (unsigned char) rng(); break;
            default:
            {
                const size_t from = pick (b.size()), len = pick (256);
                for (size_t i = 0; i < len && at + i < b.size() && from + i < b.size(); ++i)
                    b[at + i] = b[from + i];
            }
        }
    }
    return b;
}
} // namespace

class DamagedFiles : public ::testing::TestWithParam<const char*> {};

TEST_P (DamagedFiles, EveryMutantIsRefusedOrReadWithinBounds)
{
    const std::string name = GetParam();
    Bytes original;
    if (name == "wav")  { juce::WavAudioFormat f;       original = toBytes (halfSecond (f, 24)); }
    if (name == "aiff") { juce::AiffAudioFormat f;      original = toBytes (halfSecond (f, 16)); }
    if (name == "flac") { juce::FlacAudioFormat f;      original = toBytes (halfSecond (f, 16)); }
    if (name == "ogg")  { juce::OggVorbisAudioFormat f; original = toBytes (halfSecond (f, 16, 4)); }
    if (name == "mp3")  original = encodedWithFfmpeg (".mp3", "-c:a libmp3lame -b:a 96k");
    if (name == "m4a")  original = encodedWithFfmpeg (".m4a", "-c:a aac -b:a 96k");
    if (original.empty())
        GTEST_SKIP() << "no encoder for " << name;
    ASSERT_NE (decode (original).audio, nullptr) << "the undamaged file reads";

    std::mt19937 rng (1234);
    int read = 0, refused = 0;
    double slowest = 0;
    for (int i = 0; i < 150; ++i)
    {
        const auto o = decode (mutate (original, rng));
        slowest = std::max (slowest, o.seconds);
        if (o.audio == nullptr)
        {
            ++refused;
            EXPECT_FALSE (o.reason.isEmpty());
            continue;
        }
        ++read;
        // What is read is a loop the pipeline can take: two equal channels of finite
        // samples no longer than ten minutes.
        ASSERT_EQ (o.audio->left.size(), o.audio->right.size()) << "mutant " << i;
        ASSERT_LE (o.audio->left.size(), (size_t) (600 * MAX_SOURCE_RATE)) << "mutant " << i;
        for (size_t k = 0; k < o.audio->left.size(); ++k)
            ASSERT_TRUE (std::isfinite (o.audio->left[k]) && std::isfinite (o.audio->right[k])) << "mutant " << i;
    }
    EXPECT_LT (slowest, 2.0) << "seconds for the slowest mutant";
    EXPECT_LT (peakResidentMb(), 600) << "megabytes at peak";
    std::printf ("%s: %d mutants read, %d refused, slowest %.3f s\n", name.c_str(), read, refused, slowest);
}

INSTANTIATE_TEST_SUITE_P (Formats, DamagedFiles, ::testing::Values ("wav", "aiff", "flac", "ogg", "mp3", "m4a"),
                          [] (const auto& info) { return std::string (info.param); });

class LowRateMp3 : public ::testing::TestWithParam<int> {};

TEST_P (LowRateMp3, ReadsAtItsRateAndLength)
{
    // MPEG-2 and 2.5 streams (8 to 24 kHz) carry half as many samples a frame as MPEG-1.
    const int rate = GetParam();
    const auto data = encodedWithFfmpeg (".mp3", ("-c:a libmp3lame -b:a 32k -ar " + std::to_string (rate)).c_str());
    if (data.empty())
        GTEST_SKIP() << "ffmpeg is not installed";
    const auto o = decode (data);
    ASSERT_NE (o.audio, nullptr) << o.reason;
    EXPECT_NEAR ((double) o.audio->left.size() / rate, 0.5, 0.002);
}

INSTANTIATE_TEST_SUITE_P (Rates, LowRateMp3, ::testing::Values (8000, 11025, 16000, 22050, 24000));

TEST (HostileFiles, CompressedDecodersLoadOnTheFirstCompressedFile)
{
    // WAV, AIFF and FLAC never need FFmpeg; the first compressed file opens it and is read.
    if (av::loaded())
        GTEST_SKIP() << "another test in this process already opened FFmpeg";
    juce::WavAudioFormat wavFormat;
    ASSERT_NE (decode (toBytes (halfSecond (wavFormat, 16))).audio, nullptr);
    EXPECT_FALSE (av::loaded());

    const auto m4a = encodedWithFfmpeg (".m4a", "-c:a aac -b:a 96k");
    if (m4a.empty())
        GTEST_SKIP() << "ffmpeg is not installed";
    const auto o = decode (m4a);
    EXPECT_TRUE (av::loaded());
    ASSERT_NE (o.audio, nullptr) << o.reason;
    EXPECT_NEAR ((double) o.audio->left.size(), 22050.0, 44.1);
}
