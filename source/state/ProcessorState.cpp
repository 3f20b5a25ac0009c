// Saving and recalling the whole project: the host's state block (and the preset files that
// reuse it). Message thread, or the host's thread for get/setStateInformation; no audio-thread
// lock is taken. Recall reads and checks the whole block before it changes anything.

#include "core/PluginProcessor.h"

#include "print/Print.h"
#include "state/ProjectState.h"

#include <charconv>
#include <cmath>
#include <map>

namespace jrv
{

static_assert (kStateReels == kNumReels);

namespace
{
bool validReel (int reel) noexcept { return reel >= 0 && reel < kNumReels; }

// Numbers in the document are read without the C library's locale: a host running in a
// locale with a decimal comma must still read "0.5" as a half.
bool parseFloat (const juce::String& text, float& out)
{
    const auto s = text.trim().toStdString();
    float v = 0;
    const auto r = std::from_chars (s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || ! std::isfinite (v))
        return false;
    out = v;
    return true;
}

float floatAttribute (const juce::XmlElement& e, const char* name, float fallback)
{
    float v = fallback;
    if (e.hasAttribute (name))
        parseFloat (e.getStringAttribute (name), v);
    return v;
}

float trimAttribute (const juce::XmlElement& e, const char* name, float fallback)
{
    return juce::jlimit (0.0f, 1.0f, floatAttribute (e, name, fallback));
}

// Calls fn for each piece of text between separators, at most `limit` times, without making a
// list first: a forged attribute of a million pieces costs no more than its own text.
template <typename Fn>
void forEachPiece (const juce::String& text, juce::juce_wchar separator, int limit, Fn&& fn)
{
    int count = 0;
    auto start = text.getCharPointer();
    for (auto p = start;; )
    {
        const bool end = p.isEmpty();
        if (end || *p == separator)
        {
            if (count++ >= limit)
                return;
            fn (juce::String (start, p));
            if (end)
                return;
            ++p;
            start = p;
        }
        else
        {
            ++p;
        }
    }
}

juce::String joinFlags (const bool* flags)
{
    juce::StringArray s;
    for (int r = 0; r < kNumReels; ++r)
        s.add (flags[r] ? "1" : "0");
    return s.joinIntoString (",");
}

// Full parameter ID -> (reel, per-reel position), for the bank settings in a document.
const std::map<juce::String, std::pair<int, int>>& reelParamIndex()
{
    static const auto index = [] {
        std::map<juce::String, std::pair<int, int>> m;
        for (int r = 0; r < kNumReels; ++r)
            for (int p = 0; p < kNumReelParams; ++p)
                m[rid (r, REEL_POSITION_SUFFIXES[p])] = { r, p };
        return m;
    }();
    return index;
}

// The tree keeps each value as its parameter's normalised position mapped back, which on a
// curved range can sit a float step away from what the parameter holds; the document keeps
// what the parameter holds, so a restored project holds it too.
std::unique_ptr<juce::XmlElement> parameterDocument (juce::AudioProcessorValueTreeState& tree)
{
    auto state = tree.copyState();
    for (auto child : state)
        if (child.hasType ("PARAM"))
            if (auto* p = dynamic_cast<juce::AudioParameterFloat*> (tree.getParameter (child.getProperty ("id").toString())))
                child.setProperty ("value", (double) p->get(), nullptr);
    return state.createXml();
}

// The tree hands a restored value to its parameter as a normalised position, and a curved
// range maps a position and back only to within a step of the float's last digit, so a
// restored project would play, and save again, values a hair off the ones it saved. Every
// value a parameter holds came from some position; find the one that gives it back exactly.
void restoreExactly (juce::AudioParameterFloat& p, float wanted)
{
    if (p.get() == wanted || ! std::isfinite (wanted))
        return;
    const float guess = p.convertTo0to1 (wanted);
    float up = guess, down = guess;
    for (int step = 0; step < 64; ++step)
    {
        for (float n : { up, down })
            if (n >= 0.0f && n <= 1.0f && p.convertFrom0to1 (n) == wanted)
            {
                p.setValueNotifyingHost (n);
                return;
            }
        up = std::nextafter (up, 2.0f);
        down = std::nextafter (down, -1.0f);
    }
}

std::vector<float> sourceOverviewOrEmpty (const Stereo* s, std::vector<float>& max)
{
    std::vector<float> min;
    if (s != nullptr)
        sourceOverview (*s, min, max);
    return min;
}
} // namespace

//==============================================================================
bool JrvProcessor::armedNow (int reel) const noexcept
{
    // Once playback is prepared the audio thread owns the engine and publishes its flags;
    // before that nothing else touches the engine. A flag a restore asked for counts from
    // the moment it was asked.
    if (! prepared)
        return engine.armed[reel];
    if (armTaken[reel].load() != armAsked[reel].load())
        return armWanted[reel].load();
    return armedOut[reel].load();
}

std::unique_ptr<juce::XmlElement> JrvProcessor::projectDocument (std::vector<StagedState::Audio>& extras)
{
    auto root = std::make_unique<juce::XmlElement> ("JRV");
    root->setAttribute ("version", "1");
    root->setAttribute ("ui", juce::JSON::toString (uiState, true));
    root->setAttribute ("editorW", editorW.load());
    {
        juce::StringArray b;
        for (const auto& charge : battery)
            b.add (juce::String (charge.load(), 4));
        root->setAttribute ("batt", b.joinIntoString (","));
    }

    if (auto params = parameterDocument (tree))
        root->addChildElement (params.release());

    auto* reels = root->createNewChildElement ("REELS");
    for (int r = 0; r < kNumReels; ++r)
    {
        const auto& s = slots[r];
        auto* e = reels->createNewChildElement ("REEL");
        e->setAttribute ("name", s.name);
        e->setAttribute ("file", s.file);
        e->setAttribute ("trimS", shortestFloat (s.trimStart));
        e->setAttribute ("trimE", shortestFloat (s.trimEnd));
        e->setAttribute ("armed", armedNow (r) ? "1" : "0");
        e->setAttribute ("order", reelOrder[r]);
    }

    const int cur = activeBank.load();
    auto* banksXml = root->createNewChildElement ("BANKS");
    banksXml->setAttribute ("cur", cur);
    {
        juce::StringArray steps;
        for (const auto& st : getSong())
            steps.add (juce::String (st.bank) + ":" + juce::String (st.bars));
        banksXml->setAttribute ("song", steps.joinIntoString (","));
    }

    // Bank audio that a live reel holds is written as that reel's ("L" + index); any other
    // source once, in the order first met, however many bank reels share it.
    auto sourceRef = [&] (const BankReel& br) -> juce::String {
        for (int j = 0; j < kNumReels; ++j)
            if (slots[j].source == br.source)
                return "L" + juce::String (j);
        for (size_t i = 0; i < extras.size(); ++i)
            if (extras[i].source == br.source)
                return juce::String ((int) i);
        extras.push_back ({ br.source, br.sourceRate });
        return juce::String ((int) extras.size() - 1);
    };

    for (int b = 0; b < kNumBanks; ++b)
    {
        const auto& bank = banks[b];
        auto* e = banksXml->createNewChildElement ("BANK");
        e->setAttribute ("name", bank.name);
        if (b == cur)
            continue;   // the live state is this bank's content

        e->setAttribute ("hasVals", bank.hasVals ? "1" : "0");
        if (bank.hasVals)
        {
            juce::StringArray vals;
            for (int r = 0; r < kNumReels; ++r)
                for (int p = 0; p < kNumReelParams; ++p)
                    if (p != rp::rs_go)
                        vals.add (rid (r, REEL_POSITION_SUFFIXES[p]) + "=" + juce::String (bank.values[r][p], 6));
            e->setAttribute ("vals", vals.joinIntoString (";"));
        }
        e->setAttribute ("on", joinFlags (bank.on));
        e->setAttribute ("cables", juce::JSON::toString (bank.cables, true));
        e->setAttribute ("nextId", bank.nextId);

        for (const auto& br : bank.reels)
        {
            auto* r = e->createNewChildElement ("R");
            r->setAttribute ("name", br.name);
            r->setAttribute ("file", br.file);
            r->setAttribute ("trimS", shortestFloat (br.trimStart));
            r->setAttribute ("trimE", shortestFloat (br.trimEnd));
            if (br.source != nullptr)
                r->setAttribute ("src", sourceRef (br));
        }
    }
    return root;
}

void JrvProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock lock (projectLock);
    destData.reset();
    std::vector<StagedState::Audio> extras;
    const auto doc = projectDocument (extras);

