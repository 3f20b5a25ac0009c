#pragma once

/*  Speed instability of a reel's medium, applied at playback rather than printed:
    a slowly varying time offset in milliseconds, one value per control step at
    200 steps per second. Open-reel tape replays a measured trajectory, cassette
    and cart drift a few sinusoids plus band-limited noise, vinyl follows the
    groove's eccentricity and warp, and the samplers stand still. */

#include "print/Dsp.h"
#include "print/Print.h"

#include <array>
#include <cstdint>

namespace jrv
{

class WowGen
{
public:
    /** Off the per-sample path (message thread or the voice's prepare/setPrinted).
        Configures the generator for a print's medium and condition and computes the
        first value, which becomes both the previous and the current value.
        knownNoiseRef: noiseReference (device, seed) worked out ahead, or 0 to work it out
        here (about a millisecond for cassette and cart; too long for the audio thread). */
    void prepare (Device device, int cond, const DeviceOpts& opts, double sampleRate, std::uint64_t seed,
                  double knownNoiseRef = 0);

    /** Any thread. The reference level of the medium's wow noise for a seed (0 for media
        without noise): the costly part of prepare, for prints to work out ahead. */
    static double noiseReference (Device device, std::uint64_t seed);

    /** Audio thread, no allocation. The time offset in ms for the next control step
        (always 0 for media without wow). */
    double controlStep() noexcept;

    /** Audio thread, no allocation. One audio sample's offset in ms: draws a new control
        value at the start of each control period and ramps linearly from the previous one. */
    double nextSampleMs() noexcept
    {
        if (counter == 0)
        {
            previous = current;
            current = controlStep();
        }
        const double v = previous + counter * (current - previous) / samplesPerStep;
        if (++counter >= samplesPerStep)
            counter = 0;
        return v;
    }

    /** Any thread. Audio samples per control step: max(1, floor(rate / 200)). */
    int stepSamples() const noexcept { return samplesPerStep; }

    /** Any thread. The control values the voice interpolates between. */
    double previousMs() const noexcept { return previous; }
    double currentMs() const noexcept { return current; }

    /** Any thread. 0 none, 1 stored trajectory, 2 oscillators. */
    int mode() const noexcept { return wowMode; }

    /** Any thread. Number of oscillator components in use (mode 2). */
    int componentCount() const noexcept { return numComponents; }

    struct Component
    {
        double freq = 0;     // Hz
        double amp = 0;      // fraction of speed
        double phase = 0;    // start phase, radians
        double drift = 0;    // accumulated phase drift, cycles
        double rate = 0;     // drift rate; 0 = steady
    };

    /** Any thread. Oscillator component i (mode 2), for inspection. */
    const Component& component (int i) const noexcept { return components[(size_t) i]; }

    /** Any thread. Noise amount (fraction of speed) and the filtered noise's reference rms. */
    double noiseAmount() const noexcept { return noise; }
    double noiseReference() const noexcept { return noiseRef; }

    /** Any thread. Depth scale of the condition. */
    double depth() const noexcept { return depthScale; }

    static constexpr double controlRate = 200.0;
    // A 0.05 Hz leak keeps the integrated speed error from wandering off.
    static constexpr double leak = 0.9984304367280448;

private:
    void addComponent (double freq, double amp, double rate);
    void setNoise (double amount, double fLow, double fHigh, std::uint64_t seed, double knownRef);

    int wowMode = 0;
    const float* table = nullptr;
    int tableLength = 0;
    double position = 0;
    double depthScale = 1;
    std::array<Component, 5> components {};
    int numComponents = 0;
    double noise = 0;
    std::array<Biquad, 2> noiseFilter {};
    double noiseRef = 1;
    double t = 0;
    double integrator = 0;
    int samplesPerStep = 240;
    int counter = 0;
    double current = 0;
    double previous = 0;
    Rng rng;
};

} // namespace jrv
