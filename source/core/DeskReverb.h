#pragma once

/*  One of the desk's convolution reverbs, built from the framework's convolution in two
    levels. The first 2048 samples of the response run in a zero-latency convolution
    partitioned by 512 (the head); the rest runs in a second convolution whose own latency of
    2048 samples lands it exactly where that part of the response belongs, with partitions
    four times longer. Together they play the whole response with no delay, at a fraction of
    the cost of 512-sample partitions all the way down a tail of several seconds. (Longer
    tail partitions cost less on average but do all their work in one block of every few,
    and the spikes grow with them.) */

#include <juce_dsp/juce_dsp.h>

namespace jrv
{

class DeskReverb
{
public:
    /** Length of the head in samples at the processing rate; the tail's latency and partition. */
    static constexpr int split = 2048;

    /** Message thread. Sizes the work buffer for calls of up to maxBlock samples (at most
        `split`) and takes any
        response loaded since the last call at once (no fade from the previous one). */
    void prepare (double sampleRate, int maxBlock);

    /** Message thread (allocates). Queues a new stereo response made at 48 kHz; it is
        resampled to the prepared rate here and faded in by the convolutions over 50 ms. */
    void load (const juce::AudioBuffer<float>& response48k);

    /** Audio thread, no allocation. Replaces n samples (at most the prepared block) of both
        channels with the reverb of them. */
    void process (float* left, float* right, int n) noexcept;

    /** Any thread. Samples of the response now playing (head and tail), at the processing rate. */
    int responseLength() const noexcept;

private:
    juce::dsp::Convolution head { juce::dsp::Convolution::NonUniform { 512 } };
    juce::dsp::Convolution tail { juce::dsp::Convolution::Latency { split } };
    juce::AudioBuffer<float> scratch;
    double rate = 48000;
};

} // namespace jrv
