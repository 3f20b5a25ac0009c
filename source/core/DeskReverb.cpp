/*
 * Wraps the framework's two-size partitioned convolution for one stereo desk reverb. load() turns
 * a 48 kHz response into a buffer at the last prepared rate, keeps it and hands a copy to the
 * convolution. prepare() rebuilds the convolution only when the split changes and reinstalls the
 * kept response into the new one. process() replaces the samples in place, or writes silence while
 * no convolution exists.
 */
#include "core/DeskReverb.h"

#include "print/Dsp.h"

#include <algorithm>
#include <vector>

namespace jrv
{

void DeskReverb::prepare (double sampleRate, int maxBlock, bool staggered)
{
    const int wanted = splitFor (maxBlock);
    // With an unchanged split the existing convolution is kept, and so is the response it already
    // holds.
    if (convolution == nullptr || wanted != splitSize)
    {
        splitSize = wanted;
        convolution = std::make_unique<juce::dsp::Convolution> (juce::dsp::Convolution::NonUniform { splitSize }, loader);
        // A fresh convolution starts empty; this gives it the last loaded response.
        installResponse();
    }

    // Calls longer than the split would make the long partitions' latency grow past it.
    const int block = juce::jlimit (1, splitSize, maxBlock);
    rate = sampleRate;
    convolution->prepare ({ sampleRate, (juce::uint32) block, 2 });

    // For example, a split of 8192 gives 4096 samples of silence, run as eight calls of 512.
    const int stagger = staggered ? splitSize / 2 : 0;
    std::vector<float> left ((size_t) block), right ((size_t) block);
    for (int done = 0; done < stagger; done += block)
    {
        // The last call is shorter when the stagger is not a whole number of blocks: block 3000
        // runs 3000, then 1096.
        const int n = std::min (block, stagger - done);
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        process (left.data(), right.data(), n);
    }
}

void DeskReverb::installResponse()
{
    // Before the first load, responseRate is 0 and there is nothing to install.
    if (convolution == nullptr || responseRate <= 0)
        return;
    using C = juce::dsp::Convolution;
    // The convolution takes its buffer by move, so a copy goes in and `response` stays for the
    // next rebuild.
    juce::AudioBuffer<float> copy (response);
    convolution->loadImpulseResponse (std::move (copy), responseRate, C::Stereo::yes, C::Trim::no, C::Normalise::no);
}

void DeskReverb::load (const juce::AudioBuffer<float>& response48k)
{
    const int channels = std::min (2, response48k.getNumChannels());
    if (channels == 0 || response48k.getNumSamples() == 0)
        return;

    // Twice the rate spreads the same energy over twice the samples: the gain keeps the
    // reverb as loud.
    std::vector<std::vector<double>> resampled ((size_t) channels);
    for (int ch = 0; ch < channels; ++ch)
    {
        std::vector<double> x ((size_t) response48k.getNumSamples());
        const float* in = response48k.getReadPointer (ch);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = in[i];
        resampled[(size_t) ch] = rate == 48000.0 ? std::move (x) : resampleTo (x, 48000.0, rate);
    }
    const int length = (int) resampled[0].size();
    // At 96 kHz the gain is 0.5, at 44.1 kHz about 1.088.
    const double gain = 48000.0 / rate;

    juce::AudioBuffer<float> b (2, length);
    for (int ch = 0; ch < 2; ++ch)
    {
        // A mono response fills both channels from its one channel.
        const auto& src = resampled[(size_t) std::min (ch, channels - 1)];
        for (int i = 0; i < length; ++i)
            b.setSample (ch, i, (float) (src[(size_t) i] * gain));
    }
    response = std::move (b);
    responseRate = rate;
    installResponse();
}

void DeskReverb::process (float* left, float* right, int n) noexcept
{
    if (convolution == nullptr)
    {
        std::fill (left, left + n, 0.0f);
        std::fill (right, right + n, 0.0f);
        return;
    }
    float* io[2] { left, right };
    juce::dsp::AudioBlock<float> block (io, 2, (size_t) n);
    convolution->process (juce::dsp::ProcessContextReplacing<float> (block));
}

int DeskReverb::responseLength() const noexcept
{
    return convolution != nullptr ? convolution->getCurrentIRSize() : 0;
}

} // namespace jrv
