#include "print/Print.h"
#include "print/PrintFixtures.h"
#include "print/Tempo.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <random>

using namespace jrv;

namespace
{
struct ClickCase
{
    double bpm;
    int bars;
    double expected;
};

class ClickLoopTempo : public ::testing::TestWithParam<ClickCase> {};

Printed printedWith (size_t frames, std::vector<std::pair<float, float>> onsets = {})
{
    Printed p;
    p.frames = frames;
    p.onsets = std::move (onsets);
    return p;
}
} // namespace

TEST_P (ClickLoopTempo, PrintOfWholeBarsComesOutAtItsTempo)
{
    const auto c = GetParam();
    const auto loop = test::clickLoop (c.bpm, c.bars * 4, 44100.0);
    // No crossfade on the 40K sampler, so the loop keeps its exact length.
    const auto p = buildPrinted (loop, 44100.0, Device::Sampler40, 0, {}, 7);
    ASSERT_NE (p, nullptr);
    EXPECT_NEAR (p->bpm, c.expected, 0.5);
}

INSTANTIATE_TEST_SUITE_P (Tempos, ClickLoopTempo, ::testing::Values (
    ClickCase { 72, 2, 72 },
    ClickCase { 97, 2, 97 },
    ClickCase { 120, 1, 120 },
    ClickCase { 140, 2, 140 },
    ClickCase { 174, 2, 174 },
    ClickCase { 174, 4, 87 }));   // a longer loop at drum-and-bass tempo reads as half time:
                                  // the preferred 85-135 range wins the near tie

TEST (DetectTempo, NeedsSixtyFourBlocksOfSource)
{
    // 64 blocks of 5 ms are 15360 samples at 48 kHz.
    auto loop = test::clickLoop (120, 4, 48000.0);
    loop.left.resize (15359);
    loop.right.resize (15359);
    EXPECT_EQ (detectTempo (loop, 48000.0, 70, 180), 0.0);
    EXPECT_EQ (detectTempo (Stereo(), 48000.0, 70, 180), 0.0);
}

TEST (DetectTempo, StaysInsideTheRangeAsked)
{
    const auto loop = test::clickLoop (120, 8, 48000.0);
    const double t = detectTempo (loop, 48000.0, 130, 180);
    EXPECT_GE (t, 130.0);
    EXPECT_LE (t, 180.0);
}

TEST (DetectTempo, ShortLoopFallsBackToTheLengthGuess)
{
    // 0.25 s: too short to detect; the print guesses from the length alone.
    const auto loop = test::clickLoop (240, 1, 48000.0);
    const auto p = buildPrinted (loop, 48000.0, Device::Sampler40, 0, {}, 7);
    ASSERT_NE (p, nullptr);
    EXPECT_DOUBLE_EQ (p->bpm, 240.0);
}

TEST (GuessLoopBpm, AssumesWholeBarsOfFourBeats)
{
    const std::pair<double, double> cases[] = {
        { 2.0, 120 },      // one bar
        { 3.0, 80 },
        { 16.0, 120 },     // eight bars
        { 100.0, 76.8 },   // thirty-two bars
        { 1.5, 160 },      // no whole number of bars fits: one bar, clamped to 40 ... 240
        { 0.5, 240 },
        { 1000.0, 40 },
        { 0.0, 120 },
        { -1.0, 120 },
    };
    for (const auto& [seconds, bpm] : cases)
        EXPECT_NEAR (guessLoopBpm (seconds), bpm, 1e-9) << seconds << " s";
}

TEST (TransientMarks, EachClickAfterTheFirstIsMarkedJustBeforeItsAttack)
{
    std::vector<double> clicks;
    const auto loop = test::clickLoop (97, 8, 48000.0, &clicks);
    const auto p = buildPrinted (loop, 48000.0, Device::Sampler40, 0, {}, 7);
    ASSERT_NE (p, nullptr);

    // The first click sits at the loop start, where there is no rise to measure.
    ASSERT_EQ (p->onsets.size(), clicks.size() - 1);
    for (size_t i = 1; i < clicks.size(); ++i)
    {
        // A mark leads its hit by one to two 5 ms blocks, so a slice starts before the attack.
        const double x = p->onsets[i - 1].first;
        EXPECT_LE (x, clicks[i]);
        EXPECT_GE (x, clicks[i] - 480.0);
        EXPECT_GT (p->onsets[i - 1].second, 0.5f);
    }
}

