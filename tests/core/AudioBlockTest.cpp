#include "core/ProcessorRig.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

using namespace jrv;
using namespace jrv::test;

namespace
{
constexpr double kRate = 48000;
} // namespace

// ------------------------------------------------------------------------------------------
// The sound path

TEST (AudioBlockSound, APrintedLoopPlaysAtUnityThroughTheFaderAtPointEightAndPanCentre)
{
    ProcessorRig rig;
    rig.give (0, sineLoop (0.5));
    rig.set ("run", 1);

    std::vector<float> right;
    const auto left = rig.run ((int) (3 * kRate), &right);

    // After the motor is up to speed: the loop's own level and pitch on both sides.
    const size_t from = (size_t) (2 * kRate), to = (size_t) (3 * kRate);
    const double expected = 0.5 / std::sqrt (2.0);
    EXPECT_NEAR (rms (left, from, to), expected, expected * 0.01);
    EXPECT_NEAR (rms (right, from, to), expected, expected * 0.01);
    EXPECT_NEAR (zeroCrossingHz (left, from, to), 1000.0, 2.0);
}

struct MasterCase
{
    std::string name;
    float masterDb;
    double gain;
};

class MasterLevel : public ::testing::TestWithParam<MasterCase> {};

TEST_P (MasterLevel, ScalesTheDeskOutput)
{
    const auto c = GetParam();
    ProcessorRig rig;
    rig.give (0, sineLoop (0.5));
    rig.set ("run", 1);
    rig.set ("master", c.masterDb);

    const auto left = rig.run ((int) (2.5 * kRate));
    const double level = rms (left, (size_t) (2 * kRate), left.size());
    if (c.gain == 0)
    {
        for (float v : left)
            ASSERT_EQ (v, 0.0f);
        EXPECT_EQ (rig.p.peakL, 0.0f);
    }
    else
    {
        EXPECT_NEAR (level, 0.5 / std::sqrt (2.0) * c.gain, 0.5 / std::sqrt (2.0) * c.gain * 0.01);
        EXPECT_NEAR (rig.p.rmsL, level, level * 0.05);   // the meter sees what leaves the desk
    }
}

INSTANTIATE_TEST_SUITE_P (Desk, MasterLevel, ::testing::Values (
    MasterCase { "MinusSixtyIsExactSilence", -60.0f, 0.0 },
    MasterCase { "ZeroIsUnity", 0.0f, 1.0 },
    MasterCase { "MinusTwelve", -12.0f, 0.25118864315 },
    MasterCase { "PlusSix", 6.0f, 1.99526231497 }),
    [] (const auto& info) { return info.param.name; });

// A chamber whose impulse response is a single unit sample passes its feed straight
// through, so the output shows exactly what is fed to it.
TEST (AudioBlockSound, EchoToChamberFeedsHalfTheSummedEchoReturnIntoTheChamber)
{
    auto render = [] (float echoToChamber, float retChamber, float retEcho, std::vector<float>* right) {
        ProcessorRig rig;
        rig.p.chamberIr.setSize (2, 1);
        rig.p.chamberIr.setSample (0, 0, 1.0f);
        rig.p.chamberIr.setSample (1, 0, 1.0f);
        rig.p.prepareToPlay (kRate, 512);

        rig.give (0, sineLoop (0.5));
        rig.set ("r1_out", 1);        // the reel leaves the main bus; its sends stay
        rig.set ("r1_send3", 1);      // everything into the echo
        rig.set ("echo_to_chamber", echoToChamber);
        rig.set ("ret_chamber", retChamber);
        rig.set ("ret_echo", retEcho);
        rig.set ("run", 1);
        return rig.run ((int) (2 * kRate), right);
    };

    std::vector<float> echoR, chamberR, noneR;
    const auto echoL = render (0, 0, 1, &echoR);         // the echo return alone
    const auto chamberL = render (1, 1, 0, &chamberR);   // the chamber alone, fed by the echo
    const auto noneL = render (0, 1, 0, &noneR);         // the chamber without the echo feed

    double energy = 0;
    for (size_t i = 0; i < echoL.size(); ++i)
    {
        const float expected = 0.5f * (echoL[i] + echoR[i]);
        ASSERT_NEAR (chamberL[i], expected, 1e-4f) << i;
        ASSERT_NEAR (chamberR[i], expected, 1e-4f) << i;
        ASSERT_EQ (noneL[i], 0.0f) << i;
        energy += (double) echoL[i] * echoL[i];
    }
    EXPECT_GT (energy, 100.0);   // the echo did carry the loop
}

