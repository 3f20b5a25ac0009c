#pragma once

/*  The stages after the desk sum: the performance desk filter (a sweep from a 60 Hz
    low-pass through flat to a 9 kHz high-pass), the print stage (a last pass through
    tape: emphasis, biased saturation, head bump) and the hidden damage effect, whose
    four amounts come from the dents, burns, smoke and spills drawn on the desk. Each
    is prepared once and then processes stereo blocks in place without allocating. */

#include "print/Dsp.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace jrv
{

/** The desk filter knob, -1 (60 Hz low-pass) .. 0 (flat) .. +1 (9 kHz high-pass): a
    resonant state-variable filter that tightens its damping as it moves off centre.
    Audio thread only; it needs no preparation (the rate comes with every block). */
class DeskFilter
{
public:
    /** Audio thread, no allocation. Filters n samples in place; right may be null for a
        one-channel bus. At 0, once the knob's 30 ms glide has settled, a 5 ms fade leads
        to the untouched signal and the state is cleared. Crossing the centre fades from
        one side's filter to the other's over 5 ms. */
    void process (float* left, float* right, int n, double amount, double sampleRate) noexcept;

    /** Audio thread (or before playback starts). Back to flat, with no glide pending. */
    void reset() noexcept;

    /** Any thread (tests, display). The glided knob position. */
    double smoothedAmount() const noexcept { return smoothed; }

private:
    void design (double sampleRate) noexcept;

    double smoothed = 0;
    double coefRate = 0, coef = 0;           // 30 ms glide, designed for coefRate
    double wetMix = 0, mixStep = 0;          // crossfade between the untouched and the filtered signal
    bool fresh = true;                       // state cleared: the next design starts it from the input
    int counter = 0;                         // samples since the last design, across blocks
    struct Svf
    {
        double a1 = 1, a2 = 0, a3 = 0, k = 2;    // trapezoidal SVF coefficients
        bool highPass = true;
        double ic1[2] {}, ic2[2] {};

        inline double tick (int c, double x) noexcept
        {
            const double v3 = x - ic2[c];
            const double v1 = a1 * ic1[c] + a2 * v3;
            const double v2 = ic2[c] + a2 * ic1[c] + a3 * v3;
            ic1[c] = 2.0 * v1 - ic1[c];
            ic2[c] = 2.0 * v2 - ic2[c];
            return highPass ? x - k * v1 - v2 : v2;
        }
    };

    Svf svf;
    Svf outgoing;                            // the other side of the centre, faded out after a switch
    int switchLeft = 0, switchLen = 240;
};

/** The "Print (record the desk)" stage: the desk through one more tape pass. Pre-emphasis,
    a biased tanh with antiderivative anti-aliasing, make-up gain that keeps the level
    near unity as the drive rises, de-emphasis and a head bump at 95 Hz.
    Audio thread only, except prepare(). */
class PrintStage
{
public:
    /** Message thread. Designs the emphasis shelves and the head bump for this rate;
        clears the state. */
    void prepare (double sampleRate);

    /** Audio thread, no allocation. Drive 0..1 (clamped); at 0, once the 30 ms glide
        has settled, the audio passes untouched. */
    void process (float* left, float* right, int n, double drive) noexcept;

    /** Audio thread. Clears filter and saturator state and the glide. */
    void reset() noexcept;

private:
    double sampleRate = 48000;
    double coef = 0;
    double smoothed = 0;
    int counter = 0;
    double gain = 1, makeUp = 1, bias = 0, tanhBias = 0;
    Biquad pre[2], de[2], bump[2];
    Biquad preDesign, deDesign, bumpDesign;
    double prevA[2] {}, prevF[2] {};
};

/** The hidden damage effect. Dent: a warbling delay with a rattle; dent and spill: dropouts;
    burn: a darkening, saturating low-pass; smoke: pops; spill: mains buzz at 50 Hz and a
    drifting balance. Amounts glide over 0.6 s; at all zero the audio is untouched.
    Audio thread only, except prepare(). */
class Damage
{
public:
    /** Message thread (allocates). Sizes the delay lines, designs the filters and seeds
        the generator (12345 + seed x 0x9E3779B97F4A7C15); clears all state. */
    void prepare (double sampleRate, std::uint64_t seed);

    /** Audio thread, no allocation. Processes n samples in place with the four amounts
        (each clamped to 0..1). */
    void process (float* left, float* right, int n, double dent, double burn, double smoke, double spill) noexcept;

    /** Any thread (tests). True while the effect runs (not bypassed). */
    bool active() const noexcept { return running; }

private:
    double uniform() noexcept { return uni (rng); }
    double normal() noexcept { return gauss (rng); }
    double exponential() noexcept { return -std::log1p (-uniform()); }
    void clearState() noexcept;
    double readCubic (const std::vector<float>& line, double delay) const noexcept;

    double sampleRate = 48000;
    std::mt19937_64 rng;
    std::uniform_real_distribution<double> uni { 0.0, 1.0 };
    std::normal_distribution<double> gauss { 0.0, 1.0 };
    bool running = false;

    double smoothCoef = 0;
    double amt[4] {};                      // smoothed dent, burn, smoke, spill

    // dent: warble and rattle
    std::vector<float> lineL, lineR;
    int mask = 0, writePos = 0;
    double warblePhase = 0, warbleSin = 0, warbleStep = 0;
    int warbleCounter = 0;
    double walk = 0, walkTarget = 0, walkStep = 0;
    int walkCounter = 0;
    double follower = 0, followCoef = 0;
    Biquad rattleBand;
    double dentMix = 0, dentMixStep = 0;   // crossfade in and out of the delayed path

    double dropClock = 1, popClock = 1;   // hazard left until the next dropout and pop

    // dropouts
    int dropLeft = 0;                      // samples left in the running dropout; 0 none
    double dropDepth = 1;
    bool dropHitsL = false, dropHitsR = false;
    double dropGainL = 1, dropGainR = 1, dropCoef = 0;
    double chopPhase = 0;

    // burn
    double burnLp1[2] {}, burnLp2[2] {};
    double burnPrevA[2] {}, burnPrevF[2] {};
    int burnCounter = 0;
    double burnCoef = 0, burnK = 1, burnBias = 0, burnTanhBias = 0, burnMix = 0;

    // smoke
    double popState = 0, popRight = 1, popLp = 0, popCoef = 0;

    // spill
    double humSin = 0, humCos = 1, humSinStep = 0, humCosStep = 1;
    double drift1 = 0, drift2 = 0;
    int driftCounter = 0;
};

} // namespace jrv
