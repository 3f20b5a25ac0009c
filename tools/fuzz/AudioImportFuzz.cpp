// libFuzzer target: any bytes, read the way a dropped loop file is. Crashes, hangs,
// sanitizer reports and allocations beyond the limits the runner sets are findings; a
// refusal is an ordinary outcome. What is read must be a loop the print pipeline can take.
#include "print/AudioFiles.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static juce::AudioFormatManager* formats = []
    {
        auto* m = new juce::AudioFormatManager();
        jrv::registerAudioFormats (*m);
        return m;
    }();

    double rate = 0;
    juce::String reason;
    const auto audio = jrv::decodeAudio (*formats, data, size, rate, &reason);
    if (audio == nullptr)
    {
        if (reason.isEmpty())
            __builtin_trap();   // every refusal says why
        return 0;
    }

    if (audio->left.size() != audio->right.size() || audio->left.size() < 64
        || ! (rate >= jrv::MIN_SOURCE_RATE && rate <= jrv::MAX_SOURCE_RATE)
        || (double) audio->left.size() > rate * jrv::MAX_SOURCE_SECONDS + 1.0)
        __builtin_trap();
    for (std::size_t i = 0; i < audio->left.size(); ++i)
        if (! std::isfinite (audio->left[i]) || ! std::isfinite (audio->right[i]))
            __builtin_trap();
    return 0;
}
