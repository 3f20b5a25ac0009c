#include "core/DeskReverb.h"
#include "print/Dsp.h"

#include <gtest/gtest.h>

#include <malloc.h>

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

    std::vector<float> l (x), r (x);
    for (size_t at = 0; at < x.size(); at += (size_t) call)
    {
        const int n = (int) std::min<size_t> ((size_t) call, x.size() - at);
        verb.process (l.data() + at, r.data() + at, n);
    }

    const auto wantL = direct (x, ir.getReadPointer (0), ir.getNumSamples(), 1.0);
    const auto wantR = direct (x, ir.getReadPointer (1), ir.getNumSamples(), 1.0);
    for (size_t i = 0; i < x.size(); ++i)
    {
        ASSERT_NEAR (l[i], wantL[i], 2e-4) << i;
        ASSERT_NEAR (r[i], wantR[i], 2e-4) << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Calls, DeskReverbLevels,
                          ::testing::Values (LevelsCase { 512, 20000 }, LevelsCase { 100, 20000 },
                                             LevelsCase { 1, 20000 }, LevelsCase { 333, 20000 },
                                             LevelsCase { 512, 1500 }, LevelsCase { 333, 5000 },
                                             LevelsCase { 100, DeskReverb::split + 2 },
                                             LevelsCase { 64, 20000, 64 }, LevelsCase { 50, 20000, 64 }));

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
