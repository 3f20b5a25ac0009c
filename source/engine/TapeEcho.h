#pragma once

/*  The desk's tape echo: a loop of tape between a record and a playback head. The
    delay follows the tape speed and varispeed and wobbles with a measured tape
    trajectory; the repeats run back through a head bump, the tape's high-frequency
    loss, a 40 Hz high-pass and soft saturation, so feedback above unity sings
    without running away. */

#include "engine/ParamRecords.h"
#include "print/Dsp.h"

#include <array>
#include <cstdint>
#include <vector>

namespace jrv
{

class TapeEcho
{
public:
    /** Message thread (allocates). Sizes and clears both delay lines and picks each
        channel's starting point in the wobble trajectory from the seed. */
    void prepare (double sampleRate, std::uint64_t seed);

    /** Audio thread, no allocation. Writes the wet echo return for n samples of the
        echo send bus. outL may be inL and outR may be inR (in place). */
    void process (const float* inL, const float* inR, float* outL, float* outR, int n,
                  const EchoParams& p) noexcept;

    /** Any thread (for display and tests). The glided delay of a channel in samples,
        without wobble; 0 before the first process. */
    double delaySamples (int channel) const noexcept { return chans[(size_t) (channel & 1)].smoothed; }

    /** Any thread. Where a channel starts reading the wobble trajectory. */
    double trajectoryPosition (int channel) const noexcept { return chans[(size_t) (channel & 1)].trajPos; }

private:
    struct Channel
    {
        std::vector<double> line;
        size_t write = 0;
        double smoothed = 0;
        double trajPos = 0;
        Biquad peak, lowPass, highPass;
    };

    void design (double ips, double vari) noexcept;

    std::array<Channel, 2> chans;
    double sampleRate = 48000;
    double designedIps = -1;
    double designedVari = -1;
    Rng rng;
};

} // namespace jrv
