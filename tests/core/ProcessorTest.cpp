/*
 * Tests the processor's fixed host-facing answers and how it sizes itself in prepareToPlay. It
 * also covers the command ring the message thread fills and processBlock drains, the battery reset
 * and shutdown with a print job running. The last tests guard the audio callback against heap use;
 * AllocTrap counts allocations made on its own thread only.
 */
#include "core/PluginProcessor.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace jrv;

// Six stereo outputs, main plus one per reel, give 12 channels. The main input starts disabled and
// the sidechain enabled.
TEST (Buses, PluginHasMainReelOutputsInputAndSidechain)
{
    JrvProcessor p;
    ASSERT_EQ (p.getBusCount (false), 6);
    ASSERT_EQ (p.getBusCount (true), 2);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (false, 5)->getName(), "Reel 5");
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_FALSE (p.getBus (true, 0)->isEnabled());
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_TRUE (p.getBus (true, 1)->isEnabled());
    EXPECT_EQ (p.getTotalNumOutputChannels(), 12);
}

TEST (Buses, StandaloneHasOnlyTheStereoOutput)
{
    // The wrapper type is process-wide, so it is set only around the processor's construction and
    // then restored for the tests that follow.
    const auto saved = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    {
        JrvProcessor p;
        EXPECT_EQ (p.getBusCount (false), 1);
        EXPECT_EQ (p.getBusCount (true), 0);
        EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
    }
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = saved;
}

TEST (Buses, LayoutNeedsStereoMainAndStereoOrDisabledElsewhere)
{
    JrvProcessor p;
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();
    const auto off = juce::AudioChannelSet::disabled();

    // Builds a full layout: main out, one output per reel, a disabled main input and the
    // sidechain. Only stereo or disabled buses pass, and the main output must be stereo.
    auto layout = [&] (juce::AudioChannelSet main, juce::AudioChannelSet reel, juce::AudioChannelSet side) {
        juce::AudioProcessor::BusesLayout l;
        l.outputBuses.add (main);
        for (int r = 0; r < kNumReels; ++r)
            l.outputBuses.add (reel);
        l.inputBuses.add (off);
        l.inputBuses.add (side);
        return l;
    };

    EXPECT_TRUE (p.checkBusesLayoutSupported (layout (stereo, stereo, stereo)));
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout (stereo, off, off)));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (mono, stereo, stereo)));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (stereo, mono, stereo)));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (stereo, stereo, mono)));
}

TEST (Processor, FixedAnswersToTheHost)
{
    JrvProcessor p;
    EXPECT_EQ (p.getName(), "Orvane JRV");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getTailLengthSeconds(), 8.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.tree.state.getType().toString(), "JRV");
    EXPECT_EQ (p.editorW.load(), 1080);
}

TEST (Processor, PrepareSizesWorkBuffersForAtLeast32Samples)
{
    JrvProcessor p;
    // A 16-sample block still gets 32-sample work buffers; the resample buffer rsL holds 40
    // seconds at the prepared rate, 40 * 44100 samples here.
    p.prepareToPlay (44100, 16);
    EXPECT_EQ (p.sendBuffer.getNumSamples(), 32);
    EXPECT_EQ (p.sendBuffer.getNumChannels(), 6);
    EXPECT_EQ (p.ownBuffer.getNumChannels(), 10);
    EXPECT_EQ (p.mainBuffer.getNumSamples(), 32);
    EXPECT_EQ (p.echoBuffer.getNumSamples(), 32);
    EXPECT_EQ (p.tapBufferL.size(), 32u);
    EXPECT_EQ (p.rsL.size(), (size_t) (40 * 44100));
    EXPECT_TRUE (p.prepared);

    // A second prepare resizes the buffers to the new block.
    p.prepareToPlay (48000, 512);
    EXPECT_EQ (p.mainBuffer.getNumSamples(), 512);
}