TEST (AudioBlockSound, TheReverbsRingOnAfterTheirInputStopsAndRestWhenIdle)
{
    ProcessorRig rig;
    rig.give (0, sineLoop (0.5));
    rig.set ("r1_out", 1);
    rig.set ("r1_send2", 1);
    rig.set ("ret_plate", 1);
    rig.set ("plate_decay", 2.0f);
    rig.set ("run", 1);
    rig.run ((int) (1 * kRate));

    rig.set ("run", 0);
    const auto tail = rig.run ((int) (12 * kRate));

    // Ringing well after the loop stopped, about 30 dB down one second later (T60 2 s)...
    const double early = rms (tail, 48000, 52800);
    const double later = rms (tail, 96000, 100800);
    EXPECT_GT (early, 1e-3);
    EXPECT_NEAR (20 * std::log10 (later / early), -30.0, 6.0);

    // ...and exactly silent once the plate has rested.
    for (size_t i = (size_t) (10 * kRate); i < tail.size(); ++i)
        ASSERT_EQ (tail[i], 0.0f) << i;
}

// ------------------------------------------------------------------------------------------
// MIDI

struct MidiCase
{
    std::string name;
    int channel;       // 1-16
    int note;
    bool armed0;       // reel 1's button afterwards (TOGETHER mode: a key toggles it)
    bool playing;      // a slice note-on starts the transport in TOGETHER mode
};

class MidiMapping : public ::testing::TestWithParam<MidiCase> {};

TEST_P (MidiMapping, NotesAreKeysOnChannelOneAndSlicesOnChannelsTwoToSix)
{
    const auto c = GetParam();
    ProcessorRig rig;
    rig.set ("mode", 1);   // TOGETHER
    rig.block1 (64);

    juce::MidiBuffer events;
    events.addEvent (juce::MidiMessage::noteOn (c.channel, c.note, (juce::uint8) 100), 10);
    rig.block1 (64, events);

    EXPECT_EQ (rig.p.engine.armed[0], c.armed0);
    EXPECT_EQ (rig.p.engine.playing, c.playing);
    EXPECT_NEAR (rig.p.lastVelocity, 100.0 / 127.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P (Midi, MidiMapping, ::testing::Values (
    MidiCase { "Note60OnChannel1PressesReel1sKey", 1, 60, false, false },
    MidiCase { "Note60OnChannel3IsASliceOfReel2", 3, 60, true, true },
    MidiCase { "Note60OnChannel16IsAKeyToo", 16, 60, false, false },
    MidiCase { "Note36OnChannel6IsTheFirstSliceOfReel5", 6, 36, true, true },
    MidiCase { "Note35OnChannel2IsNothing", 2, 35, true, false },
    MidiCase { "Note61OnChannel1IsNoKey", 1, 61, true, false }),
    [] (const auto& info) { return info.param.name; });

TEST (Midi, GateFollowsHeldNotesAndController123ClearsIt)
{
    ProcessorRig rig;
    juce::MidiBuffer events;
    events.addEvent (juce::MidiMessage::noteOn (1, 70, (juce::uint8) 90), 0);
    events.addEvent (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 64), 1);
    events.addEvent (juce::MidiMessage::controllerEvent (1, 1, 127), 2);
    rig.block1 (64, events);
    EXPECT_EQ (rig.p.heldNotes, 2);
    EXPECT_DOUBLE_EQ (rig.p.modWheel, 1.0);

    GlobalParams g;
    rig.p.buildGlobalParams (g);
    EXPECT_EQ (g.gate, 1.0);
    EXPECT_NEAR (g.velocity, 64.0 / 127.0, 1e-12);

    events.clear();
    events.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 0);
    rig.block1 (64, events);
    rig.p.buildGlobalParams (g);
    EXPECT_EQ (g.gate, 0.0);

    // A note-off after the reset does not go below zero.
    events.clear();
    events.addEvent (juce::MidiMessage::noteOff (1, 70), 0);
    rig.block1 (64, events);
    EXPECT_EQ (rig.p.heldNotes, 0);
}

