/*
 * Turns the parameter tree into fixed pointer tables so that readers index by enum position
 * instead of looking up strings. The two ID tables list the global parameters and the per-reel
 * suffixes in exactly the order the gp and rp enumerators number them. bind looks each ID up once,
 * storing the live raw value pointer and the default converted to plain units. boundCount reports
 * how many pointers are set.
 */
#include "core/ParamRefs.h"

namespace jrv
{

// Entry i must be the ID of gp enumerator i. This is not the host creation order: "bank" is
// created seventh but bound twenty-eighth.
const char* const GLOBAL_BOUND_IDS[kNumGlobalParams] {
    "run", "pause", "print", "bpm", "clock", "mode", "master", "room", "ret_chamber", "ret_plate",
    "ret_echo", "plate_decay", "plate_lf", "rs_bars", "lfo1_rate", "lfo2_rate", "lfo1_shape",
    "lfo2_shape", "rnd_rate", "rnd_wander", "print_drive", "chamber_size", "echo_ips", "echo_vari",
    "echo_fb", "echo_wobble", "echo_to_chamber", "bank", "bank_scope", "bank_quant", "song",
    "perf_stop", "perf_half", "perf_rev", "perf_throw", "perf_filter"
};

// Entry i must be the suffix of rp enumerator i. From "mono" to "insB_amt" this order differs from
// reelParamSpecs.
const char* const REEL_POSITION_SUFFIXES[kNumReelParams] {
    "dev", "cond", "ips", "tape", "nr", "drive", "vpos", "spout", "dir", "pitch", "speed", "sync",
    "lbpm", "tcustom", "tstart", "tstop", "tcurve", "fader", "pan", "ceil", "out", "mono", "power",
    "insA", "insB", "insA_amt", "insB_amt", "send1", "send2", "send3", "mute", "solo", "on", "eng",
    "e_busy", "e_prob", "e_hum", "e_depth", "e_fade", "e_grid", "e_bal", "e_push", "rep", "chop",
    "csens", "shuffle", "shufrev", "rpt", "rdiv", "rdecay", "rpitch", "skeys", "squant", "rs_go"
};

void ParamRefs::bind (juce::AudioProcessorValueTreeState& tree)
{
    for (int i = 0; i < kNumGlobalParams; ++i)
    {
        global[i] = tree.getRawParameterValue (GLOBAL_BOUND_IDS[i]);
        jassert (global[i] != nullptr);
        auto* p = tree.getParameter (GLOBAL_BOUND_IDS[i]);
        // getDefaultValue is normalised, so it is mapped back to plain units; the fallback then
        // reads in the same units as the raw value pointer.
        globalDefault[i] = p->convertFrom0to1 (p->getDefaultValue());
    }

    for (int r = 0; r < kNumReels; ++r)
        for (int p = 0; p < kNumReelParams; ++p)
        {
            // Reel index 0 with suffix "dev" gives "r1_dev".
            const auto id = rid (r, REEL_POSITION_SUFFIXES[p]);
            reel[r][p] = tree.getRawParameterValue (id);
            jassert (reel[r][p] != nullptr);
            auto* param = tree.getParameter (id);
            reelDefault[r][p] = param->convertFrom0to1 (param->getDefaultValue());
        }
}

int ParamRefs::boundCount() const noexcept
{
    // The arrays are zero-initialised, so this returns 0 before bind. A bool adds 0 or 1 per slot.
    int n = 0;
    for (auto* p : global)
        n += p != nullptr;
    for (auto& row : reel)
        for (auto* p : row)
            n += p != nullptr;
    return n;
}

} // namespace jrv
