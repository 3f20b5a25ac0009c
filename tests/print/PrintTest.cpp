#include "print/Print.h"
#include "print/PrintFixtures.h"
#include "print/Tempo.h"
#include "support/HeapMeter.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <thread>

using namespace jrv;

namespace
{
DeviceOpts optsWithSpeed (double ips)
{
    DeviceOpts o;
    o.ips = ips;
    return o;
}

// A device value no medium claims: printLoop hands back the input untouched.
constexpr auto passThrough = static_cast<Device> (99);

struct SpliceCase
{
    Device device;
    double ips;
    size_t inFrames;
    size_t outFrames;
};

class SpliceLength : public ::testing::TestWithParam<SpliceCase> {};
} // namespace

TEST_P (SpliceLength, LoopIsShortenedByTheCrossfadeOfItsMedium)
{
    const auto c = GetParam();
    const auto loop = makeLoop (test::ramp (c.inFrames), c.device, optsWithSpeed (c.ips));
    EXPECT_EQ (loop.left.size(), c.outFrames);
    EXPECT_EQ (loop.right.size(), c.outFrames);
}

INSTANTIATE_TEST_SUITE_P (Media, SpliceLength, ::testing::Values (
    SpliceCase { Device::Reel,      7.5,  2000, 1497 },
    SpliceCase { Device::Reel,      3.75, 3000, 1993 },
    SpliceCase { Device::Reel,      3.75, 2000, 2000 },   // 1007-sample fade twice is over 2000
    SpliceCase { Device::Reel,      7.5,  1000, 1000 },   // shorter than two crossfades: unchanged
    SpliceCase { Device::Reel,      7.5,  1006,  503 },   // exactly two crossfades
    SpliceCase { Device::Reel,      0.0,  2000, 2000 },   // no tape speed, no splice
    SpliceCase { Device::Cassette,  7.5,  2000, 1395 },
    SpliceCase { Device::Cassette,  7.5,  1209, 1209 },
    SpliceCase { Device::Vinyl,     7.5,  2000, 1760 },
    SpliceCase { Device::Cart,      7.5,  2000, 1520 },
    SpliceCase { Device::Sampler26, 7.5,  2000, 2000 },
    SpliceCase { Device::Sampler40, 7.5,  2000, 2000 },
    SpliceCase { passThrough,       7.5,  2000, 2000 }));

TEST (MakeLoop, TailFadesIntoTheHeadSoTheLoopPointIsSeamless)
{
    const size_t n = 2000, b = 503;
    const auto x = test::ramp (n);
    const auto loop = makeLoop (x, Device::Reel, optsWithSpeed (7.5));
    ASSERT_EQ (loop.left.size(), n - b);

    // The first sample continues from the last one exactly as the source ran on.
    EXPECT_DOUBLE_EQ (loop.left[0], x.left[n - b]);
    EXPECT_DOUBLE_EQ (loop.right[0], x.right[n - b]);
    // The fade ends on the head's own sample and leaves the middle alone.
    EXPECT_DOUBLE_EQ (loop.left[b - 1], x.left[b - 1]);
    for (size_t i = b; i < n - b; ++i)
        ASSERT_EQ (loop.left[i], x.left[i]);
    // At the midpoint both sides are weighted one half (the sin^2 weights sum to one).
    const size_t mid = (b - 1) / 2;
    EXPECT_NEAR (loop.left[mid], 0.5 * (x.left[mid] + x.left[n - b + mid]), 1e-9);
}

TEST (BuildPrinted, OneBarAt44kIsResampledAndSnappedToWholeBeats)
{
    const auto loop = test::clickLoop (120, 4, 44100.0);
    ASSERT_EQ (loop.left.size(), 88200u);
    const auto p = buildPrinted (loop, 44100.0, Device::Sampler40, 1, {}, 7);
    ASSERT_NE (p, nullptr);
    EXPECT_EQ (p->frames, 96000u);
    EXPECT_DOUBLE_EQ (p->bpm, 120.0);
}

TEST (BuildPrinted, SourcesUnderSixtyFourSamplesAfterResamplingPrintNothing)
{
    const struct { size_t frames; double rate; bool prints; } cases[] = {
        { 63, 48000, false },
        { 64, 48000, true },
        { 58, 44100, true },    // resampled to 64
        { 57, 44100, false },   // resampled to 63
        { 0, 48000, false },
    };
    for (const auto& c : cases)
    {
        const auto x = test::sine (1000, 0.5, c.frames, c.rate);
        const auto p = buildPrinted (x, c.rate, Device::Sampler40, 0, {}, 7);
        EXPECT_EQ (p != nullptr, c.prints) << c.frames << " samples at " << c.rate;
        if (p != nullptr)
            EXPECT_EQ (p->frames, 64u);
    }
}

