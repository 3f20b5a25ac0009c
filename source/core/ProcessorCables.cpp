#include "core/PluginProcessor.h"

#include <algorithm>

namespace jrv
{

void JrvProcessor::applyCables()
{
    // Parsed outside the lock: the audio thread only tries it, and should find it free.
    Cable parsed[kMaxCables];
    int recFrom[kNumReels];
    const int count = parseCableList (uiState.getProperty ("cables", juce::var()), parsed, recFrom);

    const juce::SpinLock::ScopedLockType lock (cableLock);
    std::copy (parsed, parsed + count, pendingCables);
    pendingCableCount = count;
    std::copy (recFrom, recFrom + kNumReels, tapSource);
    cablesPending = true;
}

} // namespace jrv
