/*
 * Runs the reels' transport and renders each host block. Play modes, the pending starts and stops
 * deferred to a beat or bar, and the CHAIN handover all keep their state here between blocks.
 * process() picks the tempo and follows the host position, clears every output and runs the queued
 * slice notes. It then cuts the block into chunks and renders each reel's strip: the CHAIN reel
 * goes first, and a reel taking over is played from its handover sample. Each chunk then moves the
 * beat and runs any pending reels. At the end it publishes the transport through relaxed atomics
 * for other threads to read.
 */
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace jrv
{

namespace
{
// Slice-note quantum in beats, by the "squant" choice: OFF, 1/16, 1/8, 1/4, BAR.
constexpr double kSliceQuantum[5] = { 0.0, 0.25, 0.5, 1.0, 4.0 };

// The skeys value whose note-off closes the sounding gate or cancels a slice not yet fired.
constexpr int kSkeysGate = 2;
// ReelParams::dir takes 0..2 after clamping. Under reverseAll, effectiveDir swaps 0 and kDirRev
// and leaves kDirPing as it is.
constexpr int kDirRev = 1;
constexpr int kDirPing = 2;
} // namespace

// Neutral modulation: speed and fader multipliers at 1 and every offset and amount at 0. process()
// restores this on each chunk when no cables are patched.
void ModBus::reset() noexcept
{
    for (int k = 0; k < 5; ++k)
    {
        speedMul[k] = 1.0;
        faderMul[k] = 1.0;
        tone[k] = pan[k] = send[k] = amtA[k] = amtB[k] = 0.0;
    }
    verb[0] = verb[1] = verb[2] = 0.0;
    drive = 0.0;
}

Engine::Engine()
{
    modBus.reset();
}

// Must run before process(): until workL is sized, process() only writes silence. A non-positive
// rate falls back to 48000, and the block size is at least 1, since it bounds every chunk.
void Engine::prepare (double rate, int block)
{
    sampleRate = rate > 0 ? rate : 48000.0;
    maxBlock = std::max (1, block);

    for (int i = 0; i < numReels; ++i)
    {
        voices[i].prepare (sampleRate, i);
        // Each reel's engineer has its own reproducible sequence.
        engineers[i].prepare (sampleRate, 0x08B37C993AF4E241ull + (std::uint64_t) i * 0x96AF9CCB49675251ull);
        // Each reel's two inserts get their own fixed seeds, 7000 + 10i and 7001 + 10i, so renders
        // repeat exactly.
        insA[i].prepare (sampleRate, maxBlock, (std::uint64_t) (i * 10 + 7000));
        insB[i].prepare (sampleRate, maxBlock, (std::uint64_t) (i * 10 + 7001));
        strips[i].prepare (sampleRate);
    }
    echo.prepare (sampleRate, 4242);

    workL.assign ((size_t) maxBlock, 0.0f);
    workR.assign ((size_t) maxBlock, 0.0f);
    rideWork.assign ((size_t) maxBlock, 0.0);
    // The CHAIN crossfade length is 8 ms, so 384 samples at 48 kHz, and never under one sample.
    chainXfadeLen = std::max (1, (int) (sampleRate * 0.008));
    modBus.reset();
    modClock.reset();
}

bool Engine::hasLoop (int reel) const noexcept
{
    // A reel counts as loaded only when its current print has at least one frame.
    const Printed* p = voices[reel].current();
    return p != nullptr && p->frames > 0;
}

bool Engine::anyVoiceOn() const noexcept
{
    for (const auto& v : voices)
        if (v.on)
            return true;
    return false;
}

bool Engine::anyPending() const noexcept
{
    for (int k = 0; k < numReels; ++k)
        if (pending[k] != (int) ReelPending::None)
            return true;
    return false;
}

// Example: with reverseAll on, dir 0 plays as 1 and dir 1 as 0, while ping (2) is unchanged. An
// out-of-range dir is clamped first.
int Engine::effectiveDir (const ReelParams& p) const noexcept
{
    const int d = std::clamp (p.dir, 0, 2);
    if (! reverseAll || d == kDirPing)
        return d;
    return d == kDirRev ? 0 : kDirRev;
}

void Engine::rewindVoice (int reel) noexcept
{
    voices[reel].rewind (lastDir[reel]);
}

// The motor rate a reel starts at. In pitch mode it is always 1. Otherwise the loop tempo comes
// from lbpm, or else from the print's own bpm. Example: sync on, bpm 120, loop 100, speed 1 gives
// 1.2.
double Engine::startRate (const ReelParams& p, int reel, double bpm) const noexcept
{
    if (p.pitch)
        return 1.0;
    const Printed* pr = voices[reel].current();
    const double loopTempo = p.lbpm > 0 ? p.lbpm : (pr != nullptr ? pr->bpm : 0.0);
    const double ratio = (p.sync && loopTempo > 0) ? bpm / loopTempo : 1.0;
    // The voice never plays outside this range, so its motor starts inside it too.
    return std::clamp (ratio * p.speed, 0.05, 8.0);
}

// What "on" means depends on the mode: a held key in KEYS, a sounding voice in FREE, and the armed
// flag in every other mode.
bool Engine::reelOn (int reel) const noexcept
{
    if (reel < 0 || reel >= numReels)
        return false;
    switch ((PlayMode) mode)
    {
        case PlayMode::Keys: return keyHeld[reel];
        case PlayMode::Free: return voices[reel].on;
        default:             return armed[reel];
    }
}

// Does nothing when the reel is already in the requested state, so repeated calls cannot retrigger
// a rewind or a pending entry.
void Engine::setReelOn (int reel, bool on) noexcept
{
    if (reel < 0 || reel >= numReels || reelOn (reel) == on)
        return;

    ReelVoice& v = voices[reel];
    switch ((PlayMode) mode)
    {
        // FREE sounds at once, and turning any reel on starts the transport.
        case PlayMode::Free:
            armed[reel] = on;
            v.on = on;
            if (on)
                playing = true;
            break;
        // TOGETHER sounds only while the transport runs. Otherwise the arm waits for play().
        case PlayMode::Together:
            armed[reel] = on;
            if (playing)
                v.on = on;
            break;
        // In CHAIN only the arm changes; advanceChain and freshStart decide which reel sounds.
        case PlayMode::Chain:
            armed[reel] = on;
            break;
        // While playing, SYNCTOP starts from the top at the next bar and stops at the next beat
        // through runPending. When stopped, the arm is used at the next play().
        case PlayMode::SyncTop:
            armed[reel] = on;
            if (playing)
                pending[reel] = (int) (on ? ReelPending::StartTopAtBar : ReelPending::StopAtBeat);
            break;
        case PlayMode::SyncHere:
            armed[reel] = on;
            if (playing)
                pending[reel] = (int) (on ? ReelPending::StartAtBeat : ReelPending::StopAtBeat);
            break;
        // KEYS plays from the loop start on every press.
        case PlayMode::Keys:
            keyHeld[reel] = on;
            if (on)
                rewindVoice (reel);
            v.on = on;
            break;
    }
}

void Engine::pressReel (int reel) noexcept
{
    if (reel < 0 || reel >= numReels)
        return;
    setReelOn (reel, ! reelOn (reel));
}

void Engine::keyDown (int reel) noexcept
{
    if (reel < 0 || reel >= numReels)
        return;
    if (mode == (int) PlayMode::Keys)
        setReelOn (reel, true);
    else
        pressReel (reel);
}

// Only KEYS reacts to a release, and only for a key that is held. In the other modes a key toggles
// on press.
void Engine::keyUp (int reel) noexcept
{
    if (mode != (int) PlayMode::Keys || reel < 0 || reel >= numReels || ! keyHeld[reel])
        return;
    keyHeld[reel] = false;
    voices[reel].on = false;
}

// Queued for the audio thread. A note arriving when the queue is full is dropped. The queue
// empties at the next process().
void Engine::sliceNote (int reel, int note, bool on) noexcept
{
    if (reel < 0 || reel >= numReels || sliceCount >= sliceQueueSize)
        return;
    sliceQueue[sliceCount++] = { reel, note, on };
}

// Silences the voices and clears deferred starts and stops. It keeps beatPos, the arms and
// chainStep, so play() can resume.
void Engine::pause() noexcept
{
    playing = false;
    paused = true;
    for (auto& v : voices)
        v.on = false;
    for (auto& p : pending)
        p = (int) ReelPending::None;
}

// Has three paths. A plain play starts fresh from beat 0. After pause() the reels resume. When
// process() has just begun following a host, it starts fresh at the host position already set in
// beatPos.
void Engine::play() noexcept
{
    const bool wasPaused = paused;
    paused = false;
    playing = true;

    if (! wasPaused && ! hostFollow)
    {
        beatPos = 0;
        freshStart();
        return;
    }

    if (wasPaused)
    {
        // Resume: the reels carry on from where they were halted.
        if (mode == (int) PlayMode::Chain)
        {
            // The CHAIN reel that was sounding carries on. With no current step, the chain starts
            // again from the first armed reel.
            if (chainStep >= 0)
            {
                voices[clampReel (order[chainStep])].on = true;
                return;
            }
            freshStart();
            return;
        }
        // Voices in KEYS follow the held keys, so resuming turns nothing on.
        if (mode == (int) PlayMode::Keys)
            return;
        for (int k = 0; k < numReels; ++k)
            if (armed[k])
                voices[k].on = true;
        return;
    }

    // Following a host that just started: a fresh start at the host's position.
    freshStart();
}

// Starts the mode from scratch and clears pending entries. CHAIN rewinds and plays the first reel
// in order that is armed and loaded; chainStep stays -1 if there is none. SYNCTOP rewinds every
// armed reel. FREE, TOGETHER and SYNCHERE start armed reels where they stand.
void Engine::freshStart() noexcept
{
    for (auto& p : pending)
        p = (int) ReelPending::None;

    switch ((PlayMode) mode)
    {
        case PlayMode::Free:
        case PlayMode::Together:
        case PlayMode::SyncHere:
            for (int k = 0; k < numReels; ++k)
                if (armed[k])
                    voices[k].on = true;
            break;
        case PlayMode::Chain:
            for (auto& v : voices)
                v.on = false;
            chainStep = -1;
            for (int i = 0; i < numReels; ++i)
            {
                const int c = clampReel (order[i]);
                if (armed[c] && hasLoop (c))
                {
                    chainStep = i;
                    rewindVoice (c);
                    voices[c].on = true;
                    chainXfade = 0;
                    chainPassMark = 0;
                    break;
                }
            }
            break;
        case PlayMode::SyncTop:
            for (int k = 0; k < numReels; ++k)
                if (armed[k])
                {
                    rewindVoice (k);
                    voices[k].on = true;
                }
            break;
        case PlayMode::Keys:
            break;
    }
    // Drops any handover still fading, so only the new chain reel can sound.
    chainPrev = -1;
}

// paused is cleared, so the next play() starts fresh rather than resuming.
void Engine::stop() noexcept
{
    paused = false;
    if (mode == (int) PlayMode::SyncHere && playing)
    {
        // The sounding reels finish the beat they are in.
        for (int k = 0; k < numReels; ++k)
            if (voices[k].on)
                pending[k] = (int) ReelPending::StopAtBeat;
        playing = false;
        return;
    }
    // Every mode except a playing SYNCHERE stops at once. There, beatPos keeps advancing in
    // process() until each pending stop has landed on its beat.
    playing = false;
    for (auto& v : voices)
        v.on = false;
    chainStep = -1;
}

// g.mode is clamped to 0..5. A change clears pending entries, held keys and the chain.
void Engine::applyMode (const GlobalParams& g) noexcept
{
    const int next = std::clamp (g.mode, 0, 5);
    if (next == mode)
        return;
    mode = next;
    for (int k = 0; k < numReels; ++k)
    {
        pending[k] = (int) ReelPending::None;
        keyHeld[k] = false;
    }
    chainStep = -1;
    chainPrev = -1;

    // KEYS begins silent and stopped, because its voices follow held keys only.
    if (mode == (int) PlayMode::Keys)
    {
        for (auto& v : voices)
            v.on = false;
        playing = false;
    }
    else if (playing)
    {
        // A running transport restarts under the new mode. paused is false here, so play() starts
        // fresh: from beat 0, or at the host position when following.
        playing = false;
        play();
    }
}

// Rewinds every reel onto the new bank. wasRunning is taken before any voice changes. In FREE it
// means "any voice sounding", because there the transport flag follows the voices.
void Engine::bankSwitch (const ReelParams* reels, double bpm) noexcept
{
    if (reels == nullptr)
        return;

    chainStep = -1;
    chainPrev = -1;
    const bool wasRunning = mode == (int) PlayMode::Free ? anyVoiceOn() : playing;

    for (int k = 0; k < numReels; ++k)
    {
        pending[k] = (int) ReelPending::None;
        lastDir[k] = effectiveDir (reels[k]);
        ReelVoice& v = voices[k];
        const bool loop = hasLoop (k);
        rewindVoice (k);   // without a loop this only zeroes the position

        // In KEYS a loaded reel keeps its on state, so a held key sounds the new loop from the
        // top.
        if (mode == (int) PlayMode::Keys && loop)
            continue;

        // Reels that stay silent get motor 0. Reels that continue get their start rate at once, so
        // they play at speed without a spin-up.
        if (mode == (int) PlayMode::Keys || mode == (int) PlayMode::Chain || ! armed[k] || ! loop || ! wasRunning)
        {
            v.on = false;
            v.motor = 0;
        }
        else
        {
            v.motor = startRate (reels[k], k, bpm);
            v.on = true;
            if (mode == (int) PlayMode::Free)
                playing = true;
        }
    }

    // CHAIN restarts at the first armed, loaded reel in order, and chainStep stays -1 if none
    // qualifies.
    if (mode == (int) PlayMode::Chain && playing)
        for (int i = 0; i < numReels; ++i)
        {
            const int c = clampReel (order[i]);
            if (armed[c] && hasLoop (c))
            {
                chainStep = i;
                chainXfade = 0;
                chainPassMark = 0;
                voices[c].motor = startRate (reels[c], c, bpm);
                voices[c].on = true;
                break;
            }
        }
}

// A reel or field out of range reads as 0.
float Engine::published (int reel, Shown field) const noexcept
{
    if (reel < 0 || reel >= numReels || (int) field < 0 || (int) field > 5)
        return 0.0f;
    return strips[reel].published (field);
}

// Each load is relaxed and separate, so the fields may come from different publishTransport()
// calls.
Engine::TransportShown Engine::transportShown() const noexcept
{
    TransportShown t;
    t.playing = shownPlaying.load (std::memory_order_relaxed);
    t.paused = shownPaused.load (std::memory_order_relaxed);
    t.beat = shownBeat.load (std::memory_order_relaxed);
    t.chainReel = shownChain.load (std::memory_order_relaxed);
    for (int k = 0; k < numReels; ++k)
    {
        t.pending[k] = shownPending[k].load (std::memory_order_relaxed);
        t.ownOut[k] = shownOwnOut[k].load (std::memory_order_relaxed);
    }
    return t;
}

void Engine::publishTransport() noexcept
{
    shownPlaying.store (playing, std::memory_order_relaxed);
    shownPaused.store (paused, std::memory_order_relaxed);
    shownBeat.store (beatPos, std::memory_order_relaxed);
    // Publishes the reel index of the current chain step, or -1 when no chain reel is sounding.
    shownChain.store (chainStep >= 0 ? clampReel (order[chainStep]) : -1, std::memory_order_relaxed);
    for (int k = 0; k < numReels; ++k)
    {
        shownPending[k].store (pending[k], std::memory_order_relaxed);
        shownOwnOut[k].store (ownOut[k], std::memory_order_relaxed);
    }
}

// Evaluates one cable cell into modBus. process() calls it only at the start of a 64-sample cell.
void Engine::evalChunkMods (const GlobalParams& g, int n) noexcept
{
    evalMods (g, n, modBus.speedMul, modBus.faderMul, modBus.tone, modBus.pan, modBus.send, modBus.verb);
}

// Runs the notes queued since the last block, in arrival order, then empties the queue. Indexing
// reels by e.reel relies on sliceNote having range-checked it.
void Engine::runSliceNotes (const ReelParams* reels, double beatsPerSample) noexcept
{
    for (int i = 0; i < sliceCount; ++i)
    {
        const SliceEvent e = sliceQueue[i];
        const int k = e.reel;
        const ReelParams& p = reels[k];

        const double q = kSliceQuantum[std::clamp (p.squant, 0, 4)];
        int delay = 0;
        // Example: quantum 0.25, beatPos 1.1, 120 bpm at 48 kHz (1/24000 beat per sample). Then
        // next = 1.25 and the delay is 0.15 × 24000 = 3600 samples. At beatPos exactly 1.0, the
        // 1e-9 keeps next at 1.0 and the delay at 0.
        if (q > 0 && e.on && playing)
        {
            // The next grid line at or after the current position; a note right on it fires now.
            const double next = std::ceil (beatPos / q - 1e-9) * q;
            delay = (int) std::llround ((next - beatPos) / beatsPerSample);
        }

        ReelVoice& v = voices[k];
        if (hasLoop (k))
        {
            // The note is mapped onto the slice table when it fires, so a print that arrived
            // in this block (whose table the voice has not cut yet) is the one it plays.
            const int slice = std::max (0, e.note);
            if (e.on)
            {
                v.pendingSlice = slice;
                v.sliceTrigger = true;
                v.sliceDelay = std::max (0, delay);
                v.sliceMode = p.skeys;
            }
            else
            {
                // Note-offs matter only in gate mode. They either close a gate that is already
                // sounding or cancel the same slice before its delay runs out.
                if (p.skeys == kSkeysGate)
                {
                    if (v.pendingSlice < 0 && v.oneShot)
                    {
                        // Releasing any key closes the sounding gate.
                        v.on = false;
                        v.gateLeft = -1;
                    }
                    else if (v.pendingSlice == slice)
                    {
                        v.pendingSlice = -1;
                        v.sliceTrigger = false;
                    }
                }
                continue;
            }
        }

        // Every note-on, loaded or not, arms the reel outside KEYS, and in FREE and TOGETHER it
        // also starts the transport.
        if (! e.on)
            continue;
        if (mode != (int) PlayMode::Keys)
            armed[k] = true;
        if (mode == (int) PlayMode::Free || mode == (int) PlayMode::Together)
            playing = true;
    }
    sliceCount = 0;
}

// Returns the reel that takes over, or -1. Nothing happens until the sounding reel has made rep
// passes (at least 1) counted from chainPassMark. The search then runs forward through order and
// wraps, so the current step is the last candidate.
int Engine::advanceChain (int k, const ReelParams* reels, double tempo, double lead) noexcept
{
    const std::int64_t passes = voices[k].passCount;
    if (passes - chainPassMark < std::max (1, reels[k].rep))
        return -1;

    for (int s = 1; s <= numReels; ++s)
    {
        const int idx = (chainStep + s) % numReels;
        const int c = clampReel (order[idx]);
        if (! armed[c] || ! hasLoop (c))
            continue;

        if (c == k)
        {
            // The only armed reel goes round again without a crossfade.
            chainPassMark = passes;
            return -1;
        }
        if (chainPrev >= 0 && chainPrev != k && chainPrev != c)
        {
            // A handover still fading when the next one comes (a loop shorter than the
            // crossfade): the older reel leaves at once rather than running on unheard.
            voices[chainPrev].on = false;
            voices[chainPrev].motor = 0;
        }
        chainPrev = k;
        chainXfade = 0;
        chainStep = idx;
        lastDir[c] = effectiveDir (reels[c]);
        rewindVoice (c);
        voices[c].motor = startRate (reels[c], c, tempo);
        voices[c].on = true;
        // The outgoing pass ended part-way through a sample; the incoming one starts that
        // far into its own first sample, so hand-overs add no rounding to the bar grid.
        voices[c].leadIn (lead);
        // The incoming reel's passes are counted against a mark of 0.
        chainPassMark = 0;
        return c;
    }
    // No other reel qualifies, so the current one keeps sounding and its pass count restarts from
    // here.
    chainPassMark = passes;
    return -1;
}

// Builds the chunk's outputs and crossfade for reel k. offset places the own-output and tap
// pointers at the chunk's start within the host block.
StripRoute Engine::chunkRoute (int k, const StripChunk& c, int chainReel, int offset) const noexcept
{
    StripRoute route;
    route.keyHeld = keyHeld[k];
    if (c.chainMode)
    {
        route.mixed = k == chainReel || k == chainPrev;
        if (chainPrev >= 0)
        {
            // Example: a length of 384 with 96 samples already faded. The outgoing reel starts at
            // 0.75 and falls by 1/384 per sample, while the incoming reel starts at 0.25 and
            // rises.
            const double x = (double) chainXfade / chainXfadeLen;
            const double step = 1.0 / chainXfadeLen;
            if (k == chainPrev)
            {
                route.xfadeStart = std::max (0.0, 1.0 - x);
                route.xfadeStep = -step;
            }
            else if (k == chainReel)
            {
                route.xfadeStart = std::min (1.0, x);
                route.xfadeStep = step;
            }
        }
    }
    // Own outputs apply only when process() found the buffer present and the reel set to out == 1.
    // The right channel is used only when it exists.
    if (ownOut[k])
    {
        route.ownL = ownBuf[k][0] + offset;
        route.ownR = ownChannels[k] >= 2 && ownBuf[k][1] != nullptr ? ownBuf[k][1] + offset : nullptr;
    }
    if (k == tapReel && tapL != nullptr && tapR != nullptr)
    {
        route.tapL = tapL + offset;
        route.tapR = tapR + offset;
    }
    return route;
}

StripMods Engine::chunkMods (int k) const noexcept
{
    StripMods m;
    m.speedMul = modBus.speedMul[k];
    const double cellEnd = modClock.cellEnd;
    // Inside a cell the fader moves linearly from the value at the cell start to its new target.
    // Example: 1 to 0.5 with the chunk ending at sample 16 of 64 gives cellEnd 0.25 and 0.875.
    m.faderMul = cellEnd >= 1.0 ? modBus.faderMul[k]
                                : modClock.faderFrom[k] + (modBus.faderMul[k] - modClock.faderFrom[k]) * cellEnd;
    m.tone = modBus.tone[k];
    m.pan = modBus.pan[k];
    m.send = modBus.send[k];
    m.amtA = modBus.amtA[k];
    m.amtB = modBus.amtB[k];
    return m;
}

// Called right after the outgoing chain reel has rendered. Runs the incoming reel for samples
// at..n-1 of the chunk, with every pointer and the beat position moved forward by at samples.
void Engine::playFrom (int k, int at, const ReelParams* reels, const StripChunk& whole, int offset) noexcept
{
    // The rest of the chunk from sample `at`, for a reel that starts there.
    StripChunk c = whole;
    c.n = whole.n - at;
    c.dt = c.n / sampleRate;
    c.beatPos = whole.beatPos + at * whole.beatsPerSample;
    c.mainL = whole.mainL + at;
    c.mainR = whole.mainR + at;
    for (int b = 0; b < 3; ++b)
    {
        c.sendL[b] = whole.sendL[b] + at;
        c.sendR[b] = whole.sendR[b] + at;
    }

    ReelParams p = reels[k];
    StripRoute route = chunkRoute (k, c, k, offset + at);
    route.mixed = true;
    route.xfadeStart = 0.0;
    // Fades in from silence over the same chainXfadeLen that the outgoing reel fades out across,
    // starting on its first sample.
    route.xfadeStep = 1.0 / chainXfadeLen;
    route.xfadeAt = 0;
    const StripMods m = chunkMods (k);
    strips[k].process (p, m, c, route, { voices[k], engineers[k], insA[k], insB[k] });
    lastDir[k] = p.dir;
}

// Called after beatPos has advanced for the chunk. The chunk cut in process() ends on a beat, so
// beatPos sits on or within a sample or two of a beat line.
void Engine::runPending (double beatsPerSample) noexcept
{
    const double frac = beatPos - std::floor (beatPos + 1e-9);
    // A beat counts when the position is within 1.5 samples of a beat line on either side. At 120
    // bpm and 48 kHz that window is 6.25e-5 beat.
    const bool onBeat = frac < 1.5 * beatsPerSample || frac > 1.0 - 1.5 * beatsPerSample;
    // A bar is every fourth beat, counted from beat 0.
    const bool onBar = onBeat && std::llround (beatPos) % 4 == 0;

    for (int k = 0; k < numReels; ++k)
    {
        switch ((ReelPending) pending[k])
        {
            case ReelPending::StartTopAtBar:
                if (onBar)
                {
                    rewindVoice (k);
                    voices[k].on = true;
                    pending[k] = (int) ReelPending::None;
                }
                break;
            case ReelPending::StartAtBeat:
                if (onBeat)
                {
                    voices[k].on = true;
                    pending[k] = (int) ReelPending::None;
                }
                break;
            case ReelPending::StopAtBeat:
                if (onBeat)
                {
                    voices[k].on = false;
                    pending[k] = (int) ReelPending::None;
                }
                break;
            case ReelPending::None:
                break;
        }
    }
}

// Renders one host block of numSamples into the main, send and own-output buffers, which all start
// from silence. The block is split into chunks no longer than maxBlock, the work buffers' size.
void Engine::process (float* outL, float* outR, float* const* sendL, float* const* sendR, int numSamples,
                      const ReelParams* reels, const GlobalParams& g, const HostTime& host) noexcept
{
    if (numSamples <= 0 || reels == nullptr)
        return;

    // 1. Mode and tempo.
    if (std::clamp (g.mode, 0, 5) != mode)
        applyMode (g);

    // Non-finite tempos and positions are ignored: one would otherwise stay in the clock.
    double tempo = g.bpm;
    if (g.hostClock && host.valid && host.bpm > 0 && std::isfinite (host.bpm))
        tempo = host.bpm;
    if (! (tempo > 0) || ! std::isfinite (tempo))
        tempo = 120.0;
    // A non-finite host position is never written into beatPos; the running position is kept
    // instead.
    const bool hostPosGood = std::isfinite (host.ppq);

    // 2. A playing host owns the position; its stop stops us.
    if (g.hostClock && host.valid)
    {
        if (host.playing)
        {
            // On the host's start, play() sees hostFollow set and paused not set, so it starts
            // fresh at the host position rather than at beat 0.
            if (! hostFollow)
            {
                if (hostPosGood)
                    beatPos = host.ppq;
                hostFollow = true;
                play();
            }
            if (hostPosGood)
                beatPos = host.ppq;
        }
        else if (hostFollow)
        {
            // paused is cleared first, so the host's stop is a full stop and the next host start
            // begins fresh.
            hostFollow = false;
            paused = false;
            stop();
        }
    }
    else
        hostFollow = false;

    // 3. Clear every destination.
    std::fill (outL, outL + numSamples, 0.0f);
    std::fill (outR, outR + numSamples, 0.0f);
    for (int b = 0; b < 3; ++b)
    {
        std::fill (sendL[b], sendL[b] + numSamples, 0.0f);
        std::fill (sendR[b], sendR[b] + numSamples, 0.0f);
    }
    // Own outputs are cleared only where the buffer exists, and ownOut is set only for those
    // reels.
    for (int k = 0; k < numReels; ++k)
    {
        const bool exists = ownChannels[k] >= 1 && ownBuf[k][0] != nullptr;
        if (exists)
        {
            std::fill (ownBuf[k][0], ownBuf[k][0] + numSamples, 0.0f);
            if (ownChannels[k] >= 2 && ownBuf[k][1] != nullptr)
                std::fill (ownBuf[k][1], ownBuf[k][1] + numSamples, 0.0f);
        }
        ownOut[k] = exists && reels[k].out == 1;
    }

    if (workL.empty())   // not prepared: silence
        return;

    // Read by effectiveDir during this block's chain handovers and bank switches.
    reverseAll = g.perf_rev;
    // Example: 120 bpm at 48 kHz gives 120 / 60 / 48000 = 1/24000 beat per sample.
    const double beatsPerSample = tempo / 60.0 / sampleRate;

    // 4. Slice notes, in arrival order.
    runSliceNotes (reels, beatsPerSample);

    bool anySolo = false;
    for (int k = 0; k < numReels; ++k)
        anySolo = anySolo || reels[k].solo;

    // Half speed and throw glide toward these targets chunk by chunk.
    const double halfTarget = g.perf_half ? 0.5 : 1.0;
    const double throwTarget = g.perf_throw ? 1.0 : 0.0;

    // 5. Chunks.
    int done = 0;
    while (done < numSamples)
    {
        int n = std::min (numSamples - done, maxBlock);
        // With cables patched, a chunk never crosses a 64-sample cell, so each cell is evaluated
        // at its first sample.
        if (cableCount > 0)
            n = std::min (n, ModClock::cell - modClock.cellPos);

        // While a stop, half speed or throw is still moving, or a battery reel is low or powering
        // down, chunks shrink to 32 samples so the ramps advance in fine steps.
        bool ramping = g.perf_stop || stopSpeed < 1.0 || std::abs (halfSpeed - halfTarget) > 1e-4
                       || std::abs (throwAmt - throwTarget) > 1e-4;
        for (int k = 0; k < numReels && ! ramping; ++k)
            ramping = reels[k].onBattery && (reels[k].charge < 0.25 || strips[k].power < 1.0);
        if (ramping)
            n = std::min (n, 32);

        if (anyPending())
        {
            // End the chunk on the next beat so deferred starts and stops land on it.
            // The tolerance keeps rounding in the running position from pushing the cut one
            // sample past the beat.
            const double toBeat = (std::floor (beatPos + 1e-9) + 1.0 - beatPos) / beatsPerSample;
            // Example: beatPos 3.9 at 1/24000 beat per sample gives 2400 samples to the beat.
            // Sitting exactly on beat 4 gives a full beat, not 0, and a chunk is never shorter
            // than 1.
            n = std::min (n, std::max (1, (int) std::ceil (toBeat - 1e-6)));
        }

        // The cables move on a fixed grid of 64 samples whatever the host's blocks, so the
        // LFOs and the random walk run the same course at any block size. A chunk that ends
        // inside a cell takes its share of the fader's glide across the cell.
        modClock.cellEnd = 1.0;
        if (cableCount <= 0)
            modBus.reset();
        else
        {
            if (modClock.cellPos == 0)
            {
                std::copy (modBus.faderMul, modBus.faderMul + numReels, modClock.faderFrom);
                evalChunkMods (g, ModClock::cell);
            }
            // The share of the cell reached at this chunk's end, which chunkMods uses to place the
            // fader inside its glide.
            modClock.cellEnd = (double) (modClock.cellPos + n) / ModClock::cell;
        }
        // The cell position wraps at 64, so the next cell begins on whichever chunk reaches it.
        modClock.cellPos = (modClock.cellPos + n) % ModClock::cell;

        // Performance ramps.
        const double dt = n / sampleRate;
        // The stop ramp falls linearly to 0 over 0.8 s and recovers over 0.3 s. Half speed glides
        // with a 70 ms time constant and throw with 10 ms.
        if (g.perf_stop)
            stopSpeed = std::max (0.0, stopSpeed - dt / 0.8);
        else
            stopSpeed = std::min (1.0, stopSpeed + dt / 0.3);
        halfSpeed += (halfTarget - halfSpeed) * (1.0 - std::exp (-dt / 0.07));
        throwAmt += (throwTarget - throwAmt) * (1.0 - std::exp (-dt / 0.01));
        // The 1.4 power makes the slowdown sag late. Example: stopSpeed 0.22 gives a curve of
        // about 0.12, so stopFade drops below 1 only after that point.
        const double stopCurve = std::pow (stopSpeed, 1.4);

        StripChunk c;
        c.n = n;
        c.sampleRate = sampleRate;
        c.dt = dt;
        c.tempo = tempo;
        c.beatPos = beatPos;
        c.beatsPerSample = beatsPerSample;
        // The transport never reaches exactly 0, so a full stop still yields a tiny positive
        // speed.
        c.transport = std::max (1e-4, halfSpeed * stopCurve);
        c.stopFade = std::min (1.0, stopCurve / 0.12);
        c.throwAmt = throwAmt;
        c.room = g.room;
        c.reverseAll = g.perf_rev;
        c.withTone = cableCount > 0;
        c.anySolo = anySolo;
        c.keysMode = mode == (int) PlayMode::Keys;
        c.chainMode = mode == (int) PlayMode::Chain;
        c.mainL = outL + done;
        c.mainR = outR + done;
        for (int b = 0; b < 3; ++b)
        {
            c.sendL[b] = sendL[b] + done;
            c.sendR[b] = sendR[b] + done;
        }
        c.workL = workL.data();
        c.workR = workR.data();
        c.engWork = rideWork.data();
        c.noiseState = &noiseState;

        // In CHAIN the sounding reel goes first: where its pass ends decides, inside this
        // chunk, the sample on which the next reel starts.
        const int chainReel = c.chainMode && chainStep >= 0 ? clampReel (order[chainStep]) : -1;
        // When chainReel is 0 or -1, the natural order already puts the right reel first.
        int reelOrder[numReels] { 0, 1, 2, 3, 4 };
        if (chainReel > 0)
        {
            reelOrder[0] = chainReel;
            for (int k = 0, i = 1; k < numReels; ++k)
                if (k != chainReel)
                    reelOrder[i++] = k;
        }
        int handedTo = -1;                   // the reel that took over in this chunk
        int handAt = 0;                      // the sample it took over on
        // Records whether a handover was already fading when the chunk began, so chainXfade knows
        // whether to keep counting or restart.
        const bool fadingBefore = chainPrev >= 0;

        for (const int k : reelOrder)
        {
            if (k == handedTo)
                continue;                    // already played from its first sample

            ReelParams p = reels[k];
            StripRoute route = chunkRoute (k, c, chainReel, done);
            const StripMods m = chunkMods (k);
            const StripUnits units { voices[k], engineers[k], insA[k], insB[k] };

            bool idle = false;
            // A non-negative result is the sample in this chunk where the reel's pass ended. Only
            // the chain reel's result is acted on.
            const int result = strips[k].render (p, m, c, route, units, idle);
            lastDir[k] = p.dir;
            if (c.chainMode && k == chainReel && result >= 0)
            {
                const int next = advanceChain (k, reels, tempo, voices[k].passLead());
                if (next >= 0)
                {
                    // The outgoing reel fades from the boundary sample on; the incoming one
                    // starts on that very sample, fading in over the same 8 ms.
                    handedTo = next;
                    handAt = result;
                    // The route is rewritten before mix(), so the outgoing reel fades from the
                    // boundary sample instead of playing the whole chunk at full level.
                    route.xfadeStart = 1.0;
                    route.xfadeStep = -1.0 / chainXfadeLen;
                    route.xfadeAt = result;
                }
            }
            if (! idle)
                strips[k].mix (p, m, c, route, units);

            // The incoming reel is rendered at once from the handover sample. Its own turn in
            // reelOrder is then skipped.
            if (handedTo >= 0 && k == chainReel)
                playFrom (handedTo, handAt, reels, c, done);
        }

        if (mode == (int) PlayMode::Chain && chainPrev >= 0)
        {
            // A handover in this chunk, or one begun by code outside this loop, counts from
            // handAt; otherwise the count continues. Example: a handover at sample 20 of a
            // 32-sample chunk gives 12, and the old reel is silenced once 384 is reached.
            chainXfade = (handedTo >= 0 || ! fadingBefore) ? n - handAt : chainXfade + n;
            if (chainXfade >= chainXfadeLen)
            {
                voices[chainPrev].on = false;
                voices[chainPrev].motor = 0;
                chainPrev = -1;
            }
        }

        // A paused transport holds its place in the bar; a deferred stop still counts
        // the beat it waits for.
        if (playing || ! paused || anyPending())
            beatPos += n * beatsPerSample;
        // runPending checks the new position, which the chunk cut has placed on the beat.
        if (anyPending())
            runPending (beatsPerSample);
        done += n;
    }

    // In FREE the transport flag follows the voices, so the last reel turning off stops it.
    if (mode == (int) PlayMode::Free)
        playing = anyVoiceOn();
    // Runs once per block, after all chunks, so readers see only whole-block states.
    publishTransport();
}

} // namespace jrv
