// libFuzzer target: any text, handed to the desk link as one page message, the way the
// page's native function delivers it. A message may be refused; it may not crash, hang or
// leave a parameter outside its range. HOME points at a scratch folder (tools/fuzz_targets.sh)
// because presets, designs and preferences are written there.
#include "core/PluginProcessor.h"
#include "editor/DeskLink.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    static auto* processor = new jrv::JrvProcessor();
    static auto* link = new jrv::DeskLink (*processor, jrv::DeskLink::Host { [] (const juce::String&, const juce::var&) {},
                                                                             {}, [] { return 1080; }, {} });
    (void) framework;

    const auto text = juce::String::fromUTF8 ((const char*) data, (int) size);
    // "reveal" opens the system's file manager: a real process per message, not a parser.
    if (text.contains ("reveal"))
        return 0;
    link->handle (text);

    for (auto* p : processor->getParameters())
    {
        const float v = p->getValue();
        if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
            __builtin_trap();
    }
    return 0;
}
