/*
 * Turns a reel's print settings into a print and hands it on. optsFromSettings maps the settings'
 * choice indexes to DeviceOpts, trimSource cuts the source, and printWithSettings feeds both to
 * buildPrinted with the reel's seed. PrintJob publishes into a ReelSlot under its spin lock only
 * while the slot's generation still matches, then clears printing and bumps revision; BankPrintJob
 * passes its result to a callback. Both treat std::bad_alloc as no print.
 */
#include "print/PrintJob.h"

#include <algorithm>
#include <cmath>

namespace jrv
{

DeviceOpts optsFromSettings (const PrintSettings& key) noexcept
{
    DeviceOpts o;
    // Choice index 1 is 3.75 IPS; every other index gives 7.5.
    o.ips = key.tapeSpeed == 1 ? 3.75 : 7.5;
    // Index 0 is AUTO and becomes -1; index 1 becomes 0 (type I), and so on.
    o.tape = key.cassetteTape - 1;
    o.nr = key.noiseReduction - 1;
    o.drive = (double) key.drive;
    o.vpos = (double) key.groovePos;
    // Choice index 2 gives "OUT 3".
    o.out = key.spOut + 1;
    return o;
}

Stereo trimSource (const Stereo& source, float trimStart, float trimEnd)
{
    const size_t n = std::min (source.left.size(), source.right.size());
    const auto fraction = [n] (float f)
    {
        // NaN or negative trims count as the start; the float product cannot overflow size_t.
        const double v = std::floor ((double) f * (double) n);
        // NaN fails v > 0 and so also lands on 0.
        return v > 0.0 ? (size_t) std::min (v, (double) n) : (size_t) 0;
    };
    const size_t start = std::min (n, fraction (trimStart));
    // With n = 1000 and trims 0.1 and 0.12: start 100, fraction 120, so end = max(164, 120) = 164.
    // A start within 64 samples of n is capped at n and gives less.
    const size_t end = std::min (n, std::max (start + 64, std::min (n, fraction (trimEnd))));

    Stereo out;
    out.left.assign (source.left.begin() + (std::ptrdiff_t) start, source.left.begin() + (std::ptrdiff_t) end);
    out.right.assign (source.right.begin() + (std::ptrdiff_t) start, source.right.begin() + (std::ptrdiff_t) end);
    return out;
}

std::shared_ptr<const Printed> printWithSettings (const Stereo& source, double sourceRate,
                                                  const PrintSettings& key, int reel,
                                                  const std::atomic<bool>* cancel)
{
    const Stereo trimmed = trimSource (source, key.trimStart, key.trimEnd);
    return buildPrinted (trimmed, sourceRate, (Device) key.device, key.condition,
                         optsFromSettings (key), reelSeed (reel), cancel);
}

//==============================================================================
PrintJob::PrintJob (int reelIndex, const PrintSettings& k, std::shared_ptr<Stereo> src,
                    double rate, ReelSlot* s, int gen)
    : juce::ThreadPoolJob ("print"),
      reel (reelIndex), key (k), source (std::move (src)), sourceRate (rate), slot (s), generation (gen)
{
}

juce::ThreadPoolJob::JobStatus PrintJob::runJob()
{
    std::shared_ptr<const Printed> printed;
    if (source != nullptr)
    {
        try
        {
            printed = printWithSettings (*source, sourceRate, key, reel, &slot->cancel);
        }
        catch (const std::bad_alloc&)
        {
            // Out of memory: the reel keeps the print it had.
            printed = nullptr;
        }
    }

    // The cancel is read again because it may be set after printing finished.
    if (printed != nullptr && ! slot->cancel.load())
    {
        std::shared_ptr<const Printed> displaced;
        {
            const juce::SpinLock::ScopedLockType lock (slot->lock);
            // A changed generation means newer settings took the slot; this print is dropped.
            if (slot->generation == generation)
            {
                // A handover the audio thread never took is replaced; it is released
                // below, outside the lock, never on the audio thread.
                displaced = std::move (slot->handover);
                slot->handover = printed;
                slot->latest = printed;
                slot->fresh = true;
                slot->printedWith = key;
            }
        }
    }

    // Cleared and counted on every path, failed and dropped prints included, so watchers see the
    // job end.
    slot->printing.store (false);
    slot->revision.fetch_add (1);
    return jobHasFinished;
}

//==============================================================================
BankPrintJob::BankPrintJob (int reelIndex, const PrintSettings& k, std::shared_ptr<Stereo> src,
                            double rate, const std::atomic<bool>* c, Completion d)
    : juce::ThreadPoolJob ("print"),
      reel (reelIndex), key (k), source (std::move (src)), sourceRate (rate), cancel (c), done (std::move (d))
{
}

juce::ThreadPoolJob::JobStatus BankPrintJob::runJob()
{
    std::shared_ptr<const Printed> printed;
    // A cancel set before the job starts skips printing entirely.
    const bool stopped = cancel != nullptr && cancel->load();
    if (! stopped && source != nullptr)
    {
        try
        {
            printed = printWithSettings (*source, sourceRate, key, reel, cancel);
        }
        catch (const std::bad_alloc&)
        {
            printed = nullptr;
        }
    }

    // Read again so a cancel set during printing still yields null.
    if (cancel != nullptr && cancel->load())
        printed = nullptr;

    // Called on every path when set, with null for a failed or cancelled print.
    if (done)
        done (std::move (printed));
    return jobHasFinished;
}

} // namespace jrv
