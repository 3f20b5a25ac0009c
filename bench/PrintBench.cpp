// The whole print of a loop with the device stage passing through: resampling, the splice,
// the four band-limited copies, tempo, transient marks and the overview.
#include "print/Print.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
jrv::Stereo drumLoop (double seconds, double rate)
{
    const auto n = (size_t) (seconds * rate);
    jrv::Stereo s;
    s.left.resize (n);
    s.right.resize (n);
    uint32_t noise = 12345;
    const double beat = 0.5 * rate;   // 120 BPM
    for (size_t i = 0; i < n; ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        const double t = std::fmod ((double) i, beat) / rate;
        const double hit = std::exp (-t * 30.0) * ((double) noise / 4294967296.0 - 0.5);
        const double bass = 0.3 * std::sin (2.0 * M_PI * 55.0 * (double) i / rate);
        s.left[i] = hit + bass;
        s.right[i] = 0.8 * hit + bass;
    }
    return s;
}

void printFrame (benchmark::State& state)
{
    constexpr double seconds = 8.0, rate = 44100.0;
    const auto loop = drumLoop (seconds, rate);
    const auto passThrough = static_cast<jrv::Device> (-1);
    for (auto _ : state)
    {
        auto p = jrv::buildPrinted (loop, rate, passThrough, 0, {}, 7);
        benchmark::DoNotOptimize (p);
    }
    // How many times faster than the loop plays: the goal is at least 50.
    state.counters["xRealtime"] = benchmark::Counter (seconds * (double) state.iterations(),
                                                      benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (printFrame)->Name ("Print/jrv/frame")->Unit (benchmark::kMillisecond);
