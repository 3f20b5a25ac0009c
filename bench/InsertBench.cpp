// Real-time cost of the insert effects and the engineer: one second of 48 kHz audio
// per iteration, in the engine's 64-sample chunks.

#include "engine/Engineer.h"
#include "engine/Insert.h"
#include "engine/ParamRecords.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    // Samples in one second at rate, as an int for the chunk loops and vector sizes.
    constexpr int seconds1 = 48000;
    // 48000 / 64 = 750 whole chunks, so the last chunk never runs past the buffers.
    constexpr int chunk = 64;

    // A busy stereo signal: a few tones with noise, never silent, so no effect
    // takes its silence shortcut.
    struct Busy
    {
        std::vector<float> l, r;
        // The generator is seeded with 3, so both channels hold the same signal in every run.
        Busy() : l (seconds1), r (seconds1)
        {
            std::mt19937 gen (3);
            std::uniform_real_distribution<float> d (-0.2f, 0.2f);
            for (int i = 0; i < seconds1; ++i)
            {
                const double t = i / rate;
                l[(size_t) i] = (float) (0.3 * std::sin (2 * M_PI * 110 * t) + 0.2 * std::sin (2 * M_PI * 1730 * t)) + d (gen);
                r[(size_t) i] = (float) (0.3 * std::sin (2 * M_PI * 165 * t) + 0.2 * std::sin (2 * M_PI * 2450 * t)) + d (gen);
            }
        }
    };

    // sweep: the amount glides between 0.3 and 0.9 once a second, as a patch cable
    // would move it, so the effects keep redesigning their coefficients.
    void insertRun (benchmark::State& state, jrv::InsType type, bool sweep)
    {
        const Busy source;
        std::vector<float> l (source.l), r (source.r);
        jrv::Insert ins;
        ins.prepare (rate, chunk, 7000);
        // Beats per sample at 120 BPM: two beats a second spread over 48000 samples.
        const double bps = 2.0 / rate;
        // Never reset between iterations, so the beat position keeps running across passes as it
        // would in a session.
        double beat = 0;

        for (auto _ : state)
        {
            // Fresh input each pass so feedback-free effects see the same material.
            std::copy (source.l.begin(), source.l.end(), l.begin());
            std::copy (source.r.begin(), source.r.end(), r.begin());
            for (int i = 0; i < seconds1; i += chunk)
            {
                // With sweep, amount = 0.6 − 0.3·cos(2πi/48000): 0.3 at i = 0 and 0.9 at i =
                // 24000. It is read once per chunk, so it steps every 64 samples.
                const double amount = sweep ? 0.6 - 0.3 * std::cos (2.0 * M_PI * i / seconds1) : 0.7;
                // Each chunk is processed in place on its slice of l and r.
                ins.process (l.data() + i, r.data() + i, chunk, type, amount, beat, bps);
                beat += chunk * bps;
            }
            benchmark::DoNotOptimize (l.data());
            // Makes the compiler treat all writes to l and r as observed.
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed (state.iterations() * seconds1);
    }

    void insertRt (benchmark::State& state, jrv::InsType type) { insertRun (state, type, false); }
    void insertSweepRt (benchmark::State& state, jrv::InsType type) { insertRun (state, type, true); }

    void engineerRt (benchmark::State& state)
    {
        jrv::EngineerGen eng;
        // A fixed seed keeps the engineer's random choices, and so the timing, the same from run
        // to run.
        eng.prepare (rate, 0x08B37C993AF4E241ull);
        jrv::ReelParams p;
        p.eng = 3;   // TWITCHY: the busiest preset, with pushes
        // Settings are computed once; only render is timed.
        const auto s = jrv::engineerSettings (p, 0.5);
        std::vector<double> t (chunk);
        double sink = 0;

        for (auto _ : state)
        {
            for (int i = 0; i < seconds1; i += chunk)
            {
                eng.render (s, 0.5, t.data(), chunk);
                // Summing each chunk's last value keeps the output in use.
                sink += t[chunk - 1];
            }
            benchmark::DoNotOptimize (sink);
        }
        state.SetItemsProcessed (state.iterations() * seconds1);
    }
}

// Each insert type is measured twice: at a fixed amount 0.7, and below with the amount sweeping.
BENCHMARK_CAPTURE (insertRt, rotary, jrv::InsType::Rotary)->Name ("Insert/jrv/rotary/rt")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (insertRt, adt, jrv::InsType::Adt)->Name ("Insert/jrv/adt/rt")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (insertRt, stutter, jrv::InsType::Stutter)->Name ("Insert/jrv/stutter/rt")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (insertRt, valve, jrv::InsType::Valve)->Name ("Insert/jrv/valve/rt")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (insertRt, djfilter, jrv::InsType::DjFilter)->Name ("Insert/jrv/djfilter/rt")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (insertRt, crusher, jrv::InsType::Crusher)->Name ("Insert/jrv/crusher/rt")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (insertSweepRt, rotary, jrv::InsType::Rotary)->Name ("Insert/jrv/rotary/sweep/rt")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (insertSweepRt, adt, jrv::InsType::Adt)->Name ("Insert/jrv/adt/sweep/rt")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (insertSweepRt, stutter, jrv::InsType::Stutter)->Name ("Insert/jrv/stutter/sweep/rt")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (insertSweepRt, valve, jrv::InsType::Valve)->Name ("Insert/jrv/valve/sweep/rt")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (insertSweepRt, djfilter, jrv::InsType::DjFilter)->Name ("Insert/jrv/djfilter/sweep/rt")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (insertSweepRt, crusher, jrv::InsType::Crusher)->Name ("Insert/jrv/crusher/sweep/rt")->Unit (benchmark::kMicrosecond);
BENCHMARK (engineerRt)->Name ("Engineer/jrv/rt")->Unit (benchmark::kMicrosecond);
