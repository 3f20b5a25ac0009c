#pragma once

/*  One of the desk's convolution reverbs: the framework's convolution, partitioned in two
    sizes. The first `split` samples of the response run at the size of the calls with no
    latency; the rest of a tail of several seconds runs in `split`-sample partitions, whose
    own latency of `split` lands them exactly where that part of the response belongs.
    Together they play the whole response with no delay.

    Without a vendor library the framework's transforms cost as much as the spectral
    multiply-adds, and more per sample the longer they get, so a third level of partitions
    costs more than it saves. 4096 measured cheapest: 2048 leaves twice the multiply-adds,
    8192 spends the saving on transforms that no longer fit the cache (and the framework's
    own transform allocates from 32768 points up). The long level does all its work in one
    call of every (4096 / call). */

#include <juce_dsp/juce_dsp.h>

namespace jrv
{

class DeskReverb
{
public:
    /** Samples of the response played at the size of the calls; the long partitions' size. */
    static constexpr int split = 4096;

    /** Message thread. Prepares for calls of up to maxBlock samples (at most `split`) and
        takes any response loaded since the last call at once (no fade from the previous one). */
    void prepare (double sampleRate, int maxBlock);

    /** Message thread (allocates). Queues a new stereo response made at 48 kHz; it is
        resampled to the prepared rate here and faded in by the convolution over 50 ms. */
    void load (const juce::AudioBuffer<float>& response48k);

    /** Audio thread, no allocation. Replaces n samples (at most the prepared block) of both
        channels with the reverb of them. */
    void process (float* left, float* right, int n) noexcept;

    /** Any thread. Samples of the response now playing, at the processing rate. */
    int responseLength() const noexcept;

private:
    // Each queued load holds its whole response until the loader thread gets to it, and the
    // framework's own queue takes a thousand: a knob turned faster than responses build (a
    // busy machine, an offline render) piled up gigabytes of responses already replaced. A few
    // places suffice for the loads made before a prepare(); a newer load waits in the convolution's single pending slot, replacing any older one, and
    // is posted by the next process(), so the last response asked for is the one that plays.
    juce::dsp::ConvolutionMessageQueue loader { 4 };
    juce::dsp::Convolution convolution { juce::dsp::Convolution::NonUniform { split }, loader };
    double rate = 48000;
};

} // namespace jrv
