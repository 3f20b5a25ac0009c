#pragma once

/*  Material for the benchmarks that play whole reels: a two-second stereo groove (chord,
    bass, noise hits) laid out as an open-reel print, so the voices read real material
    with wow, splice marks and the grain search at work. No device stage runs; the same
    variant always gives the same print. */

#include "print/Print.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace jrv::bench
{

/** Any thread. Each variant moves the groove's root up a semitone and reseeds its hits. */
inline std::shared_ptr<const Printed> groovePrint (int variant)
{
    constexpr int rate = 48000;
    const int n = 2 * rate;
    std::vector<float> left ((size_t) n), right ((size_t) n);
    std::uint32_t noise = 0x2545F491u + (std::uint32_t) variant;
    const double root = 110.0 * std::pow (2.0, variant / 12.0);
    for (int i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        const double beat = std::fmod (t, 0.5);
        const double chord = 0.12 * (std::sin (2 * M_PI * 2 * root * t) + std::sin (2 * M_PI * 2.52 * root * t));
        const double bass = 0.2 * std::sin (2 * M_PI * root * 0.5 * t);
        noise ^= noise << 13; noise ^= noise >> 17; noise ^= noise << 5;
        const double hit = 0.3 * std::exp (-beat * 30.0) * ((double) noise / 4294967296.0 - 0.5);
        left[(size_t) i] = (float) (chord + bass + hit);
        right[(size_t) i] = (float) (0.9 * chord + bass - hit);
    }

    auto p = std::make_shared<Printed>();
    p->device = Device::Reel;
    p->cond = 1;
    p->seed = 11 + (std::uint64_t) variant;
    p->frames = (size_t) n;
    for (int k = 0; k < NUM_MIPS; ++k)
    {
        p->mipL[(size_t) k] = left;
        p->mipR[(size_t) k] = right;
    }
    p->revL.assign (left.rbegin(), left.rend());
    p->revR.assign (right.rbegin(), right.rend());
    p->mono.resize ((size_t) n);
    for (size_t i = 0; i < (size_t) n; ++i)
        p->mono[i] = left[i] + right[i];
    p->monoRev.assign (p->mono.rbegin(), p->mono.rend());
    p->bpm = 120;
    return p;
}

} // namespace jrv::bench
