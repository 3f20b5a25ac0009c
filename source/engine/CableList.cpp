/*
 * Turns a list of cable objects, each with "from", "to", "verb" and "amt" fields, into Cable
 * records written to out, and returns how many were filled. Port and verb names are looked up in
 * the three tables below, and endpoints may carry a reel prefix. A cable from audio into rec takes
 * no slot; it only records, in recFrom, which reel feeds that reel's recording.
 */
#include "engine/Modulation.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace jrv
{

namespace
{
// A name's position in its table is the number stored and compared against ModSource, ModDest and
// ModVerb, so reordering a table changes what cables mean.
const char* const kSourcePorts[] = { "env", "splice", "pos", "eng", "audio", "lfo1",
                                     "lfo2", "rnd", "vel", "modw", "gate", "daw" };
const char* const kDestPorts[] = { "rec", "speed", "fader", "tone", "pan", "send",
                                   "amtA", "amtB", "ch", "pl", "ec", "dr" };
const char* const kVerbs[] = { "Duck", "Gate", "Swell", "Carve", "Throw",
                               "Follow", "Trigger", "Mod", "Resample" };

template <size_t N>
int indexOf (const char* const (&names)[N], const juce::String& s)
{
    // Exact, case-sensitive match; any unknown name gives -1.
    for (size_t i = 0; i < N; ++i)
        if (s == names[i])
            return (int) i;
    return -1;
}

struct Endpoint
{
    int reel = 0;
    juce::String port;
};

// "r3.env" is the third reel's env port; a global port stands alone ("lfo1"). Only the one
// character after the "r" names the reel, so "r9.x" lands on the last reel and "r0.x" on
// the first rather than being refused.
Endpoint parseEndpoint (const juce::String& text)
{
    Endpoint e;
    if (text.startsWithChar ('r') && text.containsChar ('.'))
    {
        const int reel = text.substring (1, 2).getIntValue() - 1;
        // Keeps reel in 0..4, the five slots of recFrom; "r0.x" gives -1 here and becomes 0.
        e.reel = reel <= 0 ? 0 : (reel >= 4 ? 4 : reel);
        e.port = text.fromFirstOccurrenceOf (".", false, false);
    }
    else
    {
        e.port = text;
    }
    return e;
}

float percentToAmount (const juce::var& v)
{
    // Example: 50 gives 0.5, 150 clamps to 1.0 and -20 clamps to 0.
    const double a = (double) v / 100.0;
    if (! std::isfinite (a))
        return 0.0f;   // a NaN must not reach the audio thread's gain products
    return (float) (a < 0.0 ? 0.0 : (a > 1.0 ? 1.0 : a));
}
} // namespace

int parseCableList (const juce::var& list, Cable* out, int* recFrom)
{
    // Cleared before the early return below, so even a malformed list leaves every reel with no
    // record source.
    if (recFrom != nullptr)
        for (int r = 0; r < 5; ++r)
            recFrom[r] = -1;

    const juce::Array<juce::var>* items = list.getArray();
    if (items == nullptr || out == nullptr)
        return 0;

    int count = 0;
    for (const juce::var& item : *items)
    {
        // Cables beyond kMaxCables are dropped without notice.
        if (count >= kMaxCables)
            break;

        const Endpoint from = parseEndpoint (item["from"].toString());
        const Endpoint to = parseEndpoint (item["to"].toString());
        const int src = indexOf (kSourcePorts, from.port);
        const int dst = indexOf (kDestPorts, to.port);
        if (src < 0 || dst < 0)
            continue;

        if (src == (int) ModSource::Audio && dst == (int) ModDest::Rec)
        {
            if (recFrom != nullptr)
                recFrom[to.reel] = from.reel;
            continue;
        }

        const int verb = indexOf (kVerbs, item["verb"].toString());
        Cable& c = out[count++];
        c.srcKind = src;
        c.srcReel = from.reel;
        c.dstKind = dst;
        c.dstReel = to.reel;
        // A missing or unknown verb falls back to Duck, not a rejection.
        c.mode = verb < 0 ? (int) ModVerb::Duck : verb;
        c.amount = percentToAmount (item["amt"]);
    }
    return count;
}

} // namespace jrv
