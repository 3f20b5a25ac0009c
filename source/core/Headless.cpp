/*
 * Drives a JrvProcessor without a host: builds and prepares one, loads reels from files, sets
 * parameters from text, waits for background prints and renders audio in blocks. The text helpers
 * return an empty string on success and a message for the user otherwise. While a Player exists it
 * replaces the processor's service clock with the time of the audio played and calls serviceTick
 * itself once per 50 ms of rendered audio, so ticks fall at the same audio positions however fast
 * the render runs.
 */
#include "core/Headless.h"

#include "print/AudioFiles.h"

#include <cmath>

namespace jrv::headless
{

std::unique_ptr<JrvProcessor> makeProcessor (double sampleRate, int blockSize)
{
    auto p = std::make_unique<JrvProcessor>();
    p->stopServiceTimer();
    p->setRateAndBufferSizeDetails (sampleRate, blockSize);
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

juce::String loadReel (JrvProcessor& p, int reel, const juce::File& file)
{
    if (reel < 0 || reel >= kNumReels)
        return "reel must be 1 to 5";
    if (! file.existsAsFile())
        return "cannot read '" + file.getFullPathName() + "'";

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.getSize() == 0)
        return "cannot read '" + file.getFullPathName() + "'";
    // A zero result is a refusal; the processor's own reason is shown when it gave one.
    if (p.loadAudioData (reel, file.getFileName(), data) == 0)
        return p.loadRefusal.isNotEmpty() ? p.loadRefusal : "'" + file.getFullPathName() + "' is not a readable audio file (or is longer than ten minutes)";
    return {};
}

bool parseNumber (const juce::String& text, double& out)
{
    const auto t = text.trim();
    // The character filter turns away words strtod would accept, such as "inf" or "nan". The end
    // check turns away trailing text: "1.2.3" stops at the second dot. The finite check turns away
    // overflow such as "1e999".
    if (t.isEmpty() || ! t.containsOnly ("0123456789.-+eE"))
        return false;
    const auto utf8 = t.toStdString();
    char* end = nullptr;
    const double v = std::strtod (utf8.c_str(), &end);
    if (end == nullptr || *end != '\0' || ! std::isfinite (v))
        return false;
    out = v;
    return true;
}

namespace
{
juce::String numberText (float v)
{
    // 0.5 prints as "0.5000" and becomes "0.5"; 100 becomes "100." and then "100".
    return juce::String (v, 4, false).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}
} // namespace

juce::String setParameter (JrvProcessor& p, const juce::String& id, const juce::String& value)
{
    auto* param = p.tree.getParameter (id);
    if (param == nullptr)
        return "unknown parameter '" + id + "' (jrv params lists them)";

    const auto& range = param->getNormalisableRange();
    const auto text = value.trim();

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
    {
        // An exact match, ignoring case, wins before any of the looser forms below.
        int index = choice->choices.indexOf (text, true);
        // "3.75" for "3.75 IPS": the text may leave out a choice's unit when only one fits.
        for (int i = 0; index < 0 && i < choice->choices.size(); ++i)
            if (choice->choices[i].startsWithIgnoreCase (text + " "))
                index = index == -1 ? i : -2;
        double number = 0;
        // Only plain digits are read as an index, so "1" picks the second choice while "3.75"
        // never reaches this step; an index past the last choice fails.
        if (index < 0 && text.containsOnly ("0123456789") && parseNumber (text, number))
            index = (int) number < choice->choices.size() ? (int) number : -1;
        if (index < 0)
            return id + ": '" + value + "' is not one of " + choice->choices.joinIntoString (" | ");
        param->setValueNotifyingHost (param->convertTo0to1 ((float) index));
        return {};
    }

    if (dynamic_cast<juce::AudioParameterBool*> (param) != nullptr)
    {
        // The words are matched ignoring case, so "ON" and "Yes" work too.
        static const juce::StringArray yes { "on", "true", "1", "yes" }, no { "off", "false", "0", "no" };
        if (yes.contains (text, true))
            param->setValueNotifyingHost (1.0f);
        else if (no.contains (text, true))
            param->setValueNotifyingHost (0.0f);
        else
            return id + ": '" + value + "' is not on or off";
        return {};
    }

    double number = 0;
    if (! parseNumber (text, number))
        return id + ": '" + value + "' is not a number";
    // The range is checked on the plain value before it is converted to 0..1.
    if (number < range.start || number > range.end)
        return id + ": " + text + " is outside " + numberText (range.start) + " .. " + numberText (range.end);
    // An integer parameter refuses a value such as 2.5, even when it lies inside the range.
    if (dynamic_cast<juce::AudioParameterInt*> (param) != nullptr && number != std::floor (number))
        return id + ": " + text + " is not a whole number";

    param->setValueNotifyingHost (param->convertTo0to1 ((float) number));
    return {};
}

// Every slot with a source must be idle and hold a print made with the settings it now asks for.
// The check is read under the slot's lock, which needs the const_cast here.
bool printsSettled (const JrvProcessor& p)
{
    for (auto& slot : p.slots)
    {
        if (slot.source == nullptr)
            continue;
        if (slot.printing.load())
            return false;
        auto& lock = const_cast<juce::SpinLock&> (slot.lock);
        const juce::SpinLock::ScopedLockType sl (lock);
        if (slot.latest == nullptr || slot.printedWith != slot.requested)
            return false;
    }
    return true;
}

bool bankPrintsSettled (const JrvProcessor& p)
{
    if (p.bankPrintBusy.load())
        return false;
    const int active = p.activeBank.load();
    // The inner condition skips the whole active bank; only the other banks' reels are checked
    // against their wanted keys.
    for (int b = 0; b < kNumBanks; ++b)
        for (int r = 0; b != active && r < kNumReels; ++r)
        {
            const auto& reel = p.banks[b].reels[r];
            if (reel.source != nullptr && (reel.printed == nullptr || reel.printedWith != p.wantedBankKey (b, r)))
                return false;
        }
    return true;
}

// Polls only the slot prints, not the bank prints, sleeping 5 ms between ticks. The timeout is in
// wall-clock seconds.
bool waitForPrints (JrvProcessor& p, double timeoutSeconds)
{
    const double start = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    for (;;)
    {
        p.serviceTick();
        if (printsSettled (p))
        {
            // One more tick runs the service work again once every print is settled.
            p.serviceTick();
            return true;
        }
        if (juce::Time::getMillisecondCounterHiRes() / 1000.0 - start > timeoutSeconds)
            return false;
        juce::Thread::sleep (5);
    }
}

Player::Player (JrvProcessor& processor, int blockSize)
    : p (processor),
      block (std::max (1, blockSize)),
      io (std::max ({ 2, processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels() }), std::max (1, blockSize))
{
    // From here on the tick clock follows the audio played.
    clockBase = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    // The lambda captures this, so the destructor clears it before the Player goes away.
    p.serviceClock = [this] { return clockBase + seconds(); };
    midi.ensureSize (256);
}

Player::~Player()
{
    p.serviceClock = nullptr;
}

double Player::seconds() const noexcept
{
    return (double) played / p.getSampleRate();
}

void Player::render (juce::AudioBuffer<float>& out, int at, int n)
{
    // At 48 kHz a tick falls every 2400 samples. With blocks of 512, the one due at 2400 runs
    // before the block starting at 2560.
    const auto tickEvery = (juce::int64) std::llround (0.05 * p.getSampleRate());
    for (int done = 0; done < n;)
    {
        // Between blocks, as the message thread would: one tick per 50 ms of audio played.
        while (played >= nextTick)
        {
            p.serviceTick();
            nextTick += tickEvery;
        }

        const int m = std::min (block, n - done);
        // The view uses the first m samples of io without allocating; it is cleared so the
        // processor's input is silence.
        juce::AudioBuffer<float> view (io.getArrayOfWritePointers(), io.getNumChannels(), m);
        view.clear();
        midi.clear();
        p.processBlock (view, midi);

        // Only the first two channels reach out, written at offset at + done.
        for (int ch = 0; ch < 2 && ch < out.getNumChannels(); ++ch)
            out.copyFrom (ch, at + done, view, ch, 0, m);
        done += m;
        played += m;
    }
}

} // namespace jrv::headless