TEST (TransientMarks, MoveBackToAZeroCrossing)
{
    // A steady low hum under the clicks gives zero crossings just before each mark.
    auto loop = test::clickLoop (120, 4, 48000.0);
    const auto hum = test::sine (600.0, 0.01, loop.left.size(), 48000.0);
    for (size_t i = 0; i < loop.left.size(); ++i)
    {
        loop.left[i] += hum.left[i];
        loop.right[i] += hum.right[i];
    }
    const auto p = buildPrinted (loop, 48000.0, Device::Sampler40, 0, {}, 7);
    ASSERT_NE (p, nullptr);
    ASSERT_FALSE (p->onsets.empty());
    for (const auto& [x, w] : p->onsets)
    {
        const auto i = (size_t) x;
        ASSERT_GT (i, 0u);
        EXPECT_NE (p->mono[i - 1] > 0.0f, p->mono[i] > 0.0f) << "mark at " << i;
    }
}

TEST (ComputeSlices, BeatGridDividesTheLoopEvenly)
{
    const auto p = printedWith (96000);   // four beats at 120 BPM
    double out[MAX_SLICES + 1];

    const std::pair<int, int> cases[] = { { 0, 1 }, { 2, 4 }, { 3, 8 }, { 4, 16 } };
    for (const auto& [mode, slices] : cases)
    {
        ASSERT_EQ (computeSlices (p, mode, 0.5, 120.0, out), slices) << "mode " << mode;
        for (int i = 0; i <= slices; ++i)
            EXPECT_EQ (out[i], (double) (i * 96000 / slices)) << "mode " << mode << " slice " << i;
    }
}

TEST (ComputeSlices, BeatGridIsCappedAtSixtyFourSlices)
{
    const auto p = printedWith (960000);   // 20 s at 120 BPM: 40 beats
    double out[MAX_SLICES + 1];
    ASSERT_EQ (computeSlices (p, 4, 0.5, 120.0, out), 64);
    EXPECT_EQ (out[1], std::floor (960000.0 / 64.0));
    EXPECT_EQ (out[64], 960000.0);

    // Under one beat rounds up to one, so a quarter grid stays a single slice.
    ASSERT_EQ (computeSlices (printedWith (10000), 2, 0.5, 120.0, out), 1);
    EXPECT_EQ (out[1], 10000.0);
}

TEST (ComputeSlices, TransientsNeedStrengthSpacingAndRoomBeforeTheEnd)
{
    const auto p = printedWith (48000, {
        { 0.0f, 1.0f },        // too close to the loop start
        { 3000.0f, 0.9f },
        { 4000.0f, 1.0f },     // within 50 ms of the last start
        { 10000.0f, 0.5f },
        { 20000.0f, 0.2f },    // weak: only at high sensitivity
        { 46000.0f, 1.0f },    // within 50 ms of the end
    });
    double out[MAX_SLICES + 1];

    ASSERT_EQ (computeSlices (p, 1, 0.5, 120.0, out), 3);
    EXPECT_EQ (out[1], 3000.0);
    EXPECT_EQ (out[2], 10000.0);
    EXPECT_EQ (out[3], 48000.0);

    ASSERT_EQ (computeSlices (p, 1, 1.0, 120.0, out), 4);
    EXPECT_EQ (out[3], 20000.0);

    ASSERT_EQ (computeSlices (p, 1, 0.0, 120.0, out), 2);   // only strength 0.88 and up
    EXPECT_EQ (out[1], 3000.0);
}

