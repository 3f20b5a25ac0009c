// libFuzzer target: any text, read as the page's cable document. Whatever it holds, the
// cables that come out must be within the patch bay's limits, because the audio thread
// indexes its tables with them without checking again.
#include "engine/Modulation.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    juce::var doc;
    if (juce::JSON::parse (juce::String::fromUTF8 ((const char*) data, (int) size), doc).failed())
        return 0;

    jrv::Cable cables[jrv::kMaxCables + 1];
    int recFrom[5] = { 7, 7, 7, 7, 7 };
    const int n = jrv::parseCableList (doc, cables, recFrom);
    if (n < 0 || n > jrv::kMaxCables)
        __builtin_trap();
    for (int r = 0; r < 5; ++r)
        if (recFrom[r] < -1 || recFrom[r] > 4)
            __builtin_trap();
    for (int i = 0; i < n; ++i)
    {
        const auto& c = cables[i];
        if (c.srcKind < 0 || c.srcKind > (int) jrv::ModSource::Daw || c.srcReel < 0 || c.srcReel > 4
            || c.dstKind < 0 || c.dstKind > (int) jrv::ModDest::Drive || c.dstReel < 0 || c.dstReel > 4
            || c.mode < 0 || c.mode > (int) jrv::ModVerb::Resample
            || ! std::isfinite (c.amount) || c.amount < 0.0f || c.amount > 1.0f)
            __builtin_trap();
    }
    return 0;
}