    juce::MemoryOutputStream out (destData, false);
    writeStateMagic (out);
    writeStateDocument (out, *doc);

    for (const auto& s : slots)
        writeAudioRecord (out, flacCache.get (s.source, s.sourceRate));

    out.writeInt ((int) extras.size());
    for (const auto& x : extras)
        writeAudioRecord (out, flacCache.get (x.source, x.rate));
    flacCache.prune();
}

juce::MemoryBlock JrvProcessor::settingsOnlyState()
{
    juce::XmlElement root ("JRV");
    root.setAttribute ("version", "1");
    root.setAttribute ("loops", "0");
    root.setAttribute ("ui", juce::JSON::toString (uiState, true));
    root.setAttribute ("editorW", editorW.load());
    if (auto params = parameterDocument (tree))
        root.addChildElement (params.release());

    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    writeStateMagic (out);
    writeStateDocument (out, root);
    for (int r = 0; r < kNumReels; ++r)
        out.writeInt64 (0);
    out.flush();
    return block;
}

//==============================================================================
void JrvProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
        return;
    const juce::ScopedLock lock (projectLock);
    restoreState (data, (size_t) sizeInBytes);
}

bool JrvProcessor::restoreState (const void* data, size_t sizeInBytes)
{
    StagedState staged;
    if (! readStateBlock (data, sizeInBytes, formatManager, staged))
        return false;
    applyState (staged);

    // A saved project is never refused (that would lose its audio), but the user hears of it.
    const auto held = residentLoopBytes();
    if (held > loopBudget)
        postNotice ("This project's loops need " + describeBytes (held) + ", over the "
                    + describeBytes (loopBudget) + " budget for loops");
    return true;
}

