/*
 * Turns each JSON message from the page into parameter changes, processor calls or file writes,
 * and answers through the Host callbacks. handle parses the text and dispatches on its "t" field.
 * Parameter moves go through setParam, gesture and setBool, so the host sees them inside begin and
 * end change gestures, and gesturing holds the gestures the page keeps open. resend clears the
 * send records (slice keys, lastSent, wave versions and, on ready, the banks key) so the next
 * pushState sends everything again. Settings and designs are JSON files under the user application
 * data directory.
 */
#include "editor/DeskLink.h"

#include "core/PluginProcessor.h"
#include "print/AudioFiles.h"
#include "state/Presets.h"

#include <algorithm>
#include <cmath>

namespace jrv
{

namespace
{
// Bounds used by clampWidth.
constexpr int kMinWidth = 600;
constexpr int kMaxWidth = 2400;

// A drop over 300 MB is refused by the page; its Base64 text would be 4/3 as long.
constexpr int64_t kMaxDropBase64 = (int64_t) 300 * 1024 * 1024 / 3 * 4 + 4;

// Numbers read from anything else read as 0, as the page protocol promises.
double number (const juce::var& v)
{
    // Only numeric and bool kinds convert, with bools giving 0 or 1; a numeric string such as "3",
    // an array or an object reads as 0, so a malformed field never yields an arbitrary value.
    return (v.isDouble() || v.isInt() || v.isInt64() || v.isBool()) ? (double) v : 0.0;
}

// A number narrowed for use: limited first, because a text like -1e308 reads as a double that
// no int or float can hold, and converting it would be undefined.
int integer (const juce::var& v)
{
    // Non-finite values are caught before jlimit, which cannot order a NaN. Example: 1e12 limits
    // to 1e9 before the cast, and NaN or infinity gives 0.
    const double x = number (v);
    return std::isfinite (x) ? (int) juce::jlimit (-1.0e9, 1.0e9, x) : 0;
}

// A missing key reads the default 0, so an absent field acts as 0.
int integer (const juce::var& msg, const char* key)
{
    return integer (msg.getProperty (key, 0));
}

// The same ±1e9 limit as integer lies well inside float's range, so the narrowing cast is defined.
float real (const juce::var& v)
{
    const double x = number (v);
    return std::isfinite (x) ? (float) juce::jlimit (-1.0e9, 1.0e9, x) : 0.0f;
}

// Any index is pulled to the nearest valid reel (-3 gives 0, a large value gives kNumReels - 1),
// so handlers can index slots with no further check; a message without "i" acts on reel 0.
int reelOf (const juce::var& msg)
{
    return juce::jlimit (0, kNumReels - 1, integer (msg, "i"));
}

// A missing or unreadable file gives empty text, which does not parse to an object; callers that
// need an object check getDynamicObject.
juce::var readJsonFile (const juce::File& f)
{
    return juce::JSON::parse (f.loadFileAsString());
}
} // namespace

// Parameters that are not ranged are skipped. lastSent stays index-aligned with params, and NaN
// marks a value never sent, which pushState always treats as changed.
DeskLink::DeskLink (JrvProcessor& p, Host h)
    : processor (p), host (std::move (h))
{
    for (auto* param : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            params.push_back (ranged);
    lastSent.assign (params.size(), std::numeric_limits<float>::quiet_NaN());
}

// Examples: 3000 gives 2400, 599 gives 600, and 0 from a missing field gives 600.
int DeskLink::clampWidth (int width) noexcept
{
    width = std::min (width, kMaxWidth);
    return width < kMinWidth + 1 ? kMinWidth : width;
}

// Example: 1200 gives 980, and 600 gives 490.
int DeskLink::heightForWidth (int width) noexcept
{
    return (int) std::lround ((double) width * (980.0 / 1200.0));
}

juce::File DeskLink::designDir()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support/Orvane JRV/Designs");
}

juce::File DeskLink::prefsFile()
{
    // Sits beside the Designs folder, in the same parent directory.
    return designDir().getParentDirectory().getChildFile ("settings.json");
}

void DeskLink::toast (const juce::String& text)
{
    host.emit ("toast", text);
}

void DeskLink::handle (const juce::String& json)
{
    juce::var msg;
    // Oversized text is refused before parsing; the extra 4096 characters leave room for the rest
    // of a drop message around its Base64. Text that is not a JSON object is ignored.
    if (json.length() > kMaxDropBase64 + 4096 || juce::JSON::parse (json, msg).failed() || msg.getDynamicObject() == nullptr)
        return;

    const auto t = msg.getProperty ("t", {}).toString();
    // Read for every message, even those that carry no "i".
    const int i = reelOf (msg);
    // Stays set until pushState clears it. Only these types set it, so pushEarly answers sooner
    // for them; trim, order and the others wait for the tick.
    moved = moved || t == "set" || t == "press" || t == "keydown" || t == "keyup" || t == "transport";
    auto reelParam = [this, i] (const char* suffix) {
        return dynamic_cast<juce::RangedAudioParameter*> (processor.tree.getParameter (rid (i, suffix)));
    };

    if (t == "ready")
        resend (true);
    else if (t == "set")
        setParam (msg.getProperty ("id", {}).toString(), msg.getProperty ("v", {}));
    else if (t == "gesture")
        gesture (msg.getProperty ("id", {}).toString(), (bool) msg.getProperty ("on", false));
    else if (t == "press")
        setBool (reelParam ("on"), ! processor.reelOnOut[i].load());
    else if (t == "keydown")
        setBool (reelParam ("on"), true);
    else if (t == "keyup")
        setBool (reelParam ("on"), false);
    else if (t == "transport")
        transport (msg.getProperty ("a", {}).toString());
    else if (t == "load")
    {
        // A Host without a dialog callback ignores the request.
        if (host.chooseFile)
            host.chooseFile (i);
    }
    else if (t == "drop")
        drop (i, msg);
    else if (t == "slice")
        processor.command ((bool) msg.getProperty ("on", false) ? 9 : 10, i, integer (msg, "k"));
    else if (t == "trim")
        trim (i, msg);
    else if (t == "rename")
    {
        // The revision bump makes the next push emit this reel's wave again.
        processor.slots[i].name = msg.getProperty ("name", {}).toString();
        processor.slots[i].revision.fetch_add (1);
    }
    else if (t == "detect")
    {
        // The detected tempo is shown to one decimal place in a toast.
        const double bpm = processor.detectReelTempo (i);
        toast ("Reel " + juce::String (i + 1) + ": " + juce::String (bpm, 1) + " BPM");
    }
    else if (t == "ui")
    {
        // The page owns the document; it is stored as sent and not echoed back.
        processor.uiState = msg.getProperty ("ui", {});
        processor.applyCables();
        processor.applyDamage();
    }
    else if (t == "battery")
        processor.freshBattery (integer (msg, "i"));
    else if (t == "bankCopy")
        processor.copyBank (integer (msg, "from"), integer (msg, "to"));
    else if (t == "reelCopy")
        processor.copyReel (integer (msg, "fb"), integer (msg, "fr"), integer (msg, "tb"), integer (msg, "tr"));
    else if (t == "bankClear")
        processor.clearBank (integer (msg, "b"));
    else if (t == "bankName")
        processor.renameBank (integer (msg, "b"), msg.getProperty ("name", {}).toString());
    else if (t == "song")
        song (msg.getProperty ("steps", {}));
    else if (t == "presetList" || t == "presetSave" || t == "presetLoad" || t == "presetDelete")
        presets (t, msg);
    else if (t == "prefs")
        prefs (msg.getProperty ("set", {}));
    else if (t == "designSave" || t == "designList")
        designs (t, msg);
    else if (t == "resize")
    {
        // A move of one pixel is the rounding of the page's own scale, not a request.
        const int w = clampWidth (integer (msg, "w"));
        // Both callbacks must exist. Example: a request that clamps to 1201 against a current
        // width of 1200 does nothing, while 1203 resizes.
        if (host.resize && host.width && std::abs (w - host.width()) > 1)
            host.resize (w);
    }
    else if (t == "reveal")
    {
        const juce::File take (processor.takeFile);
        // An empty path, or a take file that has since been removed, does nothing.
        if (processor.takeFile.isNotEmpty() && take.existsAsFile())
            take.revealToUser();
    }
    else if (t == "order")
        order (msg.getProperty ("o", {}));
}

// ready is true for the page's first message and false after a preset load; only ready resends the
// banks overview and the stored prefs. Meta goes first so the page knows the ranges before values
// arrive.
void DeskLink::resend (bool ready)
{
    // "?" never equals a real key (digits and commas, or empty), so every printed reel resends its
    // slices.
    for (auto& key : sentSliceKey)
        key = "?";
    std::fill (lastSent.begin(), lastSent.end(), std::numeric_limits<float>::quiet_NaN());
    // -1 makes each reel's wave go out again, one reel per push.
    std::fill (std::begin (sentWaveVer), std::end (sentWaveVer), -1);
    if (ready)
        sentBanksKey = -1;

    sendMeta();
    // The document goes out here; the push that follows need not send it again.
    sentUiVer = processor.uiVersion.load();
    host.emit ("ui", processor.uiState);
    if (ready)
    {
        auto settings = readJsonFile (prefsFile());
        // A missing or non-object settings file reaches the page as an empty object.
        host.emit ("prefs", settings.getDynamicObject() != nullptr ? settings : juce::var (new juce::DynamicObject()));
    }
    pushState();
}

void DeskLink::setParam (const juce::String& id, const juce::var& value)
{
    auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.tree.getParameter (id));
    if (p == nullptr)
        return;

