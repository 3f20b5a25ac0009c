/*
 * Tests turn print settings into device options, trim a source, and run print jobs either directly
 * on the test thread or on a WorkerPool. A PrintJob publishes into a ReelSlot: it sets handover,
 * latest, fresh and printedWith, clears printing and raises revision. A job whose slot was
 * cancelled or given a new generation publishes nothing, but it still clears printing and raises
 * revision, so a waiting page sees that the print ended. A BankPrintJob instead calls its callback
 * exactly once, with null when it is cancelled. The expected seeds follow from the reel number as
 * reel × 31 + 7.
 */
#include "core/WorkerPool.h"
#include "print/PrintFixtures.h"
#include "print/PrintJob.h"

#include <gtest/gtest.h>

using namespace jrv;

namespace
{
PrintSettings keyFor (Device device, int sourceId = 1)
{
    return defaultPrintKey (device, sourceId);
}

// Two beats at 120 BPM and 48 kHz: 48000 frames.
std::shared_ptr<Stereo> clicks()
{
    return std::make_shared<Stereo> (test::clickLoop (120, 2, 48000.0));
}

// Runs the job on the calling thread, so the slot can be checked as soon as this returns.
void run (juce::ThreadPoolJob& job)
{
    EXPECT_EQ (job.runJob(), juce::ThreadPoolJob::jobHasFinished);
}
} // namespace

TEST (OptsFromSettings, ChoiceIndexesBecomeDeviceOptions)
{
    auto k = keyFor (Device::Cassette);
    k.tapeSpeed = 1;
    k.cassetteTape = 3;
    k.noiseReduction = 2;
    k.spOut = 7;
    k.drive = -4.5f;
    k.groovePos = 0.25f;
    // tapeSpeed index 1 means 3.75 ips and spOut index 7 means output 8; drive and groovePos pass
    // through unchanged as doubles.
    const auto o = optsFromSettings (k);
    EXPECT_EQ (o.ips, 3.75);
    EXPECT_EQ (o.tape, 2);    // TYPE IV
    EXPECT_EQ (o.nr, 1);      // DOLBY B
    EXPECT_EQ (o.out, 8);
    EXPECT_EQ (o.drive, -4.5);
    EXPECT_EQ (o.vpos, 0.25);

    const auto d = optsFromSettings (keyFor (Device::Reel));
    EXPECT_EQ (d.ips, 7.5);
    EXPECT_EQ (d.tape, -1);   // AUTO
    EXPECT_EQ (d.nr, -1);
    EXPECT_EQ (d.out, 3);
}

TEST (TrimSource, KeepsAtLeastSixtyFourSamples)
{
    const auto src = test::ramp (1000);
    // Start and end are fractions of the 1000-sample ramp; the kept part is at least 64 samples
    // unless it reaches the end, and fractions outside 0 to 1 keep the whole source.
    const struct { float start, end; size_t from, length; } cases[] = {
        { 0.0f, 1.0f, 0, 1000 },
        { 0.5f, 0.5f, 500, 64 },
        { 0.25f, 0.75f, 250, 500 },
        { 0.99f, 1.0f, 990, 10 },   // no room for 64 at the end: up to the end
        { 0.8f, 0.2f, 800, 64 },    // end before start
        { -1.0f, 2.0f, 0, 1000 },
    };
    for (const auto& c : cases)
    {
        const auto t = trimSource (src, c.start, c.end);
        ASSERT_EQ (t.left.size(), c.length) << c.start << " " << c.end;
        // Each ramp sample equals its index, negated on the right, so the first kept sample shows
        // where the cut began on both channels.
        EXPECT_EQ (t.left.front(), (double) c.from);
        EXPECT_EQ (t.right.front(), -(double) c.from);
    }
}

