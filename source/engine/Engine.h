#pragma once

/*  The real-time player of the five reels and the desk channels they feed: the
    transport and its six play modes, deferred starts and stops on beats and bars,
    the chain, slice notes, the performance ramps (tape stop, half speed, echo throw),
    and per reel the channel strip into the main, own and send buses. */

#include "engine/ChannelStrip.h"
#include "engine/Engineer.h"
#include "engine/Insert.h"
#include "engine/Modulation.h"
#include "engine/ParamRecords.h"
#include "engine/ReelVoice.h"
#include "engine/TapeEcho.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace jrv
{

/** How reel buttons and the transport interact (the "mode" choice). */
enum class PlayMode : int { Free = 0, Together = 1, Chain = 2, SyncTop = 3, SyncHere = 4, Keys = 5 };

/** A reel's deferred start or stop, carried out at the next beat or bar line. */
enum class ReelPending : int { None = 0, StartTopAtBar = 1, StartAtBeat = 2, StopAtBeat = 3 };

/** A chunk's modulation results; neutral (multipliers 1, offsets 0) without cables. */
struct ModBus
{
    double speedMul[5] {};
    double faderMul[5] {};
    double tone[5] {};
    double pan[5] {};
    double send[5] {};
    double amtA[5] {};
    double amtB[5] {};
    double verb[3] {};       // chamber, plate and echo return offsets
    double drive = 0;        // print drive offset

    void reset() noexcept;
};

/** Plays the five reels in time and mixes them through their desk channels.
    Audio thread only, except prepare() (message thread, allocates) and the published
    display values (any thread). */
class Engine
{
public:
    static constexpr int numReels = 5;
    static constexpr int maxCables = kMaxCables;
    static constexpr int sliceQueueSize = 32;

    Engine();

    /** Message thread. Prepares voices, engineers, inserts and the echo for this rate and
        blocks of up to maxBlock samples; sizes the work buffers. */
    void prepare (double sampleRate, int maxBlock);

    /** Audio thread. The reel's lit state: its key in KEYS, its voice in FREE, else armed. */
    bool reelOn (int reel) const noexcept;

    /** Audio thread. Lights or unlights a reel as its button would, by play mode. */
    void setReelOn (int reel, bool on) noexcept;

    /** Audio thread. Toggles a reel's button. */
    void pressReel (int reel) noexcept;

    /** Audio thread. A reel key went down: holds it in KEYS mode, toggles the reel otherwise. */
    void keyDown (int reel) noexcept;

    /** Audio thread. A reel key came up: in KEYS mode the reel stops. */
    void keyUp (int reel) noexcept;

    /** Audio thread. Queues a slice note for the next process(); dropped when 32 are waiting. */
    void sliceNote (int reel, int note, bool on) noexcept;

    /** Audio thread. Starts the transport, or resumes it after pause(). */
    void play() noexcept;

    /** Audio thread. Stops the transport; in SYNC HERE the sounding reels run to the next beat. */
    void stop() noexcept;

    /** Audio thread. Halts every reel where it is; play() continues from there. */
    void pause() noexcept;

    /** Audio thread. Switches to g's play mode if it differs, restarting a running transport. */
    void applyMode (const GlobalParams& g) noexcept;

    /** Audio thread. The bank changed: rewinds every reel and restarts the running ones at
        their new rate (reels are the new bank's settings, bpm the tempo). */
    void bankSwitch (const ReelParams* reels, double bpm) noexcept;

    /** Audio thread, no allocation. Runs n samples (at most the prepared block) and writes
        the main bus (outL/outR), the three send buses (sendL/sendR: chamber, plate, echo),
        the reels' own buses and the resample tap. All targets are cleared first. */
    void process (float* outL, float* outR, float* const* sendL, float* const* sendR, int numSamples,
                  const ReelParams* reels, const GlobalParams& g, const HostTime& host) noexcept;

    /** Audio thread, no allocation. Evaluates the cables for a chunk of n samples: advances
        the LFOs and the random walk, then fills the per-reel speed and fader multipliers and
        the tone, pan and send offsets (arrays of 5), the chamber, plate and echo return
        offsets (verb, 3) and, in modBus, the insert amount and print drive offsets. */
    void evalMods (const GlobalParams& g, int n, double* speedMul, double* faderMul, double* tone,
                   double* pan, double* send, double* verb) noexcept;

    /** Any thread. A reel's display value as of the last chunk; 0 for a reel outside 0-4. */
    float published (int reel, Shown field) const noexcept;

    /** The transport as the page shows it. */
    struct TransportShown
    {
        bool playing = false;
        bool paused = false;
        double beat = 0;
        int chainReel = -1;              // the reel playing in CHAIN mode, -1 none
        int pending[5] {};
        bool ownOut[5] {};
    };

    /** Any thread. The transport as of the end of the last process(). */
    TransportShown transportShown() const noexcept;

    /** Audio thread. A reel's channel state (meters, battery, display values). */
    const ChannelStrip& strip (int reel) const noexcept { return strips[clampReel (reel)]; }

    /** Audio thread. The chunk length in samples of the chain crossfade. */
    int chainXfadeLength() const noexcept { return chainXfadeLen; }

    // ---- owned units ---------------------------------------------------------------------
    ReelVoice voices[numReels];
    EngineerGen engineers[numReels];
    Insert insA[numReels], insB[numReels];
    TapeEcho echo;                           // driven by the processor after process()

    // ---- transport state -----------------------------------------------------------------
    double sampleRate = 48000;
    int mode = (int) PlayMode::Together;
    bool playing = false;
    bool paused = false;
    bool hostFollow = false;
    double beatPos = 0;
    bool armed[numReels] { true, true, true, true, true };
    int pending[numReels] {};
    bool keyHeld[numReels] {};
    int order[numReels] { 0, 1, 2, 3, 4 };
    int chainStep = -1;
    int chainPrev = -1;
    int chainXfade = 0;
    std::int64_t chainPassMark = 0;

    // ---- performance ramps ---------------------------------------------------------------
    double stopSpeed = 1;
    double halfSpeed = 1;
    double throwAmt = 0;

    // ---- modulation ------------------------------------------------------------------------
    Cable cables[maxCables];                 // routes of the patch bay; the processor hands them over
    int cableCount = 0;                      // entries of cables in use
    ModClock modClock;                       // LFO phases and random walk, kept across cable changes
    ModBus modBus;                           // this chunk's results; returns and drive for the processor
    std::uint32_t noiseState = 0x9E3779B9u;

    // ---- outputs set up by the processor ------------------------------------------------
    int tapReel = -1;                        // reel copied post-fader, pre-pan, or -1
    float* tapL = nullptr;
    float* tapR = nullptr;
    int ownChannels[numReels] {};            // 0: the reel has no own bus
    float* ownBuf[numReels][2] {};
    bool ownOut[numReels] {};                // the reel plays into its own bus this block

private:
    struct SliceEvent
    {
        int reel = 0;
        int note = 0;
        bool on = false;
    };

    static int clampReel (int r) noexcept { return r < 0 ? 0 : (r > 4 ? 4 : r); }
    bool hasLoop (int reel) const noexcept;
    bool anyVoiceOn() const noexcept;
    int effectiveDir (const ReelParams& p) const noexcept;
    void rewindVoice (int reel) noexcept;
    double startRate (const ReelParams& p, int reel, double bpm) const noexcept;
    void freshStart() noexcept;
    void evalChunkMods (const GlobalParams& g, int n) noexcept;
    void runSliceNotes (const ReelParams* reels, double beatsPerSample) noexcept;
    int advanceChain (int reel, const ReelParams* reels, double tempo, double lead) noexcept;
    StripRoute chunkRoute (int reel, const StripChunk& c, int chainReel, int offset) const noexcept;
    StripMods chunkMods (int reel) const noexcept;
    void playFrom (int reel, int at, const ReelParams* reels, const StripChunk& whole, int offset) noexcept;
    void runPending (double beatsPerSample) noexcept;
    bool anyPending() const noexcept;

    void publishTransport() noexcept;

    int maxBlock = 0;
    int chainXfadeLen = 384;
    SliceEvent sliceQueue[sliceQueueSize];
    int sliceCount = 0;
    int lastDir[numReels] {};                // effective direction seen last, for rewinds between blocks
    bool reverseAll = false;                 // "Reverse all" as last seen
    ChannelStrip strips[numReels];
    std::vector<float> workL, workR;
    std::vector<double> rideWork;

    // Copies of the transport for other threads, stored at the end of every process().
    std::atomic<bool> shownPlaying { false }, shownPaused { false };
    std::atomic<double> shownBeat { 0.0 };
    std::atomic<int> shownChain { -1 };
    std::atomic<int> shownPending[numReels] {};
    std::atomic<bool> shownOwnOut[numReels] {};
};

} // namespace jrv
