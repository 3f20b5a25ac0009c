#include "engine/EngineFixtures.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <tuple>

/*  Playing in time and without clicks under the conditions a musician meets: any block
    size, controls switched while audio runs, and bad values from a host. */

using namespace jrv;
using namespace jrv::test;

namespace
{
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST (EngineBadHostValues, ANonFiniteHostPositionNeitherSticksNorBreaksAPendingStart)
{
    Desk d (512, (int) PlayMode::SyncTop);
    d.load (0, constWave (96000, 0.5f));
    d.g.hostClock = true;
    d.host = { true, true, 120, 0.0 };
    d.run (512);
    d.e.pressReel (0);
    d.e.pressReel (0);                       // off and on again: a start on the next bar
    ASSERT_EQ (d.e.pending[0], (int) ReelPending::StartTopAtBar);

    const double before = d.e.beatPos;
    d.host.ppq = nan;
    d.run (512);
    EXPECT_TRUE (std::isfinite (d.e.beatPos));
    EXPECT_NEAR (d.e.beatPos, before + 512 * 2.0 / 48000.0, 1e-9);   // our own clock carried on

    const double resumed = d.e.beatPos;
    d.host.ppq = resumed;
    d.host.bpm = std::numeric_limits<double>::infinity();
    d.run (512);
    EXPECT_NEAR (d.e.beatPos, resumed + 512 * 2.0 / 48000.0, 1e-9);   // the desk tempo stands in
    d.host.bpm = 120;
    d.host.ppq = d.e.beatPos;
    const long toBar = (long) std::ceil ((4.0 - d.e.beatPos) * Desk::samplesPerBeat);
    d.run (toBar + 64);
    EXPECT_TRUE (d.e.voices[0].on);           // the start still landed on the bar
}

TEST (EngineBadHostValues, ANonFiniteSampleDoesNotHoldTheMeter)
{
    Desk d;
    auto wave = constWave (4800, 0.25f);
    wave[10] = std::numeric_limits<float>::quiet_NaN();
    d.load (0, wave);
    d.e.play();
    d.run (2400);
    d.load (0, constWave (4800, 0.0f));      // the bad loop is replaced by silence
    d.run (48000);
    const float level = d.e.published (0, Shown::Level);
    const float peak = d.e.published (0, Shown::Peak);
    EXPECT_TRUE (std::isfinite (level));
    EXPECT_LT (level, 0.01f);
    EXPECT_LT (peak, 0.01f);
}

// ---------------------------------------------------------------------------------------
// The chain on the bar grid

struct GridCase { double rate; int block; int dir = 0; };

class ChainGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P (ChainGrid, SixtyFourHandOversLandOnTheGrid)
{
    // Three reels play the same one-bar ramp (value = place in the bar) in turn. A hand-over
    // that comes late restarts the incoming ramp late and shifts everything after it, so
    // the ramp heard at the end tells how far the chain has left the grid.
    const auto c = GetParam();
    const int frames = 4800;                 // one bar of the print, 0.1 s
    const double bar = frames * c.rate / 48000.0;
    std::vector<float> ramp ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        ramp[(size_t) i] = (float) i / frames;

    auto engine = std::make_unique<Engine>();
    Engine& e = *engine;
    e.prepare (c.rate, c.block);
    GlobalParams g;
    g.mode = (int) PlayMode::Chain;
    e.applyMode (g);
    ReelParams reels[5];
    for (int k = 0; k < 5; ++k)
    {
        reels[k].sync = false;
        reels[k].tstart = reels[k].tstop = 0;
        reels[k].dir = c.dir;
        if (k < 3)
            e.voices[k].setPrinted (makePrint (ramp, Device::Sampler40));   // no wow to move the heads
        else
            e.pressReel (k);                 // unarmed
    }
    e.play();

    std::vector<float> l ((size_t) c.block), r ((size_t) c.block), sends[6];
    float* sL[3];
    float* sR[3];
    for (int b = 0; b < 3; ++b)
    {
        sends[b].assign ((size_t) c.block, 0.0f);
        sends[b + 3].assign ((size_t) c.block, 0.0f);
        sL[b] = sends[b].data();
        sR[b] = sends[b + 3].data();
    }
    HostTime host;
    const long total = (long) std::ceil (bar * 65);
    std::vector<float> out;
    for (long done = 0; done < total; done += c.block)
    {
        const int n = (int) std::min<long> (c.block, total - done);
        e.process (l.data(), r.data(), sL, sR, n, reels, g, host);
        out.insert (out.end(), l.begin(), l.begin() + n);
    }