void JrvProcessor::applyState (StagedState& staged)
{
    const auto& root = *staged.doc;

    // A switch the timer has not finished would later store the old project's live reels into
    // a bank of the new one.
    completeBankSwitch();

    // Parameters.
    for (auto* child : root.getChildIterator())
    {
        if (child->getTagName().equalsIgnoreCase (tree.state.getType().toString()))
        {
            tree.replaceState (juce::ValueTree::fromXml (*child));
            for (auto* param : child->getChildWithTagNameIterator ("PARAM"))
                if (auto* p = dynamic_cast<juce::AudioParameterFloat*> (tree.getParameter (param->getStringAttribute ("id"))))
                    restoreExactly (*p, (float) param->getDoubleAttribute ("value", p->get()));
            break;
        }
    }

    // The page's document, the editor width and the preset name it carries.
    uiState = root.hasAttribute ("ui") ? juce::JSON::parse (root.getStringAttribute ("ui")) : juce::var();
    uiVersion.fetch_add (1);
    if (root.hasAttribute ("editorW"))
        editorW = root.getIntAttribute ("editorW");
    currentPreset = uiState.getProperty ("preset", juce::var()).toString();

    if (root.hasAttribute ("batt"))
    {
        int r = 0;
        forEachPiece (root.getStringAttribute ("batt"), ',', kNumReels, [&] (const juce::String& piece) {
            float v = 0;
            if (parseFloat (piece, v))
                battery[r] = juce::jlimit (0.0f, 1.0f, v);
            ++r;
        });
    }

    applyCables();
    applyDamage();

    // While the reels come back, their restored tempo settings stand: a loop put back is not
    // a loop newly loaded.
    const bool wasRestoring = restoring;
    restoring = true;

    for (int r = 0; r < kNumReels; ++r)
        if (staged.live[r].source != nullptr)
            applySource (r, staged.live[r].source, staged.live[r].rate, {});

    if (auto* reels = root.getChildByName ("REELS"))
    {
        int order[kNumReels] { 0, 1, 2, 3, 4 };
        int j = 0;
        for (auto* e : reels->getChildWithTagNameIterator ("REEL"))
        {
            if (j >= kNumReels)
                break;
            auto& s = slots[j];
            s.name = e->getStringAttribute ("name");
            s.file = e->getStringAttribute ("file");
            s.trimStart = trimAttribute (*e, "trimS", 0.0f);
            s.trimEnd = trimAttribute (*e, "trimE", 1.0f);

            const bool armed = e->getStringAttribute ("armed", "1") != "0";
            // Before playback is prepared there is no audio thread to hand the flag to. After,
            // it is set rather than toggled: two restores before the next block must not cancel.
            if (! prepared)
                engine.armed[j] = armed;
            else if (armed != armedNow (j))
            {
                const int ask = (armAsked[j].load() + 1) & 0x3fffffff;
                armWanted[j] = armed;
                if (command (8, j, (ask << 1) | (armed ? 1 : 0)))
                    armAsked[j] = ask;
            }
            order[j] = juce::jlimit (0, kNumReels - 1, e->getIntAttribute ("order", j));
            s.revision.fetch_add (1);
            ++j;
        }
        std::copy (order, order + kNumReels, reelOrder);
        std::copy (order, order + kNumReels, pendingOrder);
        orderPending = true;
    }

    if (staged.loops)
        restoreBanks (root, staged);

    restoring = wasRestoring;
}

