/*
 * Declares every host parameter as a table of specs and builds the framework's parameter objects
 * from them. The global and per-reel specs live in function-local static vectors.
 * allParamSpecsInHostOrder copies the globals, then appends each reel's specs with a full ID, name
 * and device default. createLayout passes each spec to build, which makes a Bool, Float, Choice or
 * Int parameter. The per-reel ID and name strings sit in static storage that the copied specs
 * point into.
 */
#include "core/Parameters.h"

#include <cmath>
#include <mutex>
#include <string>

namespace jrv
{

namespace
{
using K = ParamKind;

// A switch with range 0 to 1 and a default of 0, so it starts off.
ParamSpec boolP (const char* id, const char* name)
{
    return { id, name, K::Bool, 0, 1, 0, std::nullopt, "", {} };
}

// Without a centre the float stays linear; a centre is passed on to buildFloat as the point that
// sits at mid-travel.
ParamSpec floatP (const char* id, const char* name, float min, float max, float def,
                  std::optional<float> centre = std::nullopt, const char* unit = "")
{
    return { id, name, K::Float, min, max, def, centre, unit, {} };
}

// The range runs in index units from 0 to items - 1, so the six device items give a max of 5. def
// is an item index.
ParamSpec choiceP (const char* id, const char* name, std::vector<const char*> items, int def)
{
    const auto top = (float) items.size() - 1.0f;
    return { id, name, K::Choice, 0, top, (float) def, std::nullopt, "", std::move (items) };
}

// The bounds and default are stored as floats but must be whole numbers; build truncates them back
// to int.
ParamSpec intP (const char* id, const char* name, int min, int max, int def)
{
    return { id, name, K::Int, (float) min, (float) max, (float) def, std::nullopt, "", {} };
}

// Shared by insA and insB, so both inserts use the same index for the same effect.
const std::vector<const char*> kInsertItems { "EMPTY", "ROTARY", "ADT DOUBLE", "STUTTER",
                                               "VALVE LIMITER", "DJ FILTER", "CRUSHER" };

// The float builder: a centre strictly inside the range skews it so the centre sits at
// mid-travel; anything else (the layout passes -1 for "no centre") leaves it linear.
std::unique_ptr<juce::AudioParameterFloat> buildFloat (const juce::String& id, const juce::String& name,
                                                       float min, float max, float def, float centre,
                                                       const juce::String& unit)
{
    juce::NormalisableRange<float> range (min, max);
    // The comparison is strict, so a centre equal to min, such as pan's -1, leaves the range
    // linear. A float with no centre must not have -1 strictly inside its range, or the sentinel
    // would skew it there.
    if (centre > min && centre < max)
    {
        // The framework picks the skew that sends the centre to 0.5. For speed (0.25 to 4, centre
        // 1), the proportion is 0.75 / 3.75 = 0.2, so skew = ln 0.5 / ln 0.2 ≈ 0.431.
        range.setSkewForCentre (centre);

        // A skewed range does not map its default to a normalised value and back exactly
        // (a speed of 1 comes back as 0.99999994), and the tree rebuilds the raw value from
        // the normalised one. The same curve, but the default's own normalised value maps
        // back to the default itself, so a fresh reel reads exactly what it was given.
        const float skew = range.skew;
        // This is taken from the original skewed range before it is replaced. For speed's default
        // of 1 it is about 0.5.
        const float defNorm = range.convertTo0to1 (def);
        range = juce::NormalisableRange<float> (
            min, max,
            [skew, def, defNorm] (float start, float end, float p) {
                // An exact float comparison: only the default's own normalised value short-cuts to
                // def, and every other position follows the curve.
                if (p == defNorm)
                    return def;
                p = juce::jlimit (0.0f, 1.0f, p);
                // log(0) is minus infinity, so 0 is left as 0 and maps to start.
                if (p > 0.0f)
                    p = std::exp (std::log (p) / skew);
                return start + (end - start) * p;
            },
            [skew] (float start, float end, float v) {
                // Values outside the range clamp to the ends, giving 0 or 1 before the skew.
                const float p = juce::jlimit (0.0f, 1.0f, (v - start) / (end - start));
                return std::pow (p, skew);
            });
    }

    // Every parameter uses ID version 1, and the unit text becomes the host's label.
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, def,
                                                        juce::AudioParameterFloatAttributes().withLabel (unit));
}

std::unique_ptr<juce::AudioParameterChoice> buildChoice (const juce::String& id, const juce::String& name,
                                                         const std::vector<const char*>& items, int def)
{
    // Item order sets the indices, so the first item is index 0.
    juce::StringArray texts;
    for (auto* t : items)
        texts.add (t);
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, texts, def);
}

