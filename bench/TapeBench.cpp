/*
 * Times the tape code at three scales: building a whole printed reel from the shared media loop at
 * two tape speeds, running the tape echo in real-time-sized blocks, and running single tape stages
 * and one full generation on a fixed 8 s, 48 kHz input. Each benchmark builds its input once,
 * outside the timed loop, so only the processing is measured.
 */
#include "MediaLoop.h"
#include "devices/Tape.h"
#include "devices/TapeTables.h"
#include "engine/TapeEcho.h"
#include "print/Print.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
void printReel (benchmark::State& state, double ips)
{
    // The loop is built once per benchmark run, so only buildPrinted's own work falls inside the
    // timed loop.
    const auto loop = jrv::bench::mediaLoop();
    jrv::DeviceOpts opts;
    opts.ips = ips;
    for (auto _ : state)
    {
        auto p = jrv::buildPrinted (loop, 44100.0, jrv::Device::Reel, 3, opts, 7);
        benchmark::DoNotOptimize (p);
    }
}
} // namespace

static void Print_jrv_reel75 (benchmark::State& state) { printReel (state, 7.5); }
static void Print_jrv_reel375 (benchmark::State& state) { printReel (state, 3.75); }
BENCHMARK (Print_jrv_reel75)->Name ("Print/jrv/reel75")->Unit (benchmark::kMillisecond);
BENCHMARK (Print_jrv_reel375)->Name ("Print/jrv/reel375")->Unit (benchmark::kMillisecond);

// One second of 48 kHz audio per iteration, in blocks of 512, feedback high enough that
// the line never empties.
static void TapeEcho_jrv_rt (benchmark::State& state)
{
    jrv::TapeEcho echo;
    echo.prepare (48000.0, 4242);
    jrv::EchoParams p;
    p.feedback = 0.7;
    std::vector<float> inL (512), inR (512), outL (512), outR (512);
    jrv::Rng rng (1);
    for (size_t i = 0; i < 512; ++i)
    {
        inL[i] = (float) (0.1 * rng.gaussian());
        inR[i] = (float) (0.1 * rng.gaussian());
    }
    for (auto _ : state)
    {
        // 48000 / 512 + 1 gives 94 calls: 93 full blocks cover 47616 samples, and the last call
        // takes the remaining 48000 - 47616 = 384, so each iteration is exactly one second.
        for (int b = 0; b < 48000 / 512 + 1; ++b)
            echo.process (inL.data(), inR.data(), outL.data(), outR.data(), b < 93 ? 512 : 48000 - 93 * 512, p);
        benchmark::DoNotOptimize (outL.data());
    }
}
BENCHMARK (TapeEcho_jrv_rt)->Name ("TapeEcho/jrv/rt")->Unit (benchmark::kMicrosecond);

namespace
{
// The stages of one tape generation on one 8 s channel at 48 kHz, so a slow print can be
// traced to its stage. A full TRASHED print runs each of them four times.
std::vector<double> stageInput()
{
    const auto loop = jrv::bench::mediaLoop();
    // Only the left channel is used, resampled from the loop's 44100 Hz to 48 kHz, so every stage
    // benchmark sees the same mono input.
    return jrv::resampleTo (loop.left, 44100.0, 48000.0);
}
} // namespace

static void TapeStage_lf (benchmark::State& state)
{
    const auto x = stageInput();
    for (auto _ : state)
    {
        auto y = jrv::tape::lfSaturation (x, 48000.0, 0.41, 0.06);
        benchmark::DoNotOptimize (y.data());
    }
}

static void TapeStage_hf (benchmark::State& state)
{
    const auto x = stageInput();
    const auto cfg = jrv::tape::hfCfg (7.5);
    for (auto _ : state)
    {
        auto y = jrv::hfSaturation (x, 48000.0, cfg);
        benchmark::DoNotOptimize (y.data());
    }
}

static void TapeStage_hiss (benchmark::State& state)
{
    // Only the length of the input matters here; the noise is generated from scratch to that
    // length.
    const auto n = (int) stageInput().size();
    const auto levels = jrv::hissOct (jrv::tables::TAPE_HISS_75, 12.0);
    // The generator is created once and keeps advancing across iterations, so each iteration draws
    // fresh noise.
    jrv::Rng rng (3);
    for (auto _ : state)
    {
        auto y = jrv::shapedNoise (n, 48000.0, levels, rng);
        benchmark::DoNotOptimize (y.data());
    }
}

static void TapeStage_generation (benchmark::State& state)
{
    const auto x = stageInput();
    for (auto _ : state)
    {
        // Reseeding on every iteration makes each pass process identical random draws, so the
        // iterations time the same work.
        jrv::Rng rng (3);
        auto y = jrv::tape::process (x, 48000.0, 7.5, 6.0, 12.0, rng, false);
        benchmark::DoNotOptimize (y.data());
    }
}

BENCHMARK (TapeStage_lf)->Name ("TapeStage/jrv/lfSaturation")->Unit (benchmark::kMillisecond);
BENCHMARK (TapeStage_hf)->Name ("TapeStage/jrv/hfSaturation")->Unit (benchmark::kMillisecond);
BENCHMARK (TapeStage_hiss)->Name ("TapeStage/jrv/hiss")->Unit (benchmark::kMillisecond);
BENCHMARK (TapeStage_generation)->Name ("TapeStage/jrv/generation")->Unit (benchmark::kMillisecond);
