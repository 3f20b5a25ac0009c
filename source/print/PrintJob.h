#pragma once

#include "core/ReelSlot.h"
#include "print/Print.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace jrv
{

/** Any thread. The print key of a reel whose print settings sit at their parameter defaults
    ("GOOD", 7.5 IPS, AUTO tape and noise reduction, "OUT 3", 0 dB drive, groove 0.5, no trim). */
inline PrintSettings defaultPrintKey (Device device, int sourceId = 0) noexcept
{
    PrintSettings k;
    k.device = (int) device;
    k.condition = 1;
    k.tapeSpeed = 0;
    k.cassetteTape = 0;
    k.noiseReduction = 0;
    k.spOut = 2;
    k.groovePos = 0.5f;
    k.sourceId = sourceId;
    return k;
}

/** Any thread. Device options from a print key's choice indexes (ips, tape, nr, 26K output)
    and values (drive, groove position). */
DeviceOpts optsFromSettings (const PrintSettings& key) noexcept;

/** Any thread. The part of the source between the trim fractions, never under 64 samples
    when the source has that many. */
Stereo trimSource (const Stereo& source, float trimStart, float trimEnd);

/** Any thread. The seed a reel's print is made with, so the same reel always prints the same. */
inline std::uint64_t reelSeed (int reel) noexcept { return (std::uint64_t) (reel * 31 + 7); }

/** Any thread. Trims the source and prints it with the key's device, condition and options
    and the reel's seed; what a reel print and the command-line print both do. */
std::shared_ptr<const Printed> printWithSettings (const Stereo& source, double sourceRate,
                                                  const PrintSettings& key, int reel,
                                                  const std::atomic<bool>* cancel);

/** Prints one live reel on the processor's pool and publishes the result into its slot,
    unless it was cancelled or the slot's generation moved on meanwhile.
    Constructed on the message thread; runJob runs on a pool thread. */
class PrintJob : public juce::ThreadPoolJob
{
public:
    /** Message thread. The slot must outlive the job (the processor removes its jobs first). */
    PrintJob (int reel, const PrintSettings& key, std::shared_ptr<Stereo> source,
              double sourceRate, ReelSlot* slot, int generation);

    /** Pool thread. Prints, publishes under the slot's lock, then clears `printing`. */
    JobStatus runJob() override;

private:
    int reel;
    PrintSettings key;
    std::shared_ptr<Stereo> source;
    double sourceRate;
    ReelSlot* slot;
    int generation;
};

/** Prints one reel of a stored bank that is not playing. The result goes to a callback
    instead of a slot, so the owner decides where it lands (and drops stale ones).
    Constructed on the message thread; runJob runs on a pool thread. */
class BankPrintJob : public juce::ThreadPoolJob
{
public:
    using Completion = std::function<void (std::shared_ptr<const Printed>)>;

    /** Message thread. reel is the reel's index within its bank (it picks the seed);
        cancel must outlive the job. */
    BankPrintJob (int reel, const PrintSettings& key, std::shared_ptr<Stereo> source,
                  double sourceRate, const std::atomic<bool>* cancel, Completion done);

    /** Pool thread. Calls the completion once: with the print, or null when cancelled. */
    JobStatus runJob() override;

private:
    int reel;
    PrintSettings key;
    std::shared_ptr<Stereo> source;
    double sourceRate;
    const std::atomic<bool>* cancel;
    Completion done;
};

} // namespace jrv
