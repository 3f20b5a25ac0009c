/*
 * Times whole prints of the shared eight-second loop through each medium, then times the
 * cassette's three stages on their own. printMedium builds one print per iteration and reports how
 * many times faster than real time the print runs. cassetteStage resamples the loop's left channel
 * to 48 kHz once and runs encode, tape or decode on a fresh copy each pass.
 */
#include "MediaLoop.h"
#include "devices/Cassette.h"
#include "print/Print.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
void printMedium (benchmark::State& state, jrv::Device device, const jrv::DeviceOpts& opts)
{
    const auto loop = jrv::bench::mediaLoop();
    for (auto _ : state)
    {
        // Built from the same loop at 44.1 kHz every pass, with a fixed final argument, so runs
        // compare.
        auto p = jrv::buildPrinted (loop, 44100.0, device, 2, opts, 7);   // "WORN"
        // The counter that follows is 8 seconds of loop per iteration as a rate, so kIsRate
        // divides by elapsed time to give the multiple of real time.
        benchmark::DoNotOptimize (p);
    }
    // How many times faster than the loop plays.
    state.counters["xRealtime"] = benchmark::Counter (8.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}
} // namespace

static void Print_jrv_cassette (benchmark::State& state)
{
    jrv::DeviceOpts opts;
    opts.tape = 1;   // TYPE II
    opts.nr = 2;     // DOLBY C
    printMedium (state, jrv::Device::Cassette, opts);
}
BENCHMARK (Print_jrv_cassette)->Name ("Print/jrv/cassette")->Unit (benchmark::kMillisecond);

// Default options; only the cassette sets tape and noise reduction.
static void Print_jrv_26k (benchmark::State& state) { printMedium (state, jrv::Device::Sampler26, {}); }
static void Print_jrv_40k (benchmark::State& state) { printMedium (state, jrv::Device::Sampler40, {}); }
BENCHMARK (Print_jrv_26k)->Name ("Print/jrv/26k")->Unit (benchmark::kMillisecond);
BENCHMARK (Print_jrv_40k)->Name ("Print/jrv/40k")->Unit (benchmark::kMillisecond);

static void Print_jrv_cart (benchmark::State& state) { printMedium (state, jrv::Device::Cart, {}); }
BENCHMARK (Print_jrv_cart)->Name ("Print/jrv/cart")->Unit (benchmark::kMillisecond);

static void Print_jrv_vinyl (benchmark::State& state) { printMedium (state, jrv::Device::Vinyl, {}); }
BENCHMARK (Print_jrv_vinyl)->Name ("Print/jrv/vinyl")->Unit (benchmark::kMillisecond);

namespace
{
// The cassette's stages on one 8 s channel at 48 kHz, so a slow print can be traced to
// its stage (a print runs each twice).
std::vector<double> cassetteStageInput()
{
    return jrv::resampleTo (jrv::bench::mediaLoop().left, 44100.0, 48000.0);
}

void cassetteStage (benchmark::State& state, int stage)
{
    // Resampled once outside the loop so the resampler's cost stays out of the stage figures.
    const auto x = cassetteStageInput();
    for (auto _ : state)
    {
        // Each pass starts from the same unprocessed signal because the stages work in place.
        auto u = x;
        // Reseeded every pass, so the tape stage draws the same random values each time.
        jrv::Rng rng (3);
        if (stage == 0)
            jrv::cass::nrEncode (u, jrv::cass::NrC);
        else if (stage == 1)
            jrv::cass::process (u, 1, 2, rng);
        else
            jrv::cass::nrDecode (u, jrv::cass::NrC);
        benchmark::DoNotOptimize (u.data());
    }
}
} // namespace

static void CassetteStage_encode (benchmark::State& state) { cassetteStage (state, 0); }
static void CassetteStage_tape (benchmark::State& state) { cassetteStage (state, 1); }
static void CassetteStage_decode (benchmark::State& state) { cassetteStage (state, 2); }
BENCHMARK (CassetteStage_encode)->Name ("CassetteStage/jrv/encodeC")->Unit (benchmark::kMillisecond);
BENCHMARK (CassetteStage_tape)->Name ("CassetteStage/jrv/tape")->Unit (benchmark::kMillisecond);
BENCHMARK (CassetteStage_decode)->Name ("CassetteStage/jrv/decodeC")->Unit (benchmark::kMillisecond);
