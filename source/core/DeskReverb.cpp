#include "core/DeskReverb.h"

#include "print/Dsp.h"

namespace jrv
{

void DeskReverb::prepare (double sampleRate, int maxBlock)
{
    // Calls longer than the split would make the tail's latency grow past it.
    const int block = juce::jlimit (1, split, maxBlock);
    rate = sampleRate;
    scratch.setSize (4, block);
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) block, 2 };
    head.prepare (spec);
    middle.prepare (spec);
    tail.prepare (spec);
}

void DeskReverb::load (const juce::AudioBuffer<float>& response48k)
{
    const int channels = std::min (2, response48k.getNumChannels());
    if (channels == 0 || response48k.getNumSamples() == 0)
        return;

    // Resampled here as one piece, so the levels meet without the edge effects that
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

    // The samples [from, to) of the response, behind `lead` samples of silence. A level the
    // response does not reach gets one silent sample (an empty response would make the
    // framework play its input through).
    auto piece = [&] (int lead, int from, int to) {
        to = std::min (to, length);
        juce::AudioBuffer<float> b (2, lead + std::max (1, to - from));
        b.clear();
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& src = resampled[(size_t) std::min (ch, channels - 1)];
            for (int i = from; i < to; ++i)
                b.setSample (ch, lead + i - from, (float) (src[(size_t) i] * gain));
        }
        return b;
    };

    using C = juce::dsp::Convolution;
    head.loadImpulseResponse (piece (0, 0, split), rate, C::Stereo::yes, C::Trim::no, C::Normalise::no);
    middle.loadImpulseResponse (piece (0, split, tailStart), rate, C::Stereo::yes, C::Trim::no, C::Normalise::no);
    // The tail's latency brings it to tailPartition; silence makes up the rest of the way.
    if (length > tailStart)
        tail.loadImpulseResponse (piece (tailStart - tailPartition, tailStart, length), rate, C::Stereo::yes, C::Trim::no, C::Normalise::no);
    else
        tail.loadImpulseResponse (piece (0, 0, 0), rate, C::Stereo::yes, C::Trim::no, C::Normalise::no);
}

void DeskReverb::process (float* left, float* right, int n) noexcept
{
    float* io[2] { left, right };
    juce::dsp::AudioBlock<float> block (io, 2, (size_t) n);

    juce::dsp::AudioBlock<float> work (scratch);
    auto mid = work.getSubsetChannelBlock (0, 2).getSubBlock (0, (size_t) n);
    auto late = work.getSubsetChannelBlock (2, 2).getSubBlock (0, (size_t) n);
    mid.copyFrom (block);
    late.copyFrom (block);

    head.process (juce::dsp::ProcessContextReplacing<float> (block));
    middle.process (juce::dsp::ProcessContextReplacing<float> (mid));
    tail.process (juce::dsp::ProcessContextReplacing<float> (late));
    block += mid;
    block += late;
}

int DeskReverb::responseLength() const noexcept
{
    // The tail's lead of silence is not part of the response; a tail of one silent sample
    // stands for none.
    const int t = tail.getCurrentIRSize();
    if (t <= 1)
        return head.getCurrentIRSize() + middle.getCurrentIRSize();
    return tailPartition + t;
}

} // namespace jrv
