#pragma once

/*  The patch bay: cables from modulation sources (reel levels, splice pulses, positions,
    engineers, two LFOs, a random walk, the keys and the host's sidechain) to desk
    destinations, each with a verb that says how the source moves its destination.
    The page keeps the cables as JSON; parseCableList turns them into fixed records that
    the audio thread evaluates once per processing chunk without allocating. */

#include <cstdint>
#include <random>

namespace juce
{
class var;
}

namespace jrv
{

/** Where a cable's value comes from (the "from" port). */
enum class ModSource : int
{
    Env = 0,       // the reel's smoothed level, 0..1
    Splice = 1,    // 1 at the reel's pass boundary, falling with 80 ms
    Pos = 2,       // the reel's loop position, 0..1
    Eng = 3,       // how far the reel's engineer holds its fader down, 0..1
    Audio = 4,     // the reel's audio: only a routing toward a record input
    Lfo1 = 5,      // bipolar
    Lfo2 = 6,      // bipolar
    Rnd = 7,       // bipolar random walk
    Vel = 8,       // last note-on velocity
    ModW = 9,      // mod wheel
    Gate = 10,     // 1 while a note is held
    Daw = 11       // the host's sidechain level
};

/** What a cable moves (the "to" port). Rec to AmtB belong to a reel; the rest are global. */
enum class ModDest : int
{
    Rec = 0, Speed = 1, Fader = 2, Tone = 3, Pan = 4, Send = 5, AmtA = 6, AmtB = 7,
    Chamber = 8, Plate = 9, Echo = 10, Drive = 11
};

/** How a cable acts on its destination; the order is the verb's index. */
enum class ModVerb : int
{
    Duck = 0, Gate = 1, Swell = 2, Carve = 3, Throw = 4, Follow = 5, Trigger = 6, Mod = 7, Resample = 8
};

/** One patch-bay route, as the audio thread evaluates it. */
struct Cable
{
    int srcKind = 0;         // ModSource
    int srcReel = 0;         // 0-4
    int dstKind = 2;         // ModDest
    int dstReel = 0;         // 0-4
    int mode = 7;            // ModVerb
    float amount = 0.5f;     // 0..1
};

/** The most cables the desk evaluates; further ones are ignored. */
constexpr int kMaxCables = 48;

/** Message thread (any thread: pure). Reads a cable document (an array of objects with
    "from", "to", "verb" and "amt" in percent) into out[0..47] and returns the number
    written. recFrom[0..4] is first set to -1 (the desk output), then an "audio" source
    into a reel's "rec" input sets that reel's resample source instead of making a cable.
    Elements with an unknown port are skipped, unknown verbs read as "Duck", amounts are
    clamped to 0..100 %; a value that is not an array gives no cables. recFrom may be null. */
int parseCableList (const juce::var& list, Cable* out, int* recFrom);

/** Any thread. The shape-morphing LFO at phase 0..1: shape 0 a sine, 0.5 a triangle,
    1 a square, crossfaded in between. Bipolar -1..1. */
double lfoValue (double phase, double shape) noexcept;

/** The patch bay's running sources: the two LFO phases and the random walk, with the
    generator the walk draws from. They persist while cables come and go. */
struct ModClock
{
    static constexpr int cell = 64;  // samples between evaluations

    double phase1 = 0;
    double phase2 = 0;
    double walk = 0;
    int cellPos = 0;                 // samples into the current evaluation cell
    double faderFrom[5] { 1, 1, 1, 1, 1 };   // fader multipliers the current cell glides from
    double cellEnd = 1;              // how far through its cell the current chunk ends
    std::mt19937_64 rng { 0x5EED0F0CAB1E5ull };
    std::normal_distribution<double> normal { 0.0, 1.0 };

    /** Audio thread. Restarts the LFOs and the walk from their initial state. */
    void reset() noexcept;
};

} // namespace jrv
