// The whole processor as a session runs it: five reels playing moving material (varispeed away
// from 1.0, wow, parameters gliding as automation would), inserts and engineers on every reel,
// sends into the echo and both reverbs, 48 kHz in 512-sample blocks, one second per iteration.
#include "GroovePrint.h"
#include "core/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <cmath>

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

void set (JrvProcessor& p, const juce::String& id, float plain)
{
    auto* q = p.tree.getParameter (id);
    q->setValueNotifyingHost (q->convertTo0to1 (plain));
}

void processorFull (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    auto processor = std::make_unique<JrvProcessor>();
    JrvProcessor& p = *processor;
    p.stopServiceTimer();
    p.prepareToPlay (kRate, kBlock);

    set (p, "mode", 1);   // TOGETHER
    for (int k = 0; k < kNumReels; ++k)
    {
        {
            const juce::SpinLock::ScopedLockType lock (p.slots[k].lock);
            p.slots[k].handover = bench::groovePrint (k);
            p.slots[k].fresh = true;
        }
        set (p, rid (k, "pitch"), k < 2 ? 1.0f : 0.0f);     // two pitch-kept, three varispeed
        set (p, rid (k, "sync"), 0);
        set (p, rid (k, "speed"), k < 2 ? 1.0f : 0.9f + 0.1f * k);
        set (p, rid (k, "insA"), (float) (1 + k));
        set (p, rid (k, "insB"), (float) (1 + (k + 3) % 6));
        set (p, rid (k, "eng"), (float) (1 + k % 3));
        set (p, rid (k, "pan"), -0.8f + 0.4f * k);
        set (p, rid (k, "send1"), 0.3f);
        set (p, rid (k, "send2"), 0.2f);
        set (p, rid (k, "send3"), 0.25f);
    }
    set (p, "ret_chamber", 0.5f);
    set (p, "ret_plate", 0.5f);
    set (p, "ret_echo", 0.4f);
    set (p, "echo_to_chamber", 0.3f);
    set (p, "run", 1);

    juce::AudioBuffer<float> buffer (std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), kBlock);
    juce::MidiBuffer midi;
    double clock = 0;

    auto second = [&] (double* slowest) {
        for (int done = 0; done < kRate; done += kBlock)
        {
            const int n = std::min (kBlock, kRate - done);

            // Automation gliding every block: speeds, faders, pans and a send.
            clock += (double) n / kRate;
            for (int k = 0; k < kNumReels; ++k)
            {
                const float w = (float) std::sin (2 * M_PI * (0.2 + 0.05 * k) * clock);
                set (p, rid (k, "fader"), 0.7f + 0.1f * w);
                set (p, rid (k, "pan"), 0.5f * w);
                if (k >= 2)
                    set (p, rid (k, "speed"), 0.95f + 0.05f * k + 0.03f * w);
                set (p, rid (k, "send2"), 0.2f + 0.1f * w);
            }

            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
            const double t0 = threadSeconds();
            p.processBlock (view, midi);
            const double t1 = threadSeconds();
            benchmark::DoNotOptimize (view.getReadPointer (0));
            if (slowest != nullptr)
                *slowest = std::max (*slowest, (t1 - t0) / ((double) n / kRate));
        }
    };
    second (nullptr);   // motors up, reverbs awake

    double slowest = 0;
    for (auto _ : state)
        second (&slowest);

    state.SetItemsProcessed (state.iterations() * kRate);
    state.counters["slowest_block"] = slowest;   // CPU time of the dearest block, as a share of its duration
}
} // namespace

// The automation writes count too: a host sets parameters on its own thread, but the
// parameter objects' cost is small beside the audio path.
BENCHMARK (processorFull)->Name ("Processor/jrv/full/rt")->Unit (benchmark::kMillisecond);
