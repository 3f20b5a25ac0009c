#pragma once

#include "print/Dsp.h"

#include <cstdint>

namespace jrv
{

struct ReelParams;

/** How one reel's automatic engineer rides the fader. Plain values, filled per
    block from a preset or from the reel's own engineer controls. */
struct EngSettings
{
    double busy = 1.0;         // moves per unit time; scaled by the room before use
    double probability = 1.0;  // chance that a move actually flips in/out
    double humanise = 0.3;     // timing and level sloppiness
    double depth = 1.0;        // how far a pulled-out reel drops
    double fade = 0.8;         // glide time in seconds
    int grid = 0;              // 0 BEAT, 1 BAR, 2 FREE
    double balance = 0.64;     // share of time spent pushed in
    double pushes = 0.0;       // small level nudges while in
};

/** The choices of a reel's "eng" control. */
enum class EngMode : int { Off = 0, Lazy = 1, Eager = 2, Twitchy = 3, Custom = 4 };

/** Any thread. The settings a reel's engineer runs with this block: the preset
    named by p.eng (CUSTOM reads the reel's e_* values), with busy scaled by the
    room (0 to 1, "Room (engineers)"). For OFF it returns the LAZY values; the
    caller does not run an engineer then. */
EngSettings engineerSettings (const ReelParams& p, double room) noexcept;

/** Any thread. The cap the engineer's ride is held under: 4 (never limiting)
    when the engineer is off, else the fader law applied to the reel's ceiling. */
double engineerCeilingGain (int eng, double ceil) noexcept;

/** One reel's automatic engineer: alternates between pushing the reel in and
    pulling it out, holds each state for a random, grid-snapped time and glides
    between levels. Produces one gain per 5 ms control step and interpolates it
    per sample. Audio thread only, except prepare() (message thread). */
class EngineerGen
{
public:
    /** Message thread. Sets the control period for this rate and seeds the
        generator's engine with the given value as is; clears all state. */
    void prepare (double sampleRate, std::uint64_t seed);

    /** Audio thread. Re-seeds the engine and returns to the initial state. */
    void seed (std::uint64_t seed) noexcept;

    /** Audio thread. One 5 ms step; returns the new gain (previous becomes prev()). */
    double controlStep (const EngSettings& s, double secondsPerBeat) noexcept;

    /** Audio thread. The gain for the next sample: steps the generator at the
        start of each control period (twice on the first sample after idle()) and
        interpolates linearly from the previous to the current step within it. */
    double next (const EngSettings& s, double secondsPerBeat) noexcept;

    /** Audio thread. Fills out[0..n) with next(). */
    void render (const EngSettings& s, double secondsPerBeat, double* out, int n) noexcept;

    /** Audio thread. The engineer or its voice is off: the next move after a
        restart jumps straight to its target, and the output is zeroed. */
    void idle() noexcept;

    /** Audio thread. The last two steps' gains, the in/out state and the control
        period in samples. */
    double prev() const noexcept { return prevOut; }
    double cur() const noexcept { return curOut; }
    bool isPushedIn() const noexcept { return pushedIn; }
    int period() const noexcept { return periodLen; }

private:
    Rng rng;                // engine seeded directly by prepare()/seed()
    bool started = false;
    bool pushedIn = false;
    double holdLeft = 0;
    double target = 0;
    double fadeTime = 0;
    double level = 0;
    double pushPhase = 0;
    double prevOut = 0;
    double curOut = 0;
    int counter = 0;
    int periodLen = 240;
    bool running = false;   // false until the first step after idle()
};

} // namespace jrv
