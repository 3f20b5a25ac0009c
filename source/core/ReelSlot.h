#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <memory>
#include <vector>

namespace jrv
{

struct Stereo;
struct Printed;

/** Source numbers handed out by applySource, process-wide so two processors (or a bank and
    a live reel) never share one. Any thread; the value after increment is the new number. */
extern std::atomic<int> nextSrcId;

/** The eleven-field key that decides whether a reel needs a new print.
    Compared field by field, floats exactly: any change of a print setting,
    trim or source means the current print no longer matches. */
struct PrintSettings
{
    int device = -1;
    int condition = -1;
    int tapeSpeed = -1;
    int cassetteTape = -1;
    int noiseReduction = -1;
    int spOut = -1;
    float drive = 0;
    float groovePos = 0;
    float trimStart = 0;
    float trimEnd = 1;
    int sourceId = 0;

    bool operator== (const PrintSettings& o) const noexcept
    {
        return device == o.device && condition == o.condition && tapeSpeed == o.tapeSpeed
            && cassetteTape == o.cassetteTape && noiseReduction == o.noiseReduction && spOut == o.spOut
            && drive == o.drive && groovePos == o.groovePos && trimStart == o.trimStart
            && trimEnd == o.trimEnd && sourceId == o.sourceId;
    }
    bool operator!= (const PrintSettings& o) const noexcept { return ! (*this == o); }

    static PrintSettings none() noexcept { return {}; }
};

/** One live reel: its source, names, trims, overview and printed-loop pointers.
    The message thread owns the plain fields; `lock` guards handover/fresh/retired/latest,
    which print jobs publish into and the audio thread takes by try-lock. */
struct ReelSlot
{
    std::shared_ptr<Stereo> source;
    double sourceRate = 48000;
    int sourceId = 0;
    int generation = 0;
    std::atomic<bool> bankHold { false };
    juce::String file;
    juce::String name;
    float trimStart = 0, trimEnd = 1;
    std::vector<float> overviewMin, overviewMax;
    PrintSettings printedWith;
    PrintSettings requested;
    double requestTime = 0;
    PrintSettings refusedPrint;   // the last reprint refused for the budget; not tried again
    std::atomic<bool> printing { false }, cancel { false };
    juce::SpinLock lock;
    std::shared_ptr<const Printed> handover;
    bool fresh = false;
    std::shared_ptr<const Printed> retired;
    std::shared_ptr<const Printed> latest;
    std::atomic<int> revision { 0 };
    bool followTempo = false;
};

} // namespace jrv
