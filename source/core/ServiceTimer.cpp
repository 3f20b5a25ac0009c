// The service tick: what the audio thread may not do (start prints, release the prints the
// voices let go of, follow the first loop's tempo, mirror the engine's own moves into the
// host parameters, import a finished resample, open and close takes, rebuild the reverbs).
// Message thread only.
#include "core/PluginProcessor.h"

#include "core/ImpulseResponse.h"
#include "print/PrintJob.h"

#include <algorithm>
#include <cmath>

namespace jrv
{

namespace
{
constexpr double kPrintSettle = 0.15;      // seconds of stable settings before a print starts
constexpr double kVerbSettle = 0.25;       // seconds of a stable reverb knob before a rebuild
constexpr double kPlateT60 = 5.0;          // decay times of the impulse responses as made
constexpr double kChamberT60 = 2.6;
constexpr int kTakeQueue = 65536;          // samples per channel the take writer buffers
constexpr int kTakeStreamBuffer = 32768;

bool on (float v) noexcept { return v > 0.5f; }

// Source frames a print of the trimmed loop covers.
size_t trimmedFrames (const Stereo& source, float trimStart, float trimEnd) noexcept
{
    const auto n = (double) std::min (source.left.size(), source.right.size());
    const double span = juce::jlimit (0.0, 1.0, (double) trimEnd) - juce::jlimit (0.0, 1.0, (double) trimStart);
    return span > 0.0 ? (size_t) std::ceil (span * n) : 0;
}

void setNotifying (juce::RangedAudioParameter* p, float plainValue, bool gesture)
{
    if (p == nullptr)
        return;
    if (gesture)
        p->beginChangeGesture();
    p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    if (gesture)
        p->endChangeGesture();
}
} // namespace

double JrvProcessor::nowSeconds() const
{
    return serviceClock ? serviceClock() : juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

void JrvProcessor::timerCallback()
{
    const juce::ScopedLock lock (projectLock);
    const double now = nowSeconds();

    serviceBanks();
    serviceLiveReels (now);
    if (prepared)
        mirrorEngineState();
    importResample();
    serviceTake();
    rebuildReverbs (now);
}

PrintSettings JrvProcessor::wantedPrintKey (int reel) const noexcept
{
    const auto& slot = slots[reel];
    auto whole = [this, reel] (int pos) { return (int) refs.r (reel, pos); };

    PrintSettings key;
    key.device = whole (rp::dev);
    key.condition = whole (rp::cond);
    key.tapeSpeed = whole (rp::ips);
    key.cassetteTape = whole (rp::tape);
    key.noiseReduction = whole (rp::nr);
    key.spOut = whole (rp::spout);
    key.drive = refs.r (reel, rp::drive);
    key.groovePos = refs.r (reel, rp::vpos);
    key.trimStart = slot.trimStart;
    key.trimEnd = slot.trimEnd;
    key.sourceId = slot.sourceId;
    return key;
}

void JrvProcessor::serviceLiveReels (double now)
{
    for (int k = 0; k < kNumReels; ++k)
    {
        auto& slot = slots[k];

        // The print a voice gave up is released here, outside the lock the audio thread tries.
        std::shared_ptr<const Printed> retired;
        {
            const juce::SpinLock::ScopedLockType lock (slot.lock);
            retired = std::move (slot.retired);
            slot.retired = nullptr;
        }
        retired.reset();

        if (slot.source != nullptr)
        {
            const auto wanted = wantedPrintKey (k);
            if (wanted != slot.requested)
            {
                // A knob still moving: the print for its old value is abandoned.
                slot.requested = wanted;
                slot.requestTime = now;
                if (slot.printing.load())
                    slot.cancel = true;
            }
        }

        PrintSettings printedWith;
        std::shared_ptr<const Printed> latest;
        {
            const juce::SpinLock::ScopedLockType lock (slot.lock);
            printedWith = slot.printedWith;
            latest = slot.latest;
        }

        if (slot.followTempo && latest != nullptr)
        {
            slot.followTempo = false;

            // Only the first loop on an empty desk sets the tempo, and only on the internal clock.
            bool othersEmpty = true;
            for (int j = 0; j < kNumReels; ++j)
                if (j != k && slots[j].source != nullptr)
                    othersEmpty = false;
            if (othersEmpty && ! on (refs.g (gp::clock)) && ! restoring)
                setNotifying (tree.getParameter ("bpm"), (float) juce::jlimit (40.0, 240.0, latest->bpm), false);
        }
        const bool reprint = latest != nullptr;
        latest.reset();

        if (! slot.printing.load() && slot.requested != printedWith && slot.requested != slot.refusedPrint
            && now - slot.requestTime > kPrintSettle && slot.source != nullptr)
        {
            // A first print was counted with its loop. A reprint holds its old print until the
            // new one lands, and keeps holding it where a bank shares it: past the budget the
            // reel keeps playing the print it has.
            if (reprint)
            {
                const auto refusal = checkReprintBudget (trimmedFrames (*slot.source, slot.trimStart, slot.trimEnd), slot.sourceRate);
                if (refusal.isNotEmpty())
                {
                    slot.refusedPrint = slot.requested;
                    postNotice (refusal);
                    continue;
                }
            }
            slot.cancel = false;
            slot.printing = true;
            slot.revision.fetch_add (1);
            pool.addJob (new PrintJob (k, slot.requested, slot.source, slot.sourceRate, &slot, slot.generation), true);
        }
    }
}

void JrvProcessor::mirrorEngineState()
{
    // A switch the audio thread has not taken up yet is an edge on its way, however long no
    // block runs (a host that stopped its transport, a restore before playback): never undone.
    // Once taken up, only the fourth tick in a row of disagreement means the engine moved by
    // itself (chain, keys, one-shots).
    auto mirror = [] (juce::RangedAudioParameter* p, bool engineValue, bool seen, int& count) {
        if (p == nullptr)
            return;
        const bool paramValue = p->getValue() > 0.5f;
        if (paramValue == engineValue || paramValue != seen)
        {
            count = 0;
            return;
        }
        if (count++ >= 3)
        {
            count = 0;
            setNotifying (p, engineValue ? 1.0f : 0.0f, true);
        }
    };

    for (int r = 0; r < kNumReels; ++r)
    {
        // A reel's button shows its armed flag in most modes; one a restore has just set is
        // not in the published state yet.
        if (armTaken[r].load() != armAsked[r].load())
            continue;
        const bool seen = onSeenOut[r].load();
        mirror (reelParamObjects[r][rp::on], reelOnOut[r].load(), seen, onMismatch[r]);
    }
    const bool runSeen = runSeenOut.load(), pauseSeen = pauseSeenOut.load();
    mirror (tree.getParameter ("run"), runningOut.load(), runSeen, runMismatch);
    mirror (tree.getParameter ("pause"), pausedOut.load(), pauseSeen, pauseMismatch);
}

void JrvProcessor::importResample()
{
    if (rsState.load() != 3)
        return;

    const int r = juce::jlimit (0, kNumReels - 1, rsReel.load());
    const auto len = (size_t) juce::jlimit<juce::int64> (0, (juce::int64) rsL.size(), rsLen.load());
    // A capture is a new loop like a loaded one: past the budget it is dropped and the reel
    // keeps what it had.
    const auto refusal = checkLoopBudget (r, len, sampleRate);
    if (refusal.isEmpty())
    {
        auto capture = std::make_shared<Stereo>();
        capture->left.assign (rsL.begin(), rsL.begin() + (std::ptrdiff_t) len);
        capture->right.assign (rsR.begin(), rsR.begin() + (std::ptrdiff_t) len);

        applySource (r, std::move (capture), sampleRate, "RESAMPLE.wav");
        setNotifying (reelParamObjects[r][rp::lbpm], (float) juce::jlimit (1.0, 300.0, rsBpm), false);
    }
    else
    {
        postNotice (refusal);
    }
    rsState = 0;
    setNotifying (reelParamObjects[r][rp::rs_go], 0.0f, true);
}

juce::File JrvProcessor::takeFolder()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Orvane JRV");
}

void JrvProcessor::serviceTake()
{
    const bool wanted = on (refs.g (gp::print));
    if (wanted == (takeWriter != nullptr))
        return;

    const juce::ScopedLock lock (takeLock);
    if (takeWriter != nullptr)
    {
        takeWriter.reset();   // flushes and closes the file
        return;
    }

    const auto folder = takeFolder();
    folder.createDirectory();
    const auto file = folder.getChildFile ("JRV take " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H%M%S") + ".wav");

    auto stream = std::make_unique<juce::FileOutputStream> (file, kTakeStreamBuffer);
    if (stream->failedToOpen())
        return;   // tried again next tick while print stays on

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));
    if (writer == nullptr)
        return;
    stream.release();   // the writer owns it now