// ------------------------------------------------------------------------------------------
// Sidechain

TEST (Sidechain, RisesWithFiveMillisecondsAndFallsWithOneHundredFifty)
{
    ProcessorRig rig (kRate, 48);
    auto* side = rig.p.getBus (true, 1);
    ASSERT_NE (side, nullptr);
    const int first = side->getChannelIndexInProcessBlockBuffer (0);

    auto blockWith = [&] (float level) {
        juce::AudioBuffer<float> view (rig.buffer.getArrayOfWritePointers(), rig.buffer.getNumChannels(), 48);
        view.clear();
        for (int i = 0; i < 48; ++i)
            view.setSample (first + 1, i, (i % 2 ? level : -level));   // loudest channel counts
        juce::MidiBuffer none;
        rig.p.processBlock (view, none);
    };

    // -3 dBFS (above -6) aims at 1: 5 ms (five 1 ms blocks) reach 1 - 1/e.
    for (int b = 0; b < 5; ++b)
        blockWith (0.708f);
    EXPECT_NEAR (rig.p.sidechainEnv, 1.0 - std::exp (-1.0), 1e-3);
    for (int b = 0; b < 200; ++b)
        blockWith (0.708f);
    const double top = rig.p.sidechainEnv;
    EXPECT_GT (top, 0.999);

    // Silence: 150 ms later 1/e of it is left.
    for (int b = 0; b < 150; ++b)
        blockWith (0.0f);
    EXPECT_NEAR (rig.p.sidechainEnv, top * std::exp (-1.0), 2e-3);

    // -27 dBFS reads halfway between -48 and -6.
    for (int b = 0; b < 2000; ++b)
        blockWith (std::pow (10.0f, -27.0f / 20.0f));
    EXPECT_NEAR (rig.p.sidechainEnv, 0.5, 1e-3);
}

// ------------------------------------------------------------------------------------------
// Batteries

struct BatteryCase
{
    std::string name;
    int device;
    bool onBattery;
    bool playing;
    float start;
    double seconds;
    double expected;
};

class BatteryDrain : public ::testing::TestWithParam<BatteryCase> {};

TEST_P (BatteryDrain, DrainsByTheDevicesLifeWhileTheVoiceRuns)
{
    const auto c = GetParam();
    ProcessorRig rig (kRate, 4096);
    rig.give (0, sineLoop (0.1));
    rig.set ("r1_dev", (float) c.device);
    rig.set ("r1_power", c.onBattery ? 1.0f : 0.0f);
    rig.p.battery[0] = c.start;
    rig.block1 (64);   // hands the print over; no transport yet, so nothing drains
    if (c.playing)
        rig.set ("run", 1);

    rig.run ((int) (c.seconds * kRate));
    EXPECT_NEAR (rig.p.battery[0].load(), c.expected, 1e-4);
}

INSTANTIATE_TEST_SUITE_P (Battery, BatteryDrain, ::testing::Values (
    BatteryCase { "ReelLastsNineHundredSeconds", 0, true, true, 1.0f, 9.0, 1.0 - 9.0 / 900.0 },
    BatteryCase { "CassetteLastsFourHundredEighty", 1, true, true, 1.0f, 9.0, 1.0 - 9.0 / 480.0 },
    BatteryCase { "VinylLastsSixHundred", 4, true, true, 1.0f, 9.0, 1.0 - 9.0 / 600.0 },
    BatteryCase { "AnEmptyReelBatteryStopsAtZero", 0, true, true, 0.005f, 9.0, 0.0 },
    BatteryCase { "AStoppedVoiceDoesNotDrain", 0, true, false, 0.5f, 9.0, 0.5 },
    BatteryCase { "MainsKeepsTheCharge", 0, false, true, 0.5f, 9.0, 0.5 }),
    [] (const auto& info) { return info.param.name; });