// A whole number the host must step through rather than sweep: the framework's integer
// parameter calls itself continuous, so hosts offered 2.36 repeats (the VST3 had no steps,
// the LV2 no integer flag) and the plug-in played 2 while the host showed something else.
struct WholeNumberParameter : juce::AudioParameterInt
{
    using juce::AudioParameterInt::AudioParameterInt;
    bool isDiscrete() const override { return true; }
};

std::unique_ptr<juce::RangedAudioParameter> build (const ParamSpec& s)
{
    // The spec's kind alone picks the parameter class. min, max and centre mean nothing to Bool or
    // Choice.
    switch (s.kind)
    {
        case K::Bool:
            // boolP always gives 0, and allParamSpecsInHostOrder changes only dev, so every switch
            // starts off.
            return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { s.id, 1 }, s.name, s.def > 0.5f);
        case K::Float:
            // An absent centre becomes -1, which buildFloat reads as no skew unless -1 lies
            // strictly inside the range.
            return buildFloat (s.id, s.name, s.min, s.max, s.def, s.centre.value_or (-1.0f), s.unit);
        case K::Choice:
            // The default index is truncated; choiceP stores it from an int, so it is exact.
            return buildChoice (s.id, s.name, s.items, (int) s.def);
        case K::Int:
            // The float bounds are truncated back to the ints intP was given.
            return std::make_unique<WholeNumberParameter> (juce::ParameterID { s.id, 1 }, s.name,
                                                              (int) s.min, (int) s.max, (int) s.def);
    }
    // Reached only for a kind value outside the four enumerators, and it returns no parameter.
    return {};
}
} // namespace

const std::vector<ParamSpec>& globalParamSpecs()
{
    // Built on the first call; the language makes that first initialisation thread-safe. This
    // order is host order and is unrelated to GLOBAL_BOUND_IDS.
    static const std::vector<ParamSpec> specs {
        boolP ("run", "Play"),
        boolP ("pause", "Pause"),
        boolP ("print", "Print (record the desk)"),
        floatP ("bpm", "Master tempo", 40, 240, 120, std::nullopt, "BPM"),
        choiceP ("clock", "Clock", { "INT", "HOST" }, 0),
        choiceP ("mode", "Play mode", { "FREE", "TOGETHER", "CHAIN", "SYNC TOP", "SYNC HERE", "KEYS" }, 0),
        choiceP ("bank", "Bank", { "A", "B", "C", "D", "E", "F" }, 0),
        choiceP ("bank_scope", "Banks change", { "LOOPS + SETTINGS", "LOOPS ONLY" }, 0),
        choiceP ("bank_quant", "Bank switch on", { "NOW", "BEAT", "BAR", "2 BARS", "4 BARS" }, 2),
        boolP ("song", "Song (running order)"),
        boolP ("perf_stop", "Tape stop"),
        boolP ("perf_half", "Half speed"),
        boolP ("perf_rev", "Reverse all"),
        boolP ("perf_throw", "Echo throw"),
        floatP ("perf_filter", "Desk filter", -1, 1, 0),
        floatP ("master", "Master level", -60, 6, 0, -12.0f, "dB"),
        floatP ("room", "Room (engineers)", 0, 1, 0.5f),
        floatP ("ret_chamber", "Chamber return", 0, 1, 0.5f),
        floatP ("ret_plate", "Plate return", 0, 1, 0.5f),
        floatP ("ret_echo", "Tape echo return", 0, 1, 0.5f),
        floatP ("plate_decay", "Plate decay", 0.8f, 5, 2.5f, 2.0f, "s"),
        choiceP ("plate_lf", "Plate bass cut", { "0 dB", "-4 dB", "-10 dB", "-16 dB" }, 0),
        floatP ("chamber_size", "Chamber decay", 0.5f, 1.2f, 1),
        choiceP ("echo_ips", "Echo tape speed", { "7.5 IPS", "3.75 IPS" }, 0),
        floatP ("echo_vari", "Echo varispeed", 0.5f, 2, 1, 1.0f),
        floatP ("echo_fb", "Echo feedback", 0, 1.1f, 0.4f),
        floatP ("echo_wobble", "Echo wobble", 0, 3, 1),
        floatP ("echo_to_chamber", "Echo into chamber", 0, 1, 0),
        choiceP ("rs_bars", "Resample length", { "1 BAR", "2 BARS", "4 BARS", "8 BARS" }, 2),
        floatP ("print_drive", "Print drive", 0, 1, 0),
        floatP ("lfo1_rate", "LFO 1 rate", 0.02f, 20, 1, 1.0f, "Hz"),
        floatP ("lfo1_shape", "LFO 1 shape", 0, 1, 0),
        floatP ("lfo2_rate", "LFO 2 rate", 0.02f, 20, 0.25f, 1.0f, "Hz"),
        floatP ("lfo2_shape", "LFO 2 shape", 0, 1, 0.5f),
        floatP ("rnd_rate", "Random walk rate", 0.02f, 10, 0.3f, 0.5f, "Hz"),
        floatP ("rnd_wander", "Random walk wander", 0, 1, 0.5f),
    };
    return specs;
}

