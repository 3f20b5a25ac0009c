// The audio thread and the message thread at work on one processor at the same time, as a
// host runs them: blocks on one thread while the other turns knobs, sends commands and
// cables, switches banks, saves the project and runs the service tick that starts prints
// on the pool. In the ordinary build it checks the output stays finite and the saved
// states read back; its real audience is the thread sanitizer build, which reports any
// member the two threads share without a mailbox.
#include "core/ProcessorRig.h"
#include "state/ProjectState.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace jrv;

TEST (ThreadCrossing, AudioAndMessageThreadsWorkOneProcessorAtOnce)
{
    test::ProcessorRig rig (48000, 256);
    auto& p = rig.p;

    auto loop = std::make_shared<Stereo>();
    const auto tone = test::sineWave (48000, 440.0, 0.5);
    loop->left.assign (tone.begin(), tone.end());
    loop->right = loop->left;
    p.applySource (0, loop, 48000, "a.wav");
    p.applySource (2, loop, 48000, "b.wav");
    rig.set ("run", 1);
    rig.set ("r1_on", 1);
    rig.set ("r3_on", 1);

    std::atomic<bool> done { false };
    std::atomic<long> blocks { 0 }, notFinite { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (rig.buffer.getNumChannels(), 256);
        juce::MidiBuffer midi;
        while (! done)
        {
            midi.clear();
            if (blocks % 8 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
            buffer.clear();
            p.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        ++notFinite;
            ++blocks;
        }
    });

    // At least 120 ticks, and on until a print has reached a reel and a bank switch has
    // gone through while the blocks ran (a bar is two seconds at the default tempo).
    int unreadable = 0, printsSeen = 0, switches = 0, lastBank = p.activeBank.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (90);
    for (int tick = 0; tick < 120 || ((printsSeen == 0 || switches == 0)
                                      && std::chrono::steady_clock::now() < deadline); ++tick)
    {
        rig.set ("r1_drive", (float) ((tick / 40) % 6));
        rig.set ("bank", (float) ((tick / 30) % 2));
        p.command (1, tick % 5, 0);
        p.uiState = juce::JSON::parse (tick % 2 == 0
            ? R"({"cables":[{"id":1,"from":"r1.env","to":"r3.fader","verb":"Duck","amt":80}]})"
            : R"({"cables":"none"})");
        p.applyCables();
        p.serviceTick();
        if (tick % 40 == 30)
        {
            juce::MemoryBlock state;
            p.getStateInformation (state);
            StagedState staged;
            unreadable += readStateBlock (state.getData(), state.getSize(), p.formatManager, staged) ? 0 : 1;
        }
        for (int r : { 0, 2 })
        {
            const juce::SpinLock::ScopedLockType lock (p.slots[r].lock);
            printsSeen += p.slots[r].latest != nullptr ? 1 : 0;
        }
        switches += p.activeBank.load() != lastBank ? 1 : 0;
        lastBank = p.activeBank.load();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    done = true;
    audio.join();
    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (notFinite.load(), 0);
    EXPECT_EQ (unreadable, 0);
    EXPECT_GT (printsSeen, 0);
    EXPECT_GT (switches, 0);
}
