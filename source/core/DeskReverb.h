#pragma once

/*  One of the desk's convolution reverbs, built from the framework's convolution in three
    levels, each with longer partitions than the one before. The first 2048 samples of the
    response run in a zero-latency convolution partitioned by 512 (the head). Up to
    `tailStart` runs a convolution whose own latency of 2048 samples lands it exactly where
    that part of the response belongs (the middle), and the rest of a tail of several seconds
    runs in one with a latency and partitions of 8192 (the tail). Together they play the whole
    response with no delay.

    The spectral multiply-adds of a uniformly partitioned convolution cost about one per
    sample of response per partition length, so the long tail is four times cheaper in
    8192-sample partitions than in 2048-sample ones. The price is burstiness: a level does
    all its work in one call of every (partition / call) calls. Partitions stay at 8192
    because the framework's own transform allocates from 32768 points up, which a larger
    tail would need on the audio thread. */

#include <juce_dsp/juce_dsp.h>

namespace jrv
{

class DeskReverb
{
public:
    /** Length of the head in samples at the processing rate; the middle's latency and partition. */
    static constexpr int split = 2048;
    /** Latency and partition of the tail. */
    static constexpr int tailPartition = 8192;
    /** Where the tail takes over from the middle, in samples at the processing rate. */
    static constexpr int tailStart = 8192;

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

    /** Any thread. Samples of the response now playing (all levels), at the processing rate.
        A level the response does not reach plays one silent sample, so a response ending
        within a sample of a level's start can read one sample off. */
    int responseLength() const noexcept;

private:
    static_assert (tailStart >= tailPartition && tailStart > split, "each level must start after its own latency");

    juce::dsp::Convolution head { juce::dsp::Convolution::NonUniform { 512 } };
    juce::dsp::Convolution middle { juce::dsp::Convolution::Latency { split } };
    juce::dsp::Convolution tail { juce::dsp::Convolution::Latency { tailPartition } };
    juce::AudioBuffer<float> scratch;   // middle's channels 0-1, tail's 2-3
    double rate = 48000;
};

} // namespace jrv
