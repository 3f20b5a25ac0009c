#include "core/DeskReverb.h"
#include "print/Dsp.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <utility>

using namespace jrv;

namespace
{
// A decaying noise response at 48 kHz. It decays slowly enough that a misplaced tail stands
// far above the tolerance of the comparisons below.
juce::AudioBuffer<float> testResponse (int length = 5000)
{
    juce::AudioBuffer<float> ir (2, length);
    Rng rng (99);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < ir.getNumSamples(); ++i)
            ir.setSample (ch, i, (float) (0.1 * rng.gaussian() * std::exp (-i / 6000.0)));
    return ir;
}

std::vector<double> direct (const std::vector<float>& x, const float* h, int hn, double gain)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
        for (int k = 0; k < hn && k <= (int) n; ++k)
            y[n] += gain * h[k] * x[n - (size_t) k];
    return y;
}

// Plays x through the reverb in calls of the given size; the left and right outputs.
std::pair<std::vector<float>, std::vector<float>> playInCalls (DeskReverb& verb, const std::vector<float>& x, int call)
{
    std::vector<float> l (x), r (x);
    for (size_t at = 0; at < x.size(); at += (size_t) call)
    {
        const int n = (int) std::min<size_t> ((size_t) call, x.size() - at);
        verb.process (l.data() + at, r.data() + at, n);
    }
    return { l, r };
}

// The reverb, played in calls of the given size at 48 kHz, is exactly the response.
void expectTheWholeResponse (DeskReverb& verb, const juce::AudioBuffer<float>& ir, const std::vector<float>& x, int call)
{
    const auto [l, r] = playInCalls (verb, x, call);
    const auto wantL = direct (x, ir.getReadPointer (0), ir.getNumSamples(), 1.0);
    const auto wantR = direct (x, ir.getReadPointer (1), ir.getNumSamples(), 1.0);
    for (size_t i = 0; i < x.size(); ++i)
    {
        ASSERT_NEAR (l[i], wantL[i], 2e-4) << i;
        ASSERT_NEAR (r[i], wantR[i], 2e-4) << i;
    }
}

} // namespace

struct LevelsCase
{
    int call;            // samples per process() call
    int length;          // of the response
    int prepared = 512;  // largest call the reverb is prepared for
};

class DeskReverbLevels : public ::testing::TestWithParam<LevelsCase> {};

// At 48 kHz the reverb must be exactly the response, with no delay, whatever the calls' and
// the prepared block's sizes and whether the response stops short of the long partitions,
// reaches well into them or just into them.
TEST_P (DeskReverbLevels, TogetherTheyAreTheWholeResponseWithoutDelay)
{
    const auto [call, length, prepared] = GetParam();
    const auto ir = testResponse (length);
    DeskReverb verb;
    verb.prepare (48000, prepared);
    verb.load (ir);
    verb.prepare (48000, prepared);
    EXPECT_EQ (verb.responseLength(), length);

    std::vector<float> x ((size_t) length + 9000);
    Rng rng (5);
    for (auto& v : x)
        v = (float) rng.uniform() - 0.5f;

    expectTheWholeResponse (verb, ir, x, call);
}

INSTANTIATE_TEST_SUITE_P (Calls, DeskReverbLevels,
                          ::testing::Values (LevelsCase { 512, 20000 }, LevelsCase { 100, 20000 },
                                             LevelsCase { 1, 20000 }, LevelsCase { 333, 20000 },
                                             LevelsCase { 512, 1500 }, LevelsCase { 333, 5000 },
                                             LevelsCase { 100, DeskReverb::splitFor (512) + 2 },
                                             LevelsCase { 100, DeskReverb::splitFor (100) + 2, 100 },
                                             LevelsCase { 64, 20000, 64 }, LevelsCase { 50, 20000, 64 }));

struct SeamCase
{
    double rate;
    int call;   // samples per process() call; the reverb is prepared for calls of this size
};

class DeskReverbSeam : public ::testing::TestWithParam<SeamCase> {};

// A burst of noise straddling call boundaries, through a response reaching well past the
// long partitions at any rate, comes out as the direct convolution of the burst with the
// response at the running rate: a tail placed a partition early or late, or a sample off at
// the seam, stands far above the tolerance. The reverb is staggered as the desk staggers its
// plate, which must change nothing.
TEST_P (DeskReverbSeam, BurstComesOutAsTheDirectConvolutionAtEveryRateAndCallSize)
{
    const auto [rate, call] = GetParam();
    const auto ir = testResponse (DeskReverb::splitFor (call) + 3000);
    DeskReverb verb;
    verb.prepare (rate, call);
    verb.load (ir);
    verb.prepare (rate, call, true);

    // The response as it should play at this rate, made without the reverb: resampled and
    // scaled so the reverb keeps its loudness.
    std::vector<std::vector<double>> h (2);
    for (int ch = 0; ch < 2; ++ch)
    {
        std::vector<double> at48 ((size_t) ir.getNumSamples());
        for (size_t i = 0; i < at48.size(); ++i)
            at48[i] = ir.getSample (ch, (int) i);
        h[(size_t) ch] = rate == 48000.0 ? at48 : resampleTo (at48, 48000.0, rate);
        for (auto& v : h[(size_t) ch])
            v *= 48000.0 / rate;
    }
    const int hn = (int) h[0].size();
    ASSERT_EQ (verb.responseLength(), hn);

    constexpr int burstAt = 777, burstLength = 300;
    std::vector<float> x ((size_t) (burstAt + burstLength + hn + 500), 0.0f);
    Rng rng (17);
    for (int i = 0; i < burstLength; ++i)
        x[(size_t) (burstAt + i)] = (float) rng.uniform() - 0.5f;

    const auto [l, r] = playInCalls (verb, x, call);
    const std::vector<float>* out[2] { &l, &r };
    for (int ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < x.size(); ++i)
        {
            double want = 0;
            for (int k = 0; k < burstLength; ++k)
            {
                const auto lag = (long) i - (burstAt + k);
                if (lag >= 0 && lag < hn)
                    want += h[(size_t) ch][(size_t) lag] * x[(size_t) (burstAt + k)];
            }
            ASSERT_NEAR ((*out[ch])[i], want, 2e-4) << "channel " << ch << ", sample " << i;
        }
}