    // Half-way into bar 64: the ramp should read half a bar (played backwards, from the end).
    const long t = (long) std::floor (bar * 64.5);
    // Backwards a pass starts on the loop's last sample, one sample below its end.
    const double heard = c.dir == 1 ? (1.0 - out[(size_t) t]) * bar - bar / frames : out[(size_t) t] * bar;
    const double due = t - 64.0 * bar;
    EXPECT_NEAR (heard, due, 1.0) << "rate " << c.rate << " block " << c.block << " at " << t;
}

INSTANTIATE_TEST_SUITE_P (Engine, ChainGrid, ::testing::Values (
    GridCase { 48000, 32 }, GridCase { 48000, 256 }, GridCase { 48000, 512 }, GridCase { 48000, 1024 },
    GridCase { 48000, 4096 }, GridCase { 44100, 256 }, GridCase { 44100, 1024 }, GridCase { 96000, 512 },
    GridCase { 96000, 4096 }, GridCase { 48000, 512, 1 }, GridCase { 44100, 1024, 1 }));

// ---------------------------------------------------------------------------------------
// Pause

TEST (EngineTransport, APauseHoldsTheBeatClockWithTheReels)
{
    // A one-bar loop synced to the tempo: its place in the loop is the place in the bar.
    for (const int block : { 256, 1000 })
    {
        Desk d (block);
        d.load (0, constWave (96000, 0.5f));
        d.e.play();
        d.run (30000);
        d.e.pause();
        d.run (12000);                       // a quarter of a second, half a beat
        EXPECT_NEAR (d.e.beatPos, 30000.0 / Desk::samplesPerBeat, 1e-9) << block;
        d.e.play();
        d.run (20000);
        const double inBar = std::fmod (d.e.beatPos, 4.0) / 4.0;
        // The reel ran on for its 3 ms stop fade, nothing more.
        EXPECT_NEAR (d.e.voices[0].position01(), inBar, 200.0 / 96000) << block;
    }
}

// ---------------------------------------------------------------------------------------
// Gains that move without clicks

struct GainMove
{
    const char* name;
    std::function<void (Desk&)> change;
    int bus;                                 // -1 the main bus, else the send bus read
};

class SmoothGain : public ::testing::TestWithParam<std::tuple<int, int>> {};

std::vector<GainMove> gainMoves()
{
    return {
        { "mute", [] (Desk& d) { d.reels[0].mute = true; }, -1 },
        { "unmute", [] (Desk& d) { d.reels[1].mute = false; }, -1 },
        { "solo another", [] (Desk& d) { d.reels[2].solo = true; }, -1 },
        { "fader jump", [] (Desk& d) { d.reels[0].fader = 0.3; }, -1 },
        { "pan jump", [] (Desk& d) { d.reels[0].pan = 1.0; }, -1 },
        { "send jump", [] (Desk& d) { d.reels[0].send1 = 1.0; }, 0 },
        { "engineer off", [] (Desk& d) { d.reels[0].eng = 0; }, -1 },
    };
}

TEST_P (SmoothGain, ASwitchedGainGlidesWithoutAStep)
{
    const auto [which, block] = GetParam();
    const auto move = gainMoves()[(size_t) which];
    Desk d (block);
    d.load (0, sineWave (96000, 200, 0.5));
    d.reels[0].pan = -1;                     // everything on the left
    d.reels[1].pan = -1;
    d.reels[1].mute = true;
    d.reels[0].eng = 3;                      // TWITCHY: riding by the time it is switched off
    if (move.name != std::string ("engineer off"))
        d.reels[0].eng = 0;
    d.load (1, sineWave (96000, 200, 0.5));
    d.e.play();
    d.run (45000);
    const Take before = d.record (3000);
    move.change (d);
    const Take t = d.record (9600);
    const auto& x = move.bus < 0 ? t.l : t.sendL[move.bus];
    const auto& y = move.bus < 0 ? before.l : before.sendL[move.bus];

    // The signal's own largest step, before the change and once it has settled after.
    auto maxStep = [] (const std::vector<float>& v, size_t from, size_t to) {
        double m = 0;
        for (size_t i = std::max<size_t> (1, from); i < to; ++i)
            m = std::max (m, (double) std::abs (v[i] - v[i - 1]));
        return m;
    };
    const double own = std::max (maxStep (y, 0, y.size()), maxStep (x, 4800, x.size()));
    ASSERT_GT (own, 0.0);
    EXPECT_LT (maxStep (x, 0, x.size()), 1.3 * own) << move.name << " at block " << block;
    EXPECT_LT (std::abs (x[0] - y.back()), 1.3 * own) << move.name << " across the change";
}

INSTANTIATE_TEST_SUITE_P (Engine, SmoothGain, ::testing::Combine (
    ::testing::Range (0, 7), ::testing::Values (64, 1024)));

TEST (EngineGains, SettledGainsAreTheLawsOwn)
{
    Desk d (300);
    d.load (0, constWave (96000, 0.25f));
    d.reels[0].fader = 1.0;
    d.reels[0].pan = 0.5;
    d.reels[0].send2 = 0.7;
    d.e.play();
    d.run (4800);
    d.reels[0].fader = 0.4;                  // moved, then left alone
    d.run (24000);
    const Take t = d.record (300);
    const double angle = 1.5 * M_PI / 4.0;
    const double g = (0.4 / 0.8) * (0.4 / 0.8);
    EXPECT_EQ (t.l[150], (float) (0.25f * g * std::cos (angle) * std::sqrt (2.0)));
    EXPECT_EQ (t.r[150], (float) (0.25f * g * std::sin (angle) * std::sqrt (2.0)));
    EXPECT_NEAR (t.sendL[1][150], 0.25 * g * std::cos (angle) * std::sqrt (2.0) * 0.7, 1e-7);
}

// ---------------------------------------------------------------------------------------
// Slice notes meeting a new print

/** Loop of `parts` equal parts at levels 0.1, 0.2, ... */
std::vector<float> levelSteps (int frames, int parts)
{
    std::vector<float> w ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        w[(size_t) i] = 0.1f * (float) (1 + i / (frames / parts));
    return w;
}

TEST (EngineSlices, ANoteInTheBlockOfANewPrintUsesTheNewSliceTable)
{
    // At 240 BPM a quarter is 12000 frames: the old loop has 4 slices, the new one 8.
    for (const bool hadPrint : { true, false })
    {
        Desk d;
        d.reels[0].sync = false;
        d.reels[0].lbpm = 240;
        d.reels[0].chop = 2;
        d.reels[0].squant = 0;
        if (hadPrint)
            d.load (0, constWave (48000, 0.05f));
        d.e.play();
        d.run (4800);

        d.load (0, levelSteps (96000, 8));
        d.e.sliceNote (0, 5, true);
        const auto t = d.record (4800);
        EXPECT_NEAR (meanAbs (t.l, 1000, 4800), 0.6, 0.01) << (hadPrint ? "replaced print" : "first print");
    }
}

} // namespace

