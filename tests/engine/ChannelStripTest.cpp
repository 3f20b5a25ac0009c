#include "engine/EngineFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

using namespace jrv;
using namespace jrv::test;

namespace
{
constexpr double kSqrt2 = 1.41421356237309504880;

/** Plays reel 0 (and whatever else the test set up) for a while and returns the settled
    main-bus pair at the last sample. */
std::pair<float, float> settled (Desk& d, long samples = 24000)
{
    d.e.play();
    d.run (samples);
    return { d.L[(size_t) d.block - 1], d.R[(size_t) d.block - 1] };
}

// ---------------------------------------------------------------------------------------
// Fader, mute, solo and the ceiling

struct GainCase
{
    std::string name;
    double fader;
    bool mute, solo, otherSolo;
    int eng;
    double ceil;
    double gain;
};

class StripGain : public ::testing::TestWithParam<GainCase> {};

TEST_P (StripGain, TheReelReachesTheBusAtTheFaderLawsGain)
{
    const auto c = GetParam();
    Desk d;
    d.load (0, constWave (96000, 0.25f));
    d.reels[0].fader = c.fader;
    d.reels[0].mute = c.mute;
    d.reels[0].solo = c.solo;
    d.reels[1].solo = c.otherSolo;          // reel 1 has no loop: only its solo button counts
    d.reels[0].eng = c.eng;
    d.reels[0].ceil = c.ceil;

    const auto [l, r] = settled (d);
    EXPECT_NEAR (l, 0.25 * c.gain, 1e-5);
    EXPECT_NEAR (r, 0.25 * c.gain, 1e-5);
}

INSTANTIATE_TEST_SUITE_P (Strip, StripGain, ::testing::Values (
    GainCase { "FaderAtPointEightIsUnity", 0.8, false, false, false, 0, 1.0, 1.0 },
    GainCase { "FaderAtTheTopIsPlusThreePointNineDecibels", 1.0, false, false, false, 0, 1.0, 1.5625 },
    GainCase { "FaderBeyondTheTopStaysThere", 1.2, false, false, false, 0, 1.0, 1.5625 },
    GainCase { "FaderAtPointFourIsAQuarter", 0.4, false, false, false, 0, 1.0, 0.25 },
    GainCase { "MuteSilences", 0.8, true, false, false, 0, 1.0, 0.0 },
    GainCase { "AnotherSoloSilences", 0.8, false, false, true, 0, 1.0, 0.0 },
    GainCase { "SoloAmongSolosPlays", 0.8, false, true, true, 0, 1.0, 1.0 },
    GainCase { "MutedSoloIsSilent", 0.8, true, true, false, 0, 1.0, 0.0 },
    GainCase { "WithoutTheEngineerTheCeilingNeverLimits", 1.0, false, false, false, 0, 0.1, 1.5625 }),
    [] (const auto& info) { return info.param.name; });

TEST (StripEngineer, TheEngineerRidesTheFaderButNeverAboveItsCeiling)
{
    Desk d;
    d.load (0, constWave (96000, 0.25f));
    d.reels[0].fader = 1.0;
    d.reels[0].eng = (int) EngMode::Twitchy;
    d.reels[0].ceil = 0.4;                  // a ceiling gain of a quarter
    d.e.play();

    float lo = 1, hi = 0, ratioHi = 0;
    for (int b = 0; b < 1000; ++b)          // about ten seconds
    {
        d.run (512);
        for (float v : d.L)
        {
            lo = std::min (lo, v);
            hi = std::max (hi, v);
        }
        ratioHi = std::max (ratioHi, d.e.published (0, Shown::EngRatio));
    }
    EXPECT_LE (hi, 0.25f * 0.25f + 1e-6f);
    EXPECT_GT (hi, 0.25f * 0.25f * 0.95f);  // it does reach the ceiling
    EXPECT_LT (lo, hi * 0.5f);              // and pulls the reel well down at times
    EXPECT_NEAR (ratioHi, 0.25 / 1.5625, 1e-3);

    d.reels[0].eng = (int) EngMode::Off;    // switched off: full fader, ratio 1
    d.run (24000);
    EXPECT_NEAR (d.L.back(), 0.25f * 1.5625f, 1e-5f);
    EXPECT_FLOAT_EQ (d.e.published (0, Shown::EngRatio), 1.0f);
}

// ---------------------------------------------------------------------------------------
// Pan and mono

struct PanCase
{
    double pan;
    bool mono;
    double left, right;   // expected, from a reel carrying 0.4 on the left and 0.2 on the right
};

class StripPan : public ::testing::TestWithParam<PanCase> {};

TEST_P (StripPan, ConstantPowerPanWithUnityInTheCentre)
{
    const auto c = GetParam();
    Desk d;
    d.loadStereo (0, constWave (96000, 0.4f), constWave (96000, 0.2f));
    d.reels[0].pan = c.pan;
    d.reels[0].mono = c.mono;
    const auto [l, r] = settled (d);
    EXPECT_NEAR (l, c.left, 1e-5);
    EXPECT_NEAR (r, c.right, 1e-5);
}

INSTANTIATE_TEST_SUITE_P (Strip, StripPan, ::testing::Values (
    PanCase { 0.0, false, 0.4, 0.2 },
    PanCase { -1.0, false, 0.4 * kSqrt2, 0.0 },
    PanCase { 1.0, false, 0.0, 0.2 * kSqrt2 },
    PanCase { 0.5, false, 0.4 * kSqrt2 * std::cos (3 * M_PI / 8), 0.2 * kSqrt2 * std::sin (3 * M_PI / 8) },
    PanCase { -3.0, false, 0.4 * kSqrt2, 0.0 },               // beyond the stop: hard left
    PanCase { 0.0, true, 0.3, 0.3 },
    PanCase { -1.0, true, 0.3 * kSqrt2, 0.0 }));             // the mono sum, on the left only

// ---------------------------------------------------------------------------------------
// Routing, sends and the tap

TEST (StripRouting, AnOwnReelLeavesTheMainBusButKeepsItsSends)
{
    Desk d;
    d.load (0, constWave (96000, 0.25f));
    d.load (1, constWave (96000, 0.125f));
    d.reels[0].out = 1;
    d.reels[0].pan = -1;
    d.reels[0].send1 = 0.5;
    d.reels[0].send2 = 0.25;
    d.reels[0].send3 = 2.0;                 // clamped to 1
    std::vector<float> ownL (512), ownR (512), tapL (512), tapR (512);
    d.e.ownChannels[0] = 2;
    d.e.ownBuf[0][0] = ownL.data();
    d.e.ownBuf[0][1] = ownR.data();
    d.e.tapReel = 0;
    d.e.tapL = tapL.data();
    d.e.tapR = tapR.data();

    const auto [l, r] = settled (d);
    EXPECT_TRUE (d.e.ownOut[0]);
    EXPECT_NEAR (l, 0.125, 1e-6);           // only reel 1 on the main bus
    EXPECT_NEAR (r, 0.125, 1e-6);
    const float hardLeft = (float) (0.25 * kSqrt2);
    EXPECT_NEAR (ownL.back(), hardLeft, 1e-6);
    EXPECT_NEAR (ownR.back(), 0.0f, 1e-6);
    EXPECT_NEAR (tapL.back(), 0.25f, 1e-6); // post-fader, before the pan
    EXPECT_NEAR (tapR.back(), 0.25f, 1e-6);
    EXPECT_NEAR (d.bufL[0].back(), hardLeft * 0.5f + 0.0f, 1e-6);
    EXPECT_NEAR (d.bufL[1].back(), hardLeft * 0.25f, 1e-6);
    EXPECT_NEAR (d.bufL[2].back(), hardLeft, 1e-6);
    EXPECT_NEAR (d.bufR[2].back(), 0.0f, 1e-6);
}

TEST (StripRouting, AOneChannelOwnBusTakesTheUnpannedSum)
{
    Desk d;
    d.loadStereo (0, constWave (96000, 0.4f), constWave (96000, 0.2f));
    d.reels[0].out = 1;
    d.reels[0].pan = 1;
    std::vector<float> own (512, 9.0f);
    d.e.ownChannels[0] = 1;
    d.e.ownBuf[0][0] = own.data();

    const auto [l, r] = settled (d);
    EXPECT_NEAR (own.back(), 0.3f, 1e-6);
    EXPECT_EQ (l, 0.0f);
    EXPECT_EQ (r, 0.0f);
}

TEST (StripRouting, OwnWithoutABusPlaysOnTheMainBus)
{
    Desk d;
    d.load (0, constWave (96000, 0.25f));
    d.reels[0].out = 1;
    const auto [l, r] = settled (d);
    EXPECT_FALSE (d.e.ownOut[0]);
    EXPECT_NEAR (l, 0.25f, 1e-6);
}

// ---------------------------------------------------------------------------------------
// Battery

TEST (StripBattery, ALowBatterySagsTheSpeedAndLevelAndWobblesWithoutDropouts)
{
    Desk d;
    d.load (0, constWave (480000, 0.25f));
    d.load (1, constWave (480000, 0.25f));
    d.reels[0].pan = -1;                    // reel 0 on battery on the left, reel 1 on mains right
    d.reels[1].pan = 1;
    d.reels[0].onBattery = true;
    d.reels[0].charge = 0.1;
    const double sag = std::pow (0.6, 1.5);

    d.e.play();
    d.run (4800);
    const double p0 = d.e.voices[0].position, q0 = d.e.voices[1].position;
    std::vector<double> speed;
    for (int b = 0; b < 750; ++b)           // eight seconds, one reading per block
    {
        d.run (512);
        speed.push_back (d.e.strip (0).batterySpeed);
        ASSERT_EQ (d.e.strip (0).dropout, 0.0) << "block " << b;
        ASSERT_NEAR (d.L.back() / d.R.back(), std::pow (1.0 - 0.3 * sag, 2.0), 1e-4) << "block " << b;
    }

    // On average the motor runs slow by 17 % of the sag; mains reels never change.
    const double moved = d.e.voices[0].position - p0;
    const double nominal = d.e.voices[1].position - q0;
    EXPECT_NEAR (moved / nominal, 1.0 - 0.17 * sag, 0.004);
    EXPECT_EQ (d.e.strip (1).power, 1.0);
    EXPECT_EQ (d.e.strip (1).batteryGain, 1.0);

    // The wobble turns at 0.5 + 0.45 x sag Hz (about 0.71 Hz).
    const double blockRate = 48000.0 / 512;
    double mean = 0;
    for (double s : speed) mean += s;
    mean /= (double) speed.size();
    double bestHz = 0, bestPower = 0;
    for (double hz = 0.4; hz < 1.2; hz += 0.005)
    {
        double re = 0, im = 0;
        for (size_t i = 0; i < speed.size(); ++i)
        {
            re += (speed[i] - mean) * std::cos (2 * M_PI * hz * (double) i / blockRate);
            im += (speed[i] - mean) * std::sin (2 * M_PI * hz * (double) i / blockRate);
        }
        if (re * re + im * im > bestPower)
        {
            bestPower = re * re + im * im;
            bestHz = hz;
        }
    }
    EXPECT_NEAR (bestHz, 0.5 + 0.45 * sag, 0.03);
}

TEST (StripBattery, ANearlyFlatBatteryDropsOutToASixteenth)
{
    Desk d;
    d.load (0, constWave (96000, 0.25f));
    d.reels[0].onBattery = true;
    d.reels[0].charge = 0.02;               // sag above 0.55: dropouts
    d.e.play();
    d.run (4800);

    int dropouts = 0;
    bool was = false;
    double inside = 0, outside = 0;
    int nIn = 0, nOut = 0;
    for (int b = 0; b < 940; ++b)           // ten seconds
    {
        const bool before = d.e.strip (0).dropout > 0.02;
        d.run (512);
        const bool now = d.e.strip (0).dropout > 0.0;
        dropouts += now && ! was ? 1 : 0;
        was = now;
        // Blocks wholly inside or outside a dropout, away from the gain ramps at its edges.
        if (before && d.e.strip (0).dropout > 0.0)
        {
            inside += meanAbs (d.L, 32, 512);
            ++nIn;
        }
        else if (! now && ! before && d.e.strip (0).dropout == 0.0)
        {
            outside += meanAbs (d.L, 32, 512);
            ++nOut;
        }
    }
    EXPECT_GE (dropouts, 5);
    EXPECT_LE (dropouts, 40);
    ASSERT_GT (nIn, 0);
    ASSERT_GT (nOut, 0);
    EXPECT_NEAR ((inside / nIn) / (outside / nOut), 1.0 / 16.0, 0.01);
}

TEST (StripBattery, AnEmptyBatteryWindsTheReelDownOverOnePointEightSeconds)
{
    Desk d;
    d.load (0, constWave (192000, 0.25f));
    d.reels[0].onBattery = true;
    d.reels[0].charge = 0.0;
    d.e.play();
    d.run (43200);                          // 0.9 s
    EXPECT_NEAR (d.e.strip (0).power, 0.5, 0.01);
    EXPECT_GT (std::abs (d.L.back()), 0.1f);
    d.run (44160);                          // to 1.82 s
    EXPECT_EQ (d.e.strip (0).power, 0.0);
    Take t = d.record (4800);
    EXPECT_EQ (meanAbs (t.l, 0, t.l.size()), 0.0);

    d.reels[0].charge = 1.0;                // recharged: power comes back within 0.7 s
    d.run (36000);
    EXPECT_EQ (d.e.strip (0).power, 1.0);
}

// ---------------------------------------------------------------------------------------
// Meters and display values

TEST (StripMeters, LevelFollowsTheSignalAndTheDisplayBlockIsPublished)
{
    Desk d;
    d.load (0, constWave (96000, 0.1f));    // -20 dB on both channels
    d.e.play();
    d.run (9600);
    EXPECT_NEAR (d.e.published (0, Shown::Level), 28.0 / 42.0, 0.01);
    EXPECT_NEAR (d.e.published (0, Shown::Peak), 0.1f, 1e-5f);
    EXPECT_FLOAT_EQ (d.e.published (0, Shown::Position), (float) d.e.voices[0].position01());
    EXPECT_FLOAT_EQ (d.e.published (0, Shown::Fader), 0.8f);
    const auto shown = d.e.transportShown();
    EXPECT_TRUE (shown.playing);
    EXPECT_DOUBLE_EQ (shown.beat, d.e.beatPos);
    EXPECT_EQ (d.e.published (1, Shown::Level), 0.0f);  // a reel with nothing loaded reads nothing
    EXPECT_EQ (d.e.published (7, Shown::Level), 0.0f);

    // The splice follower jumps at the loop point and falls with 80 ms.
    d.run (96000 - 9600 - 512);
    const float before = d.e.published (0, Shown::Splice);
    d.run (1024);
    EXPECT_NEAR (d.e.published (0, Shown::Splice), std::exp (-512 / 48000.0 / 0.08), 0.01);
    EXPECT_LT (before, 0.01f);

    d.e.stop();
    d.run (7200);                           // 150 ms: the level falls by about 1/e
    EXPECT_NEAR (d.e.published (0, Shown::Level), 28.0 / 42.0 * std::exp (-1.0), 0.03);

    d.run (5 * 48000);                      // and settles to exact zero, not a subnormal crawl
    EXPECT_EQ (d.e.strip (0).level, 0.0);
    EXPECT_EQ (d.e.strip (0).peak, 0.0f);
    EXPECT_EQ (d.e.strip (0).splice, 0.0);
}

// ---------------------------------------------------------------------------------------
// Tone tilt, driven straight through the strip

/** One reel's strip driven straight, without the engine around it: a looping sine through
    the voice, both inserts and the engineer at rest, 64-sample chunks into the main bus. */
struct LoneStrip
{
    static constexpr double fs = 48000;
    static constexpr int n = 64;

