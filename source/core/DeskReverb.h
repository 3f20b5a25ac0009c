#pragma once

/*  One of the desk's convolution reverbs: the framework's convolution, partitioned in two
    sizes. The first `split` samples of the response run at the size of the calls with no
    latency; the rest of a tail of several seconds runs in `split`-sample partitions, whose
    own latency of `split` lands them exactly where that part of the response belongs.
    Together they play the whole response with no delay.

    Without a vendor library the framework's transforms cost as much as the spectral
    multiply-adds, so a third level of partitions costs more than it saves. The long level
    is as long as the framework's transform allows without allocating (it takes a heap
    buffer from 32768 points up): the multiply-adds over a tail of several seconds, which
    outgrows the caches, then cost half what 4096-sample partitions cost, for a transform
    only a little dearer per sample. That level does all its work in one call of every
    (split / call), so a desk with two reverbs staggers them (see prepare). */

#include <juce_dsp/juce_dsp.h>

namespace jrv
{

class DeskReverb
{
public:
    /** Samples of the response played at the size of the calls; the long partitions' size. */
    static constexpr int split = 8192;

    /** Message thread. Prepares for calls of up to maxBlock samples (at most `split`) and
        takes any response loaded since the last call at once (no fade from the previous one).
        The reverb then runs `stagger` samples of silence, which changes nothing that is heard
        but moves the calls in which its long partitions fall due: two reverbs staggered by
        split / 2 never do that work in the same block while both are called alike. */
    void prepare (double sampleRate, int maxBlock, int stagger = 0);

    /** Message thread (allocates). Queues a new stereo response made at 48 kHz; it is
        resampled to the prepared rate here and faded in by the convolution over 50 ms. */
    void load (const juce::AudioBuffer<float>& response48k);

    /** Audio thread, no allocation. Replaces n samples (at most the prepared block) of both
        channels with the reverb of them. */
    void process (float* left, float* right, int n) noexcept;

    /** Any thread. Samples of the response now playing, at the processing rate. */
    int responseLength() const noexcept;

private:
    juce::dsp::Convolution convolution { juce::dsp::Convolution::NonUniform { split } };
    double rate = 48000;
};

} // namespace jrv
