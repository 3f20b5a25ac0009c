#pragma once

/*  One reel's desk channel: battery power, playback speed, the voice, the tone tilt,
    the two inserts, the fader with mute and solo, the automatic engineer under its
    ceiling, the chain crossfade, pan, the main or own bus, the three sends and the
    meters. The engine runs one strip per reel in every processing chunk. */

#include "engine/Engineer.h"
#include "engine/Insert.h"
#include "engine/ParamRecords.h"
#include "engine/ReelVoice.h"

#include <atomic>
#include <cstdint>

namespace jrv
{

/** A chunk's modulation results for one reel (neutral without cables). */
struct StripMods
{
    double speedMul = 1.0;
    double faderMul = 1.0;
    double tone = 0.0;
    double pan = 0.0;
    double send = 0.0;
    double amtA = 0.0;
    double amtB = 0.0;
};

/** Everything a strip needs to know about the chunk it runs in, shared by all reels. */
struct StripChunk
{
    int n = 0;                   // samples in the chunk
    double sampleRate = 48000;
    double dt = 0;               // n / sampleRate
    double tempo = 120;
    double beatPos = 0;          // transport position at the chunk's first sample
    double beatsPerSample = 0;
    double transport = 1;        // half speed x tape stop, applied to every reel's speed
    double stopFade = 1;         // the desk fade of a tape stop
    double throwAmt = 0;         // echo throw: every echo send is held at 0.9 x this or more
    double room = 0.5;           // "Room (engineers)"
    bool reverseAll = false;
    bool withTone = false;       // the tone has a control only while cables exist
    bool anySolo = false;
    bool keysMode = false;
    bool chainMode = false;

    // Destinations, already offset to the chunk's first sample.
    float* mainL = nullptr;
    float* mainR = nullptr;
    float* sendL[3] {};
    float* sendR[3] {};

    // Block-size work buffers owned by the engine.
    float* workL = nullptr;
    float* workR = nullptr;
    double* engWork = nullptr;

    std::uint32_t* noiseState = nullptr;   // battery dropouts draw from one shared sequence
};

/** Where one reel goes in this chunk, decided by the engine's transport. */
struct StripRoute
{
    bool keyHeld = false;        // keys mode: the reel's key is down
    bool mixed = true;           // chain mode: only the sounding and the outgoing reel reach the desk
    double xfadeStart = 1.0;     // chain crossfade: the factor on sample j is
    double xfadeStep = 0.0;      //   clamp (xfadeStart + max (0, j + 1 - xfadeAt) x xfadeStep, 0, 1)
    int xfadeAt = 0;             //   (a hand-over inside the chunk starts its fade at xfadeAt)
    float* ownL = nullptr;       // own bus at the chunk's first sample; null: main bus
    float* ownR = nullptr;       // null with a one-channel own bus
    float* tapL = nullptr;       // resample tap at the chunk's first sample, or null
    float* tapR = nullptr;
};

/** The devices a strip plays through; they belong to the engine. */
struct StripUnits
{
    ReelVoice& voice;
    EngineerGen& engineer;
    Insert& insA;
    Insert& insB;
};

/** Any thread. The desk's fader law: unity at 0.8, +3.9 dB (1.25 squared) from 1.0 up. */
double faderGain (double x) noexcept;

/** The display values a strip publishes for the page, in the order of its published block. */
enum class Shown : int { Level = 0, Splice = 1, Position = 2, EngRatio = 3, Peak = 4, Fader = 5 };

/** One reel's channel state: battery, smoothing, tone filter, meters and display values.
    Audio thread only, except prepare() (message thread) and the published display values
    (any thread). */
class ChannelStrip
{
public:
    ChannelStrip();

    /** Message thread. Precomputes the rate-dependent coefficients and clears all state. */
    void prepare (double sampleRate);

    /** Audio thread. Runs the strip for one chunk and adds the reel into its destinations.
        p is the reel's snapshot; the strip writes the composed speed and the effective
        direction into it. Returns the voice's pass boundary in the chunk, or -1 (also when
        the reel is not rendered). */
    int process (ReelParams& p, const StripMods& mod, const StripChunk& c, const StripRoute& route,
                 StripUnits units) noexcept;

    /** Audio thread. The first half of process(): battery, speed, the voice into the chunk's
        work buffers, and the tone. idle is set when the reel is not rendered at all (an idle
        key), in which case mix() must not follow. Returns the pass boundary, or -1. */
    int render (ReelParams& p, const StripMods& mod, const StripChunk& c, const StripRoute& route,
                StripUnits units, bool& idle) noexcept;

    /** Audio thread. The second half: inserts, gains, pan, routing, sends and meters of what
        render() left in the work buffers. The engine may decide the route in between. */
    void mix (const ReelParams& p, const StripMods& mod, const StripChunk& c, const StripRoute& route,
              StripUnits units) noexcept;

    /** Audio thread. The reel is not heard in this chunk: its meters fall back. */
    void decay (double dt) noexcept;

    /** Any thread. A display value for the page, as of the last chunk. */
    float published (Shown field) const noexcept { return shown[(int) field].load (std::memory_order_relaxed); }

    // ---- state the engine and the modulation read --------------------------------------
    double power = 1.0;          // battery motor power 0..1
    double batteryPhase = 0.0;
    double dropout = 0.0;        // seconds left of a battery dropout
    double splice = 0.0;         // 1 at a pass boundary, falling with 80 ms
    double level = 0.0;          // smoothed level 0..1 (-48 dB .. -6 dB)
    float peak = 0.0f;
    float engRatio = 0.0f;       // how far the engineer holds the fader down, 0..1
    float faderShown = 0.8f;     // where the fader is drawn, with the engineer's ride
    double gainPrev = 0.0;       // chunk gain at the end of the last chunk
    double ceilSmooth = 0.0;
    double toneLpL = 0.0, toneLpR = 0.0;
    double toneLo = 1.0, toneHi = 1.0;   // the tilt's gliding low and high gains

    // Last battery factors, for inspection.
    double batterySpeed = 1.0;
    double batteryGain = 1.0;

private:
    void battery (const ReelParams& p, const StripChunk& c) noexcept;
    void publish (double position) noexcept;
    void settle() noexcept;

    double sampleRate = 48000;
    double ceilCoef = 0;         // 20 ms one-pole per sample
    double smoothCoef = 0;       // 5 ms one-pole of the desk gain, pan and sends
    bool smoothed = false;       // the glides below hold values (set on the first mix)
    double deskS = 0, panLS = 1, panRS = 1, send1S = 0, send2S = 0, send3S = 0;
    double toneCoef = 0;         // 700 Hz tilt low-pass
    std::atomic<float> shown[6];
};

} // namespace jrv