void JrvProcessor::restoreBanks (const juce::XmlElement& root, const StagedState& staged)
{
    for (int b = 0; b < kNumBanks; ++b)
    {
        banks[b] = Bank {};
        for (int r = 0; r < kNumReels; ++r)
            bankReelGeneration[b][r] += 1;
    }

    int cur = 0;
    std::vector<SongStep> steps;
    if (auto* banksXml = root.getChildByName ("BANKS"))
    {
        cur = juce::jlimit (0, kNumBanks - 1, banksXml->getIntAttribute ("cur", 0));
        forEachPiece (banksXml->getStringAttribute ("song"), ',', kMaxSongSteps * 16, [&] (const juce::String& token) {
            if ((int) steps.size() < kMaxSongSteps && token.containsChar (':'))
                steps.push_back ({ token.upToFirstOccurrenceOf (":", false, false).getIntValue(),
                                   token.fromFirstOccurrenceOf (":", false, false).getIntValue() });
        });

        int b = 0;
        for (auto* e : banksXml->getChildWithTagNameIterator ("BANK"))
        {
            if (b >= kNumBanks)
                break;
            auto& bank = banks[b];
            bank.name = e->getStringAttribute ("name");
            if (b != cur)
                restoreStoredBank (*e, bank, staged);
            ++b;
        }
    }

    activeBank = cur;
    requestedBank = -1;
    bankParamSeen = cur;
    {
        const auto stored = clampSong (steps);
        const juce::SpinLock::ScopedLockType lock (songLock);
        std::copy (stored.begin(), stored.end(), song);
        songLength = (int) stored.size();
    }
    banksVersion.fetch_add (1);
    rebuildPlans();
    banksVersion.fetch_add (1);
}

void JrvProcessor::restoreStoredBank (const juce::XmlElement& e, Bank& bank, const StagedState& staged)
{
    bank.hasVals = e.getIntAttribute ("hasVals", 0) == 1;
    if (bank.hasVals)
    {
        // Settings the document does not name keep the live values, as when the bank was made.
        for (int r = 0; r < kNumReels; ++r)
            for (int p = 0; p < kNumReelParams; ++p)
                bank.values[r][p] = refs.r (r, p);

        const auto& index = reelParamIndex();
        const auto vals = e.getStringAttribute ("vals");
        forEachPiece (vals, ';', kNumReels * kNumReelParams * 4, [&] (const juce::String& entry) {
            const auto found = index.find (entry.upToFirstOccurrenceOf ("=", false, false));
            float v = 0;
            if (found == index.end() || ! parseFloat (entry.fromFirstOccurrenceOf ("=", false, false), v))
                return;
            const auto [r, p] = found->second;
            // The audio thread plays these values as they are: keep them inside the parameter's range.
            if (auto* param = reelParamObjects[r][p])
            {
                const auto& range = param->getNormalisableRange();
                v = juce::jlimit (range.start, range.end, v);
            }
            bank.values[r][p] = v;
        });
    }

    int r = 0;
    forEachPiece (e.getStringAttribute ("on"), ',', kNumReels, [&] (const juce::String& flag) {
        bank.on[r++] = flag == "1";
    });

    const auto cables = e.getStringAttribute ("cables");
    bank.cables = cables.isEmpty() ? juce::var() : juce::JSON::parse (cables);
    bank.nextId = e.getIntAttribute ("nextId", 1);

    int k = 0;
    for (auto* re : e.getChildWithTagNameIterator ("R"))
    {
        if (k >= kNumReels)
            break;
        auto& br = bank.reels[k++];
        br.name = re->getStringAttribute ("name");
        br.file = re->getStringAttribute ("file");
        br.trimStart = trimAttribute (*re, "trimS", 0.0f);
        br.trimEnd = trimAttribute (*re, "trimE", 1.0f);

        const auto src = re->getStringAttribute ("src");
        if (src.startsWithChar ('L') && src.length() > 1)
        {
            const int j = juce::jlimit (0, kNumReels - 1, src.substring (1).getIntValue());
            br.source = slots[j].source;
            br.sourceRate = slots[j].sourceRate;
        }
        else if (src.isNotEmpty() && src.containsOnly ("0123456789") && src.length() <= 6)
        {
            const int i = src.getIntValue();
            if (i < (int) staged.extras.size())
            {
                br.source = staged.extras[(size_t) i].source;
                br.sourceRate = staged.extras[(size_t) i].rate;
            }
        }

        if (br.source != nullptr)
        {
            br.sourceId = nextSrcId.fetch_add (1) + 1;
            br.overviewMin = sourceOverviewOrEmpty (br.source.get(), br.overviewMax);
        }
    }
}

} // namespace jrv