TEST (BuildPrinted, UnusableSampleRatePrintsNothing)
{
    const auto x = test::sine (1000, 0.5, 4800, 48000.0);
    for (double rate : { 0.0, -44100.0, 0.2, std::nan ("") })
        EXPECT_EQ (buildPrinted (x, rate, Device::Sampler40, 0, {}, 7), nullptr) << rate;
}

TEST (BuildPrinted, RecordsItsSettingsAndKeepsEveryCopyTheLoopLength)
{
    const auto x = test::sine (440, 0.5, 30000, 48000.0);
    DeviceOpts opts;
    opts.drive = 3;
    opts.out = 6;
    const auto p = buildPrinted (x, 48000.0, passThrough, 7, opts, 1234);
    ASSERT_NE (p, nullptr);
    EXPECT_EQ (p->device, passThrough);
    EXPECT_EQ (p->cond, 7);   // as passed, before clamping
    EXPECT_EQ (p->opts.out, 6);
    EXPECT_EQ (p->seed, 1234u);
    EXPECT_EQ (p->frames, 30000u);

    for (int k = 0; k < NUM_MIPS; ++k)
    {
        EXPECT_EQ (p->mipL[(size_t) k].size(), p->frames);
        EXPECT_EQ (p->mipR[(size_t) k].size(), p->frames);
    }
    ASSERT_EQ (p->mono.size(), p->frames);
    ASSERT_EQ (p->revL.size(), p->frames);
    for (size_t i = 0; i < p->frames; ++i)
    {
        ASSERT_EQ (p->revL[i], p->mipL[0][p->frames - 1 - i]);
        ASSERT_EQ (p->revR[i], p->mipR[0][p->frames - 1 - i]);
        ASSERT_EQ (p->mono[i], (float) (x.left[i] + x.right[i]));   // a sum, not an average
        ASSERT_EQ (p->monoRev[i], p->mono[p->frames - 1 - i]);
    }
    EXPECT_EQ (p->waveMin.size(), 512u);
    EXPECT_EQ (p->waveMax.size(), 512u);
}