    // The page sends plain values; convertTo0to1 maps them into the parameter's range, so an
    // out-of-range value lands at an end. A value inside a gesture the page holds open joins that
    // gesture; otherwise it gets its own begin and end pair.
    const float n = p->convertTo0to1 (real (value));
    const bool open = std::find (gesturing.begin(), gesturing.end(), p) != gesturing.end();
    if (! open)
        p->beginChangeGesture();
    p->setValueNotifyingHost (n);
    if (! open)
        p->endChangeGesture();
}

// A second begin or an unmatched end is dropped, so the begin and end calls to the host stay
// paired, and openGestures counts what remains open.
void DeskLink::gesture (const juce::String& id, bool on)
{
    auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.tree.getParameter (id));
    if (p == nullptr)
        return;

    const auto it = std::find (gesturing.begin(), gesturing.end(), p);
    if (on && it == gesturing.end())
    {
        gesturing.push_back (p);
        p->beginChangeGesture();
    }
    else if (! on && it != gesturing.end())
    {
        gesturing.erase (it);
        p->endChangeGesture();
    }
}

void DeskLink::setBool (juce::RangedAudioParameter* p, bool on)
{
    // A null from a missing parameter ID is ignored.
    if (p == nullptr)
        return;
    p->beginChangeGesture();
    p->setValueNotifyingHost (on ? 1.0f : 0.0f);
    p->endChangeGesture();
}

