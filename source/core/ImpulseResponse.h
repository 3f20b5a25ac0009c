#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace jrv
{

/** Any thread (allocates). A copy of an impulse response (48 kHz) whose decay time is moved
    from nativeT60 to targetT60 seconds by an exponential tilt. A shorter decay is also cut to
    the length its tail needs, with a 50 ms linear fade to the end. The result is scaled to
    unit energy per channel, so changing the decay leaves the reverb's loudness alone. */
juce::AudioBuffer<float> reshapeDecay (const juce::AudioBuffer<float>& source, double nativeT60, double targetT60);

} // namespace jrv
