#pragma once

/*  One of the desk's convolution reverbs: the framework's convolution, partitioned in two
    sizes. The first `split` samples of the response run at the size of the calls with no
    latency; the rest of a tail of several seconds runs in `split`-sample partitions, whose
    own latency of `split` lands them exactly where that part of the response belongs.
    Together they play the whole response with no delay.

    Without a vendor library the framework's transforms cost as much as the spectral
    multiply-adds, so a third level of partitions costs more than it saves. The long level
    does all its work in one call of every (split / call), and that call costs about the
    same whatever the split: the multiply-adds over the whole tail. Longer partitions make
    the other calls cheaper on average, so calls of 512 samples and more get partitions of
    8192 (the longest whose transform the framework makes without allocating: it takes a
    heap buffer from 32768 points up), which costs an eighth less than 4096 at 512. Shorter
    calls keep 4096, whose heaviest call is the lighter of the two, because there it is a
    large part of a short block. A desk with two reverbs staggers them (see prepare). */

#include <juce_dsp/juce_dsp.h>

#include <memory>

namespace jrv
{

class DeskReverb
{
public:
    /** The long partitions' size for calls of up to maxBlock samples: the samples of the
        response played at the size of the calls. */
    static constexpr int splitFor (int maxBlock) noexcept { return maxBlock >= 512 ? 8192 : 4096; }

    /** Message thread. Prepares for calls of up to maxBlock samples (at most the split) and
        takes any response loaded since the last call at once (no fade from the previous one).
        A staggered reverb then runs half a long partition of silence, which changes nothing
        that is heard but moves the calls in which its long partitions fall due: a staggered
        and an unstaggered reverb never do that work in the same block while both are called
        alike. */
    void prepare (double sampleRate, int maxBlock, bool staggered = false);

    /** Message thread (allocates). Queues a new stereo response made at 48 kHz; it is
        resampled to the prepared rate here and faded in by the convolution over 50 ms. */
    void load (const juce::AudioBuffer<float>& response48k);

    /** Audio thread, no allocation. Replaces n samples (at most the prepared block) of both
        channels with the reverb of them. */
    void process (float* left, float* right, int n) noexcept;

    /** Any thread. Samples of the response now playing, at the processing rate. */
    int responseLength() const noexcept;

    /** Message thread. The long partitions' size as prepared. */
    int split() const noexcept { return splitSize; }

private:
    void installResponse();

    // Each queued load holds its whole response until the loader thread gets to it, and the
    // framework's own queue takes a thousand: a knob turned faster than responses build (a
    // busy machine, an offline render) piled up gigabytes of responses already replaced. A
    // few places suffice for the loads made before a prepare(); a newer load waits in the
    // convolution's single pending slot, replacing any older one, and is posted by the next
    // process(), so the last response asked for is the one that plays. Declared first: every
    // convolution made here must go before it.
    juce::dsp::ConvolutionMessageQueue loader { 4 };
    std::unique_ptr<juce::dsp::Convolution> convolution;
    int splitSize = 0;
    double rate = 48000;

    // The last response as loaded, kept so a convolution made for another split plays it too.
    juce::AudioBuffer<float> response;
    double responseRate = 0;
};

} // namespace jrv
