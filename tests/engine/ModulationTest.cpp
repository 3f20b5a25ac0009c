/*
 * Tests the modulation system in three layers: turning a cable list held in a juce::var into a
 * fixed Cable array plus per-reel resample sources, evaluating cables through the engine's
 * evalMods into per-destination values, and running cables inside a full engine to check the
 * audible effect, allocation and block-size independence. The evaluation tests write e->cables and
 * e->cableCount directly and then read results through ModOut, so each test sees only the cables
 * it placed. neutral() supplies the value each untouched destination must keep, and amplitudeAt
 * measures what a reel contributes to the output.
 */
#include "engine/Modulation.h"

#include "engine/Engine.h"
#include "engine/EngineFixtures.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <memory>

namespace jrv
{
namespace
{

// Builds one cable element for parseCableList; the var holds the reference-counted DynamicObject,
// so the object created with new is owned by the returned var.
juce::var cable (const juce::String& from, const juce::String& to, const juce::String& verb, double amt)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", 1);
    o->setProperty ("from", from);
    o->setProperty ("to", to);
    o->setProperty ("verb", verb);
    o->setProperty ("amt", amt);
    return juce::var (o);
}

// Wraps the elements in a juce::Array var, the list form that parseCableList counts cables from.
juce::var listOf (std::initializer_list<juce::var> items)
{
    juce::Array<juce::var> a;
    for (const auto& v : items)
        a.add (v);
    return juce::var (a);
}

// ---- parsing ---------------------------------------------------------------------------

struct EndpointCase
{
    const char* from;
    const char* to;
    int srcKind, srcReel, dstKind, dstReel;
};

class CableEndpoints : public ::testing::TestWithParam<EndpointCase> {};

// Each case gives the endpoint text and the kinds and zero-based reels it must parse to: "r3.env"
// becomes source kind 0 on reel index 2, and global endpoints such as "lfo1" or "ch" report reel
// 0.
TEST_P (CableEndpoints, PortAndReelAreReadFromTheEndpointText)
{
    const auto c = GetParam();
    Cable out[kMaxCables];
    // The per-reel resample sources are written by the parser but not checked in this test.
    int rec[5];
    ASSERT_EQ (parseCableList (listOf ({ cable (c.from, c.to, "Mod", 50) }), out, rec), 1);
    EXPECT_EQ (out[0].srcKind, c.srcKind);
    EXPECT_EQ (out[0].srcReel, c.srcReel);
    EXPECT_EQ (out[0].dstKind, c.dstKind);
    EXPECT_EQ (out[0].dstReel, c.dstReel);
}

// Read together, the rows fix the numbering: sources Env 0 through Daw 11, destinations Rec 0,
// Speed 1, Fader 2 up to Drive 11. Reel digits are read one at a time and clamped into 1..5 before
// becoming indices 0..4.
INSTANTIATE_TEST_SUITE_P (Modulation, CableEndpoints, ::testing::Values (
    EndpointCase { "r3.env", "r2.fader", 0, 2, 2, 1 },
    EndpointCase { "r9.splice", "r5.speed", 1, 4, 1, 4 },   // one digit only, clamped to reel 5
    EndpointCase { "r0.pos", "r1.tone", 2, 0, 3, 0 },       // 0 clamps to reel 1
    EndpointCase { "r12.eng", "r4.pan", 3, 0, 4, 3 },       // "1" is read, the "2" ignored
    EndpointCase { "lfo1", "ch", 5, 0, 8, 0 },
    EndpointCase { "lfo2", "pl", 6, 0, 9, 0 },
    EndpointCase { "rnd", "ec", 7, 0, 10, 0 },              // starts with r but has no dot
    EndpointCase { "vel", "dr", 8, 0, 11, 0 },
    EndpointCase { "modw", "r2.send", 9, 0, 5, 1 },
    EndpointCase { "gate", "r2.amtA", 10, 0, 6, 1 },
    EndpointCase { "daw", "r5.amtB", 11, 0, 7, 4 },
    EndpointCase { "r2.gate", "r3.rec", 10, 1, 0, 2 }));    // a global port under a reel name

// "r2.audio" into "r4.rec" sets rec[3] to 1 (reel 4 takes reel 2 as its source) and adds no Cable,
// so out[0] is the Env duck and the count is 1.
TEST (CableList, AnAudioCableIntoARecordInputSetsTheResampleSourceAndMakesNoCable)
{
    Cable out[kMaxCables];
    // Prefilling with 7 shows that the parser writes every entry, setting reels with no resample
    // cable to -1.
    int rec[5] = { 7, 7, 7, 7, 7 };
    const int n = parseCableList (listOf ({ cable ("r2.audio", "r4.rec", "Resample", 100),
                                            cable ("r1.env", "r2.fader", "Duck", 100) }),
                                  out, rec);
    EXPECT_EQ (n, 1);
    EXPECT_EQ (out[0].srcKind, (int) ModSource::Env);
    const int expected[5] = { -1, -1, -1, 1, -1 };
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ (rec[r], expected[r]) << "reel " << r;
}

// Amounts arrive in percent and are clamped into 0..1 (150 becomes 1, -20 becomes 0, 25 becomes
// 0.25), and a NaN amount ends up 0. Elements with an unknown port, non-object elements and void
// elements are dropped, while an unknown verb falls back to Duck. That leaves four of the eight
// elements.
TEST (CableList, VerbsAmountsAndMalformedElements)
{
    Cable out[kMaxCables];
    int rec[5];
    const int n = parseCableList (listOf ({
                                      cable ("r1.env", "r2.fader", "Gate", 150),     // amount clamped to 1
                                      cable ("r1.bogus", "r2.fader", "Gate", 50),    // unknown source: skipped
                                      cable ("r1.env", "r2.volume", "Gate", 50),     // unknown destination
                                      cable ("r1.env", "r2.tone", "Carve", -20),     // amount clamped to 0
                                      cable ("r1.env", "r2.pan", "Wobble", 25),      // unknown verb: Duck
                                      cable ("r1.env", "r2.pan", "Resample", std::nan ("")),
                                      juce::var ("r1.env"),                          // not an object
                                      juce::var() }),
                                  out, rec);
    // ASSERT rather than EXPECT, so the checks below never read past the parsed entries.
    ASSERT_EQ (n, 4);
    EXPECT_EQ (out[0].mode, (int) ModVerb::Gate);
    EXPECT_FLOAT_EQ (out[0].amount, 1.0f);
    EXPECT_EQ (out[1].mode, (int) ModVerb::Carve);
    EXPECT_FLOAT_EQ (out[1].amount, 0.0f);
    EXPECT_EQ (out[2].mode, (int) ModVerb::Duck);
    EXPECT_FLOAT_EQ (out[2].amount, 0.25f);
    EXPECT_EQ (out[3].mode, (int) ModVerb::Resample);
    EXPECT_FLOAT_EQ (out[3].amount, 0.0f);
}

// Cable i carries an amount of i percent, so out[47] reading 0.47 proves that the first 48 were
// kept in order.
TEST (CableList, KeepsTheFirstFortyEightCablesAndResetsTheSourcesForANonArray)
{
    juce::Array<juce::var> many;
    for (int i = 0; i < 60; ++i)
        many.add (cable ("lfo1", "r1.pan", "Mod", i));
    // One slot past kMaxCables acts as a guard that shows the parser never writes beyond its
    // limit.
    Cable out[kMaxCables + 1];
    out[kMaxCables].amount = -1.0f;   // guard entry must stay untouched
    int rec[5];
    EXPECT_EQ (parseCableList (juce::var (many), out, rec), 48);
    EXPECT_FLOAT_EQ (out[47].amount, 0.47f);
    EXPECT_FLOAT_EQ (out[kMaxCables].amount, -1.0f);

    int rec2[5] = { 3, 3, 3, 3, 3 };
    // A var that is not an array yields no cables and still resets every resample source to -1; a
    // lone object is treated the same way.
    EXPECT_EQ (parseCableList (juce::var ("not a list"), out, rec2), 0);
    for (int r : rec2)
        EXPECT_EQ (r, -1);
    EXPECT_EQ (parseCableList (juce::JSON::parse ("{\"from\":\"lfo1\"}"), out, rec2), 0);
}


// ---- evaluation ------------------------------------------------------------------------

/** The engine's modulation outputs for one chunk. */
struct ModOut
{
    // The per-reel arrays are indexed 0..4; the three return levels and the drive are global.
    double speed[5], fader[5], tone[5], pan[5], send[5], verb[3];
    double amtA[5], amtB[5], drive;