TEST (BuildPrinted, BandLimitedCopiesCutAboveTheirPlaybackRate)
{
    // Level k is for playback at MIP_RATE[k] times speed: its cut-off is 21.6 kHz / rate.
    // Levels: 1 (none), 1.5 (14.4 kHz), 2 (10.8 kHz), 3 (7.2 kHz), 4 (5.4 kHz).
    // 1 passes, 0 is stopped, -1 sits on the slope and is not judged.
    const struct { double freq; int expected[NUM_MIPS]; } cases[] = {
        { 1000,  { 1, 1, 1, 1, 1 } },
        { 5000,  { 1, 1, 1, 1, -1 } },
        { 9000,  { 1, 1, 1, 0, 0 } },
        { 14000, { 1, -1, 0, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        const auto x = test::sine (c.freq, 0.5, 48000, 48000.0);
        const auto p = buildPrinted (x, 48000.0, passThrough, 0, {}, 7);
        ASSERT_NE (p, nullptr);
        const double in = test::rms (x.left, 12000, 36000);
        for (int k = 0; k < NUM_MIPS; ++k)
        {
            const double gain = test::rms (p->mipL[(size_t) k], 12000, 36000) / in;
            const double gainR = test::rms (p->mipR[(size_t) k], 12000, 36000) / in;
            if (c.expected[k] == 1)
            {
                EXPECT_NEAR (gain, 1.0, 0.1) << c.freq << " Hz, level " << k;
            }
            else if (c.expected[k] == 0)
            {
                EXPECT_LT (gain, 0.05) << c.freq << " Hz, level " << k;
            }
            EXPECT_NEAR (gain, gainR, 1e-6);
        }
    }
}

TEST (BuildPrinted, BandLimitedCopiesAreExactlyTheZeroPhaseFilteredLoop)
{
    // The copies are filtered several at a time for speed; they must still be the same
    // bits as filtering each channel on its own.
    Stereo x;
    Rng rng (5);
    for (int i = 0; i < 20000; ++i)
    {
        x.left.push_back (rng.gaussian() * 0.3);
        x.right.push_back (rng.gaussian() * 0.2);
    }
    const auto p = buildPrinted (x, 48000.0, passThrough, 0, {}, 7);
    ASSERT_NE (p, nullptr);
    for (int k = 1; k < NUM_MIPS; ++k)
    {
        auto l = x.left, r = x.right;
        filtfilt (butterLP (8, 21600.0 / MIP_RATE[k], 48000.0), l);
        filtfilt (butterLP (8, 21600.0 / MIP_RATE[k], 48000.0), r);
        EXPECT_EQ (p->mipL[(size_t) k], std::vector<float> (l.begin(), l.end())) << "level " << k;
        EXPECT_EQ (p->mipR[(size_t) k], std::vector<float> (r.begin(), r.end())) << "level " << k;
    }
}

TEST (BuildPrinted, SilentLoopHasNoOnsetsAndAFlatOverview)
{
    Stereo x;
    x.left.assign (48000, 0.0);
    x.right.assign (48000, 0.0);
    // Through no medium: every medium adds its own noise floor.
    const auto p = buildPrinted (x, 48000.0, passThrough, 0, {}, 7);
    ASSERT_NE (p, nullptr);
    EXPECT_TRUE (p->onsets.empty());
    EXPECT_TRUE (std::all_of (p->waveMin.begin(), p->waveMin.end(), [] (float v) { return v == 0.0f; }));
    EXPECT_TRUE (std::all_of (p->waveMax.begin(), p->waveMax.end(), [] (float v) { return v == 0.0f; }));
}

TEST (BuildPrinted, OverviewColumnsHoldTheRangeOfTheMidSignal)
{
    // Left climbs, right is silent: the overview shows (l + r) / 2, bounded by zero.
    const size_t n = 5120;
    Stereo x;
    for (size_t i = 0; i < n; ++i)
    {
        x.left.push_back ((double) i / n);
        x.right.push_back (0.0);
    }
    const auto p = buildPrinted (x, 48000.0, passThrough, 0, {}, 7);
    ASSERT_NE (p, nullptr);
    for (size_t c = 0; c < 512; ++c)
    {
        EXPECT_EQ (p->waveMin[c], 0.0f);
        EXPECT_FLOAT_EQ (p->waveMax[c], (float) ((double) (c * 10 + 9) / n / 2.0));   // 10 samples a column
    }
}

TEST (BuildPrinted, SameSourceSettingsAndSeedPrintTheSameBits)
{
    const auto x = test::clickLoop (120, 4, 44100.0);
    for (auto device : { Device::Reel, Device::Cassette, Device::Sampler26, Device::Sampler40, Device::Vinyl, Device::Cart })
    {
        const auto a = buildPrinted (x, 44100.0, device, 3, {}, 99);
        const auto b = buildPrinted (x, 44100.0, device, 3, {}, 99);
        ASSERT_NE (a, nullptr);
        ASSERT_NE (b, nullptr);
        EXPECT_EQ (a->mipL[0], b->mipL[0]) << (int) device;
        EXPECT_EQ (a->mipR[4], b->mipR[4]) << (int) device;
        EXPECT_EQ (a->onsets, b->onsets) << (int) device;
        EXPECT_EQ (a->bpm, b->bpm) << (int) device;

        // The seed is the print's only source of noise, so another seed prints other bits.
        const auto c = buildPrinted (x, 44100.0, device, 3, {}, 100);
        ASSERT_NE (c, nullptr);
        EXPECT_NE (a->mipL[0], c->mipL[0]) << (int) device;
    }
}

// A print holds its finished copies and, while it works, scratch: the resampled loop,
// the medium's working signals, filter passes, whole-loop noise. On a long loop that
// scratch decides whether the print fits in memory at all, so it must stay well under the
// print's own size: working arrays at the samplers' analogue rate or the vinyl's 192 kHz,
// or a scratch signal per band-limited copy, each took it to 1.6 times the print and more.
class PrintScratch : public ::testing::TestWithParam<Device> {};

TEST_P (PrintScratch, PeakHeapOfAPrintStaysUnderOneAndAHalfTimesTheFinishedPrint)
{
    if (! test::heap::available())
        GTEST_SKIP() << "heap bytes are not counted in this build";

    // 30 s at 44.1 kHz, so the loop is resampled; a short print first makes the medium's
    // lasting tables and transform plans, which are not the print's scratch.
    const auto device = GetParam();
    ASSERT_NE (buildPrinted (test::clickLoop (120, 2, 44100.0), 44100.0, device, 2, {}, 7), nullptr);
    const auto x = test::clickLoop (120, 60, 44100.0);

    const long long before = test::heap::live();
    test::heap::resetPeak();
    auto p = buildPrinted (x, 44100.0, device, 2, {}, 7);
    const long long held = test::heap::peak() - before;
    ASSERT_NE (p, nullptr);

    // The finished print as the memory budget counts it.
    const double print = (double) p->frames * (2 * NUM_MIPS + 4) * sizeof (float);
    EXPECT_LT ((double) held, 1.45 * print) << "held " << (double) held / print << " times the print";
}

INSTANTIATE_TEST_SUITE_P (Media, PrintScratch, ::testing::Values (Device::Reel, Device::Cassette, Device::Sampler26,
                                                                  Device::Sampler40, Device::Vinyl, Device::Cart));

TEST (BuildPrinted, CancelReturnsNull)
{
    const auto x = test::clickLoop (120, 4, 44100.0);
    const std::atomic<bool> set { true };
    EXPECT_EQ (buildPrinted (x, 44100.0, Device::Reel, 1, {}, 7, &set), nullptr);

    const std::atomic<bool> clear { false };
    EXPECT_NE (buildPrinted (x, 44100.0, Device::Reel, 1, {}, 7, &clear), nullptr);
}

TEST (BuildPrinted, CancelWhilePrintingReturnsNull)
{
    // A minute of audio takes long enough that the flag lands mid-print.
    const auto x = test::sine (220, 0.5, 60 * 44100, 44100.0);
    std::atomic<bool> cancel { false };
    std::thread canceller ([&] {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        cancel = true;
    });
    const auto p = buildPrinted (x, 44100.0, Device::Reel, 1, {}, 7, &cancel);
    canceller.join();
    EXPECT_EQ (p, nullptr);
}

TEST (BuildPrinted, CancelEndsALongPrintPromptlyAtAnyStage)
{
    // Three minutes of a 44.1 kHz loop: resampling, the tape's generations, its hiss, the
    // band-limited copies each take long enough that a cancel lands inside one of them.
    // However late it comes, the print stops at once (a closing plug-in waits for it).
    // "At once" is counted in the printing thread's own CPU time after the cancel: work
    // that went on regardless shows there, while a loaded machine that merely runs the
    // thread late does not.
    const auto x = test::clickLoop (120, 360, 44100.0);
    clockid_t printClock {};
    ASSERT_EQ (pthread_getcpuclockid (pthread_self(), &printClock), 0);
    const auto cpuSeconds = [printClock] {
        timespec t {};
        clock_gettime (printClock, &t);
        return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
    };

    for (double at : { 0.05, 0.4, 1.0, 2.0, 3.5 })
    {
        std::atomic<bool> cancel { false }, done { false };
        double cancelledAt = -1;
        const auto start = cpuSeconds();
        std::thread canceller ([&] {
            while (! done && cpuSeconds() - start < at)
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            if (! done)
            {
                cancelledAt = cpuSeconds();
                cancel = true;
            }
        });
        const auto p = buildPrinted (x, 44100.0, Device::Reel, 3, {}, 7, &cancel);
        const double ended = cpuSeconds();
        done = true;
        canceller.join();
        if (cancelledAt < 0)
            continue;   // this machine finished first
        EXPECT_EQ (p, nullptr) << "cancelled at " << at;
        EXPECT_LT (ended - cancelledAt, 1.5) << "CPU seconds spent after a cancel at " << at;
    }
}

TEST (PrintLoop, UnknownDeviceGivesBackTheInput)
{
    const auto x = test::ramp (500);
    const auto y = printLoop (x, passThrough, 2, {}, 7);
    EXPECT_EQ (y.left, x.left);
    EXPECT_EQ (y.right, x.right);
}

TEST (PrintLoop, EveryMediumKeepsTheInputLength)
{
    const auto x = test::clickLoop (120, 2, 48000.0);
    for (auto device : { Device::Reel, Device::Cassette, Device::Sampler26, Device::Sampler40, Device::Vinyl, Device::Cart })
        for (int cond : { -3, 0, 3, 9 })   // out-of-range conditions are clamped, never crash
        {
            const auto y = printLoop (x, device, cond, {}, 7);
            EXPECT_EQ (y.left.size(), x.left.size()) << (int) device << " cond " << cond;
            EXPECT_EQ (y.right.size(), x.right.size()) << (int) device << " cond " << cond;
        }
}

TEST (MakeLoop, SpliceFadesOnASineSquaredCurveAlongItsWholeLength)
{
    // The head is all ones and the tail all zeros, so each crossfaded sample is the head's
    // weight sin^2 (i (pi / 2) / (b - 1)) itself.
    struct Medium { Device device; double ips; size_t b; };
    for (const auto m : { Medium { Device::Reel, 7.5, 503 }, Medium { Device::Reel, 3.75, 1007 },
                          Medium { Device::Cassette, 7.5, 605 }, Medium { Device::Vinyl, 7.5, 240 },
                          Medium { Device::Cart, 7.5, 480 } })
    {
        const size_t n = 3000;
        Stereo x;
        x.left.assign (n, 0.0);
        std::fill (x.left.begin(), x.left.begin() + (std::ptrdiff_t) m.b, 1.0);
        x.right = x.left;
        const auto loop = makeLoop (x, m.device, optsWithSpeed (m.ips));
        ASSERT_EQ (loop.left.size(), n - m.b);
        for (size_t i = 0; i < m.b; ++i)
        {
            const double w = std::pow (std::sin ((double) i * (M_PI / 2) / (double) (m.b - 1)), 2.0);
            ASSERT_NEAR (loop.left[i], w, 1e-12) << "sample " << i << " of " << m.b;
        }
    }
}

TEST (BuildPrinted, AReelPrintKeepsTheTempoAndTheTransientMarksOfItsSource)
{
    // Through tape (hiss, response, saturation) a 100 BPM click loop of six beats still
    // reads six beats (its length alone would suggest eight), and every click gets a strong
    // mark just before it.
    std::vector<double> clicks;
    const auto x = test::clickLoop (100, 6, 48000.0, &clicks);
    for (const auto device : { Device::Reel, Device::Cassette })
    {
        const auto p = buildPrinted (x, 48000.0, device, 1, optsWithSpeed (7.5), 31);
        ASSERT_NE (p, nullptr);
        // Six beats detected; the splice shortens the loop, so they run a little faster.
        EXPECT_NEAR (p->bpm, 6 * 60.0 / ((double) p->frames / 48000.0), 1e-9) << (int) device;

        for (size_t k = 1; k < clicks.size(); ++k)   // the first click sits in the splice
        {
            int near = 0;
            for (const auto& [pos, strength] : p->onsets)
                near += strength > 0.3f && pos >= clicks[k] - 480 && pos <= clicks[k] + 60;
            EXPECT_EQ (near, 1) << (int) device << " click " << k;
        }
        // Hiss leaves weak marks of its own; none of them comes near a click's strength.
        int strong = 0;
        for (const auto& [pos, strength] : p->onsets)
            strong += strength > 0.3f;
        EXPECT_LE (strong, (int) clicks.size()) << (int) device;
    }
}

TEST (BuildPrinted, ATransientNeedsFourPercentOfTheStrongestAndAnAbsoluteRise)
{
    // On silence three steps in level, in 5 ms blocks: flux ln (E + 1e-9) - ln (1e-9). One
    // makes the strongest flux D; one 15 % of it, a rise well over the floor (marked); one
    // 5 %, over the relative threshold but a rise of under 5 dB, as noise makes (not marked).
    // A device number outside the list prints the source untouched, so the marks see it as made.
    const size_t n = 48000;
    Stereo x;
    x.left.assign (n, 0.0);
    auto block = [&] (size_t b, double flux) {
        // mono = 2 x, so the block's mean square is 4 x^2.
        const double v = std::sqrt ((std::exp (flux) - 1.0) * 1e-9 / 4.0);
        std::fill (x.left.begin() + (std::ptrdiff_t) (240 * b), x.left.begin() + (std::ptrdiff_t) (240 * b + 240), v);
    };
    const double D = std::log (4.0 * 0.25 + 1e-9) - std::log (1e-9);
    block (20, D);
    block (100, 0.15 * D);
    block (160, 0.05 * D);
    ASSERT_GT (0.15 * D, ONSET_FLOOR);
    ASSERT_LT (0.05 * D, ONSET_FLOOR);
    x.right = x.left;
    const auto p = buildPrinted (x, 48000.0, (Device) 99, 0, {}, 1);
    ASSERT_NE (p, nullptr);
    ASSERT_EQ (p->onsets.size(), 2u);
    EXPECT_NEAR (p->onsets[0].second, 1.0f, 1e-6f);
    EXPECT_NEAR (p->onsets[1].second, 0.15f, 1e-3f);
    EXPECT_NEAR (p->onsets[1].first, 240.0f * 99, 240.0f);
}
