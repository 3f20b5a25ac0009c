#include "engine/ReelVoice.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace jrv;

namespace
{
/** A short cassette print, as the print workers make it. */
std::shared_ptr<const Printed> cassettePrint (std::uint64_t seed)
{
    Stereo src;
    src.left.resize (48000);
    for (size_t i = 0; i < src.left.size(); ++i)
        src.left[i] = 0.3 * std::sin (0.03 * (double) i);
    src.right = src.left;
    return buildPrinted (src, 48000, Device::Cassette, 2, DeviceOpts {}, seed);
}

/** Taking a new print on the audio thread, alternating between two: with the wow noise
    reference brought by the print ("cassette") and without it ("cassette_measured"). */
void swapPrints (benchmark::State& state, bool withReference)
{
    auto a = cassettePrint (11);
    auto b = cassettePrint (12);
    if (! withReference)
    {
        auto strip = [] (const std::shared_ptr<const Printed>& p) {
            auto copy = std::make_shared<Printed> (*p);
            copy->wowNoiseRef = {};
            return std::shared_ptr<const Printed> (copy);
        };
        a = strip (a);
        b = strip (b);
    }
    ReelVoice v;
    v.prepare (48000, 1);
    v.setPrinted (a);
    bool flip = false;
    for (auto _ : state)
    {
        auto old = v.setPrinted (flip ? a : b);
        benchmark::DoNotOptimize (old);
        flip = ! flip;
    }
}

void swapWithReference (benchmark::State& state) { swapPrints (state, true); }
void swapMeasuring (benchmark::State& state) { swapPrints (state, false); }
} // namespace

BENCHMARK (swapWithReference)->Name ("VoiceSwap/jrv/cassette")->Unit (benchmark::kMicrosecond);
BENCHMARK (swapMeasuring)->Name ("VoiceSwap/jrv/cassette_measured")->Unit (benchmark::kMicrosecond);
