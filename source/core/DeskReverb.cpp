#include "core/DeskReverb.h"

#include "print/Dsp.h"

namespace jrv
{

void DeskReverb::prepare (double sampleRate, int maxBlock)
{
    // Calls longer than the split would make the tail's latency grow past it.
    const int block = juce::jlimit (1, split, maxBlock);
    rate = sampleRate;
    scratch.setSize (2, block);
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) block, 2 };
    head.prepare (spec);
    tail.prepare (spec);
}

void DeskReverb::load (const juce::AudioBuffer<float>& response48k)
{
    const int channels = std::min (2, response48k.getNumChannels());
    if (channels == 0 || response48k.getNumSamples() == 0)
        return;

    // Resampled here as one piece, so the two levels meet without the edge effects that
    // resampling each part on its own would leave at the split. Twice the rate spreads the
    // same energy over twice the samples: the gain keeps the reverb as loud.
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
    const double gain = 48000.0 / rate;

    auto piece = [&] (int from, int to) {
        juce::AudioBuffer<float> b (2, std::max (1, to - from));
        b.clear();
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& src = resampled[(size_t) std::min (ch, channels - 1)];
            for (int i = from; i < to; ++i)
                b.setSample (ch, i - from, (float) (src[(size_t) i] * gain));
        }
        return b;
    };

    using C = juce::dsp::Convolution;
    head.loadImpulseResponse (piece (0, std::min (split, length)), rate, C::Stereo::yes, C::Trim::no, C::Normalise::no);
    // A response no longer than the head leaves the tail one silent sample (an empty one
    // would make the framework play its input through).
    tail.loadImpulseResponse (piece (split, std::max (split, length)), rate, C::Stereo::yes, C::Trim::no, C::Normalise::no);
}

void DeskReverb::process (float* left, float* right, int n) noexcept
{
    float* io[2] { left, right };
    juce::dsp::AudioBlock<float> block (io, 2, (size_t) n);

    auto late = juce::dsp::AudioBlock<float> (scratch).getSubBlock (0, (size_t) n);
    late.copyFrom (block);

    head.process (juce::dsp::ProcessContextReplacing<float> (block));
    tail.process (juce::dsp::ProcessContextReplacing<float> (late));
    block += late;
}

int DeskReverb::responseLength() const noexcept
{
    return head.getCurrentIRSize() + tail.getCurrentIRSize();
}

} // namespace jrv
