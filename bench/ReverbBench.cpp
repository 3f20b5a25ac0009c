// Each reverb alone: the framework's partitioned convolution as the desk runs it
// (non-uniform, head 512, fed mono into both channels) against zita-convolver with the same
// impulse response, the same 512-sample blocks and one input feeding two outputs.
#include "core/ImpulseResponse.h"
#include "core/PluginProcessor.h"

#include <BinaryData.h>
#include <benchmark/benchmark.h>
#include <zita-convolver.h>

#include <sched.h>

#include <ctime>

#include <vector>

using namespace jrv;

namespace
{
constexpr int kRate = 48000;
constexpr int kBlock = 512;

// The slowest block is timed in this thread's CPU time: on a shared machine the wall clock
// mostly measures when the scheduler took the core away.
double threadSeconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

juce::AudioBuffer<float> plateResponse()
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto raw = readFlac (BinaryData::ir_plate_flac, (size_t) BinaryData::ir_plate_flacSize, formats);
    return reshapeDecay (raw, 5.0, 5.0);   // the longest the desk plays
}

juce::AudioBuffer<float> chamberResponse()
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto raw = readFlac (BinaryData::ir_chamber_flac, (size_t) BinaryData::ir_chamber_flacSize, formats);
    return reshapeDecay (raw, 2.6, 2.6 * 1.2);   // the largest room the desk plays
}

std::vector<float> noise (int n)
{
    std::vector<float> x ((size_t) n);
    std::uint32_t s = 0x1234567u;
    for (auto& v : x)
    {
        s ^= s << 13; s ^= s >> 17; s ^= s << 5;
        v = 0.25f * ((float) s / 4294967296.0f - 0.5f);
    }
    return x;
}

// Argument: the host's block; the desk calls its reverbs with at most 512 samples at a time.
void reverbJrv (benchmark::State& state, int kBlock, juce::AudioBuffer<float> (*response)())
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    DeskReverb verb;
    verb.prepare (kRate, kBlock);
    verb.load (response());
    verb.prepare (kRate, kBlock);   // takes the response at once
    state.counters["ir_samples"] = verb.responseLength();

    const auto input = noise (kRate);
    std::vector<float> left ((size_t) kBlock), right ((size_t) kBlock);
    auto second = [&] (double* slowest) {
        for (int done = 0; done < kRate; done += kBlock)
        {
            const int n = std::min (kBlock, kRate - done);
            std::copy (input.data() + done, input.data() + done + n, left.data());
            std::copy (input.data() + done, input.data() + done + n, right.data());
            const double t0 = threadSeconds();
            verb.process (left.data(), right.data(), n);
            const double t1 = threadSeconds();
            benchmark::DoNotOptimize (left.data());
            if (slowest != nullptr)
                *slowest = std::max (*slowest, (t1 - t0) / ((double) n / kRate));
        }
    };
    second (nullptr);
    double slowest = 0;
    for (auto _ : state)
        second (&slowest);
    state.SetItemsProcessed (state.iterations() * kRate);
    state.counters["slowest_block"] = slowest;   // CPU time of the dearest block, as a share of its duration
}

/** The framework's convolution as it ships, one level partitioned by 512 all the way (its
    module built as the library builds it, so with the same complex arithmetic as ours). */
void reverbJucePlate (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    juce::dsp::Convolution verb { juce::dsp::Convolution::NonUniform { 512 } };
    const juce::dsp::ProcessSpec stereoAtBlock { kRate, (juce::uint32) kBlock, 2 };
    verb.prepare (stereoAtBlock);
    verb.loadImpulseResponse (plateResponse(), kRate, juce::dsp::Convolution::Stereo::yes,
                              juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    verb.prepare (stereoAtBlock);   // preparing again installs the queued response at once, so no block runs dry
    state.counters["ir_samples"] = verb.getCurrentIRSize();

    const auto input = noise (kRate);
    juce::AudioBuffer<float> block (2, kBlock);
    auto second = [&] {
        for (int done = 0; done < kRate; done += kBlock)
        {
            const int n = std::min (kBlock, kRate - done);
            block.copyFrom (0, 0, input.data() + done, n);
            block.copyFrom (1, 0, input.data() + done, n);
            juce::dsp::AudioBlock<float> b (block);
            auto sub = b.getSubBlock (0, (size_t) n);
            verb.process (juce::dsp::ProcessContextReplacing<float> (sub));
            benchmark::DoNotOptimize (block.getReadPointer (0));
        }
    };
    second();
    for (auto _ : state)
        second();
    state.SetItemsProcessed (state.iterations() * kRate);
}

void reverbZita (benchmark::State& state, juce::AudioBuffer<float> (*response)())
{
    auto ir = response();
    Convproc conv;
    if (conv.configure (1, 2, (uint32_t) ir.getNumSamples(), kBlock, kBlock, Convproc::MAXPART, 0.0f) != 0)
    {
        state.SkipWithError ("zita-convolver refused the configuration");
        return;
    }
    conv.impdata_create (0, 0, 1, ir.getWritePointer (0), 0, ir.getNumSamples());
    conv.impdata_create (0, 1, 1, ir.getWritePointer (1), 0, ir.getNumSamples());
    if (conv.start_process (0, SCHED_OTHER) != 0)
    {
        state.SkipWithError ("zita-convolver could not start its threads");
        return;
    }
    state.counters["ir_samples"] = ir.getNumSamples();

    // zita works in whole quanta; 48000 is not a multiple of 512, so the second is 94 blocks.
    const auto input = noise (94 * kBlock);
    auto second = [&] {
        for (int b = 0; b < 94; ++b)
        {
            std::copy (input.data() + b * kBlock, input.data() + (b + 1) * kBlock, conv.inpdata (0));
            conv.process (true);
            benchmark::DoNotOptimize (conv.outdata (0));
            benchmark::DoNotOptimize (conv.outdata (1));
        }
    };
    second();
    for (auto _ : state)
        second();
    state.SetItemsProcessed (state.iterations() * 94 * kBlock);

    conv.stop_process();
    while (! conv.check_stop())
        juce::Thread::sleep (1);
    conv.cleanup();
}
} // namespace

// Real time: zita runs its longer partitions on worker threads and waits for them.
BENCHMARK_CAPTURE (reverbJrv, , kBlock, plateResponse)->Name ("Reverb/jrv/plate")->Unit (benchmark::kMillisecond)->UseRealTime();
// A host running short blocks: the zero-latency partitions then work at 64 samples.
BENCHMARK_CAPTURE (reverbJrv, , 64, plateResponse)->Name ("Reverb/jrv/plate/block64")->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (reverbJucePlate)->Name ("Reverb/juce/plate")->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (reverbZita, , plateResponse)->Name ("Reverb/zita/plate")->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (reverbJrv, , kBlock, chamberResponse)->Name ("Reverb/jrv/chamber")->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (reverbZita, , chamberResponse)->Name ("Reverb/zita/chamber")->Unit (benchmark::kMillisecond)->UseRealTime();