const std::vector<ParamSpec>& reelParamSpecs()
{
    // Creation order for one reel. dev's default of 0 is replaced per reel in
    // allParamSpecsInHostOrder.
    static const std::vector<ParamSpec> specs {
        choiceP ("dev", "device", { "REEL", "CASSETTE", "12-BIT 26K", "12-BIT 40K", "VINYL", "CART" }, 0),
        choiceP ("cond", "condition", { "MINT", "GOOD", "WORN", "TRASHED" }, 1),
        choiceP ("ips", "tape speed", { "7.5 IPS", "3.75 IPS" }, 0),
        choiceP ("tape", "cassette tape", { "AUTO", "TYPE I", "TYPE II", "TYPE IV" }, 0),
        choiceP ("nr", "noise reduction", { "AUTO", "OFF", "DOLBY B", "DOLBY C" }, 0),
        // The drive centre of -1 dB lies inside the range, so this one is skewed.
        floatP ("drive", "drive", -6, 12, 0, -1.0f, "dB"),
        floatP ("vpos", "groove position", 0, 1, 0.5f),
        choiceP ("spout", "26K output", { "OUT 1 (FILTER)", "OUT 2 (FILTER)", "OUT 3", "OUT 4", "OUT 5",
                                          "OUT 6", "OUT 7 (DIRECT)", "OUT 8 (DIRECT)" }, 2),
        choiceP ("dir", "direction", { "FWD", "REV", "PING" }, 0),
        choiceP ("pitch", "pitch", { "VARI", "NAT" }, 0),
        floatP ("speed", "speed", 0.25f, 4, 1, 1.0f, "x"),
        boolP ("sync", "sync to tempo"),
        floatP ("lbpm", "loop tempo", 0, 300, 0, std::nullopt, "BPM"),
        boolP ("tcustom", "custom transport"),
        floatP ("tstart", "start time", 0, 8, 1, 1.0f, "s"),
        floatP ("tstop", "stop time", 0, 8, 1, 1.0f, "s"),
        choiceP ("tcurve", "stop curve", { "MOTOR", "BRAKE" }, 0),
        floatP ("fader", "fader", 0, 1, 0.8f),
        floatP ("pan", "pan", -1, 1, 0),
        floatP ("ceil", "engineer ceiling", 0, 1, 1),
        choiceP ("out", "output", { "MAIN", "OWN" }, 0),
        choiceP ("power", "power", { "MAINS", "BATTERY" }, 0),
        boolP ("mono", "mono"),
        choiceP ("insA", "insert A", kInsertItems, 0),
        floatP ("insA_amt", "insert A amount", 0, 1, 0.5f),
        choiceP ("insB", "insert B", kInsertItems, 0),
        floatP ("insB_amt", "insert B amount", 0, 1, 0.5f),
        floatP ("send1", "chamber send", 0, 1, 0),
        floatP ("send2", "plate send", 0, 1, 0),
        floatP ("send3", "echo send", 0, 1, 0),
        boolP ("mute", "mute"),
        boolP ("solo", "solo"),
        boolP ("on", "button"),
        choiceP ("eng", "engineer", { "OFF", "LAZY", "EAGER", "TWITCHY", "CUSTOM" }, 0),
        floatP ("e_busy", "engineer busy", 0.1f, 6, 1, 1.0f),
        floatP ("e_prob", "engineer probability", 0, 1, 1),
        floatP ("e_hum", "engineer humanise", 0, 1, 0.3f),
        floatP ("e_depth", "engineer depth", 0, 1, 1),
        floatP ("e_fade", "engineer fade", 0.05f, 4, 0.8f, 0.6f, "s"),
        choiceP ("e_grid", "engineer grid", { "BEAT", "BAR", "FREE" }, 0),
        floatP ("e_bal", "engineer balance", 0.1f, 0.9f, 0.64f),
        floatP ("e_push", "engineer pushes", 0, 0.5f, 0.08f),
        intP ("rep", "chain repeats", 1, 16, 1),
        choiceP ("chop", "chop", { "OFF", "TRANSIENTS", "1/4", "1/8", "1/16" }, 0),
        floatP ("csens", "chop sensitivity", 0, 1, 0.5f),
        floatP ("shuffle", "shuffle", 0, 1, 0),
        floatP ("shufrev", "shuffle reverse", 0, 1, 0),
        boolP ("rpt", "beat repeat"),
        choiceP ("rdiv", "repeat length", { "1/2", "1/4", "1/8", "1/16", "1/32" }, 2),
        floatP ("rdecay", "repeat decay", 0, 6, 0, std::nullopt, "dB"),
        floatP ("rpitch", "repeat pitch drop", 0, 2, 0, std::nullopt, "st"),
        choiceP ("skeys", "slice keys", { "JUMP", "ONE SHOT", "GATE" }, 0),
        choiceP ("squant", "slice quantise", { "OFF", "1/16", "1/8", "1/4", "BAR" }, 2),
        boolP ("rs_go", "resample into"),
    };
    return specs;
}