// ------------------------------------------------------------------------------------------
// Resample capture

TEST (Resample, CapturesTheDeskOutputFromTheNextBarLine)
{
    ProcessorRig rig (kRate, 500);
    rig.give (0, sineLoop (0.5));
    rig.set ("rs_bars", 0);    // one bar: 2 s at 120 BPM
    rig.set ("r2_rs_go", 1);
    rig.set ("run", 1);

    const auto out = rig.run ((int) (2.5 * kRate));
    ASSERT_EQ (rig.p.rsState.load(), 3);
    ASSERT_EQ (rig.p.rsLen.load(), (juce::int64) (2 * kRate));
    EXPECT_EQ (rig.p.rsReel.load(), 1);
    EXPECT_DOUBLE_EQ (rig.p.rsBpm, 120.0);

    // The transport started on the bar line at beat 0, so the capture is the output itself.
    for (size_t i = 0; i < (size_t) (2 * kRate); ++i)
        ASSERT_EQ (rig.p.rsL[i], out[i]) << i;
}

TEST (Resample, AWaitingCaptureStartsOnTheNextBarLine)
{
    ProcessorRig rig (kRate, 480);
    rig.give (0, sineLoop (0.5));
    rig.set ("run", 1);
    const auto before = rig.run (48000);                 // two beats at 120 BPM

    rig.set ("rs_bars", 0);
    rig.set ("r1_rs_go", 1);
    const auto after = rig.run ((int) (3.5 * kRate));    // the bar line is 1 s away
    ASSERT_EQ (rig.p.rsState.load(), 3);
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ (rig.p.rsL[i], after[48000 + i]) << i;
}

TEST (Resample, EightBarsAtFortyBpmStopAtTheFortySecondBuffer)
{
    ProcessorRig rig;
    rig.set ("bpm", 40);
    rig.set ("rs_bars", 3);
    rig.set ("r1_rs_go", 1);
    rig.block1 (64);
    EXPECT_EQ (rig.p.rsState.load(), 1);
    EXPECT_EQ (rig.p.rsLen.load(), (juce::int64) (40 * kRate));   // 48 s asked for

    // Switching rs_go off before the capture ends cancels it.
    rig.set ("r1_rs_go", 0);
    rig.block1 (64);
    EXPECT_EQ (rig.p.rsState.load(), 0);
}

// ------------------------------------------------------------------------------------------
// The audio thread never touches the heap: the whole desk playing, at every rate and size.

