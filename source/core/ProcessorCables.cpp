/*
 * The message thread parses the UI's cable list and stages it, with the per-reel record sources,
 * under cableLock. The audio thread later adopts it through takeCables. That call only try-locks,
 * so when the lock is busy it returns false and the staged list waits for a later call.
 */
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

bool JrvProcessor::takeCables() noexcept
{
    const juce::SpinLock::ScopedTryLockType hold (cableLock);
    if (! hold.isLocked() || ! cablesPending)
        return false;
    // The clamp keeps the copy inside engine.cables even if the staged count falls outside
    // 0..Engine::maxCables.
    const int count = std::clamp (pendingCableCount, 0, Engine::maxCables);
    std::copy (pendingCables, pendingCables + count, engine.cables);
    engine.cableCount = count;
    std::copy (tapSource, tapSource + kNumReels, liveTapSource);
    cablesPending = false;
    return true;
}

} // namespace jrv