// prepareToPlay seeds prevRun, prevPause and prevOn from the current parameters, so the first
// block compares against switches as they already stand.
TEST (Processor, PrepareTakesSwitchesAlreadyOnAsTheirLastState)
{
    JrvProcessor p;
    p.tree.getParameter ("run")->setValueNotifyingHost (1.0f);
    p.tree.getParameter ("r4_on")->setValueNotifyingHost (1.0f);
    p.prepareToPlay (48000, 256);
    EXPECT_TRUE (p.prevRun);
    EXPECT_FALSE (p.prevPause);
    EXPECT_TRUE (p.prevOn[3]);
    EXPECT_FALSE (p.prevOn[0]);
}

// The ring holds 255 commands; the 256th is dropped, not overwritten.
TEST (CommandQueue, KeepsAtMost255Commands)
{
    JrvProcessor p;
    for (int i = 0; i < 256; ++i)
        p.command (1, i % 5, i);
    EXPECT_EQ (p.pendingEvents(), 255);

    juce::AudioBuffer<float> buffer (12, 64);
    juce::MidiBuffer midi;
    p.prepareToPlay (48000, 64);
    p.processBlock (buffer, midi);
    // One processBlock drains every queued command.
    EXPECT_EQ (p.pendingEvents(), 0);

    // After draining, the ring wraps and takes commands again.
    for (int i = 0; i < 300; ++i)
        p.command (4, 0, 0);
    EXPECT_EQ (p.pendingEvents(), 255);
}

TEST (CommandQueue, CommandsReachTheEngineAtTheNextBlock)
{
    JrvProcessor p;
    p.prepareToPlay (48000, 64);
    juce::AudioBuffer<float> buffer (12, 64);
    juce::MidiBuffer midi;

    // Command 8 unarms the given reel. A reel outside 0 to 4 and an unknown command code are
    // ignored. Reels start armed.
    p.command (8, 2, 0);      // unarm reel 3
    p.command (8, 7, 0);      // a reel that does not exist
    p.command (8, -1, 0);
    p.command (99, 0, 0);     // an unknown command
    p.command (4, 0, 0);      // play
    EXPECT_FALSE (p.engine.playing);   // nothing happens before the audio thread runs

    p.processBlock (buffer, midi);
    EXPECT_TRUE (p.engine.playing);
    EXPECT_FALSE (p.engine.armed[2]);
    for (int r : { 0, 1, 3, 4 })
        EXPECT_TRUE (p.engine.armed[r]) << r;

    p.command (6, 0, 0);      // pause, then stop
    p.processBlock (buffer, midi);
    EXPECT_TRUE (p.engine.paused);
    p.command (5, 0, 0);
    p.processBlock (buffer, midi);
    EXPECT_FALSE (p.engine.playing);
}

// freshBattery charges only the given reel to 1 and switches its power parameter to battery (1).
// Indices outside the reels change nothing.
TEST (Battery, FreshBatteryChargesAndSwitchesAMainsReelToBattery)
{
    JrvProcessor p;
    p.battery[2] = 0.1f;
    p.battery[3] = 0.2f;
    EXPECT_EQ (p.refs.r (2, rp::power), 0.0f);

    p.freshBattery (2);
    EXPECT_EQ (p.battery[2].load(), 1.0f);
    EXPECT_EQ (p.refs.r (2, rp::power), 1.0f);
    EXPECT_EQ (p.battery[3].load(), 0.2f);
    EXPECT_EQ (p.refs.r (3, rp::power), 0.0f);

    p.freshBattery (5);
    p.freshBattery (-1);
    for (int r = 0; r < kNumReels; ++r)
        EXPECT_EQ (p.battery[r].load(), r == 2 ? 1.0f : (r == 3 ? 0.2f : 1.0f));
}

// Destroying the processor raises each slot's cancel flag and does not return before a running
// pool job has ended, so a job never outlives the slot it reads.
TEST (Lifecycle, DestructionEndsARunningPrintJobThroughItsCancelFlag)
{
    struct Job : juce::ThreadPoolJob
    {
        Job (std::atomic<bool>& c, std::atomic<bool>& s, std::atomic<bool>& e)
            : ThreadPoolJob ("test print"), cancel (c), started (s), ended (e) {}

        JobStatus runJob() override
        {
            started = true;
            while (! cancel.load())
                juce::Thread::sleep (1);
            ended = true;
            return jobHasFinished;
        }

        std::atomic<bool>& cancel;
        std::atomic<bool>& started;
        std::atomic<bool>& ended;
    };

    std::atomic<bool> started { false }, ended { false };
    auto p = std::make_unique<JrvProcessor>();
    // Passing true hands the job to the pool, which deletes it when finished.
    p->pool.addJob (new Job (p->slots[1].cancel, started, ended), true);
    while (! started.load())
        juce::Thread::sleep (1);

    p.reset();
    EXPECT_TRUE (ended.load());
}