int defaultDeviceForReel (int reel) noexcept
{
    // Indices into dev's items: 0 REEL, 1 CASSETTE, 3 12-BIT 40K, 4 VINYL. Any reel outside 0-4
    // gets REEL.
    static constexpr int defaults[kNumReels] { 0, 1, 3, 4, 0 };
    return reel >= 0 && reel < kNumReels ? defaults[reel] : 0;
}

juce::String rid (int reel, const char* suffix)
{
    // Reel 0 with suffix "dev" gives "r1_dev"; reel 4 gives "r5_dev".
    return "r" + juce::String (reel + 1) + "_" + suffix;
}

std::vector<ParamSpec> allParamSpecsInHostOrder()
{
    // Starts with the 36 globals and reserves room for all 306 (36 + 5 × 54).
    std::vector<ParamSpec> all (globalParamSpecs());
    all.reserve (kNumParams);

    // Per-reel IDs and names are built here once, so the strings must outlive the specs.
    static std::vector<std::string> ids, names;
    // The static vectors are filled once under call_once and never changed again, so the c_str
    // pointers kept in every returned spec stay valid. Concurrent first callers wait instead of
    // filling twice.
    static std::once_flag once;
    std::call_once (once, [] {
        for (int r = 0; r < kNumReels; ++r)
            for (const auto& s : reelParamSpecs())
            {
                ids.push_back (rid (r, s.id).toStdString());
                // For example, reel 0 and "device" give "Reel 1 device".
                names.push_back ("Reel " + std::to_string (r + 1) + " " + s.name);
            }
    });

    // i walks the same reel-major order as the fill above, so ids[i] and names[i] belong to this r
    // and s. It runs from 0 to 269.
    size_t i = 0;
    for (int r = 0; r < kNumReels; ++r)
        for (const auto& s : reelParamSpecs())
        {
            auto p = s;
            p.id = ids[i].c_str();
            p.name = names[i].c_str();
            // The id is a const char*, so the text is compared rather than the pointer.
            if (std::string (s.id) == "dev")
                p.def = (float) defaultDeviceForReel (r);
            all.push_back (std::move (p));
            ++i;
        }
    return all;
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The layout keeps host order: the 36 globals, then reels r1 to r5 with 54 each.
    for (const auto& s : allParamSpecsInHostOrder())
        layout.add (build (s));
    return layout;
}

} // namespace jrv