// play clears any pause and sets run; stop clears both; pause releases a set pause and engages
// only while running; print flips the print parameter; toggle starts when stopped or paused and
// otherwise stops.
void DeskLink::transport (const juce::String& action)
{
    auto param = [this] (const char* id) {
        return dynamic_cast<juce::RangedAudioParameter*> (processor.tree.getParameter (id));
    };
    auto* run = param ("run");
    auto* pause = param ("pause");
    auto* print = param ("print");
    // pauseOn is the parameter as set; active and paused are what the engine last published, which
    // can lag behind the parameters.
    const bool pauseOn = pause->getValue() > 0.5f;
    const bool active = processor.runningOut.load();
    const bool paused = processor.pausedOut.load();

    if (action == "play")
    {
        if (paused || pauseOn)
            setBool (pause, false);
        setBool (run, true);
    }
    else if (action == "stop")
    {
        setBool (pause, false);
        setBool (run, false);
    }
    else if (action == "pause")
    {
        if (pauseOn)
            setBool (pause, false);
        else if (active)
            setBool (pause, true);
    }
    else if (action == "print")
        setBool (print, print->getValue() <= 0.5f);
    else if (action == "toggle")
    {
        // Example: running and paused gives start true, which clears the pause and keeps run on;
        // running and not paused gives false, which stops.
        const bool start = ! active || paused;
        setBool (pause, false);
        setBool (run, start);
    }
}

