#include "core/DeskReverb.h"
#include "print/Dsp.h"

#include <gtest/gtest.h>

using namespace jrv;

namespace
{
// A decaying noise response of 5000 samples at 48 kHz: longer than the head, so both levels
// play their part.
juce::AudioBuffer<float> testResponse()
{
    juce::AudioBuffer<float> ir (2, 5000);
    Rng rng (99);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < ir.getNumSamples(); ++i)
            ir.setSample (ch, i, (float) (0.1 * rng.gaussian() * std::exp (-i / 1500.0)));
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

class DeskReverbLevels : public ::testing::TestWithParam<int> {};

// At 48 kHz the two levels together must be exactly the response, with no delay, whatever
// the calls' sizes.
TEST_P (DeskReverbLevels, TogetherTheyAreTheWholeResponseWithoutDelay)
{
    const int call = GetParam();
    const auto ir = testResponse();
    DeskReverb verb;
    verb.prepare (48000, 512);
    verb.load (ir);
    verb.prepare (48000, 512);
    EXPECT_EQ (verb.responseLength(), 5000);

    std::vector<float> x (12000);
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

INSTANTIATE_TEST_SUITE_P (Calls, DeskReverbLevels, ::testing::Values (512, 100, 1, 333));

// At other rates the response is resampled as one piece: a tone's level through the reverb
// matches the response's own gain at that frequency, as at 48 kHz, with no seam at the split.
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