namespace
{
TEST (EngineRealTime, HandOversRestartsAndSwitchedInsertsAllocateNothing)
{
    Desk d (256, (int) PlayMode::Chain);
    for (int k = 0; k < 5; ++k)
    {
        d.load (k, sineWave (1000 + 100 * k, 300.0));   // loops far shorter than a block run
        d.reels[k].pitch = k % 2 == 1;                    // NAT reels restart their grains
        d.reels[k].chop = 2;
        d.reels[k].lbpm = 240;
    }
    auto spare = makePrint (sineWave (3000, 200.0), Device::Vinyl);
    std::shared_ptr<const Printed> back;                  // released after the trap

    AllocTrap trap;
    d.e.play();
    for (int b = 0; b < 60; ++b)
    {
        d.reels[b % 5].insA = 2 + b % 2;                  // ADT and STUTTER switched on running audio
        d.reels[(b + 1) % 5].mute = b % 3 == 0;
        d.reels[(b + 2) % 5].fader = 0.2 + 0.01 * b;
        if (b == 30)
        {
            back = d.e.voices[1].setPrinted (spare);     // a print and a slice note in one block
            d.e.sliceNote (1, 3, true);
        }
        if (b == 40)
        {
            d.e.pause();
            d.run (256);
            d.e.play();
        }
        d.run (256);
    }
    EXPECT_EQ (trap.count(), 0);
}
} // namespace