void DeskLink::trim (int reel, const juce::var& msg)
{
    // Both ends are fractions of the loop, clamped to 0..1; a missing field reads 0.
    const float s = juce::jlimit (0.0f, 1.0f, real (msg.getProperty ("s", 0)));
    const float e = juce::jlimit (0.0f, 1.0f, real (msg.getProperty ("e", 0)));
    auto& slot = processor.slots[reel];
    // Example: s 0.5 and e 0.3 give an end of 0.501; s 1.0 gives an end of 1.0, equal to the
    // start, because min caps it.
    slot.trimStart = s;
    // A loop needs some length: an end at or before the start moves just past it.
    slot.trimEnd = e - s < 0.001f ? std::min (s + 0.001f, 1.0f) : e;
    // The revision bump resends the wave, which carries trimS and trimE.
    slot.revision.fetch_add (1);
}

// Accepts only a full permutation of the reel indices; a wrong length or a repeated index leaves
// the order as it was. Entries are clamped before the duplicate check, so an out-of-range entry
// can collide with a real index and refuse the whole list.
void DeskLink::order (const juce::var& list)
{
    const auto* a = list.getArray();
    if (a == nullptr || a->size() != kNumReels)
        return;

    int o[kNumReels];
    bool seen[kNumReels] {};
    for (int k = 0; k < kNumReels; ++k)
    {
        o[k] = juce::jlimit (0, kNumReels - 1, integer ((*a)[k]));
        if (seen[o[k]])
            return;
        seen[o[k]] = true;
    }
    for (int k = 0; k < kNumReels; ++k)
    {
        // reelOrder is what pushState reports; pendingOrder is handed over through orderPending,
        // which is set only after every entry is written.
        processor.reelOrder[k] = o[k];
        processor.pendingOrder[k] = o[k];
    }
    processor.orderPending.store (true);
}

void DeskLink::song (const juce::var& steps)
{
    // Steps that are not arrays of at least two numbers are skipped, and extra elements are
    // ignored. A missing or non-array list still reaches setSong as an empty list.
    std::vector<SongStep> list;
    if (const auto* a = steps.getArray())
        for (const auto& step : *a)
        {
            const auto* pairOf = step.getArray();
            if (pairOf == nullptr || pairOf->size() < 2)
                continue;
            const auto& b = (*pairOf)[0];
            const auto& bars = (*pairOf)[1];
            const auto isNumber = [] (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); };
            if (! isNumber (b) || ! isNumber (bars))
                continue;
            list.push_back ({ integer (b), integer (bars) });
        }
    processor.setSong (list);
}

void DeskLink::drop (int reel, const juce::var& msg)
{
    const auto name = msg.getProperty ("name", {}).toString();
    const auto b64 = msg.getProperty ("b64", {}).toString();
    // Refused silently here, because the limit in handle is looser by 4096 characters.
    if (b64.length() > kMaxDropBase64)
        return;

    juce::MemoryOutputStream bytes;
    // Text that is not valid Base64 is dropped without a toast.
    if (! juce::Base64::convertFromBase64 (bytes, b64))
        return;

    // On failure the processor's own refusal text is shown when it set one; otherwise a generic
    // message names the file.
    if (! processor.loadAudioData (reel, name, bytes.getMemoryBlock()))
        toast (processor.loadRefusal.isNotEmpty() ? processor.loadRefusal : "Could not read " + name);
}

// Tries each known format that claims the file. A failed stream or reader moves on to the next
// format, but once a reader exists and readAll fails the loop stops and the file is reported
// unreadable.
void DeskLink::loadFile (int reel, const juce::File& file)
{
    if (file == juce::File() || ! file.existsAsFile())
        return;

    auto& formats = processor.formatManager;
    for (int k = 0; k < formats.getNumKnownFormats(); ++k)
    {
        auto* format = formats.getKnownFormat (k);
        if (! format->canHandleFile (file))
            continue;
        auto stream = file.createInputStream();
        if (stream == nullptr)
            continue;
        // The reader takes over the released stream, and passing true lets it delete the stream if
        // opening fails.
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.release(), true));
        if (reader == nullptr)
            continue;

        double rate = 0;
        if (auto audio = readAll (*reader, rate))
        {
            // The loop budget is checked against the shorter channel's length.
            const auto refusal = processor.checkLoopBudget (reel, std::min (audio->left.size(), audio->right.size()), rate);
            if (refusal.isNotEmpty())
            {
                toast (refusal);
                return;
            }
            processor.applySource (reel, std::move (audio), rate, file.getFileName());
            return;
        }
        break;
    }
    toast ("Could not read " + file.getFileName());
}

