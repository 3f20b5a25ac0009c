/*
 * Tests the mailbox that carries cables from the message thread to the audio engine. applyCables
 * reads the "cables" array of uiState into a pending set, and takeCables, called as the audio
 * thread would, copies that set into engine.cables and liveTapSource. It copies only when it can
 * take cableLock without waiting and something is pending. A resample cable does not become an
 * engine cable; it sets the target reel's live tap source instead.
 */
#include "core/PluginProcessor.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

using namespace jrv;

namespace
{

TEST (CableMailbox, CablesReachTheEngineOnlyWhenTheAudioThreadTakesThem)
{
    JrvProcessor p;
    p.uiState = juce::JSON::parse (R"({"nextId":4,"cables":[
        {"id":1,"from":"r1.env","to":"r3.fader","verb":"Duck","amt":80},
        {"id":2,"from":"r2.audio","to":"r5.rec","verb":"Resample","amt":100},
        {"id":3,"from":"lfo2","to":"dr","verb":"Mod","amt":30}]})");
    p.applyCables();
    EXPECT_EQ (p.engine.cableCount, 0);

    {
        // While the message thread holds the mailbox the audio thread does not wait.
        const juce::SpinLock::ScopedLockType busy (p.cableLock);
        // A held lock makes takeCables return false at once and leaves the engine untouched, so
        // the audio thread never blocks on the message thread.
        EXPECT_FALSE (p.takeCables());
        EXPECT_EQ (p.engine.cableCount, 0);
    }

    // AllocTrap counts heap traffic on this thread, so the handover itself must copy into fixed
    // storage.
    test::AllocTrap trap;
    EXPECT_TRUE (p.takeCables());
    EXPECT_FALSE (p.takeCables());   // nothing new
    EXPECT_EQ (trap.count(), 0);

    // Of three cables only two reach the engine: the r2.audio to r5.rec resample shows up as
    // liveTapSource[4] = 1, zero-based reel indices throughout, so "r3" becomes dstReel 2 and amt
    // 80 becomes 0.8.
    ASSERT_EQ (p.engine.cableCount, 2);
    EXPECT_EQ (p.engine.cables[0].dstReel, 2);
    EXPECT_EQ (p.engine.cables[0].mode, (int) ModVerb::Duck);
    EXPECT_FLOAT_EQ (p.engine.cables[0].amount, 0.8f);
    EXPECT_EQ (p.engine.cables[1].srcKind, (int) ModSource::Lfo2);
    EXPECT_EQ (p.engine.cables[1].dstKind, (int) ModDest::Drive);
    const int taps[5] = { -1, -1, -1, -1, 1 };
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ (p.liveTapSource[r], taps[r]) << r;

    // A document without cables unplugs everything.
    p.uiState = juce::JSON::parse (R"({"cables":"none"})");
    p.applyCables();
    EXPECT_TRUE (p.takeCables());
    EXPECT_EQ (p.engine.cableCount, 0);
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ (p.liveTapSource[r], -1) << r;
}

TEST (CableMailbox, ACountBeyondFortyEightNeverReachesTheEngine)
{
    JrvProcessor p;
    p.pendingCableCount = 1000;   // a count no parse can write, as if the memory were bad
    p.cablesPending = true;
    // The copy clamps the count to Engine::maxCables rather than trusting the pending value.
    EXPECT_TRUE (p.takeCables());
    EXPECT_EQ (p.engine.cableCount, Engine::maxCables);
}

} // namespace
