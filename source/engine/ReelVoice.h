#pragma once

#include "engine/ParamRecords.h"
#include "print/Print.h"
#include "print/Tempo.h"
#include "print/WowGen.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace jrv
{

/** Plays one reel's printed loop: motor, varispeed (VARI) or pitch-kept (NAT) playback,
    FWD/REV/PING, pass counting, slices, slice notes, beat repeat, wow and splice marks.
    Audio thread only, except prepare() (message thread, allocates).

    The engine drives the transport directly through the public state below (it switches
    `on`, rewinds, sets the motor for bank switches and chain advances, queues slice notes),
    so those fields are plain members rather than hidden behind setters. */
class ReelVoice
{
public:
    ReelVoice();

    /** Message thread. Sizes the grain engine, rings and thump kernel for this rate and
        prepares the wow generator of the loaded print, seeded by the reel index. */
    void prepare (double sampleRate, int reelIndex);

    /** Audio thread. Swaps in a new print (null empties the voice) and returns the one it
        held; never frees it. Keeps the relative play position, and fades from the old
        print's sound into the new one so a swap mid-loop does not click. */
    std::shared_ptr<const Printed> setPrinted (std::shared_ptr<const Printed> next) noexcept;

    /** Audio thread. Renders n samples into left/right (cleared first). Returns the index of
        the first sample at which the loop passed its boundary, or -1 (also with no loop). */
    int render (float* left, float* right, int n, const ReelParams& p, double tempo) noexcept;

    /** Any thread that owns the voice. Play position 0..1 for display; 0 without a loop. */
    double position01() const noexcept;

    /** Audio thread. Back to the top of the loop for a direction (0 FWD, 1 REV, 2 PING):
        REV starts at the last sample. Clears the pass counter and any sounding gate. */
    void rewind (int direction) noexcept;

    /** Audio thread. At the pass boundary render() last returned: how far (in output
        samples, about 0 to 1) the boundary lay before that sample, counted from where a
        rewind in the same direction would start. */
    double passLead() const noexcept { return passLeadSamples; }

    /** Audio thread. After a rewind: the first rendered sample reads `samples` (-1 to 1) of
        an output sample's travel into the loop instead of a whole one, so a loop taking
        over from another at a boundary inside a sample keeps the timing exact. */
    void leadIn (double samples) noexcept
    {
        lead = std::clamp (samples, -1.0, 1.0);
        leadSet = true;
    }

    /** Audio thread. The print currently played, or null. */
    const Printed* current() const noexcept { return printed.get(); }

    // ---- transport state the engine reads and writes ---------------------------------------
    std::int64_t passCount = 0;
    bool on = false;
    double motor = 0;          // 0 stopped, 1 nominal
    double declick = 0;        // gain of the 3 ms fades of instant starts and stops
    double position = 0;       // VARI play position in loop samples (PING: 0 .. 2 x frames)
    double grainPos = 0;       // NAT source position, in reversed samples while `reversed`
    bool reversed = false;     // playing reversed material (REV, or the back half of a NAT PING)

    // Slice notes: queued by the engine, fired by render after `sliceDelay` samples. The
    // pending value is the note number; it becomes a slice (note mod slices) when it fires.
    int pendingSlice = -1;
    int sliceDelay = 0;
    int sliceMode = 0;         // 0 JUMP, 1 ONE SHOT, 2 GATE
    bool sliceTrigger = false;
    double gateLeft = -1;      // loop samples a one-shot or gated slice still plays, -1 none
    bool oneShot = false;      // a ONE SHOT or GATE slice is sounding

    // Slice table of the current print (rebuilt lazily inside render).
    int sliceCount = 0;        // 0 before the first render
    double bounds[MAX_SLICES + 1] {};

    // Beat repeat, readable for display.
    bool rptOn = false;
    int rptNo = 0;

private:
    bool natGrain (double grainRate, double speed, double wowDelay) noexcept;
    void restartGrains (double grainRate, double speed, double wowDelay) noexcept;
    void newPass (const ReelParams& p) noexcept;
    void fireSlice (const ReelParams& p, double rate) noexcept;
    void startSpliceMarks() noexcept;
    void prepareWow() noexcept;
    void fillSwapTail (const Printed& old, double oldFrames) noexcept;
    void readStereo (double pos, float& l, float& r) noexcept;

    std::shared_ptr<const Printed> printed;
    double sampleRate = 48000;
    double rateScale = 1;      // loop samples per output sample at nominal speed
    int index = 0;

    WowGen wow;

    int mipCur = 0, mipPrev = 0;
    double mipXfade = 1;

    int dipCount = 0, dipLen = 192;
    double dipDepth = 0;
    int thumpIndex = -1;
    std::vector<float> thump;

    // Grain engine (NAT): Hann grains of 60 ms every 15 ms, overlap-added into rings.
    std::vector<float> grainWin;
    int grainLen = 2880, hop = 720;
    std::vector<float> ringL, ringR;
    std::vector<float> fadeRingL, fadeRingR;   // the old place, fading out after a restart
    int ringIndex = 0;
    int natFadeLeft = 0;
    bool natJump = false;          // the NAT play place was moved: restart the grains
    int hopLeft = 0;
    std::vector<float> templ;      // decimated correlation template
    std::vector<float> corrWin;    // contiguous copy of the search window, split by phase
    double grainPrevStart = -1;
    double grainPrevSpeed = 1;

    bool natMode = false;
    int dir = 0;

    // Slice cache key and shuffled order for the current pass.
    const Printed* sliceKeyPrint = nullptr;
    int sliceKeyChop = -1;
    double sliceKeySens = -1, sliceKeyTempo = -1;
    int perm[MAX_SLICES] {};
    bool rev[MAX_SLICES] {};
    double cum[MAX_SLICES + 1] {};
    bool shuffled = false;
    int sliceHint = 0;
    std::mt19937_64 shuffleRng;
    std::uniform_real_distribution<double> uniform { 0.0, 1.0 };

    double rptStart = 0, rptOffset = 0, rptSpan = 0;
    double rptPitch = 1, rptGain = 1, rptGainSmooth = 1;
    std::int64_t rptCount = 0, rptLen = 0;

    double passLeadSamples = 0;    // see passLead()
    double lead = 0;               // see leadIn()
    bool leadSet = false;

    // Read-head continuity: a jump crossfades from where the old head would have gone.
    double lastPos = -1, lastStep = 0;
    double jumpPos = 0, jumpStep = 0;
    int jumpCount = 0, jumpLen = 144;

    // The old print's next few milliseconds, captured at a swap and faded out over the new one.
    std::vector<float> swapL, swapR;
    int swapCount = 0, swapLen = 0;
};

} // namespace jrv