TEST (AudioThread, TheWholePlayingDeskNeverAllocates)
{
    const juce::File takeFile = juce::File::createTempFile (".wav");

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        JrvProcessor p;
        p.stopServiceTimer();
        p.prepareToPlay (rate, 1024);

        // Five reels playing, sending to everything, on battery, into their own outputs.
        for (int r = 0; r < kNumReels; ++r)
        {
            {
                const juce::SpinLock::ScopedLockType lock (p.slots[r].lock);
                p.slots[r].handover = makePrint (sineWave (48000 + r * 1000, 220.0 * (r + 1), 0.3), Device::Reel, 0, 120);
                p.slots[r].fresh = true;
            }
            auto set = [&p] (const juce::String& id, float v) {
                auto* q = p.tree.getParameter (id);
                q->setValueNotifyingHost (q->convertTo0to1 (v));
            };
            set (rid (r, "send1"), 0.5f);
            set (rid (r, "send2"), 0.5f);
            set (rid (r, "send3"), 0.5f);
            set (rid (r, "speed"), 0.9f);
            set (rid (r, "sync"), 0);
            set (rid (r, "power"), 1);
            set (rid (r, "out"), r % 2 == 0 ? 1.0f : 0.0f);
            set (rid (r, "insA"), (float) (1 + r));
            set (rid (r, "eng"), 2);
            set ("run", 1);
            set ("echo_to_chamber", 0.5f);
            set ("plate_lf", 2);
        }

        {
            juce::WavAudioFormat wav;
            auto* writer = wav.createWriterFor (new juce::FileOutputStream (takeFile), rate, 2, 24, {}, 0);
            ASSERT_NE (writer, nullptr);
            const juce::ScopedLock lock (p.takeLock);
            p.takeWriter = std::make_unique<juce::AudioFormatWriter::ThreadedWriter> (writer, p.takeThread, 65536);
        }

        const int channels = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, 4096);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);

        // Warm up (prints handed over, motors running, reverbs awake, a resample capturing).
        p.tree.getParameter ("r3_rs_go")->setValueNotifyingHost (1.0f);
        for (int b = 0; b < 50; ++b)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, 1024);
            p.processBlock (view, midi);
        }

        // A second bank to switch to at once in every round (the timer files each switch
        // between rounds, as the message thread would).
        for (int r = 0; r < kNumReels; ++r)
            p.banks[1].reels[r].printed = makePrint (sineWave (30000, 330.0, 0.2), Device::Cart, 0, 120);
        p.rebuildPlans();
        p.tree.getParameter ("bank_quant")->setValueNotifyingHost (0.0f);

        int round = 0, switches = 0;
        for (int n : { 1, 7, 32, 64, 441, 512, 1024, 2048, 4096 })
        {
            p.serviceTick();
            auto* bank = p.tree.getParameter ("bank");
            bank->setValueNotifyingHost (bank->convertTo0to1 ((float) (++round % 2)));

            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, n);
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (2, 40, 0.8f), 0);
            midi.addEvent (juce::MidiMessage::noteOn (1, 62, 0.8f), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, 62), 0);
            long traffic = 0;
            const int before = p.activeBank.load();
            {
                AllocTrap trap;
                for (int b = 0; b < 8; ++b)
                {
                    p.command (8, b % 5, 0);
                    p.command (9 + (b % 2), b % 5, b);
                    p.processBlock (view, midi);
                }
                traffic = trap.count();
            }
            EXPECT_EQ (traffic, 0) << "rate " << rate << ", block " << n;
            switches += p.activeBank.load() != before ? 1 : 0;
        }
        EXPECT_GT (p.takeSamples.load(), 0);
        EXPECT_GE (switches, 4);   // bank switches happened under the trap
        EXPECT_GT (p.rsPos.load(), 0);
        EXPECT_LT (p.plateIdle, rate);   // the reverbs were really running

        const juce::ScopedLock lock (p.takeLock);
        p.takeWriter.reset();
    }
    takeFile.deleteFile();
}

// ------------------------------------------------------------------------------------------
// Bank switches: at their sample, with a 4 ms fade-out before and a 2 ms fade-in after.

namespace
{
// Reel 1 plays a constant 0.25 in bank A; bank B holds a constant 0.5 there, so the output
// shows each sample's gain and which bank it came from.
struct BankRig : ProcessorRig
{
    BankRig()
    {
        give (0, makePrint (constWave (96000, 0.25f), Device::Sampler40, 0, 120));
        p.banks[1].reels[0].printed = makePrint (constWave (96000, 0.5f), Device::Sampler40, 0, 120);
        p.rebuildPlans();
    }
};
} // namespace

TEST (BankSwitch, StoppedItSwitchesAtTheFirstSampleWithOnlyTheFadeIn)
{
    BankRig rig;
    rig.block1 (64);
    rig.set ("bank", 1);
    rig.block1 (64);
    EXPECT_EQ (rig.p.activeBank.load(), 1);
    EXPECT_EQ (rig.p.fadeInPos, 64);                 // 64 of the 96 fade-in samples done
    EXPECT_TRUE (rig.p.capturedPending.load());
    EXPECT_EQ (rig.p.captured.fromBank, 0);
    EXPECT_EQ (rig.p.captured.toBank, 1);

    // The timer files the switch: the slots now hold bank B, bank A keeps what was live.
    rig.p.serviceTick();
    EXPECT_FALSE (rig.p.capturedPending.load());
    EXPECT_NE (rig.p.banks[0].reels[0].printed, nullptr);
    EXPECT_FALSE (rig.p.slots[0].bankHold.load());
}

