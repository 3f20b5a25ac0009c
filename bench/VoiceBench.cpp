/*
 * Compares the cost of the reel voice against Rubber Band's real-time stretcher on one synthetic
 * two-second stereo groove. A lazily built loop feeds both sides: benchPrint copies it into every
 * level and the reversed and mono forms of a print, and runVoices hands that print to one or more
 * prepared voices, warms them up, and then times one second of rendering per iteration. The
 * stretcher side pulls one second of output at a time, feeding input only when nothing is waiting
 * to be retrieved.
 */
#include "engine/ReelVoice.h"

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

using namespace jrv;

namespace
{
constexpr int kRate = 48000;
constexpr int kBlock = 512;

/** Two seconds of a stereo groove: a chord, a bass line and decaying noise hits, so the grain
    search and the stretcher both see tonal and percussive material. */
struct BenchLoop
{
    std::vector<float> left, right;

    // The hits use beat = t mod 0.5 s, so one falls every half second (120 bpm), with an envelope
    // of exp(-30 * beat) that falls to about 0.22 after 50 ms. The bass jumps from 65.4 Hz to 98
    // Hz halfway through. The right channel takes the chord at 0.9 and the hit inverted, so the
    // two channels differ.
    BenchLoop()
    {
        const int n = 2 * kRate;
        left.resize ((size_t) n);
        right.resize ((size_t) n);
        std::uint32_t noise = 0x12345678u;
        for (int i = 0; i < n; ++i)
        {
            const double t = (double) i / kRate;
            const double beat = std::fmod (t, 0.5);
            const double chord = 0.12 * (std::sin (2 * M_PI * 261.6 * t) + std::sin (2 * M_PI * 329.6 * t)
                                         + std::sin (2 * M_PI * 392.0 * t));
            const double bass = 0.2 * std::sin (2 * M_PI * (i < n / 2 ? 65.4 : 98.0) * t);
            noise ^= noise << 13; noise ^= noise >> 17; noise ^= noise << 5;
            const double hit = 0.3 * std::exp (-beat * 30.0) * ((double) noise / 4294967296.0 - 0.5);
            left[(size_t) i] = (float) (chord + bass + hit);
            right[(size_t) i] = (float) (0.9 * chord + bass - hit);
        }
    }
};

const BenchLoop& benchLoop()
{
    // The static is built on the first call and shared by every benchmark after that.
    static const BenchLoop loop;
    return loop;
}

std::shared_ptr<const Printed> benchPrint()
{
    const auto& src = benchLoop();
    auto p = std::make_shared<Printed>();
    p->device = Device::Sampler40;   // no wow: the cost measured is the voice's own
    p->frames = src.left.size();
    // Every mip level holds the same full-rate loop, so the voice pays no extra cost for whichever
    // level it reads.
    for (int k = 0; k < NUM_MIPS; ++k)
    {
        p->mipL[(size_t) k] = src.left;
        p->mipR[(size_t) k] = src.right;
    }
    p->revL.assign (src.left.rbegin(), src.left.rend());
    p->revR.assign (src.right.rbegin(), src.right.rend());
    p->mono.resize (p->frames);
    for (size_t i = 0; i < p->frames; ++i)
        p->mono[i] = src.left[i] + src.right[i];
    p->monoRev.assign (p->mono.rbegin(), p->mono.rend());
    // 120 bpm matches the loop's half-second hits.
    p->bpm = 120;
    return p;
}

ReelParams voiceParams (double speed, bool nat)
{
    ReelParams p;
    p.sync = false;
    p.speed = speed;
    p.pitch = nat;
    return p;
}

/** Renders one second of 48 kHz stereo through `voices` voices per iteration. */
void runVoices (benchmark::State& state, int voices, double speed, bool nat)
{
    const auto print = benchPrint();
    std::vector<ReelVoice> v ((size_t) voices);
    for (int k = 0; k < voices; ++k)
    {
        v[(size_t) k].prepare (kRate, k);
        v[(size_t) k].setPrinted (print);
        v[(size_t) k].on = true;
    }
    const auto p = voiceParams (speed, nat);
    std::vector<float> l (kBlock), r (kBlock);
    for (auto& voice : v)   // past the start-up ramp
        for (int i = 0; i < kRate / kBlock; ++i)
            voice.render (l.data(), r.data(), kBlock, p, 120);

    for (auto _ : state)
    {
        for (int done = 0; done < kRate; done += kBlock)
        {
            // Over one second this gives 93 blocks of 512 and a final block of 384. Every voice
            // renders into the same l and r buffers, so each overwrites the last.
            const int n = std::min (kBlock, kRate - done);
            for (auto& voice : v)
            {
                voice.render (l.data(), r.data(), n, p, 120);
                benchmark::DoNotOptimize (l.data());
            }
        }
    }
    state.SetItemsProcessed (state.iterations() * kRate);
}

void natVoiceJrv (benchmark::State& state)
{
    // The argument is the speed in percent: Arg 75 gives 0.75.
    runVoices (state, 1, state.range (0) / 100.0, true);
}

/** The same loop stretched to the same speed by Rubber Band in its real-time mode; one
    second of output per iteration. */
void natVoiceRubberband (benchmark::State& state)
{
    using RubberBand::RubberBandStretcher;
    const double speed = state.range (0) / 100.0;
    const auto& src = benchLoop();
    // The time ratio is 1 / speed, so at speed 0.75 the output lasts about 1.33 times as long as
    // the input, which matches a voice playing at that speed.
    RubberBandStretcher rb ((size_t) kRate, 2, RubberBandStretcher::OptionProcessRealTime, 1.0 / speed, 1.0);
    rb.setMaxProcessSize (kBlock);

    std::vector<float> inL (kBlock), inR (kBlock), outL (kBlock), outR (kBlock);
    size_t readPos = 0;
    auto pump = [&] (int wanted)
    {
        int produced = 0;
        while (produced < wanted)
        {
            const auto avail = rb.available();
            if (avail > 0)
            {
                // Retrieves at most what is ready, at most one buffer of 512, and never more than
                // is still owed, so the count stops at exactly `wanted`.
                const auto n = (size_t) std::min<int> ({ avail, kBlock, wanted - produced });
                float* outs[2] = { outL.data(), outR.data() };
                rb.retrieve (outs, n);
                produced += (int) n;
                continue;
            }
            // Input is fed only when no output is ready. The request is clamped to between 1 and
            // 512 samples, so the loop always feeds something and never overruns the input
            // buffers.
            const size_t need = std::max<size_t> (1, std::min<size_t> (rb.getSamplesRequired(), kBlock));
            for (size_t i = 0; i < need; ++i)
            {
                inL[i] = src.left[readPos];
                inR[i] = src.right[readPos];
                // The loop wraps around, so the stretcher is fed without end.
                if (++readPos >= src.left.size())
                    readPos = 0;
            }
            const float* ins[2] = { inL.data(), inR.data() };
            rb.process (ins, need, false);
        }
        benchmark::DoNotOptimize (outL.data());
    };

    pump (kRate);   // past the stretcher's start-up latency
    for (auto _ : state)
        pump (kRate);
    state.SetItemsProcessed (state.iterations() * kRate);
}

void voiceVariRt (benchmark::State& state) { runVoices (state, 1, 1.0, false); }
// Five voices at speed 1 with pitch on, driven side by side, to time a fuller desk load.
void voiceNat5Rt (benchmark::State& state) { runVoices (state, 5, 1.0, true); }
} // namespace

BENCHMARK (natVoiceJrv)->Name ("NatVoice/jrv")->Arg (75)->Arg (150)->Unit (benchmark::kMillisecond);
BENCHMARK (natVoiceRubberband)->Name ("NatVoice/rubberband")->Arg (75)->Arg (150)->Unit (benchmark::kMillisecond);
BENCHMARK (voiceVariRt)->Name ("Voice/jrv/vari/rt")->Unit (benchmark::kMillisecond);
BENCHMARK (voiceNat5Rt)->Name ("Voice/jrv/nat5/rt")->Unit (benchmark::kMillisecond);
