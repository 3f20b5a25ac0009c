// What `jrv render` costs: eight bars at 120 BPM from five loaded reels (the demo loop through
// five media), from a fresh processor to the last sample. Reports the wall time and the share
// of it spent waiting for the prints.
#include "core/Headless.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace jrv;

namespace
{
void renderFiveReels (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto loop = juce::File (JRV_SOURCE_DIR).getChildFile ("examples/demo_dnb_174.wav");
    const char* devices[] { "REEL", "CASSETTE", "12-BIT 26K", "VINYL", "CART" };

    double waited = 0, total = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        auto p = headless::makeProcessor (48000, 512);
        for (int r = 0; r < kNumReels; ++r)
        {
            headless::setParameter (*p, rid (r, "dev"), devices[r]);
            if (headless::loadReel (*p, r, loop).isNotEmpty())
            {
                state.SkipWithError ("the demo loop is missing");
                return;
            }
        }
        const auto t1 = std::chrono::steady_clock::now();
        headless::waitForPrints (*p, 600);
        const auto t2 = std::chrono::steady_clock::now();

        headless::setParameter (*p, "bpm", "120");
        p->prepareToPlay (48000, 512);
        headless::setParameter (*p, "run", "on");
        const int length = 8 * 4 * 48000 / 2;   // eight bars at 120 BPM
        juce::AudioBuffer<float> out (2, length);
        {
            headless::Player player (*p, 512);
            player.render (out, 0, length);
        }
        benchmark::DoNotOptimize (out.getReadPointer (0));
        const auto t3 = std::chrono::steady_clock::now();

        waited += std::chrono::duration<double> (t2 - t1).count();
        total += std::chrono::duration<double> (t3 - t0).count();
    }
    state.counters["print_wait_share"] = waited / total;
    state.counters["print_wait_s"] = waited / (double) state.iterations();
}
} // namespace

BENCHMARK (renderFiveReels)->Name ("Render/jrv/eightbars_fivereels")->Unit (benchmark::kSecond)
    ->UseRealTime()->Iterations (3);