    ReelVoice voice;
    EngineerGen eng;
    Insert a, b;
    ChannelStrip strip;
    std::vector<float> wl = std::vector<float> (n), wr = wl, ml = wl, mr = wl, s[6];
    std::vector<double> ride = std::vector<double> (n);
    std::uint32_t noise = 1;
    StripChunk c;
    StripMods m;

    LoneStrip (const LoneStrip&) = delete;   // the chunk points into its own buffers

    explicit LoneStrip (double hz)
    {
        voice.prepare (fs, 0);
        voice.setPrinted (makePrint (sineWave (48000, hz, 0.25), Device::Vinyl));
        voice.on = true;
        eng.prepare (fs, 1);
        a.prepare (fs, n, 1);
        b.prepare (fs, n, 2);
        strip.prepare (fs);
        for (auto& v : s) v.assign (n, 0.0f);
        c.n = n;
        c.dt = n / fs;
        c.beatsPerSample = 2.0 / fs;
        c.workL = wl.data(); c.workR = wr.data(); c.engWork = ride.data();
        c.mainL = ml.data(); c.mainR = mr.data();
        for (int k = 0; k < 3; ++k) { c.sendL[k] = s[k].data(); c.sendR[k] = s[3 + k].data(); }
        c.noiseState = &noise;
    }

