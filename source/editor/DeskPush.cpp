// The state the page draws from: "meta" on request, and on every tick "state" plus whatever
// large item ("wave", "banks", "ui") changed since the last tick.
#include "editor/DeskLink.h"

#include "core/PluginProcessor.h"
#include "print/Print.h"
#include "print/Tempo.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace jrv
{

namespace
{
// The shortest decimal that reads back as the same float: values travel as text thirty times
// a second, and 0.64f should cost four characters, not seventeen. JSON has no NaN or infinity.
juce::var real (double value)
{
    // Narrowed to float first, so the text needs only float precision; NaN and infinities go out
    // as 0.
    const float f = (float) value;
    if (! std::isfinite (f))
        return 0.0;
    char text[32];
    // Tries 6 significant digits, then 7, 8 and 9; nine always reproduce a float, so the loop ends
    // with text that reads back exactly. Example: 0.64f prints as 0.64 at six digits and reads
    // back equal, so the loop stops there.
    for (int digits = 6; digits <= 9; ++digits)
    {
        std::snprintf (text, sizeof (text), "%.*g", digits, (double) f);
        if (std::strtof (text, nullptr) == f)
            break;
    }
    // The var holds the double nearest the short text, not the widened float.
    return std::strtod (text, nullptr);
}

// The caller owns the raw object until it is wrapped in a var or deleted.
juce::DynamicObject* object() { return new juce::DynamicObject(); }

// The threshold used for every bool-like value read from the parameter refs.
bool on (float v) noexcept { return v > 0.5f; }

// The skew the page maps a knob with. A range built from its own conversion functions (the
// layout uses them so a skewed default reads back exactly) reports a skew of 1 whatever its
// curve; its real skew follows from where mid-travel lands.
double skewOf (const juce::NormalisableRange<float>& range)
{
    // A range with an explicit skew, or with an empty or reversed span, keeps its reported skew.
    const double span = (double) range.end - (double) range.start;
    if (range.skew != 1.0f || span <= 0)
        return range.skew;
    const double f = ((double) range.convertFrom0to1 (0.5f) - range.start) / span;
    // The range maps a proportion p to p raised to 1/skew, so skew is log 0.5 / log f. Example:
    // mid-travel landing at a quarter of the span gives log 0.5 / log 0.25 = 0.5. f outside 0..1,
    // or within 1e-6 of 0.5, counts as linear.
    return f > 0 && f < 1 && std::abs (f - 0.5) > 1e-6 ? std::log (0.5) / std::log (f) : 1.0;
}

juce::var pair (double a, double b)
{
    // A two-element array, used for the left and right meter values.
    return juce::Array<juce::var> { real (a), real (b) };
}
} // namespace

juce::var DeskLink::arr (const std::vector<float>& values)
{
    juce::MemoryBlock bytes (values.size());
    auto* out = static_cast<juce::int8*> (bytes.getData());
    for (size_t k = 0; k < values.size(); ++k)
    {
        const float v = std::isfinite (values[k]) ? values[k] : 0.0f;
        // One signed byte per point, scaled by 127 and rounded, so -128 never appears. Example:
        // 0.5 gives 63.5 and rounds to 64; -2 gives -127; NaN gives 0.
        out[k] = (juce::int8) juce::jlimit (-127.0f, 127.0f, std::round (v * 127.0f));
    }
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

void DeskLink::sendMeta()
{
    // One entry per ranged parameter, keyed by its ID, next to a "_version" key; an underscore
    // prefix keeps that key apart from the parameter IDs.
    auto* meta = object();
    for (auto* p : params)
    {
        const auto& range = p->getNormalisableRange();
        auto* entry = object();
        entry->setProperty ("lo", real (range.start));
        entry->setProperty ("hi", real (range.end));
        entry->setProperty ("skew", real (skewOf (range)));
        // The default is stored normalised and is sent as a plain value.
        entry->setProperty ("def", real (range.convertFrom0to1 (p->getDefaultValue())));
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
            entry->setProperty ("n", choice->choices.size());
        // The page gets a count "n" for choice parameters and an "int" flag for integer and bool
        // parameters.
        if (dynamic_cast<juce::AudioParameterInt*> (p) != nullptr || dynamic_cast<juce::AudioParameterBool*> (p) != nullptr)
            entry->setProperty ("int", true);
        meta->setProperty (p->getParameterID(), juce::var (entry));
    }
    meta->setProperty ("_version", "0.9.0");
    host.emit ("meta", juce::var (meta));
}

juce::var DeskLink::wave (int reel) const
{
    auto& slot = processor.slots[reel];
    std::shared_ptr<const Printed> printed;
    {
        // Only the shared pointer copy happens under the spin lock; the waves are encoded after it
        // is released.
        const juce::SpinLock::ScopedLockType lock (slot.lock);
        printed = slot.latest;
    }

    auto* w = object();
    w->setProperty ("i", reel);
    w->setProperty ("ver", slot.revision.load());
    w->setProperty ("trimS", real (slot.trimStart));
    w->setProperty ("trimE", real (slot.trimEnd));
    w->setProperty ("file", slot.file);
    // The source overview goes only with a loaded source, and the loop waves and timing only once
    // a print exists.
    if (slot.source != nullptr)
    {
        auto* src = object();
        src->setProperty ("min", arr (slot.overviewMin));
        src->setProperty ("max", arr (slot.overviewMax));
        w->setProperty ("src", juce::var (src));
    }
    if (printed != nullptr)
    {
        auto* loop = object();
        loop->setProperty ("min", arr (printed->waveMin));
        loop->setProperty ("max", arr (printed->waveMax));
        w->setProperty ("loop", juce::var (loop));
        // Printed loops are counted at 48000 frames per second: 96000 frames give 2 seconds.
        w->setProperty ("loopSecs", real ((double) printed->frames / 48000.0));
        w->setProperty ("bpm", real (printed->bpm));
    }
    return juce::var (w);
}

juce::var DeskLink::reelState (int r, double masterTempo, bool& waveSent)
{
    auto& slot = processor.slots[r];
    auto& engine = processor.engine;
    const auto& refs = processor.refs;

    const float speed = refs.r (r, rp::speed);
    const bool sync = on (refs.r (r, rp::sync));
    const float lbpm = refs.r (r, rp::lbpm);

    // A counted reference: a print finishing meanwhile cannot free the loop under us.
    std::shared_ptr<const Printed> printed;
    {
        const juce::SpinLock::ScopedLockType lock (slot.lock);
        printed = slot.latest;
    }

    // The lbpm parameter wins when positive, then the print's tempo, else 0. Example: master 120,
    // loop 100, sync on and speed 1 give a ratio of 1.2; without sync or a known loop tempo the
    // ratio is just speed.
    const double loopTempo = lbpm > 0 ? (double) lbpm : printed != nullptr ? printed->bpm : 0.0;
    const double syncRatio = sync && loopTempo > 0 ? masterTempo / loopTempo : 1.0;
    const double ratio = syncRatio * speed;
    const bool loaded = slot.source != nullptr;
    const auto shown = engine.transportShown();

    auto* o = object();
    o->setProperty ("name", slot.name);
    o->setProperty ("loaded", loaded);
    // A loaded reel with no print yet also counts as printing.
    o->setProperty ("printing", slot.printing.load() || (loaded && printed == nullptr));
    o->setProperty ("pos", real (engine.published (r, Shown::Position)));
    o->setProperty ("spd", real (std::abs (engine.voices[r].motor)));
    o->setProperty ("run", engine.voices[r].on);
    o->setProperty ("meter", real (engine.published (r, Shown::Peak)));
    o->setProperty ("ratio", real (ratio));
    o->setProperty ("bpm", real (loopTempo));
    // Example: 96000 frames at ratio 1.2 give 2 / 1.2, about 1.667 seconds. The ratio is floored
    // at 0.001, so a zero or negative speed never divides by zero.
    o->setProperty ("secs", printed != nullptr ? real ((double) printed->frames / 48000.0 / std::max (ratio, 0.001)) : juce::var (0));
    o->setProperty ("armed", processor.armedOut[r].load());
    o->setProperty ("on", processor.reelOnOut[r].load());
    o->setProperty ("pending", shown.pending[r]);
    o->setProperty ("eng", real (engine.published (r, Shown::EngRatio)));
    o->setProperty ("fp", real (engine.published (r, Shown::Fader)));
    o->setProperty ("och", engine.ownChannels[r]);
    o->setProperty ("dout", shown.ownOut[r]);
    o->setProperty ("batt", real (processor.battery[r].load()));

    if (printed != nullptr)
    {
        const int chop = (int) refs.r (r, rp::chop);
        double cuts[MAX_SLICES + 1];
        const int count = computeSlices (*printed, chop, refs.r (r, rp::csens), loopTempo, cuts);
        // The key lists the whole-number cut positions, so "sl" goes out only when the cuts
        // change. With chop at 0 an empty list is sent so the page clears its slices; a push
        // without "sl" leaves the page's slices as they were.
        juce::String key;
        for (int k = 0; k < count; ++k)
            key << (juce::int64) cuts[k] << ",";
        if (key != sentSliceKey[r])
        {
            sentSliceKey[r] = key;
            juce::Array<juce::var> sl;
            if (chop != 0 && count > 0)
                for (int k = 0; k < count; ++k)
                    sl.add (real (cuts[k] / (double) std::max<size_t> (printed->frames, 1)));
            o->setProperty ("sl", sl);
        }
    }
    o->setProperty ("rpt", engine.voices[r].rptOn);

    const int version = slot.revision.load();
    // Only the first reel in a push whose revision moved emits its wave; the others keep their old
    // sentWaveVer and go out on later pushes.
    if (version != sentWaveVer[r] && ! waveSent)
    {
        sentWaveVer[r] = version;
        waveSent = true;
        host.emit ("wave", wave (r));
    }
    return juce::var (o);
}

juce::var DeskLink::banks() const
{
    auto* b = object();
    juce::Array<juce::var> names, used, reels;
    const int current = processor.activeBank.load();
    auto label = [] (bool has, const juce::String& name) {
        // A reel with audio but no name shows "LOOP", and an empty reel shows an empty string.
        return has ? (name.isEmpty() ? juce::String ("LOOP") : name) : juce::String();
    };
    for (int bank = 0; bank < kNumBanks; ++bank)
    {
        names.add (processor.banks[bank].name);
        juce::Array<juce::var> row;
        bool any = false;
        for (int r = 0; r < kNumReels; ++r)
        {
            // The current bank lives in the slots; the others are stored.
            const bool live = bank == current;
            const auto& slot = processor.slots[r];
            const auto& stored = processor.banks[bank].reels[r];
            const bool has = live ? slot.source != nullptr : stored.source != nullptr;
            any = any || has;
            row.add (label (has, live ? slot.name : stored.name));
        }
        // True when any reel in the bank holds audio.
        used.add (any);
        reels.add (row);
    }
    juce::Array<juce::var> song;
    for (const auto& step : processor.getSong())
        song.add (juce::Array<juce::var> { step.bank, step.bars });

    b->setProperty ("names", names);
    b->setProperty ("used", used);
    b->setProperty ("song", song);
    b->setProperty ("reels", reels);
    return juce::var (b);
}

int DeskLink::pushEarly()
{
    constexpr double halfTick = 16.0;
    if (! moved)
        return -1;
    // Example: 10 ms after the last push this returns 6; at 16 ms or more it pushes now and
    // returns 0.
    const double since = juce::Time::getMillisecondCounterHiRes() - lastPushMs;
    if (since < halfTick)
        return std::max (1, (int) std::ceil (halfTick - since));
    pushState();
    return 0;
}

void DeskLink::pushState()
{
    // The flag is cleared and the time stamped before building, so pushEarly measures from this
    // push whether the tick or an early push made it.
    moved = false;
    lastPushMs = juce::Time::getMillisecondCounterHiRes();
    auto* state = object();
    const auto& refs = processor.refs;

    // 1. Parameters that changed since they were last sent.
    auto* changed = object();
    for (size_t k = 0; k < params.size(); ++k)
    {
        auto* p = params[k];
        // Compared as plain values, which is also what the page receives.
        const float v = p->convertFrom0to1 (p->getValue());
        if (v != lastSent[k])   // NaN (never sent) always differs
        {
            lastSent[k] = v;
            changed->setProperty (p->getParameterID(), real (v));
        }
    }
    // An unused object has no var holding it, so it is deleted here.
    if (changed->getProperties().size() > 0)
        state->setProperty ("p", juce::var (changed));
    else
        delete changed;

    // 2. The master tempo the reels sync to.
    const double hostBpm = processor.hostBpm.load();
    // The host's tempo is used only when the clock parameter is on and the host reports a positive
    // tempo; otherwise the bpm parameter sets the tempo.
    const double masterTempo = on (refs.g (gp::clock)) && hostBpm > 0 ? hostBpm : (double) refs.g (gp::bpm);

    // 3. The reels, and at most one reel's waves per tick.
    juce::Array<juce::var> reels;
    // Shared by all reels, so at most one wave event goes out per push.
    bool waveSent = false;
    for (int r = 0; r < kNumReels; ++r)
        reels.add (reelState (r, masterTempo, waveSent));
    state->setProperty ("reels", reels);

    // 4. Transport and the main meters.
    const auto t = processor.engine.transportShown();
    auto* e = object();
    e->setProperty ("playing", t.playing);
    e->setProperty ("paused", t.paused);
    e->setProperty ("beat", real (t.beat));
    e->setProperty ("chain", t.chainReel);
    e->setProperty ("hostBpm", real (hostBpm));
    state->setProperty ("e", juce::var (e));
    state->setProperty ("out", pair (processor.peakL, processor.peakR));
    state->setProperty ("vu", pair (processor.rmsL, processor.rmsR));

    // 5. The take recorder; a take that just stopped and left a file is announced once.
    const juce::File takeFile (processor.takeFile);
    const bool takeOn = processor.takeWriter != nullptr;
    const bool takeFileThere = processor.takeFile.isNotEmpty() && takeFile.existsAsFile();
    // Announced only on the change from recording to stopped, and only when the file exists.
    if (takeWasOn && ! takeOn && takeFileThere)
        toast ("Saved " + takeFile.getFileName() + " in Music/Orvane JRV");
    takeWasOn = takeOn;
    auto* take = object();
    take->setProperty ("on", takeOn);
    // The sample rate is floored at 1, so an unset rate never divides by zero.
    take->setProperty ("secs", real ((double) processor.takeSamples.load() / std::max (processor.sampleRate, 1.0)));
    take->setProperty ("file", takeFileThere);
    state->setProperty ("take", juce::var (take));

    // 6. Resampling, reel order, master tapes.
    auto* rs = object();
    const auto rsLen = processor.rsLen.load();
    rs->setProperty ("state", processor.rsState.load());
    rs->setProperty ("reel", processor.rsReel.load());
    // Progress is a 0..1 fraction, and 0 while no length is set.
    rs->setProperty ("prog", rsLen >= 1 ? real ((double) processor.rsPos.load() / (double) rsLen) : juce::var (0));
    state->setProperty ("rs", juce::var (rs));

    juce::Array<juce::var> orderList;
    for (int k = 0; k < kNumReels; ++k)
        orderList.add (processor.reelOrder[k]);
    state->setProperty ("order", orderList);

    auto* bk = object();
    bk->setProperty ("cur", processor.activeBank.load());
    bk->setProperty ("pend", processor.requestedBank.load());
    bk->setProperty ("step", processor.songStepIndex.load());
    state->setProperty ("bk", juce::var (bk));

    // 7. The bank overview, when a bank, the song or the current bank changed.
    const int banksKey = (int) ((juce::uint32) processor.banksVersion.load() * 7u + (juce::uint32) processor.activeBank.load());
    if (banksKey != sentBanksKey)
    {
        sentBanksKey = banksKey;
        host.emit ("banks", banks());
    }

    // 8. The UI document, when the processor replaced it.
    const int uiVersion = processor.uiVersion.load();
    // Shares sentUiVer with resend, so a document that resend already sent is not sent twice.
    if (uiVersion != sentUiVer)
    {
        sentUiVer = uiVersion;
        host.emit ("ui", processor.uiState);
    }

    // State follows the wave, banks and ui events of this push, so the page already holds them
    // when it reads state.
    host.emit ("state", juce::var (state));

    // 9. A notice the processor posted (a refused capture, a project over the loop budget).
    const int noticeVersion = processor.noticeVersion.load();
    // Compared by inequality, so several notices posted between pushes give a single toast with
    // the text latestNotice returns.
    if (noticeVersion != sentNoticeVer)
    {
        sentNoticeVer = noticeVersion;
        toast (processor.latestNotice());
    }
}

} // namespace jrv