INSTANTIATE_TEST_SUITE_P (RatesAndCalls, DeskReverbSeam,
                          ::testing::Values (SeamCase { 44100, 1 }, SeamCase { 44100, 17 },
                                             SeamCase { 44100, 512 }, SeamCase { 44100, 4096 },
                                             SeamCase { 48000, 1 }, SeamCase { 48000, 17 },
                                             SeamCase { 48000, 512 }, SeamCase { 48000, 4096 },
                                             SeamCase { 96000, 1 }, SeamCase { 96000, 17 },
                                             SeamCase { 96000, 512 }, SeamCase { 96000, 4096 }));

// A host that changes its block after the response arrived gets a convolution partitioned
// for the new block, which must play the same response and nothing of the old state.
TEST (DeskReverbBlocks, AResponseLoadedBeforeTheBlockChangesStillPlaysWhole)
{
    const auto ir = testResponse (DeskReverb::splitFor (512) + 3000);
    DeskReverb verb;
    verb.prepare (48000, 512);
    verb.load (ir);
    verb.prepare (48000, 512);
    ASSERT_NE (DeskReverb::splitFor (512), DeskReverb::splitFor (64));

    std::vector<float> warm ((size_t) 512, 0.5f), warmR (warm);
    verb.process (warm.data(), warmR.data(), 512);   // leaves a tail in the old convolution

    verb.prepare (48000, 64, true);
    EXPECT_EQ (verb.split(), DeskReverb::splitFor (64));
    EXPECT_EQ (verb.responseLength(), ir.getNumSamples());

    std::vector<float> x ((size_t) ir.getNumSamples() + 3000);
    Rng rng (8);
    for (auto& v : x)
        v = (float) rng.uniform() - 0.5f;
    expectTheWholeResponse (verb, ir, x, 64);
}

// At other rates the response is resampled: a tone's level through the reverb matches the
// response's own gain at that frequency, as at 48 kHz.
TEST (DeskReverbRates, AToneComesThroughAtTheSameLevelAtEveryRate)
{
    const auto ir = testResponse();
    auto toneLevel = [&] (double rate) {
        DeskReverb verb;
        verb.prepare (rate, 256);
        verb.load (ir);
        verb.prepare (rate, 256);
        const int n = (int) rate;
        std::vector<float> l ((size_t) n), r ((size_t) n);
        for (int i = 0; i < n; ++i)
            l[(size_t) i] = r[(size_t) i] = (float) std::sin (2 * M_PI * 700.0 * i / rate);
        for (int at = 0; at < n; at += 256)
            verb.process (l.data() + at, r.data() + at, std::min (256, n - at));
        double s = 0;
        for (int i = n / 2; i < n; ++i)
            s += (double) l[(size_t) i] * l[(size_t) i];
        return std::sqrt (s / (n / 2));
    };
    const double at48 = toneLevel (48000);
    EXPECT_GT (at48, 0.01);
    EXPECT_NEAR (toneLevel (44100) / at48, 1.0, 0.02);
    EXPECT_NEAR (toneLevel (96000) / at48, 1.0, 0.02);
}

// A reverb knob automated faster than the loader thread builds responses (a busy machine, an
// offline render) must not queue every response it passed: memory stays bounded, and the
// response asked for last is the one that ends up playing.
TEST (DeskReverbLoads, ResponsesLoadedFasterThanTheyBuildDoNotPileUpAndTheLastOnePlays)
{
    DeskReverb verb;
    verb.prepare (48000, 512);
    verb.load (testResponse (2048));
    verb.prepare (48000, 512);

    // Five seconds of stereo response, about 2 MB each as it waits in the queue.
    const auto tail = testResponse (240000);
    const auto heldMb = [] { const auto m = mallinfo2(); return (double) (m.uordblks + m.hblkhd) / (1024.0 * 1024.0); };
    const double before = heldMb();
    double most = 0;
    for (int i = 0; i < 120; ++i)
    {
        verb.load (tail);
        most = std::max (most, heldMb() - before);
    }
    EXPECT_LT (most, 80.0) << "120 loads of 2 MB each";

    const int lastLength = 3000;
    verb.load (testResponse (lastLength));
    float l[256] {}, r[256] {};
    for (int waited = 0; waited < 2000 && verb.responseLength() != lastLength; ++waited)
    {
        verb.process (l, r, 256);
        juce::Thread::sleep (10);
    }
    EXPECT_EQ (verb.responseLength(), lastLength);
}