    /** The main bus's left channel over `chunks` chunks, with the tone control live or not
        (it is live only while cables exist). */
    std::vector<float> run (int chunks, bool withTone)
    {
        c.withTone = withTone;
        std::vector<float> out;
        for (int i = 0; i < chunks; ++i)
        {
            std::fill (ml.begin(), ml.end(), 0.0f);
            for (auto& v : s) std::fill (v.begin(), v.end(), 0.0f);
            ReelParams p;
            p.tstart = p.tstop = 0;
            strip.process (p, m, c, StripRoute {}, { voice, eng, a, b });
            out.insert (out.end(), ml.begin(), ml.end());
        }
        return out;
    }
};

TEST (StripTone, ToneTiltsPlusMinusSixDecibelsAroundSevenHundredHertz)
{
    const double fs = LoneStrip::fs;
    auto measure = [] (double tone, double hz) {
        LoneStrip rig (hz);
        rig.m.tone = tone;
        const auto out = rig.run (750, true);
        return rms (out, out.size() / 2, out.size());
    };

    // The tilt is a one-pole low-pass split: y = lo x LP + hi x (x - LP), lo and hi being
    // -6 tone and +6 tone dB. Compare with that model's exact response.
    auto model = [fs] (double tone, double hz) {
        const double a = 1.0 - std::exp (-2 * M_PI * 700 / fs);
        const std::complex<double> zi = std::polar (1.0, -2 * M_PI * hz / fs);
        const std::complex<double> lp = a / (1.0 - (1.0 - a) * zi);
        const double lo = std::pow (10.0, -6 * tone / 20), hi = std::pow (10.0, 6 * tone / 20);
        return 20 * std::log10 (std::abs (lo * lp + hi * (1.0 - lp)));
    };
    auto db = [] (double x, double ref) { return 20 * std::log10 (x / ref); };
    for (double hz : { 50.0, 700.0, 12000.0 })
    {
        const double flat = measure (0.0, hz);
        for (double tone : { 1.0, -1.0, 0.5 })
            EXPECT_NEAR (db (measure (tone, hz), flat), model (tone, hz), 0.1) << hz << " Hz, tone " << tone;
        EXPECT_NEAR (db (measure (-2.0, hz), flat), model (-1.0, hz), 0.1) << "tone clamped at " << hz << " Hz";
    }
    EXPECT_NEAR (model (1.0, 20), -6.0, 0.1);    // the ends of the tilt are six decibels
}

TEST (StripTone, PullingTheLastCableGlidesTheTiltBackToFlatWithoutAStep)
{
    // A 100 Hz tone sits 6 dB down with the tone at +1. When the last cable goes (and with it
    // the tone's control) the strip must come back to flat, and must get there without a
    // step in the wave: no sample-to-sample jump beyond what the tone itself moves.
    const double fs = LoneStrip::fs;
    LoneStrip rig (100.0);
    rig.m.tone = 1.0;
    auto largestStep = [] (const std::vector<float>& x, size_t from, size_t to) {
        double most = 0;
        for (size_t i = from + 1; i < to; ++i)
            most = std::max (most, (double) std::abs (x[i] - x[i - 1]));
        return most;
    };

    auto out = rig.run (750, true);
    const double tilted = rms (out, out.size() / 2, out.size());
    const double steady = largestStep (out, out.size() / 2, out.size());
    const auto after = rig.run (750, false);   // the last cable pulled
    out.insert (out.end(), after.begin(), after.end());
    const size_t at = out.size() - after.size();

    // The wave's own slope at this level, as loud as it gets once flat, bounds every step.
    EXPECT_LT (largestStep (out, at - 8, at + 48 * 50), 2.2 * steady);
    // And it is flat again: the 100 Hz tone back up by what the tilt took (the one-pole
    // split's response at +1, about 4.9 dB).
    const double k = 1.0 - std::exp (-2 * M_PI * 700 / fs);
    const auto lp = k / (1.0 - (1.0 - k) * std::polar (1.0, -2 * M_PI * 100 / fs));
    const double cut = -20 * std::log10 (std::abs (std::pow (10.0, -0.3) * lp + std::pow (10.0, 0.3) * (1.0 - lp)));
    const double flat = rms (after, after.size() / 2, after.size());
    EXPECT_NEAR (20 * std::log10 (flat / tilted), cut, 0.1);
}

} // namespace
