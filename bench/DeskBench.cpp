#include "engine/DeskStages.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace jrv;

namespace
{
constexpr int kRate = 48000;
constexpr int kBlock = 512;

/** The three stages after the desk sum, all working: the desk filter swept slowly between
    its ends, the print stage at full drive and every damage amount at full. One second of
    48 kHz stereo per iteration, in 512-sample blocks. */
void deskStages (benchmark::State& state)
{
    std::vector<float> srcL (kRate), srcR (kRate), l (kBlock), r (kBlock);
    std::uint32_t noise = 0x1234567u;
    for (int i = 0; i < kRate; ++i)
    {
        noise ^= noise << 13; noise ^= noise >> 17; noise ^= noise << 5;
        const double t = (double) i / kRate;
        const double music = 0.3 * std::sin (2 * M_PI * 220 * t) + 0.1 * ((double) noise / 4294967296.0 - 0.5);
        srcL[(size_t) i] = (float) music;
        srcR[(size_t) i] = (float) (0.8 * music);
    }

    DeskFilter filter;
    PrintStage stage;
    stage.prepare (kRate);
    Damage damage;
    damage.prepare (kRate, 777);

    double phase = 0;
    auto second = [&] {
        for (int done = 0; done < kRate; done += kBlock)
        {
            const int n = std::min (kBlock, kRate - done);
            std::copy (srcL.begin() + done, srcL.begin() + done + n, l.begin());
            std::copy (srcR.begin() + done, srcR.begin() + done + n, r.begin());
            phase += (double) n / kRate * 0.25;
            filter.process (l.data(), r.data(), n, 0.9 * std::sin (2 * M_PI * phase), kRate);
            stage.process (l.data(), r.data(), n, 1.0);
            damage.process (l.data(), r.data(), n, 1.0, 1.0, 1.0, 1.0);
            benchmark::DoNotOptimize (l.data());
        }
    };
    second();   // past the amounts' glides

    for (auto _ : state)
        second();
    state.SetItemsProcessed (state.iterations() * kRate);
}
} // namespace

BENCHMARK (deskStages)->Name ("Desk/jrv/stages/rt")->Unit (benchmark::kMillisecond);