// Keys in set overwrite stored keys, and keys that are not sent stay. A missing or corrupt file
// starts again from an empty object, and a non-object set still rewrites the file with the stored
// keys.
void DeskLink::prefs (const juce::var& set)
{
    const auto file = prefsFile();
    auto settings = readJsonFile (file);
    // An array also counts as an object to var::isObject(); only a real object will do.
    if (settings.getDynamicObject() == nullptr)
        settings = juce::var (new juce::DynamicObject());

    if (auto* from = set.getDynamicObject())
        for (const auto& p : from->getProperties())
            settings.getDynamicObject()->setProperty (p.name, p.value);

    // The folder may not exist before the first save.
    file.getParentDirectory().createDirectory();
    file.replaceWithText (juce::JSON::toString (settings, true));
}

// Both types end by sending the whole design list, so the page sees a save at once.
void DeskLink::designs (const juce::String& type, const juce::var& msg)
{
    const auto dir = designDir();
    if (type == "designSave")
    {
        // A design's name becomes a file name: only legal characters, never a path.
        const auto name = juce::File::createLegalFileName (msg.getProperty ("name", {}).toString().trim())
                              .substring (0, 40);
        // createLegalFileName removes path separators, but "." and ".." would still name
        // directories. A name that is empty after trimming skips the save yet still lists. Names
        // that share their first 40 characters write to the same file.
        if (name.isNotEmpty() && name != "." && name != "..")
        {
            dir.createDirectory();
            dir.getChildFile (name + ".json").replaceWithText (juce::JSON::toString (msg.getProperty ("design", {}), true));
        }
    }

    juce::Array<juce::var> list;
    // Non-recursive. Each file's text is parsed as the design, and text that does not parse is
    // sent as it reads.
    for (const auto& f : dir.findChildFiles (juce::File::findFiles, false, "*.json"))
    {
        auto entry = new juce::DynamicObject();
        entry->setProperty ("name", f.getFileNameWithoutExtension());
        entry->setProperty ("design", readJsonFile (f));
        list.add (juce::var (entry));
    }
    host.emit ("designs", list);
}

void DeskLink::presets (const juce::String& type, const juce::var& msg)
{
    // List requests carry no name, so the reply's name is empty for them.
    const auto name = type == "presetList" ? juce::String() : msg.getProperty ("name", {}).toString();
    bool ok = true;
    if (type == "presetSave")
        ok = processor.savePreset (name, (bool) msg.getProperty ("loops", false));
    else if (type == "presetDelete")
        ok = processor.deletePreset (name);
    else if (type == "presetLoad")
    {
        ok = processor.loadPreset (name);
        // The reload is emitted before the reply below, so the page already holds the loaded
        // values when the preset result arrives.
        if (ok)
            resend (false);
    }

    // Every type gets the same reply: the fresh list, the current preset, which action ran, its
    // result (always true for a list) and the name.
    auto reply = new juce::DynamicObject();
    reply->setProperty ("list", presetList());
    reply->setProperty ("current", processor.currentPreset);
    reply->setProperty ("did", type);
    reply->setProperty ("ok", ok);
    reply->setProperty ("name", name);
    host.emit ("presets", juce::var (reply));
}

juce::var DeskLink::presetList() const
{
    juce::Array<juce::var> list;
    // One entry per preset in the processor's preset folder, with its size in kilobytes and its
    // loops flag.
    for (const auto& p : listPresets (JrvProcessor::presetDir()))
    {
        auto entry = new juce::DynamicObject();
        entry->setProperty ("name", p.name);
        entry->setProperty ("kb", p.kilobytes);
        entry->setProperty ("loops", p.loops);
        list.add (juce::var (entry));
    }
    return list;
}

} // namespace jrv