TEST (BankSwitch, RunningWithNowItFadesOutForFourMillisecondsAndInForTwo)
{
    BankRig rig;
    rig.set ("bank_quant", 0);   // NOW
    rig.set ("run", 1);
    rig.run (48000);             // motors up, a steady 0.25

    rig.set ("bank", 1);
    const auto out = rig.run (512);
    ASSERT_EQ (rig.p.activeBank.load(), 1);

    for (int i = 0; i < 192; ++i)
        ASSERT_NEAR (out[(size_t) i], 0.25f * (192 - i) / 192.0f, 1e-5f) << i;
    // Bank B comes in under the fade-in (the voice may add its own short de-click ramp on
    // top, never more), and is fully there a few milliseconds later.
    for (int i = 0; i < 96; ++i)
    {
        ASSERT_LE (out[(size_t) (192 + i)], 0.5f * i / 96.0f + 1e-5f) << i;
        ASSERT_GE (out[(size_t) (192 + i + 1)], out[(size_t) (192 + i)]) << i;
    }
    EXPECT_GT (out[192 + 48], 0.05f);
    for (int i = 480; i < 512; ++i)
        ASSERT_NEAR (out[(size_t) i], 0.5f, 1e-4f) << i;
}

TEST (BankSwitch, ABarSwitchWaitsForTheBarLineAcrossBlocks)
{
    BankRig rig;
    rig.set ("bank_quant", 2);   // BAR
    rig.set ("run", 1);
    rig.run (84000);             // beat 3.5 at 120 BPM
    ASSERT_NEAR (rig.p.engine.beatPos, 3.5, 1e-6);

    rig.set ("bank", 1);
    rig.run (512);
    EXPECT_EQ (rig.p.activeBank.load(), 0);   // the bar line is 12,000 samples away
    EXPECT_EQ (rig.p.requestedBank.load(), 1);

    const auto out = rig.run (12000);          // up to 512 samples past the bar line
    EXPECT_EQ (rig.p.activeBank.load(), 1);
    EXPECT_EQ (rig.p.requestedBank.load(), -1);
    const size_t bar = 12000 - 512;
    EXPECT_NEAR (out[bar - 193], 0.25f, 1e-5f);             // before the fade-out
    EXPECT_NEAR (out[bar - 96], 0.25f * 96 / 192.0f, 1e-5f); // halfway down
    EXPECT_LE (out[bar + 48], 0.5f * 48 / 96.0f + 1e-5f);    // coming up in bank B
    EXPECT_GT (out[bar + 48], 0.05f);
    EXPECT_NEAR (out[bar + 400], 0.5f, 1e-4f);
}

TEST (BankSwitch, ANowSwitchInBlocksShorterThanItsFadeStillHappens)
{
    BankRig rig;
    rig.set ("bank_quant", 0);
    rig.set ("run", 1);
    rig.run (24000, nullptr, 64);
    rig.set ("bank", 1);
    const auto out = rig.run (512, nullptr, 64);
    EXPECT_EQ (rig.p.activeBank.load(), 1);
    for (int i = 0; i < 192; ++i)
        ASSERT_NEAR (out[(size_t) i], 0.25f * (192 - i) / 192.0f, 1e-5f) << i;
    EXPECT_NEAR (out[500], 0.5f, 1e-4f);
}

TEST (BankSwitch, TheSongSwitchesOnItsBarLines)
{
    BankRig rig;
    rig.p.setSong ({ SongStep { 0, 1 }, SongStep { 1, 1 } });
    rig.set ("song", 1);
    rig.set ("run", 1);

    const auto first = rig.run (96000 + 512);   // bar 1 starts at 2 s (120 BPM)
    EXPECT_EQ (rig.p.activeBank.load(), 1);
    EXPECT_EQ (rig.p.songStepIndex.load(), 1);
    EXPECT_NEAR (first[96000 - 300], 0.25f, 1e-5f);
    EXPECT_NEAR (first[96000 - 96], 0.25f * 96 / 192.0f, 1e-5f);

    rig.p.serviceTick();                        // the timer files the switch
    EXPECT_FALSE (rig.p.capturedPending.load());
    rig.run (96000);                            // back to bank A at bar 2
    EXPECT_EQ (rig.p.activeBank.load(), 0);
    EXPECT_EQ (rig.p.songStepIndex.load(), 0);
}
