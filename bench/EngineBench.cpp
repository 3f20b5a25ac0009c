#include "GroovePrint.h"
#include "engine/Engine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

using namespace jrv;

namespace
{
constexpr int kRate = 48000;
constexpr int kBlock = 512;

/** The whole desk as a session would run it: five reels playing together, two in NAT and
    three in VARI, two inserts and an engineer on every reel, sends to all three buses;
    48 kHz in 512-sample blocks, one second of audio per iteration. Reports the slowest
    block as a share of the block's duration. */
void runEngine (benchmark::State& state, bool inserts, int cables = 0)
{
    auto engine = std::make_unique<Engine>();
    Engine& e = *engine;
    e.prepare (kRate, kBlock);

    std::vector<std::shared_ptr<const Printed>> prints;
    ReelParams reels[5];
    for (int k = 0; k < 5; ++k)
    {
        prints.push_back (bench::groovePrint (k));
        e.voices[k].setPrinted (prints.back());
        ReelParams& p = reels[k];
        p.pitch = k < 2;                    // reels 1 and 2 pitch-kept, 3 to 5 varispeed
        p.speed = k < 2 ? 1.0 : 0.9 + 0.1 * k;
        p.insA = inserts ? 1 + k : 0;       // every insert type in use
        p.insB = inserts ? 1 + (k + 3) % 6 : 0;
        p.eng = 1 + k % 3;
        p.pan = -0.8 + 0.4 * k;
        p.send1 = 0.3;
        p.send2 = 0.2;
        p.send3 = 0.25;
    }
    GlobalParams g;
    g.mode = (int) PlayMode::Together;
    HostTime host;

    // A busy patch bay: every source but the audio jack, every destination but REC.
    for (int i = 0; i < cables; ++i)
    {
        const int src = i % 12 == (int) ModSource::Audio ? (int) ModSource::Lfo1 : i % 12;
        e.cables[i] = Cable { src, i % 5, 1 + i % 11, (i + 2) % 5, i % 9, 0.2f };
    }
    e.cableCount = cables;
    g.velocity = 0.6;
    g.modWheel = 0.3;

    std::vector<float> outL (kBlock), outR (kBlock), sends[6];
    float* sendL[3];
    float* sendR[3];
    for (int b = 0; b < 3; ++b)
    {
        sends[b].assign (kBlock, 0.0f);
        sends[3 + b].assign (kBlock, 0.0f);
        sendL[b] = sends[b].data();
        sendR[b] = sends[3 + b].data();
    }

    e.play();
    auto second = [&] (double* slowest) {
        for (int done = 0; done < kRate; done += kBlock)
        {
            const int n = std::min (kBlock, kRate - done);
            const auto t0 = std::chrono::steady_clock::now();
            e.process (outL.data(), outR.data(), sendL, sendR, n, reels, g, host);
            const auto t1 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (outL.data());
            if (slowest != nullptr)
                *slowest = std::max (*slowest, std::chrono::duration<double> (t1 - t0).count() / ((double) n / kRate));
        }
    };
    second (nullptr);                        // past the motors' start and the first grains

    double slowest = 0;
    for (auto _ : state)
        second (&slowest);

    state.SetItemsProcessed (state.iterations() * kRate);
    state.counters["slowest_block"] = slowest;   // share of one block's duration
}
void engineFull (benchmark::State& state) { runEngine (state, true); }

/** The same desk with empty insert slots: what the engine, voices and engineers cost alone. */
void engineNoInserts (benchmark::State& state) { runEngine (state, false); }
} // namespace

BENCHMARK (engineFull)->Name ("Engine/jrv/full/rt")->Unit (benchmark::kMillisecond);
BENCHMARK (engineNoInserts)->Name ("Engine/jrv/noinserts/rt")->Unit (benchmark::kMillisecond);

namespace
{
/** The desk without inserts and with 48 cables: against noinserts, what the patch bay costs
    (the evaluation, the shorter chunks it asks for and the reels' tone tilts). */
void engineCables (benchmark::State& state) { runEngine (state, false, Engine::maxCables); }
} // namespace

BENCHMARK (engineCables)->Name ("Engine/jrv/cables48/rt")->Unit (benchmark::kMillisecond);
