#pragma once

#include "core/Parameters.h"
#include <atomic>
#include <cmath>

namespace jrv
{

/** Global parameters in bound order. */
namespace gp
{
enum : int
{
    run, pause, print, bpm, clock, mode, master, room, ret_chamber, ret_plate, ret_echo,
    plate_decay, plate_lf, rs_bars, lfo1_rate, lfo2_rate, lfo1_shape, lfo2_shape, rnd_rate,
    rnd_wander, print_drive, chamber_size, echo_ips, echo_vari, echo_fb, echo_wobble,
    echo_to_chamber, bank, bank_scope, bank_quant, song, perf_stop, perf_half, perf_rev,
    perf_throw, perf_filter, count
};
}

/** Per-reel positions: the order of every stored per-reel value array (bank values,
    captured values, saved bank settings). It differs from creation order at 21 to 26. */
namespace rp
{
enum : int
{
    dev, cond, ips, tape, nr, drive, vpos, spout, dir, pitch, speed, sync, lbpm, tcustom,
    tstart, tstop, tcurve, fader, pan, ceil, out, mono, power, insA, insB, insA_amt, insB_amt,
    send1, send2, send3, mute, solo, on, eng, e_busy, e_prob, e_hum, e_depth, e_fade, e_grid,
    e_bal, e_push, rep, chop, csens, shuffle, shufrev, rpt, rdiv, rdecay, rpitch, skeys,
    squant, rs_go, count
};
}

static_assert (gp::count == kNumGlobalParams);
static_assert (rp::count == kNumReelParams);

/** Any thread. Global IDs in bound order. */
extern const char* const GLOBAL_BOUND_IDS[kNumGlobalParams];

/** Any thread. Per-reel suffixes in per-reel position order. */
extern const char* const REEL_POSITION_SUFFIXES[kNumReelParams];

/** Pointers to every parameter's live value (the tree's raw value: plain value for floats,
    index for choices, 0/1 for bools). Bound once on the message thread; read on any thread. */
struct ParamRefs
{
    std::atomic<float>* global[kNumGlobalParams] {};
    std::atomic<float>* reel[kNumReels][kNumReelParams] {};

    /** Message thread (construction). Binds all 306 pointers; every ID exists. */
    void bind (juce::AudioProcessorValueTreeState& tree);

    /** Any thread. Number of bound pointers (306 after bind). */
    int boundCount() const noexcept;

    /** Defaults of the bound parameters, in the same order; a non-finite value reads as these. */
    float globalDefault[kNumGlobalParams] {};
    float reelDefault[kNumReels][kNumReelParams] {};

    /** Any thread. One value, loaded atomically. A host may write NaN or infinity into any
        parameter; that reads as the parameter's default, so it can never reach the sound. */
    float g (int index) const noexcept { return finiteOr (global[index]->load (std::memory_order_relaxed), globalDefault[index]); }
    float r (int reelIndex, int pos) const noexcept
    {
        return finiteOr (reel[reelIndex][pos]->load (std::memory_order_relaxed), reelDefault[reelIndex][pos]);
    }

    /** Any thread. v, or the fallback when v is NaN or infinite. */
    static float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }
};

} // namespace jrv
