#pragma once

// What both fuzz targets share: the framework started once and one processor that every input
// is offered to, as a host would offer states to a plug-in that stays loaded.

#include "core/PluginProcessor.h"

namespace jrv::fuzz
{

inline JrvProcessor& processor()
{
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    static auto* p = new JrvProcessor();
    juce::ignoreUnused (framework);
    return *p;
}

} // namespace jrv::fuzz