TEST (PrintJob, PublishesIntoTheSlot)
{
    ReelSlot slot;
    slot.printing = true;
    auto key = keyFor (Device::Sampler40);
    key.trimStart = key.trimEnd = 0.5f;
    // A 1000-sample sine at 48 kHz, trimmed at 0.5 on both ends and printed for reel 2.
    PrintJob job (2, key, std::make_shared<Stereo> (test::sine (500, 0.5, 1000, 48000.0)), 48000.0, &slot, 0);
    EXPECT_EQ (job.getJobName(), "print");
    run (job);

    ASSERT_NE (slot.handover, nullptr);
    EXPECT_EQ (slot.handover, slot.latest);
    EXPECT_TRUE (slot.fresh);
    EXPECT_EQ (slot.printedWith, key);
    EXPECT_EQ (slot.handover->frames, 64u);   // trimmed to 500 ... 563
    // 2 × 31 + 7 = 69.
    EXPECT_EQ (slot.handover->seed, 2u * 31u + 7u);
    EXPECT_FALSE (slot.printing);
    // One finished print on a new slot raises revision to 1.
    EXPECT_EQ (slot.revision.load(), 1);
}

TEST (PrintJob, StaleOrCancelledPrintNeverReachesTheSlot)
{
    for (const bool stale : { true, false })
    {
        ReelSlot slot;
        slot.printing = true;
        PrintJob job (0, keyFor (Device::Reel), clicks(), 48000.0, &slot, 0);
        if (stale)
            slot.generation = 1;   // a bank was installed while the job waited
        else
            slot.cancel = true;
        run (job);

        EXPECT_EQ (slot.handover, nullptr);
        EXPECT_EQ (slot.latest, nullptr);
        EXPECT_FALSE (slot.fresh);
        EXPECT_EQ (slot.printedWith, PrintSettings::none());
        // The page still learns that the print ended.
        EXPECT_FALSE (slot.printing);
        EXPECT_EQ (slot.revision.load(), 1);
    }
}

TEST (PrintJob, ReplacesAHandoverTheAudioThreadHasNotTaken)
{
    ReelSlot slot;
    // An older print that is still waiting to be taken, marked fresh; the job must swap its own in
    // its place.
    auto older = std::make_shared<const Printed>();
    slot.handover = older;
    slot.fresh = true;
    PrintJob job (1, keyFor (Device::Sampler40), clicks(), 48000.0, &slot, 0);
    run (job);
    ASSERT_NE (slot.handover, nullptr);
    EXPECT_NE (slot.handover, older);
    EXPECT_EQ (older.use_count(), 1);   // released by the job, not left to the audio thread
}

TEST (PrintJob, RunsOnAPoolAlongsideAnotherReel)
{
    ReelSlot slots[2];
    // Two workers, so both reels can print at the same time.
    WorkerPool pool (2);
    for (int r = 0; r < 2; ++r)
    {
        slots[r].printing = true;
        // With true the pool deletes each job when it finishes.
        pool.addJob (new PrintJob (r, keyFor (Device::Reel), clicks(), 48000.0, &slots[r], 0), true);
    }
    // However slow the machine: waits for both jobs to end rather than for a set time (the
    // test's own time limit catches a job that never ends).
    while (slots[0].printing || slots[1].printing)
        juce::Thread::sleep (5);
    ASSERT_NE (slots[0].latest, nullptr);
    ASSERT_NE (slots[1].latest, nullptr);
    // Different reels print with different seeds.
    EXPECT_NE (slots[0].latest->seed, slots[1].latest->seed);
}

TEST (BankPrintJob, HandsThePrintToItsCallback)
{
    std::atomic<bool> cancel { false };
    std::shared_ptr<const Printed> got;
    int calls = 0;
    // The cancel flag is read through its pointer; the callback stores the print and counts its
    // calls.
    BankPrintJob job (3, keyFor (Device::Sampler40), clicks(), 48000.0, &cancel,
                      [&] (std::shared_ptr<const Printed> p) { got = std::move (p); ++calls; });
    run (job);
    EXPECT_EQ (calls, 1);
    ASSERT_NE (got, nullptr);
    // 3 × 31 + 7 = 100.
    EXPECT_EQ (got->seed, 3u * 31u + 7u);
}

TEST (BankPrintJob, CancelledJobCallsBackWithNothing)
{
    // Cancelled before the job runs; the callback still runs once, with null, so whatever waits on
    // it learns that the print ended.
    std::atomic<bool> cancel { true };
    int calls = 0;
    bool gotNull = false;
    BankPrintJob job (0, keyFor (Device::Reel), clicks(), 48000.0, &cancel,
                      [&] (std::shared_ptr<const Printed> p) { gotNull = p == nullptr; ++calls; });
    run (job);
    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (gotNull);
}
