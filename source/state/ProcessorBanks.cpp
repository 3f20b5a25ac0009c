// The processor's bank operations: copying, clearing and renaming banks and reels, the song,
// the audio thread's plans, and finishing a bank switch after the audio thread made it.
// Everything here runs on the message thread; the audio thread only meets it through the
// plans (under `plansBusy`), the song (under `songLock`) and the slots' print pointers.

#include "core/PluginProcessor.h"

#include "print/Print.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace jrv
{

namespace
{
bool validBank (int bank) noexcept { return bank >= 0 && bank < kNumBanks; }
bool validReel (int reel) noexcept { return reel >= 0 && reel < kNumReels; }

// A bank never drives a reel's on switch (that is the player's) nor its resample trigger
// (recalling it would start a capture).
bool recalled (int pos) noexcept { return pos != rp::on && pos != rp::rs_go; }

void liveValues (const ParamRefs& refs, int reel, float* out) noexcept
{
    for (int p = 0; p < kNumReelParams; ++p)
        out[p] = refs.r (reel, p);
}

void copyValues (const float* from, float* to) noexcept
{
    std::copy (from, from + kNumReelParams, to);
}

// The slot's content as a bank reel. Reads the print pointers under the slot's lock, where
// print jobs publish them.
BankReel bankReelFromSlot (const ReelSlot& s)
{
    BankReel r;
    r.source = s.source;
    r.sourceRate = s.sourceRate;
    r.sourceId = s.sourceId;
    r.file = s.file;
    r.name = s.name;
    r.trimStart = s.trimStart;
    r.trimEnd = s.trimEnd;
    r.overviewMin = s.overviewMin;
    r.overviewMax = s.overviewMax;
    {
        const juce::SpinLock::ScopedLockType lock (s.lock);
        r.printed = s.latest;
        r.printedWith = s.printedWith;
    }
    return r;
}

int nextIdOf (const juce::var& ui)
{
    const auto v = ui.getProperty ("nextId", juce::var());
    return v.isVoid() || v.isUndefined() ? 1 : (int) v;
}

// A private copy, so a bank's document never changes when the page's document is edited in place.
juce::var cablesOf (const juce::var& ui)
{
    return ui.getProperty ("cables", juce::var()).clone();
}

// The page's document takes a bank's cables; the caller hands them to the audio thread.
void putCablesInUi (juce::var& ui, const Bank& bank)
{
    if (! ui.isObject())
        ui = juce::var (new juce::DynamicObject());
    auto* doc = ui.getDynamicObject();
    const bool none = bank.cables.isVoid() || bank.cables.isUndefined();
    doc->setProperty ("cables", none ? juce::var (juce::Array<juce::var>()) : bank.cables.clone());
    doc->setProperty ("nextId", bank.nextId);
}
} // namespace

//==============================================================================
bool JrvProcessor::tryLockPlans() noexcept
{
    int expected = 0;
    return plansBusy.compare_exchange_strong (expected, 1, std::memory_order_acquire);
}

void JrvProcessor::lockPlans() noexcept
{
    // The audio thread holds the lock only to copy a plan's pointers into the voices.
    for (int spins = 0;; ++spins)
    {
        int expected = 0;
        if (plansBusy.compare_exchange_weak (expected, 1, std::memory_order_acquire))
            return;
        if (spins > 64)
            std::this_thread::yield();
    }
}

void JrvProcessor::unlockPlans() noexcept
{
    plansBusy.store (0, std::memory_order_release);
}

void JrvProcessor::rebuildPlans()
{
    for (int b = 0; b < kNumBanks; ++b)
    {
        BankPlan plan;
        makePlan (banks[b], plan);

        lockPlans();
        std::swap (plans[b], plan);
        unlockPlans();
        // `plan` now holds the replaced one; its prints are released here, off the audio thread.
    }
}

//==============================================================================
Bank JrvProcessor::snapshotActiveBank() const
{
    Bank b;
    for (int r = 0; r < kNumReels; ++r)
    {
        b.reels[r] = bankReelFromSlot (slots[r]);
        liveValues (refs, r, b.values[r]);
        b.on[r] = reelOnOut[r].load();
    }
    b.hasVals = true;
    b.cables = cablesOf (uiState);
    b.nextId = nextIdOf (uiState);
    return b;
}

void JrvProcessor::installBankReel (int reel, const BankReel& from, bool handToVoice)
{
    if (! validReel (reel))
        return;
    auto& s = slots[reel];

    std::shared_ptr<const Printed> oldHandover, oldLatest;
    {
        const juce::SpinLock::ScopedLockType lock (s.lock);
        s.generation += 1;
        oldHandover = std::move (s.handover);
        oldLatest = std::move (s.latest);
        s.handover = handToVoice ? from.printed : nullptr;
        s.fresh = handToVoice;
        s.latest = from.printed;
        s.printedWith = from.printedWith;
    }
    oldHandover.reset();   // released outside the lock the audio thread tries
    oldLatest.reset();

    if (s.printing)
        s.cancel = true;

    s.source = from.source;
    s.sourceRate = from.sourceRate;
    s.sourceId = from.sourceId;
    s.file = from.file;
    s.name = from.name;
    s.trimStart = from.trimStart;
    s.trimEnd = from.trimEnd;
    s.overviewMin = from.overviewMin;
    s.overviewMax = from.overviewMax;
    s.requested = PrintSettings::none();
    s.followTempo = false;
    if (! handToVoice)
        s.bankHold = false;
    s.revision.fetch_add (1);
}

void JrvProcessor::setLiveValues (int reel, const float* values)
{
    if (! validReel (reel) || values == nullptr)
        return;

    for (int p = 0; p < kNumReelParams; ++p)
    {
        auto* param = reelParamObjects[reel][p];
        const float v = values[p];
        if (! recalled (p) || param == nullptr || ! std::isfinite (v))
            continue;

        const float current = param->convertFrom0to1 (param->getValue());
        if (std::abs (current - v) > 1e-6f)
            param->setValueNotifyingHost (param->convertTo0to1 (v));
    }
}

//==============================================================================
void JrvProcessor::copyReel (int fromBank, int fromReel, int toBank, int toReel)
{
    if (! validBank (fromBank) || ! validBank (toBank) || ! validReel (fromReel) || ! validReel (toReel)
        || (fromBank == toBank && fromReel == toReel))
        return;

    // A switch the timer has not finished yet would make the slots hold the wrong bank.
    completeBankSwitch();
    const int active = activeBank.load();

    BankReel reel;
    float values[kNumReelParams];
    if (fromBank == active)
    {
        reel = bankReelFromSlot (slots[fromReel]);
        liveValues (refs, fromReel, values);
    }
    else
    {
        const auto& src = banks[fromBank];
        reel = src.reels[fromReel];
        if (src.hasVals)
            copyValues (src.values[fromReel], values);
        else
            liveValues (refs, fromReel, values);
    }

    if (toBank == active)
    {
        installBankReel (toReel, reel, true);
        setLiveValues (toReel, values);
    }
    else
    {
        auto& dst = banks[toBank];
        // A bank's settings are all or nothing, so a bank that had none takes the live ones
        // for its other four reels.
        if (! dst.hasVals)
        {
            for (int r = 0; r < kNumReels; ++r)
                liveValues (refs, r, dst.values[r]);
            dst.hasVals = true;
        }
        dst.reels[toReel] = std::move (reel);
        copyValues (values, dst.values[toReel]);
        bankReelGeneration[toBank][toReel] += 1;
    }

    rebuildPlans();
    banksVersion.fetch_add (1);
}

void JrvProcessor::copyBank (int from, int to)
{
    if (! validBank (from) || ! validBank (to) || from == to)
        return;

    completeBankSwitch();
    const int active = activeBank.load();

    const Bank src = from == active ? snapshotActiveBank() : banks[from];
    auto& dst = banks[to];
    for (int r = 0; r < kNumReels; ++r)
    {
        dst.reels[r] = src.reels[r];
        copyValues (src.values[r], dst.values[r]);
        dst.on[r] = src.on[r];
        bankReelGeneration[to][r] += 1;
    }
    dst.hasVals = src.hasVals;
    dst.cables = src.cables.clone();
    dst.nextId = src.nextId;
    if (dst.name.isEmpty())
        dst.name = src.name;

    if (to == active)
    {
        for (int r = 0; r < kNumReels; ++r)
            installBankReel (r, dst.reels[r], true);

        const bool loopsAndSettings = refs.g (gp::bank_scope) < 0.5f;
        if (loopsAndSettings && dst.hasVals)
            for (int r = 0; r < kNumReels; ++r)
                setLiveValues (r, dst.values[r]);

        putCablesInUi (uiState, dst);
        applyCables();
        uiVersion.fetch_add (1);

        // The live bank's record holds no audio: its reels now live in the slots.
        for (auto& r : dst.reels)
            emptyBankReel (r);
    }

    rebuildPlans();
    banksVersion.fetch_add (1);
}

void JrvProcessor::clearBank (int bank)
{
    if (! validBank (bank))
        return;

    completeBankSwitch();
    if (bank == activeBank.load())
    {
        for (int r = 0; r < kNumReels; ++r)
            clearReel (r);
    }
    else
    {
        banks[bank] = Bank {};
        for (int r = 0; r < kNumReels; ++r)
            bankReelGeneration[bank][r] += 1;
    }

    rebuildPlans();
    banksVersion.fetch_add (1);
}

void JrvProcessor::clearReel (int reel)
{
    if (! validReel (reel))
        return;

    completeBankSwitch();
    auto& s = slots[reel];
    s.cancel = true;

    std::shared_ptr<const Printed> oldHandover, oldLatest;
    {
        const juce::SpinLock::ScopedLockType lock (s.lock);
        // A job that read `cancel` just before it was set would still publish its print into
        // the emptied slot; a new generation makes its publish step drop it.
        s.generation += 1;
        oldHandover = std::move (s.handover);
        oldLatest = std::move (s.latest);
        s.handover = nullptr;
        s.fresh = true;   // an empty hand-over: the voice lets go of its loop
        s.latest = nullptr;
        s.printedWith = PrintSettings::none();
    }
    oldHandover.reset();
    oldLatest.reset();

    s.source.reset();
    s.overviewMin.clear();
    s.overviewMax.clear();
    s.sourceId += 1;
    s.file = {};
    s.name = {};
    s.trimStart = 0;
    s.trimEnd = 1;
    s.revision.fetch_add (1);
}

void JrvProcessor::renameBank (int bank, const juce::String& name)
{
    if (! validBank (bank))
        return;
    banks[bank].name = bankName (name);
    banksVersion.fetch_add (1);
}

void JrvProcessor::setSong (const std::vector<SongStep>& steps)
{
    const auto stored = clampSong (steps);
    {
        const juce::SpinLock::ScopedLockType lock (songLock);
        std::copy (stored.begin(), stored.end(), song);
        songLength = (int) stored.size();
    }
    banksVersion.fetch_add (1);
}

std::vector<SongStep> JrvProcessor::getSong() const
{
    const juce::SpinLock::ScopedLockType lock (songLock);
    return { song, song + songLength };
}

//==============================================================================
void JrvProcessor::completeBankSwitch()
{
    if (! capturedPending.load (std::memory_order_acquire))
        return;

    const int from = captured.fromBank;
    const int to = captured.toBank;

    // The outgoing bank keeps what was live: the settings as the audio thread saw them at
    // the switch, the page's cables, the slots' loops, and the print that was playing (or a
    // newer one that arrived while the switch held the voice).
    if (validBank (from) && from != to)
    {
        auto& out = banks[from];
        for (int r = 0; r < kNumReels; ++r)
            copyValues (captured.values[r], out.values[r]);
        out.hasVals = true;
        out.cables = cablesOf (uiState);
        out.nextId = nextIdOf (uiState);

        for (int r = 0; r < kNumReels; ++r)
        {
            auto& s = slots[r];
            auto& br = out.reels[r];
            br.source = s.source;
            br.sourceRate = s.sourceRate;
            br.sourceId = s.sourceId;
            br.file = s.file;
            br.name = s.name;
            br.trimStart = s.trimStart;
            br.trimEnd = s.trimEnd;
            br.overviewMin = s.overviewMin;
            br.overviewMax = s.overviewMax;
            {
                const juce::SpinLock::ScopedLockType lock (s.lock);
                br.printed = s.fresh && s.handover != nullptr ? s.handover : captured.outgoing[r];
                br.printedWith = s.printedWith;
            }
            bankReelGeneration[from][r] += 1;
        }
    }

    if (validBank (to))
    {
        auto& in = banks[to];
        // The voices already play the incoming prints; the slots catch up.
        for (int r = 0; r < kNumReels; ++r)
            installBankReel (r, in.reels[r], false);

        if (captured.applyValues && in.hasVals)
        {
            for (int r = 0; r < kNumReels; ++r)
                setLiveValues (r, in.values[r]);
            putCablesInUi (uiState, in);
            applyCables();
            uiVersion.fetch_add (1);
        }
    }

    bankValuesActive = false;

    if (validBank (to))
        for (auto& r : banks[to].reels)
            emptyBankReel (r);

    for (auto& p : captured.outgoing)
        p.reset();
    capturedPending.store (false, std::memory_order_release);

    if (validBank (to))
        if (auto* bankParam = tree.getParameter ("bank"))
            if ((int) std::lround (bankParam->convertFrom0to1 (bankParam->getValue())) != to)
                bankParam->setValueNotifyingHost (bankParam->convertTo0to1 ((float) to));

    rebuildPlans();
    banksVersion.fetch_add (1);
}

PrintSettings JrvProcessor::wantedBankKey (int bank, int reel) const
{
    if (! validBank (bank) || ! validReel (reel))
        return PrintSettings::none();

    const auto& b = banks[bank];
    const auto& br = b.reels[reel];
    auto value = [&] (int pos) { return b.hasVals ? b.values[reel][pos] : refs.r (reel, pos); };

    PrintSettings k;
    k.device = (int) value (rp::dev);
    k.condition = (int) value (rp::cond);
    k.tapeSpeed = (int) value (rp::ips);
    k.cassetteTape = (int) value (rp::tape);
    k.noiseReduction = (int) value (rp::nr);
    k.spOut = (int) value (rp::spout);
    k.drive = value (rp::drive);
    k.groovePos = value (rp::vpos);
    k.trimStart = br.trimStart;
    k.trimEnd = br.trimEnd;
    k.sourceId = br.sourceId;
    return k;
}

} // namespace jrv
