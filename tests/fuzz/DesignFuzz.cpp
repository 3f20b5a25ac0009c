// libFuzzer target: any text, stored as the page's UI document (its "design" names the
// decals on the desk), then turned into the hidden master damage. The four amounts the
// audio thread reads must come out finite and within their ranges whatever the decals say.
#include "core/PluginProcessor.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    static auto* processor = new jrv::JrvProcessor();
    (void) framework;

    juce::var doc;
    if (juce::JSON::parse (juce::String::fromUTF8 ((const char*) data, (int) size), doc).failed())
        return 0;

    processor->uiState = doc;
    processor->applyDamage();
    for (auto& a : processor->damageAmount)
    {
        const float v = a.load();
        if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
            __builtin_trap();
    }
    return 0;
}