    takeSamples = 0;
    takeFile = file.getFullPathName();
    takeWriter = std::make_unique<juce::AudioFormatWriter::ThreadedWriter> (writer.release(), takeThread, kTakeQueue);
}

void JrvProcessor::rebuildReverbs (double now)
{
    const float p = refs.g (gp::plate_decay);
    const float q = refs.g (gp::chamber_size);
    if (p == lastPlateDecay && q == lastChamberSize)
        return;

    if (irChangeTime == 0)
        irChangeTime = now;

    // A knob being turned reloads once it has rested; the first tick after construction or
    // preparation loads both at once.
    if (lastPlateDecay < 0 || now - irChangeTime > kVerbSettle)
    {
        if (p != lastPlateDecay && plateIr.getNumSamples() > 0)
            plateVerb.load (reshapeDecay (plateIr, kPlateT60, p));
        if (q != lastChamberSize && chamberIr.getNumSamples() > 0)
            chamberVerb.load (reshapeDecay (chamberIr, kChamberT60, kChamberT60 * q));
        lastPlateDecay = p;
        lastChamberSize = q;
        irChangeTime = 0;
    }
}

void JrvProcessor::serviceBanks()
{
    completeBankSwitch();

    // A finished bank print lands in its bank reel unless that bank went live or the reel
    // changed while it printed.
    bool landed = false;
    {
        std::shared_ptr<const Printed> dropped;
        const juce::SpinLock::ScopedLockType lock (bankPrintLock);
        if (bankPrintReady)
        {
            const int b = bankPrintBank, r = bankPrintReel;
            if (b >= 0 && b < kNumBanks && r >= 0 && r < kNumReels && b != activeBank.load()
                && bankPrintGeneration == bankReelGeneration[b][r] && bankPrintResult != nullptr)
            {
                banks[b].reels[r].printed = bankPrintResult;
                banks[b].reels[r].printedWith = bankPrintKey;
                landed = true;
            }
            dropped = std::move (bankPrintResult);
            bankPrintResult = nullptr;
            bankPrintBank = bankPrintReel = -1;
            bankPrintGeneration = 0;
            bankPrintKey = PrintSettings::none();
            bankPrintReady = false;
            bankPrintBusy = false;
        }
    }
    if (landed)
    {
        rebuildPlans();
        banksVersion.fetch_add (1);
    }

    if (bankPrintBusy.load())
        return;

    // One bank print at a time: the first stored reel whose print is missing or stale.
    const int active = activeBank.load();
    for (int b = 0; b < kNumBanks; ++b)
    {
        if (b == active)
            continue;
        for (int r = 0; r < kNumReels; ++r)
        {
            const auto& reel = banks[b].reels[r];
            if (reel.source == nullptr)
                continue;
            const auto wanted = wantedBankKey (b, r);
            if (reel.printed != nullptr && reel.printedWith == wanted)
                continue;
            if (reel.printed != nullptr)
            {
                if (bankPrintRefused[b][r] == wanted)
                    continue;
                const auto refusal = checkReprintBudget (trimmedFrames (*reel.source, reel.trimStart, reel.trimEnd), reel.sourceRate);
                if (refusal.isNotEmpty())
                {
                    bankPrintRefused[b][r] = wanted;
                    postNotice (refusal);
                    continue;
                }
            }

            bankPrintBusy = true;
            const int generation = bankReelGeneration[b][r];
            pool.addJob (new BankPrintJob (r, wanted, reel.source, reel.sourceRate, &closing,
                                           [this, b, r, generation, wanted] (std::shared_ptr<const Printed> printed) {
                                               const juce::SpinLock::ScopedLockType lock (bankPrintLock);
                                               bankPrintBank = b;
                                               bankPrintReel = r;
                                               bankPrintGeneration = generation;
                                               bankPrintKey = wanted;
                                               bankPrintResult = std::move (printed);
                                               bankPrintReady = true;
                                           }),
                         true);
            return;
        }
    }
}

} // namespace jrv
