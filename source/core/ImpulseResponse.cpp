#include "core/ImpulseResponse.h"

#include <algorithm>
#include <cmath>

namespace jrv
{

juce::AudioBuffer<float> reshapeDecay (const juce::AudioBuffer<float>& source, double nativeT60, double targetT60)
{
    constexpr double rate = 48000.0;
    const int channels = source.getNumChannels();

    // ln(1000) = 6.91: the amplitude slope that moves the -60 dB point from one time to the other.
    const double k = (1.0 / targetT60 - 1.0 / nativeT60) * 6.91;

    int length = source.getNumSamples();
    if (k > 0)
    {
        // A shorter decay needs less tail: about 1.5 T60 (-90 dB) plus room for the onset.
        const double h = targetT60 * 1.3 * 1.15 + 0.3;
        const int cut = h < 8.0 ? (int) (rate * h) : 384000;
        length = std::min (length, cut);
    }

    juce::AudioBuffer<float> out (channels, length);
    constexpr int fade = 2400;
    double energy = 0;
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* in = source.getReadPointer (ch);
        float* o = out.getWritePointer (ch);
        for (int i = 0; i < length; ++i)
        {
            double g = std::exp (-k * i / rate);
            if (i >= length - fade)
                g *= (double) (length - i) / fade;
            const double v = in[i] * g;
            o[i] = (float) v;
            energy += v * v;
        }
    }

    energy /= std::max (channels, 1);
    if (energy > 0)
        out.applyGain ((float) (1.0 / std::sqrt (energy)));
    return out;
}

} // namespace jrv