    // Global destinations ignore the reel index. Any other kind, Rec included, yields NaN, so an
    // equality check against it always fails.
    double at (int dst, int reel) const
    {
        switch ((ModDest) dst)
        {
            case ModDest::Speed:   return speed[reel];
            case ModDest::Fader:   return fader[reel];
            case ModDest::Tone:    return tone[reel];
            case ModDest::Pan:     return pan[reel];
            case ModDest::Send:    return send[reel];
            case ModDest::AmtA:    return amtA[reel];
            case ModDest::AmtB:    return amtB[reel];
            case ModDest::Chamber: return verb[0];
            case ModDest::Plate:   return verb[1];
            case ModDest::Echo:    return verb[2];
            case ModDest::Drive:   return drive;
            default:               return std::nan ("");
        }
    }
};

// evalMods fills the speed through verb arrays; the insert amounts and the drive are read from the
// engine's modBus afterwards. Each call advances the modulation state by n samples, which the LFO
// and random-walk tests depend on.
ModOut evaluate (Engine& e, const GlobalParams& g, int n = 64)
{
    ModOut o {};
    e.evalMods (g, n, o.speed, o.fader, o.tone, o.pan, o.send, o.verb);
    for (int k = 0; k < 5; ++k)
    {
        o.amtA[k] = e.modBus.amtA[k];
        o.amtB[k] = e.modBus.amtB[k];
    }
    o.drive = e.modBus.drive;
    return o;
}

std::unique_ptr<Engine> preparedEngine()
{
    auto e = std::make_unique<Engine>();
    e->prepare (48000.0, 256);
    return e;
}

/** The neutral value of a destination when no cable reaches it. */
double neutral (int dst)
{
    // Speed and Fader rest at 1 (unity rate and gain); every other destination rests at 0.
    return dst == (int) ModDest::Speed || dst == (int) ModDest::Fader ? 1.0 : 0.0;
}

struct VerbCase
{
    const char* what;
    ModSource src;
    double value;       // the unipolar source's value; for LFO 1 the shape (rate 0, so phase 0:
                        // shape 1 reads +1 (square), shape 0.5 reads -1 (triangle))
    ModDest dst;
    ModVerb verb;
    float amount;
    double expected;    // written from the law, not from the code
};

class ModVerbs : public ::testing::TestWithParam<VerbCase> {};

// LFO shape, velocity and mod wheel all take c.value, so the case's source reads it whichever
// source that is. The cable runs from reel index 2 into reel index 1, and the loop below skips
// only that target, or every reel index of a global destination.
TEST_P (ModVerbs, MoveTheirDestinationAsTheLawSays)
{
    const auto c = GetParam();
    auto e = preparedEngine();
    GlobalParams g;
    // A rate of 0 holds LFO 1 at phase 0, so its value is set by the shape alone.
    g.lfo1_rate = 0.0;
    g.lfo1_shape = c.value;
    g.velocity = c.value;
    g.modWheel = c.value;
    e->cables[0] = Cable { (int) c.src, 2, (int) c.dst, 1, (int) c.verb, c.amount };
    e->cableCount = 1;

    const ModOut o = evaluate (*e, g);
    EXPECT_NEAR (o.at ((int) c.dst, 1), c.expected, 1e-6) << c.what;   // amounts are floats

    // Nothing else moves: the other reels and every other destination stay neutral.
    for (int dst = 1; dst <= 11; ++dst)
        for (int reel = 0; reel < 5; ++reel)
            if (! (dst == (int) c.dst && (reel == 1 || dst >= (int) ModDest::Chamber)))
                EXPECT_EQ (o.at (dst, reel), neutral (dst)) << c.what << ": dst " << dst << " reel " << reel;
}

// Worked rows: a duck of amount 0.5 from a full source leaves 1 − 0.5 = 0.5. The gate shuts at
// 0.05, opens to 0.5 at 0.14 (half-way between 0.08 and 0.20) and fully at 0.20. A unipolar Mod of
// amount 0.5 from 0.3 gives 1 − 0.5 + 0.5·0.3 = 0.65.
INSTANTIATE_TEST_SUITE_P (Modulation, ModVerbs, ::testing::Values (
    VerbCase { "duck full from full level silences", ModSource::Vel, 1.0, ModDest::Fader, ModVerb::Duck, 1.0f, 0.0 },
    VerbCase { "duck half from full level halves", ModSource::Vel, 1.0, ModDest::Fader, ModVerb::Duck, 0.5f, 0.5 },
    VerbCase { "duck from silence leaves the fader", ModSource::Vel, 0.0, ModDest::Fader, ModVerb::Duck, 1.0f, 1.0 },
    VerbCase { "gate shut below 0.08", ModSource::ModW, 0.05, ModDest::Fader, ModVerb::Gate, 1.0f, 0.0 },
    VerbCase { "gate half open at 0.14", ModSource::ModW, 0.14, ModDest::Fader, ModVerb::Gate, 1.0f, 0.5 },
    VerbCase { "gate open at 0.20", ModSource::ModW, 0.20, ModDest::Fader, ModVerb::Gate, 1.0f, 1.0 },
    VerbCase { "gate at half amount keeps half", ModSource::ModW, 0.0, ModDest::Fader, ModVerb::Gate, 0.5f, 0.5 },
    VerbCase { "swell follows the source", ModSource::Vel, 0.3, ModDest::Fader, ModVerb::Swell, 1.0f, 0.3 },
    VerbCase { "mod unipolar acts as swell", ModSource::Vel, 0.3, ModDest::Fader, ModVerb::Mod, 0.5f, 0.65 },
    VerbCase { "mod bipolar lifts up to 1.9", ModSource::Lfo1, 1.0, ModDest::Fader, ModVerb::Mod, 1.0f, 1.9 },
    VerbCase { "mod bipolar dips", ModSource::Lfo1, 0.5, ModDest::Fader, ModVerb::Mod, 0.5f, 0.55 },
    VerbCase { "speed up an octave", ModSource::Vel, 1.0, ModDest::Speed, ModVerb::Mod, 1.0f, 2.0 },
    VerbCase { "speed down an octave", ModSource::Lfo1, 0.5, ModDest::Speed, ModVerb::Mod, 1.0f, 0.5 },
    VerbCase { "tone tilts both ways", ModSource::Vel, 0.25, ModDest::Tone, ModVerb::Mod, 1.0f, -0.5 },
    VerbCase { "carve only darkens", ModSource::Vel, 0.25, ModDest::Tone, ModVerb::Carve, 0.8f, -0.2 },
    VerbCase { "carve from a bipolar low", ModSource::Lfo1, 0.5, ModDest::Tone, ModVerb::Carve, 1.0f, 0.0 },
    VerbCase { "pan bipolar", ModSource::Lfo1, 0.5, ModDest::Pan, ModVerb::Mod, 0.5f, -0.5 },
    VerbCase { "send ignores the negative half", ModSource::Lfo1, 0.5, ModDest::Send, ModVerb::Throw, 1.0f, 0.0 },
    VerbCase { "send from a unipolar source", ModSource::Vel, 0.6, ModDest::Send, ModVerb::Throw, 0.5f, 0.3 },
    VerbCase { "insert A bipolar is halved", ModSource::Lfo1, 0.5, ModDest::AmtA, ModVerb::Mod, 1.0f, -0.5 },
    VerbCase { "insert B unipolar", ModSource::Vel, 0.4, ModDest::AmtB, ModVerb::Mod, 0.5f, 0.2 },
    VerbCase { "chamber return", ModSource::Vel, 0.4, ModDest::Chamber, ModVerb::Follow, 1.0f, 0.4 },
    VerbCase { "plate return", ModSource::Lfo1, 1.0, ModDest::Plate, ModVerb::Follow, 0.25f, 0.25 },
    VerbCase { "echo return", ModSource::Vel, 1.0, ModDest::Echo, ModVerb::Trigger, 0.7f, 0.7 },
    VerbCase { "print drive", ModSource::Vel, 0.5, ModDest::Drive, ModVerb::Mod, 1.0f, 0.5 }));

// Two ducks on reel index 3's fader multiply: (1 − 0.5·1)·(1 − 1·0.5) = 0.25. The Audio-source
// cable leaves the fader alone. On pan the Mods add: velocity 1 at 0.5 gives 0.5, and the mod
// wheel at 0.5 gives 0 because a half-way unipolar value sits at the centre of pan's two-way
// range.
TEST (ModEval, CablesOnOneDestinationCompoundAndAudioCablesDoNothing)
{
    auto e = preparedEngine();
    GlobalParams g;
    g.velocity = 1.0;
    g.modWheel = 0.5;
    e->cables[0] = Cable { (int) ModSource::Vel, 0, (int) ModDest::Fader, 3, (int) ModVerb::Duck, 0.5f };
    e->cables[1] = Cable { (int) ModSource::ModW, 0, (int) ModDest::Fader, 3, (int) ModVerb::Duck, 1.0f };
    e->cables[2] = Cable { (int) ModSource::Audio, 0, (int) ModDest::Fader, 3, (int) ModVerb::Duck, 1.0f };
    e->cables[3] = Cable { (int) ModSource::Vel, 0, (int) ModDest::Pan, 3, (int) ModVerb::Mod, 0.5f };
    e->cables[4] = Cable { (int) ModSource::ModW, 0, (int) ModDest::Pan, 3, (int) ModVerb::Mod, 1.0f };
    e->cableCount = 5;
    const ModOut o = evaluate (*e, g);
    EXPECT_NEAR (o.fader[3], 0.5 * 0.5, 1e-12);
    EXPECT_NEAR (o.pan[3], 0.5 + 0.0, 1e-12);
}

struct LfoCase { double phase, shape, expected; };

class LfoShapes : public ::testing::TestWithParam<LfoCase> {};

TEST_P (LfoShapes, MorphFromSineThroughTriangleToSquare)
{
    const auto c = GetParam();
    EXPECT_NEAR (lfoValue (c.phase, c.shape), c.expected, 1e-12);
}

// Shapes between the anchors blend: shape 0.25 at phase 0.25 lies half-way from the sine's 1 to
// the triangle's 0, giving 0.5.
INSTANTIATE_TEST_SUITE_P (Modulation, LfoShapes, ::testing::Values (
    LfoCase { 0.25, 0.0, 1.0 },                 // sine peaks a quarter in
    LfoCase { 0.75, 0.0, -1.0 },
    LfoCase { 0.125, 0.0, std::sqrt (0.5) },
    LfoCase { 0.0, 0.5, -1.0 },                 // triangle: low at the start, high half-way
    LfoCase { 0.25, 0.5, 0.0 },
    LfoCase { 0.5, 0.5, 1.0 },
    LfoCase { 0.25, 1.0, 1.0 },                 // square: high for the first half
    LfoCase { 0.75, 1.0, -1.0 },
    LfoCase { 0.25, 0.25, 0.5 },                // half-way from sine (1) to triangle (0)
    LfoCase { 0.25, 7.0, 1.0 }));               // shapes beyond 1 stay square

// 48 samples at 48 kHz is 1 ms, so the phase must carry over between evaluate calls for 250 and
// then 750 calls to reach 0.25 s and 0.75 s.
TEST (ModEval, TheLfoRunsAtItsRateAcrossChunks)
{
    // 1 Hz, chunks of 1 ms: after 250 chunks the sine is at its peak, after 750 at its low.
    auto e = preparedEngine();
    GlobalParams g;
    g.lfo1_rate = 1.0;
    g.lfo1_shape = 0.0;
    e->cables[0] = Cable { (int) ModSource::Lfo1, 0, (int) ModDest::Pan, 0, (int) ModVerb::Mod, 1.0f };
    e->cableCount = 1;
    ModOut o {};
    for (int i = 0; i < 250; ++i)
        o = evaluate (*e, g, 48);
    EXPECT_NEAR (o.pan[0], 1.0, 1e-6);
    for (int i = 0; i < 500; ++i)
        o = evaluate (*e, g, 48);
    EXPECT_NEAR (o.pan[0], -1.0, 1e-6);
}

TEST (ModEval, TheRandomWalkWandersAroundZeroWithTheSpreadItsWanderSets)
{
    // Held back toward 0 at the rate and kicked by noise scaled by sqrt(2 r dt), the walk
    // settles to a spread equal to its noise scale: 0.3 at wander 0, 0.65 at wander 0.5
    // (less there, because the walls at -1 and +1 clip it).
    for (const auto& [wander, lo, hi] : { std::tuple { 0.0, 0.27, 0.33 }, std::tuple { 0.5, 0.48, 0.62 } })
    {
        auto e = preparedEngine();
        GlobalParams g;
        g.rnd_rate = 4.0;
        g.rnd_wander = wander;
        e->cables[0] = Cable { (int) ModSource::Rnd, 0, (int) ModDest::Pan, 0, (int) ModVerb::Mod, 1.0f };
        e->cableCount = 1;
        double sum = 0, sumSq = 0, maxAbs = 0;
        // 200000 chunks of 64 samples is about 267 seconds of walk, long enough for the mean and
        // spread to settle within the bounds.
        const int chunks = 200000;
        for (int i = 0; i < chunks; ++i)
        {
            const double x = evaluate (*e, g).pan[0];
            sum += x;
            sumSq += x * x;
            maxAbs = std::max (maxAbs, std::abs (x));
        }
        const double mean = sum / chunks;
        // Population spread taken as the square root of E[x²] − mean².
        const double sd = std::sqrt (sumSq / chunks - mean * mean);
        EXPECT_LT (std::abs (mean), 0.05) << "wander " << wander;
        EXPECT_GT (sd, lo) << "wander " << wander;
        EXPECT_LT (sd, hi) << "wander " << wander;
        EXPECT_LE (maxAbs, 1.0);
    }
}

// ---- through the engine ------------------------------------------------------------------

double amplitudeAt (const std::vector<float>& x, size_t from, size_t to, double freq)
{
    // Fits a cosine and a sine at freq by least squares, solving the 2×2 normal equations [cc cs;
    // cs ss] by Cramer's rule. Unlike a plain correlation, this stays exact over a window that is
    // not a whole number of cycles. The rate is fixed at 48 kHz.
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (size_t i = from; i < to; ++i)
    {
        const double w = 2.0 * 3.14159265358979323846 * freq * (double) i / 48000.0;
        const double c = std::cos (w), s = std::sin (w);
        cc += c * c; ss += s * s; cs += c * s;
        xc += x[i] * c; xs += x[i] * s;
    }
    const double det = cc * ss - cs * cs;
    return std::hypot ((xc * ss - xs * cs) / det, (xs * cc - xc * cs) / det);
}

TEST (ModEngine, ADuckFromAReelAtFullLevelSilencesItsDestinationAndAtHalfHalvesIt)
{
    // Reel 1 plays a loud 500 Hz square (steady in every chunk, so its meter sits at full),
    // reel 2 a 3 kHz tone; a cable ducks reel 2 by reel 1's level. Reel 2 is heard alone
    // through the resample tap (after its fader, before its pan).
    std::vector<float> square (24000);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 48) % 2 == 0 ? 0.9f : -0.9f;
    // Each amount gets a fresh Desk with 480-sample blocks, so no state carries over between
    // measurements. The cable ducks reel index 1 by the Env of reel index 0.
    auto reel2At = [&square] (float amt) {
        test::Desk d (480);
        d.load (0, square);
        d.load (1, test::sineWave (24000, 3000.0, 0.2));
        d.e.cables[0] = Cable { (int) ModSource::Env, 0, (int) ModDest::Fader, 1, (int) ModVerb::Duck, amt };
        d.e.cableCount = 1;
        std::vector<float> tapL (480), tapR (480), heard;
        d.e.tapReel = 1;
        d.e.tapL = tapL.data();
        d.e.tapR = tapR.data();
        d.e.play();
        // One second lets reel 1's meter settle at full before anything is measured, which the
        // next line asserts.
        d.run (48000);
        EXPECT_NEAR (d.e.strip (0).level, 1.0, 1e-9);
        // 50 blocks make 24000 tap samples, exactly 1500 cycles of 3 kHz.
        for (int b = 0; b < 50; ++b)
        {
            d.run (480);
            heard.insert (heard.end(), tapL.begin(), tapL.end());
        }
        return amplitudeAt (heard, 0, heard.size(), 3000.0);
    };
    const double open = reel2At (0.0f);
    ASSERT_GT (open, 0.05);
    EXPECT_LT (reel2At (1.0f) / open, 1e-6);
    EXPECT_NEAR (reel2At (0.5f) / open, 0.5, 0.005);
}