TEST (ComputeSlices, TransientsNeverGiveMoreThanSixtyFourSlices)
{
    std::vector<std::pair<float, float>> marks;
    for (int i = 1; i <= 200; ++i)
        marks.emplace_back ((float) (i * 2400), 1.0f);
    const auto p = printedWith (2400 * 202, marks);
    double out[MAX_SLICES + 1];
    ASSERT_EQ (computeSlices (p, 1, 1.0, 120.0, out), 64);
    EXPECT_EQ (out[63], 63.0 * 2400.0);
    EXPECT_EQ (out[64], 2400.0 * 202);
}

TEST (ComputeSlices, AllocatesNothingSoTheAudioThreadMayCallIt)
{
    std::vector<std::pair<float, float>> marks;
    for (int i = 1; i <= 100; ++i)
        marks.emplace_back ((float) (i * 3000), 1.0f);
    const auto p = printedWith (400000, marks);
    double out[MAX_SLICES + 1];
    int total = 0;
    {
        test::AllocTrap trap;
        for (int mode = 0; mode <= 4; ++mode)
            total += computeSlices (p, mode, 0.7, 128.0, out);
        EXPECT_EQ (trap.count(), 0);
    }
    EXPECT_GT (total, 5);
}

namespace
{
// The drum and rhythmless loops of tools/make_test_loops (its quick set), made at test time.
class GeneratedLoops : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = new juce::TemporaryFile();
        const auto command = juce::String ("python3 '") + JRV_SOURCE_DIR + "/tools/make_test_loops/make_test_loops.py' '"
                           + folder->getFile().getFullPathName() + "' --quick";
        made = std::system (command.toRawUTF8()) == 0;
    }

    static void TearDownTestSuite()
    {
        folder->getFile().deleteRecursively();
        delete folder;
        folder = nullptr;
    }

    static std::shared_ptr<const Printed> printOnReel (const char* name)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (folder->getFile().getChildFile (name)));
        if (reader == nullptr)
            return nullptr;
        Stereo s;
        juce::AudioBuffer<float> b (2, (int) reader->lengthInSamples);
        reader->read (&b, 0, b.getNumSamples(), 0, true, true);
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            s.left.push_back (b.getSample (0, i));
            s.right.push_back (b.getSample (1, i));
        }
        return buildPrinted (s, reader->sampleRate, Device::Reel, 1, {}, 7);
    }

    static inline juce::TemporaryFile* folder = nullptr;
    static inline bool made = false;
};

struct LoopCase
{
    const char* file;
    double reads;   // the tempo the print must read; 0: rhythmless, the loop-length guess
};
} // namespace

TEST_F (GeneratedLoops, ReelPrintsReadWholeBarTempoOrTheLengthGuess)
{
    ASSERT_TRUE (made) << "tools/make_test_loops/make_test_loops.py failed";
    const LoopCase cases[] = {
        { "rock-115-4bar.wav", 115 },          // read 151.1 (21 beats) by the onset rhythm alone
        { "funk-110-2bar.wav", 110 },          // 151.6 (11 beats)
        { "hiphop-110-4bar-swing.wav", 110 },
        { "dnb-174-1bar.wav", 174 },           // drum and bass read as three beats a bar
        { "dnb-174-2bar.wav", 174 },
        { "house-128-2bar.wav", 128 },
        { "halftime-70-1bar.wav", 140 },       // double time is the detector's own call
        { "pad-4s.wav", 0 },                   // read 180.5 from chance correlations
        { "tone-220-3s.wav", 0 },
        { "silence-2s.wav", 0 },               // read 180.9
        { "hiss-3s.wav", 0 },
    };
    for (const auto& c : cases)
    {
        const auto p = printOnReel (c.file);
        ASSERT_NE (p, nullptr) << c.file;
        const double seconds = (double) p->frames / 48000.0;
        const double beats = p->bpm * seconds / 60.0;
        if (c.reads > 0)
            EXPECT_NEAR (p->bpm, c.reads, 0.01 * c.reads) << c.file;
        else
            EXPECT_NEAR (p->bpm, guessLoopBpm (seconds), 1e-9) << c.file;
        // Whatever it reads, a loop cut on whole bars plays as whole bars under SYNC.
        EXPECT_TRUE (isWholeBars (p->bpm, seconds)) << c.file << ": " << beats << " beats";
    }
}