TEST (ReadFlac, UnreadableDataGivesAnEmptyBuffer)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const char junk[] = "not audio at all, just some bytes that no reader accepts";
    // readFlac reports failure as a buffer with no channels and no samples rather than throwing.
    const auto buffer = readFlac (junk, sizeof (junk), formats);
    EXPECT_EQ (buffer.getNumChannels(), 0);
    EXPECT_EQ (buffer.getNumSamples(), 0);
}

TEST (ReadFlac, ReadsAFlacStreamWithItsChannelsAndLength)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    juce::MemoryBlock bytes;
    {
        // The writer owns the stream and is destroyed at the end of this block, finishing the FLAC
        // data before it is read back.
        auto* out = new juce::MemoryOutputStream (bytes, false);
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (out, 48000, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> tone (2, 4800);
        for (int i = 0; i < 4800; ++i)
        {
            tone.setSample (0, i, 0.5f * std::sin (0.05f * (float) i));
            tone.setSample (1, i, -0.25f);
        }
        writer->writeFromAudioSampleBuffer (tone, 0, 4800);
    }

    const auto buffer = readFlac (bytes.getData(), bytes.getSize(), formats);
    ASSERT_EQ (buffer.getNumChannels(), 2);
    ASSERT_EQ (buffer.getNumSamples(), 4800);
    EXPECT_NEAR (buffer.getSample (1, 100), -0.25f, 1e-5f);
    // Sample 100 of the left tone is 0.5 * sin (0.05 * 100), that is 0.5 * sin (5).
    EXPECT_NEAR (buffer.getSample (0, 100), 0.5f * std::sin (5.0f), 1e-5f);
}

// The audio callback must never touch the heap, whatever the block size or the traffic of
// commands. Later parts of the audio path keep this test as their guard.
TEST (AudioThread, ProcessBlockNeverAllocates)
{
    JrvProcessor p;
    const int sizes[] { 32, 64, 100, 128, 256, 441, 512, 1024, 2048 };
    // Prepared once at the largest size, then run at every smaller size and at odd ones such as
    // 100 and 441.
    p.prepareToPlay (48000, 2048);

    juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 2048);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    p.tree.getParameter ("run")->setValueNotifyingHost (1.0f);
    p.tree.getParameter ("r1_on")->setValueNotifyingHost (1.0f);

    for (int round = 0; round < 4; ++round)
        for (int n : sizes)
        {
            // Commands 1 to 6 over reels 0 to 4, queued before every size, so draining the ring is
            // inside the trap.
            for (int i = 0; i < 8; ++i)
                p.command (1 + (i % 6), i % 5, i);

            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + round, 0.8f), 0);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64), n / 2);
            midi.addEvent (juce::MidiMessage::noteOff (1, 60 + round), n - 1);

            // The view borrows the buffer's channel pointers with a shorter length, so making it
            // does not allocate.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
            long traffic = 0;
            {
                jrv::test::AllocTrap trap;
                for (int b = 0; b < 16; ++b)
                    p.processBlock (block, midi);
                traffic = trap.count();
            }
            EXPECT_EQ (traffic, 0) << "block size " << n;
        }
}

TEST (AudioThread, TheTrapSeesHeapTrafficOnItsOwnThreadOnly)
{
    jrv::test::AllocTrap trap;
    { std::vector<int> v (100); }
    EXPECT_EQ (trap.allocations(), 1);
    EXPECT_EQ (trap.frees(), 1);

    jrv::test::AllocTrap other;
    std::thread ([] { std::vector<int> v (100); }).join();
    // The other thread's vector is not counted. At most two allocations are allowed, for starting
    // the thread itself.
    EXPECT_LE (other.count(), 2);   // thread creation itself, not the vector inside it
}