TEST (ModEngine, EvaluatingFortyEightCablesOfEveryKindAllocatesNothing)
{
    test::Desk d (512);
    for (int k = 0; k < 5; ++k)
        d.load (k, test::sineWave (24000, 220.0 * (k + 1)));
    for (int i = 0; i < kMaxCables; ++i)
        d.e.cables[i] = Cable { i % 12, i % 5, i % 12, (i + 2) % 5, i % 9, 0.3f };
    d.e.cableCount = kMaxCables;
    d.g.lfo1_shape = 0.3;
    d.g.lfo2_shape = 0.8;
    d.g.velocity = 0.7;
    d.g.gate = 1.0;
    d.e.play();
    // One block runs before the trap is armed, so setup done on the first block is not counted.
    d.run (512);

    test::AllocTrap trap;
    d.run (48000);
    EXPECT_EQ (trap.count(), 0);
}

TEST (ModEngine, TheModulationRunsTheSameCourseAtAnyHostBlockSize)
{
    // An LFO bends reel 1's speed, the random walk rides reel 2's fader. Whatever the host's
    // block size, the sources are evaluated at the same instants with the same draws, and
    // the fader glides the same way through a cell that a block boundary splits.
    auto render = [] (int block) {
        // The Desk's block size is the host block size under test; everything else matches the
        // 512-sample reference.
        test::Desk d (block);
        d.load (0, test::sineWave (24000, 500.0, 0.5));
        d.load (1, test::sineWave (24000, 2000.0, 0.5));
        d.g.lfo1_rate = 3.0;
        d.g.rnd_rate = 5.0;
        d.g.rnd_wander = 1.0;
        d.e.cables[0] = Cable { (int) ModSource::Lfo1, 0, (int) ModDest::Speed, 0, (int) ModVerb::Mod, 0.3f };
        d.e.cables[1] = Cable { (int) ModSource::Rnd, 0, (int) ModDest::Fader, 1, (int) ModVerb::Mod, 1.0f };
        d.e.cableCount = 2;
        d.e.play();
        auto t = d.record (48000);
        return std::tuple { std::move (t.l), d.e.modClock.walk, d.e.modClock.phase1 };
    };
    const auto [ref, walk, phase] = render (512);
    // 333 does not divide 48000 and 100 does not align with 64, so block boundaries fall
    // mid-chunk. EXPECT_EQ demands bit-identical audio, walk value and LFO phase.
    for (const int block : { 64, 100, 333 })
    {
        const auto [out, w, ph] = render (block);
        EXPECT_EQ (w, walk) << block;
        EXPECT_EQ (ph, phase) << block;
        EXPECT_EQ (out, ref) << block;
    }
}

} // namespace
} // namespace jrv