TEST (WholeBars, ABarReadingStandsAndANearMissGivesWayToABarTempoThatScoresAsWell)
{
    TempoEvidence ev;
    ev.hits = 8;
    ev.energy = 10;
    ev.peak = 6;
    ev.tempos = { 160, 151.1, 115, 100 };
    ev.scores = { 1.0, 6.9, 4.0, 2.0 };
    ev.tempo = 151.1;
    ev.best = 6.9;
    const double fourBarsAt115 = 16 * 60.0 / 115.0;

    EXPECT_NEAR (decideLoopTempo (ev, fourBarsAt115), 115, 1e-9);          // 4.0 >= 0.45 * 6.9
    ev.scores[2] = 0.4 * 6.9;
    EXPECT_NEAR (decideLoopTempo (ev, fourBarsAt115), 151.1, 1e-9);        // too weak to overrule
    EXPECT_NEAR (decideLoopTempo (ev, 16 * 60.0 / 151.1), 151.1, 1e-9);    // already whole bars

    ev.hits = 2;   // no rhythm: the caller guesses from the length
    EXPECT_EQ (decideLoopTempo (ev, fourBarsAt115), 0.0);
    ev.hits = 8;
    ev.peak = 0.1 * ev.energy;
    EXPECT_EQ (decideLoopTempo (ev, fourBarsAt115), 0.0);
}

namespace
{
Stereo withHiss (Stereo s, double level, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> n (0.0, level);
    for (size_t i = 0; i < s.left.size(); ++i)
    {
        s.left[i] += n (rng);
        s.right[i] += n (rng);
    }
    return s;
}

Stereo scaled (Stereo s, double g)
{
    for (auto* ch : { &s.left, &s.right })
        for (auto& v : *ch)
            v *= g;
    return s;
}

int transientSlices (const Printed& p, double sens)
{
    double out[MAX_SLICES + 1];
    return computeSlices (p, 1, sens, p.bpm, out);
}
} // namespace

TEST (TransientSlices, NoiseAndSilenceGiveOneSliceAndQuietHitsStillCut)
{
    const auto silence = test::sine (0.0, 0.0, 4 * 48000, 48000.0);
    const auto hits = test::clickLoop (120, 8, 48000.0);   // 8 clicks, 0.8 peak
    struct Case { const char* name; Stereo loop; int device; int slicesAtLeast, slicesAtMost; };
    const Case cases[] = {
        { "silence on tape", silence, (int) Device::Reel, 1, 1 },
        { "hiss at -40 dBFS", withHiss (silence, 0.01, 1), (int) Device::Reel, 1, 1 },
        { "loud hiss", withHiss (silence, 0.25, 2), (int) Device::Reel, 1, 1 },
        { "hiss, no medium", withHiss (silence, 0.01, 3), -1, 1, 1 },
        { "hits at -30 dBFS", scaled (hits, 0.0316 / 0.8), (int) Device::Reel, 8, 8 },
        { "hits at -30 dBFS over hiss at -60", withHiss (scaled (hits, 0.0316 / 0.8), 0.001, 4), (int) Device::Reel, 8, 8 },
    };
    for (const auto& c : cases)
    {
        const auto p = buildPrinted (c.loop, 48000.0, (Device) c.device, 1, {}, 7);
        ASSERT_NE (p, nullptr) << c.name;
        for (double sens : { 0.5, 1.0 })
        {
            const int n = transientSlices (*p, sens);
            EXPECT_GE (n, c.slicesAtLeast) << c.name << " at sensitivity " << sens;
            EXPECT_LE (n, c.slicesAtMost) << c.name << " at sensitivity " << sens;
        }
    }
}
