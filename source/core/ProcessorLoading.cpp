/*
 * Turns decoded audio into a reel's source and checks that every resident loop and print stays
 * within loopBudget. Loading a file or capture goes through checkLoopBudget first, then
 * applySource. applySource replaces the slot's source, overview and names, drops its print and
 * bumps revision so a new print follows. residentLoopBytes counts shared buffers once across the
 * live slots and the banks. Notices are stored under a lock with a version counter, and
 * detectReelTempo estimates a reel's tempo from its trimmed span.
 */
#include "core/PluginProcessor.h"

#include "print/AudioFiles.h"
#include "print/MemoryBudget.h"
#include "print/Print.h"
#include "print/Tempo.h"

#include <algorithm>
#include <cmath>

namespace jrv
{

std::atomic<int> nextSrcId { 0 };

namespace
{
    bool validReel (int reel) noexcept { return reel >= 0 && reel < kNumReels; }

    // The page shows the loop's name on the reel's label, which fits 18 characters.
    juce::String displayName (const juce::String& file)
    {
        // Strips the folder on either separator, then the last extension: "loops/Drum.Beat.wav"
        // gives "DRUM.BEAT".
        auto base = file.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
        if (base.containsChar ('.'))
            base = base.upToLastOccurrenceOf (".", false, false);
        return base.toUpperCase().substring (0, 18);
    }
}

// Returns 1 when the reel takes the loop and 0 otherwise. loadRefusal is cleared first, so after a
// 0 it holds text only when the budget refused this load.
int JrvProcessor::loadAudioData (int reel, const juce::String& fileName, const juce::MemoryBlock& data)
{
    loadRefusal.clear();
    if (! validReel (reel) || data.getSize() == 0)
        return 0;

    double rate = 0;
    auto source = decodeAudio (formatManager, data.getData(), data.getSize(), rate);
    if (source == nullptr)
        return 0;

    // A file with uneven channels counts only the frames both channels have.
    loadRefusal = checkLoopBudget (reel, std::min (source->left.size(), source->right.size()), rate);
    if (loadRefusal.isNotEmpty())
        return 0;

    applySource (reel, std::move (source), rate, fileName);
    return 1;
}

juce::String JrvProcessor::checkLoopBudget (int reel, size_t frames, double rate) const
{
    // The loop replaces the reel's own, so the reel's audio counts only where a bank shares it.
    const std::uint64_t needed = residentLoopBytes (reel) + loopBytes (frames, rate);
    return needed > loopBudget ? budgetRefusal (needed, loopBudget) : juce::String();
}

juce::String JrvProcessor::checkReprintBudget (size_t frames, double rate) const
{
    // The reel's current print stays counted in residentLoopBytes until the new one lands. Its
    // source is already counted there too, so only the print's share of loopBytes is added.
    const std::uint64_t needed = residentLoopBytes() + loopBytes (frames, rate) - sourceBytes (frames);
    return needed > loopBudget ? budgetRefusal (needed, loopBudget) : juce::String();
}

std::uint64_t JrvProcessor::residentLoopBytes (int exceptReel) const
{
    // Banks and reels share buffers by pointer (a copied reel or bank, a switch), so each
    // buffer is counted at its first sighting. At most 35 sources and 35 prints: a list will do.
    std::vector<const void*> seen;
    std::uint64_t total = 0;
    // Returns true only on the first call for a pointer, so a buffer shared by a slot and a bank
    // adds its bytes once.
    auto firstSighting = [&seen] (const void* p)
    {
        if (std::find (seen.begin(), seen.end(), p) != seen.end())
            return false;
        seen.push_back (p);
        return true;
    };
    // A reel with no print yet is charged what its print will take, at 48000 Hz when the rate is
    // unknown, so a queued first print is already inside the budget.
    auto add = [&] (const std::shared_ptr<Stereo>& source, double rate, const std::shared_ptr<const Printed>& printed)
    {
        if (source != nullptr && firstSighting (source.get()))
            total += sourceBytes (std::min (source->left.size(), source->right.size()));
        if (printed != nullptr)
        {
            if (firstSighting (printed.get()))
                total += printedBytes (*printed);
        }
        else if (source != nullptr)
        {
            const auto frames = std::min (source->left.size(), source->right.size());
            const auto r = rate > 0.0 ? rate : 48000.0;
            total += loopBytes (frames, r) - sourceBytes (frames);
        }
    };

    for (int r = 0; r < kNumReels; ++r)
    {
        if (r == exceptReel)
            continue;
        const auto& s = slots[r];
        std::shared_ptr<const Printed> latest;
        {
            const juce::SpinLock::ScopedLockType lock (s.lock);
            // The shared pointer is copied under the slot lock, because print jobs and the audio
            // thread replace latest under that lock.
            latest = s.latest;
        }
        add (s.source, s.sourceRate, latest);
    }
    // The live bank's record is emptied once its reels are in the slots; until a switch is
    // finished it may still hold them, which the pointer check counts once.
    for (const auto& bank : banks)
        for (const auto& reel : bank.reels)
            add (reel.source, reel.sourceRate, reel.printed);
    return total;
}

void JrvProcessor::postNotice (const juce::String& text)
{
    {
        const juce::SpinLock::ScopedLockType lock (noticeLock);
        notice = text;
    }
    // The version moves only after the text is stored, so a reader that sees the new version reads
    // the new text.
    noticeVersion.fetch_add (1);
}

juce::String JrvProcessor::latestNotice() const
{
    const juce::SpinLock::ScopedLockType lock (noticeLock);
    return notice;
}

void JrvProcessor::applySource (int reel, std::shared_ptr<Stereo> source, double rate, const juce::String& file)
{
    if (! validReel (reel) || source == nullptr)
        return;

    auto& slot = slots[reel];

    // Each frame i falls in column i*1024/n. With n = 2048, two frames share each column. Columns
    // start at 0, so each min stays at or below zero and each max at or above it; an empty source
    // leaves all columns zero.
    constexpr size_t columns = 1024;
    const size_t n = std::min (source->left.size(), source->right.size());
    slot.overviewMin.assign (columns, 0.0f);
    slot.overviewMax.assign (columns, 0.0f);
    for (size_t i = 0; i < n; ++i)
    {
        const size_t c = i * columns / n;
        const float v = (float) ((source->left[i] + source->right[i]) / 2.0);
        slot.overviewMin[c] = std::min (slot.overviewMin[c], v);
        slot.overviewMax[c] = std::max (slot.overviewMax[c], v);
    }

    slot.source = std::move (source);
    slot.sourceRate = rate;
    // fetch_add returns the old value, so numbers start at 1 and a new source always differs from
    // the slot's previous sourceId.
    slot.sourceId = nextSrcId.fetch_add (1) + 1;
    slot.file = file;
    slot.name = displayName (file);
    slot.trimStart = 0.0f;
    slot.trimEnd = 1.0f;
    // A restored loop keeps the session tempo; only a freshly loaded one may set it once printed.
    slot.followTempo = ! restoring;

    std::shared_ptr<const Printed> old;
    {
        const juce::SpinLock::ScopedLockType lock (slot.lock);
        old = std::move (slot.latest);
        slot.latest = nullptr;
    }
    // Dropping the print here can free a large buffer, which is why it happens after the spin lock
    // is released.
    old.reset();   // released here, outside the lock the audio thread tries

    if (! restoring)
        if (auto* p = reelParamObjects[reel][rp::lbpm])
            p->setValueNotifyingHost (0.0f);

    // Raising revision is the step that lets other readers see the reel changed.
    slot.revision.fetch_add (1);
}

double JrvProcessor::detectReelTempo (int reel)
{
    if (! validReel (reel))
        return 0.0;
    const auto& slot = slots[reel];
    const auto source = slot.source;
    if (source == nullptr)
        return 0.0;

    const size_t n = std::min (source->left.size(), source->right.size());
    // Turns a trim fraction into a frame index kept within 0..n: with n = 48000, a trim of 0.25
    // gives 12000.
    const auto at = [n] (float f)
    {
        const double v = std::floor ((double) f * (double) n);
        return v > 0.0 ? (size_t) std::min (v, (double) n) : (size_t) 0;
    };
    const size_t start = at (slot.trimStart);
    // An end trim before the start gives an empty span rather than a reversed range.
    const size_t end = std::max (start, at (slot.trimEnd));

    Stereo part;
    part.left.assign (source->left.begin() + (std::ptrdiff_t) start, source->left.begin() + (std::ptrdiff_t) end);
    part.right.assign (source->right.begin() + (std::ptrdiff_t) start, source->right.begin() + (std::ptrdiff_t) end);

    const double rate = slot.sourceRate > 0.0 ? slot.sourceRate : 48000.0;
    const double seconds = (double) (end - start) / rate;
    // Looks for a tempo between 70 and 180 BPM. If analysis decides nothing, the tempo is guessed
    // from the span's length.
    double bpm = decideLoopTempo (analyseTempo (part, rate, 70.0, 180.0), seconds);
    if (bpm <= 0.0)
        bpm = guessLoopBpm (seconds);

    // Snaps to a whole number of beats: 2.0 s at 118 BPM rounds to 4 beats, giving 120 BPM. Under
    // one beat the tempo is kept as found.
    const double beats = std::round (seconds * bpm / 60.0);
    if (beats >= 1.0)
        bpm = beats * 60.0 / seconds;

    if (auto* p = reelParamObjects[reel][rp::lbpm])
        p->setValueNotifyingHost (p->convertTo0to1 ((float) bpm));
    return bpm;
}

} // namespace jrv
