/*
 * Estimates and caps the memory loops take. loopBytes predicts a loop's total before printing from
 * its frame count and rate, adding sourceBytes to the floats each printed 48 kHz frame needs,
 * while printedBytes measures a finished print by summing its buffers. loopMemoryBudget reads the
 * cap from the settings file or falls back to physical memory, and describeBytes and budgetRefusal
 * word the message when a total passes it.
 */
#include "print/MemoryBudget.h"

#include "print/Print.h"

#include <algorithm>
#include <cmath>

namespace jrv
{

std::uint64_t loopBytes (std::size_t frames, double rate) noexcept
{
    if (frames == 0 || ! (rate > 0.0))
        return 0;
    // A source of 44100 frames at 44100 Hz prints to ceil(44100 * 48000 / 44100) = 48000 frames.
    const auto printedFrames = (std::uint64_t) std::ceil ((double) frames * 48000.0 / rate);
    // Two channels of each of the NUM_MIPS copies plus revL, revR, mono and monoRev: with NUM_MIPS
    // = 5 that is 14 floats, 56 bytes a frame.
    const std::uint64_t printedPerFrame = (2 * (std::uint64_t) NUM_MIPS + 4) * sizeof (float);
    return sourceBytes (frames) + printedFrames * printedPerFrame;
}

std::uint64_t sourceBytes (std::size_t frames) noexcept
{
    return (std::uint64_t) frames * 2 * sizeof (double);
}

std::uint64_t printedBytes (const Printed& printed) noexcept
{
    std::size_t samples = printed.revL.size() + printed.revR.size() + printed.mono.size() + printed.monoRev.size();
    for (int k = 0; k < NUM_MIPS; ++k)
        samples += printed.mipL[(size_t) k].size() + printed.mipR[(size_t) k].size();
    return (std::uint64_t) samples * sizeof (float);
}

juce::File settingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support/Orvane JRV/settings.json");
}

std::uint64_t loopMemoryBudget (const juce::File& settings)
{
    // A file of 1 MiB or more is never read.
    if (settings.existsAsFile() && settings.getSize() < (1 << 20))
    {
        const auto parsed = juce::JSON::parse (settings.loadFileAsString());
        if (auto* object = parsed.getDynamicObject())
        {
            const auto mb = object->getProperty ("loopMemoryMB");
            // Only a number strictly between 0 and 1e9 MB counts; strings, booleans, zero and
            // missing keys fall through to the default.
            if ((mb.isInt() || mb.isInt64() || mb.isDouble()) && (double) mb > 0.0 && (double) mb < 1.0e9)
                return (std::uint64_t) std::llround ((double) mb * 1024.0 * 1024.0);
        }
    }
    // Physical memory is floored at 1024 MB, so the default budget is never under 512 MB.
    const auto physicalMb = (std::uint64_t) std::max (juce::SystemStats::getMemorySizeInMegabytes(), 1024);
    return physicalMb * 1024 * 1024 / 2;
}

juce::String describeBytes (std::uint64_t bytes)
{
    const double mb = (double) bytes / (1024.0 * 1024.0);
    // 1.6 GiB shows as "1.6 GB"; 350.2 MB rounds up to "351 MB".
    if (mb >= 1024.0)
        return juce::String (mb / 1024.0, 1) + " GB";
    return juce::String ((std::int64_t) std::ceil (mb)) + " MB";
}

juce::String budgetRefusal (std::uint64_t needed, std::uint64_t budget)
{
    return "Not enough memory: loops would need " + describeBytes (needed)
         + ", over the " + describeBytes (budget) + " budget for loops";
}

} // namespace jrv
