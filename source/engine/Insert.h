#pragma once

#include "print/Dsp.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace jrv
{

/** The effects an insert slot can hold, in the order of the "insA"/"insB" choices. */
enum class InsType : int
{
    Empty = 0,
    Rotary = 1,     // "ROTARY"
    Adt = 2,        // "ADT DOUBLE"
    Stutter = 3,    // "STUTTER"
    Valve = 4,      // "VALVE LIMITER"
    DjFilter = 5,   // "DJ FILTER"
    Crusher = 6     // "CRUSHER"
};

/** One insert slot of a reel's channel: holds the state of all six effects, runs the
    selected one in place on a stereo chunk with one smoothed "amount", and crossfades
    for 30 ms when the type changes so switching never clicks.
    Audio thread only, except prepare() (message thread, allocates). */
class Insert
{
public:
    /** Message thread. Builds every filter and buffer for this rate and chunks of up to
        maxBlock samples, seeds the insert's random source and clears all effect state. */
    void prepare (double sampleRate, int maxBlock, std::uint64_t seed);

    /** Audio thread. Clears one effect's state so it starts afresh. */
    void resetType (InsType type) noexcept;

    /** Audio thread. Runs the slot on n samples in place. amount is 0 to 1; beatPos is the
        transport position in beats at the first sample, beatsPerSample its rate. */
    void process (float* left, float* right, int n, InsType type, double amount,
                  double beatPos, double beatsPerSample) noexcept;

    /** Audio thread. Runs one effect on n samples in place, ramping the slot's
        smoothed amount towards its target, with no type crossfade. */
    void run (InsType type, float* left, float* right, int n,
              double beatPos, double beatsPerSample) noexcept;

    /** Audio thread. Current rotor speeds in Hz (horn, drum). */
    double hornSpeed() const noexcept { return rot.hornHz; }
    double drumSpeed() const noexcept { return rot.drumHz; }

    /** Audio thread. The DJ filter's current (gliding) cutoff in Hz. */
    double djCutoff() const noexcept { return std::exp (dj.logCutoff); }

    /** Audio thread. False if any recursive state (filters, followers, rotors) holds
        a subnormal value, which would slow the audio thread. */
    bool stateIsClean() const noexcept;

private:
    void rotary (float* l, float* r, int n) noexcept;
    void adt (float* l, float* r, int n) noexcept;
    void stutter (float* l, float* r, int n, double beatPos, double beatsPerSample) noexcept;
    void valve (float* l, float* r, int n) noexcept;
    void djFilter (float* l, float* r, int n) noexcept;
    void crusher (float* l, float* r, int n) noexcept;
    void processPiece (float* left, float* right, int n, double beatPos, double beatsPerSample) noexcept;

    // A 4-pole low-pass or high-pass built from two second-order sections, kept as a
    // fixed pair so the per-sample path never walks a vector.
    struct Biquad2
    {
        Biquad s0, s1;
        double process (double x) noexcept { return s1.process (s0.process (x)); }
        void reset() noexcept { s0.reset(); s1.reset(); }
    };

    // Trapezoidal state-variable filter states of one channel.
    struct Svf
    {
        double ic1 = 0, ic2 = 0;
    };

    double sampleRate = 48000;
    int maxBlock = 0;
    Rng rng;
    double amt = 0;          // smoothed amount
    double amtTarget = 0;
    double amtCoef = 0;
    InsType current = InsType::Empty;
    InsType previous = InsType::Empty;
    int xfadeLeft = 0;
    int xfadeLen = 0;
    int xfadeHold = 0;       // samples the old effect plays alone before the fade
    long long silentCount = 0;
    std::vector<float> scratchL, scratchR;

    struct Rotary
    {
        Biquad2 lp800, hp800;
        Biquad lp9k;
        std::vector<double> ring;       // horn and drum delay lines, interleaved
        int mask = 0;
        int block = 1;                  // samples the crossover runs ahead of the reads
        int write = 0;
        double hornHz = 0, drumHz = 0;
        double hc = 1, hs = 0, dc = 1, ds = 0;      // rotor phasors
        double hornUp = 0, hornDown = 0, drumUp = 0, drumDown = 0;
    } rot;

    struct Adt
    {
        std::vector<double> ring;       // left and right delay lines, interleaved
        int mask = 0;
        int write = 0;
        Biquad lpL, lpR, hpL, hpR;
        double walk = 0, walkSmooth = 0, walkCoef = 0;
        double lfoCos = 1, lfoSin = 0;              // LFO phase as a unit phasor
        double incCos = 1, incSin = 0;
        int walkCounter = 0;
        int filled = 0;                 // samples of live input in the lines since the reset
        double fillFade = 0;            // 1 / samples over which a copy fades in once it holds audio
    } adtState;

    struct Stutter
    {
        std::vector<float> bufL, bufR;
        int length = 0;
        int write = 0;
        long long lastSixteenth = -1;
        bool active = false;
        int repStart = 0;
        int repLen = 16;
        int counter = 0;
        double env = 0;
        int edge = 8;
        int recorded = 0;               // samples recorded since the reset, up to the buffer length
    } stut;

    struct Valve
    {
        double fast = 0, slow = 0, gain = 1, gainTarget = 1;
        double prevA[2] { 0, 0 };
        double prevF[2] { 0, 0 };
        Biquad lpL, lpR;
        double drive = 1, attack = 0, makeup = 1, bias = 0.1, k = 0.7, tanhBias = 0;
        double coefAmount = -1;     // amount the values above were computed for
        double releaseFast = 0, releaseSlow = 0;
        int counter = 0;
        double dcX[2] { 0, 0 }, dcY[2] { 0, 0 };   // DC blocker after the biased stage
        double dcPole = 0.9993;
    } val;

    struct Dj
    {
        double logCutoff = 0;
        double g = 0, damping = 1, wet = 0;
        double a1 = 0, a2 = 0, a3 = 0;
        bool highPass = false;
        double glide = 0;
        Svf ch[2];
        double coefLogCutoff = -1, coefDepth = -1;  // what g, damping and wet were made for
        int counter = 0;
    } dj;

    struct Crush
    {
        double phase = 0;
        double held[2] { 0, 0 };
        double rate = 26040, levels = 2048;
        double preA1 = 0, preA2 = 0, preA3 = 0, preK = 1.2;
        double postA1 = 0, postA2 = 0, postA3 = 0, postK = 1.3;
        Svf pre[2], post[2];
        double coefAmount = -1;     // amount the filters above were designed for
        int counter = 0;
    } crush;
};

} // namespace jrv
