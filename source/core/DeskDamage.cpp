// The desk design's damage: the decals the user draws on the desk, read from the page's UI
// document on the message thread, become the four damage amounts and the battery switch,
// which the audio thread reads as atomics.

#include "core/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace jrv
{

namespace
{
double clampD (double x, double lo, double hi) noexcept
{
    return x >= lo ? (x <= hi ? x : hi) : lo;   // NaN -> lo
}
} // namespace

void JrvProcessor::applyDamage()
{
    double dent = 0, burn = 0, smoke = 0, spill = 0;
    bool cosmetic = false;

    const juce::var design = uiState.getProperty ("design", juce::var());
    if (design.isObject())
    {
        juce::String slotName = design.getProperty ("slot", juce::var()).toString();
        if (slotName.isEmpty())
            slotName = "A";
        const juce::var slot = design.getProperty ("slots", juce::var()).getProperty (slotName, juce::var());
        const juce::var flag = slot.getProperty ("cosmetic", juce::var());
        cosmetic = flag.isBool() && (bool) flag;

        if (! cosmetic)
        {
            const juce::var decals = slot.getProperty ("decals", juce::var());
            for (const char* side : { "front", "back" })
            {
                const juce::Array<juce::var>* list = decals.getProperty (side, juce::var()).getArray();
                if (list == nullptr)
                    continue;
                for (const juce::var& d : *list)
                {
                    const juce::String type = d.getProperty ("t", juce::var()).toString();
                    const double r = (double) d.getProperty ("r", 0.0);
                    // Bigger decals do more, within limits: a tiny dent still warps the
                    // tape a little, a huge one no more than twice a normal one.
                    if (type == "dent")
                        dent += clampD (r / 18.0, 0.5, 2.0) * 0.13;
                    else if (type == "burn")
                        burn += clampD (r / 30.0, 0.3, 2.5) * 0.1;
                    else if (type == "ash")
                        smoke += 0.035;
                    else if (type == "spill")
                        spill += clampD (r / 55.0, 0.5, 1.8) * 0.28;
                    else if (type == "cig" && ! (bool) d.getProperty ("tray", false))
                    {
                        smoke += 0.2;
                        burn += 0.03;
                    }
                }
            }
        }
    }

    damageAmount[0].store ((float) clampD (dent, 0.0, 1.0));
    damageAmount[1].store ((float) clampD (burn, 0.0, 1.0));
    damageAmount[2].store ((float) clampD (smoke, 0.0, 1.0));
    damageAmount[3].store ((float) clampD (spill, 0.0, 1.0));
    batteryEffects.store (! cosmetic);
}

} // namespace jrv
