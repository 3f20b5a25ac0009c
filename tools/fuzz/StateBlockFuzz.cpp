// libFuzzer target: any bytes offered as a saved project state, read the way
// setStateInformation reads it before it changes anything. A refusal is an ordinary outcome;
// a block that reads must hold what the format promises.
#include "state/ProjectState.h"
#include "print/AudioFiles.h"

#include <cmath>
#include <cstdint>

namespace
{
void checkAccepted (const jrv::StagedState& s)
{
    if (s.doc == nullptr || ! s.doc->hasTagName ("JRV") || (int) s.extras.size() > jrv::kMaxExtraSources)
        __builtin_trap();
    if (! s.loops && ! s.extras.empty())
        __builtin_trap();
    auto checkAudio = [] (const jrv::StagedState::Audio& a) {
        if (a.source == nullptr)
            return;
        if (a.source->left.size() != a.source->right.size() || a.source->left.size() < 64 || ! (a.rate > 0))
            __builtin_trap();
        for (size_t i = 0; i < a.source->left.size(); ++i)
            if (! std::isfinite (a.source->left[i]) || ! std::isfinite (a.source->right[i]))
                __builtin_trap();
    };
    for (const auto& a : s.live)
        checkAudio (a);
    for (const auto& a : s.extras)
        checkAudio (a);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static juce::AudioFormatManager* formats = []
    {
        auto* m = new juce::AudioFormatManager();
        jrv::registerAudioFormats (*m);
        return m;
    }();

    jrv::StagedState staged;
    if (jrv::readStateBlock (data, size, *formats, staged))
        checkAccepted (staged);
    return 0;
}
