#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace jrv
{

/*  Loops are held in memory twice over: the decoded source (stereo doubles at its own
    rate) and the finished print (five band-limited stereo copies, two reversed, two mono
    sums, all floats at 48 kHz). A long loop on every reel of every bank can ask for more
    than the machine has, so loads and prints are checked against a budget first and
    refused, with the size named, rather than letting an allocation take the host down. */

struct Printed;

/** Any thread. Bytes a loop of `frames` at `rate` holds once loaded and printed. */
std::uint64_t loopBytes (std::size_t frames, double rate) noexcept;

/** Any thread. Bytes of a decoded source of `frames` (stereo doubles). */
std::uint64_t sourceBytes (std::size_t frames) noexcept;

/** Any thread. Bytes the audio of a finished print holds. */
std::uint64_t printedBytes (const Printed& printed) noexcept;

/** Any thread. The per-computer settings file ("settings.json" in the per-user
    application-data folder), shared with the editor's preferences. */
juce::File settingsFile();

/** Any thread. The budget for loops: "loopMemoryMB" of the settings file when it is a
    positive number, otherwise half the machine's physical memory. */
std::uint64_t loopMemoryBudget (const juce::File& settings = settingsFile());

/** Any thread. Sizes as the refusal names them ("1.6 GB", "350 MB"). */
juce::String describeBytes (std::uint64_t bytes);

/** Any thread. The refusal text when `needed` bytes of loops would pass `budget`. */
juce::String budgetRefusal (std::uint64_t needed, std::uint64_t budget);

} // namespace jrv
