#pragma once

/*  Small hand-made prints and measurements for the reel voice tests. The prints skip the
    device stages so a test hears exactly the material it put in. */

#include "engine/ReelVoice.h"
#include "support/Signals.h"

#include <cmath>
#include <memory>
#include <vector>

namespace jrv::test
{

/** Sample i holds the value i, so the output names the loop position it was read from. */
inline std::vector<float> rampWave (size_t n)
{
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (float) i;
    return v;
}

inline std::vector<float> constWave (size_t n, float value)
{
    return std::vector<float> (n, value);
}

inline std::shared_ptr<const Printed> makePrint (const std::vector<float>& wave, Device device,
                                                 int cond = 0, double bpm = 120)
{
    auto p = std::make_shared<Printed>();
    p->device = device;
    p->cond = cond;
    p->seed = 7;
    p->frames = wave.size();
    for (int k = 0; k < NUM_MIPS; ++k)
    {
        p->mipL[(size_t) k] = wave;
        p->mipR[(size_t) k] = wave;
    }
    p->revL.assign (wave.rbegin(), wave.rend());
    p->revR = p->revL;
    p->mono.resize (wave.size());
    for (size_t i = 0; i < wave.size(); ++i)
        p->mono[i] = 2.0f * wave[i];
    p->monoRev.assign (p->mono.rbegin(), p->mono.rend());
    p->bpm = bpm;
    return p;
}

/** Unsynced playback at the reel's own speed, so tests control the rate directly. */
inline ReelParams freeParams (double speed = 1.0, bool nat = false, int dir = 0)
{
    ReelParams p;
    p.sync = false;
    p.speed = speed;
    p.pitch = nat;
    p.dir = dir;
    return p;
}

/** Renders `seconds` of the voice (48 kHz, blocks of 64), returning the left channel. */
inline std::vector<float> renderFor (ReelVoice& v, const ReelParams& p, double seconds,
                                     double tempo = 120, std::vector<float>* right = nullptr)
{
    const auto n = (size_t) std::lround (seconds * 48000.0);
    std::vector<float> l (n), r (n);
    for (size_t at = 0; at < n; at += 64)
    {
        const int len = (int) std::min<size_t> (64, n - at);
        v.render (l.data() + at, r.data() + at, len, p, tempo);
    }
    if (right != nullptr)
        *right = r;
    return l;
}

/** Frequency of a sine from its upward zero crossings (interpolated) in [from, to). */
inline double zeroCrossingHz (const std::vector<float>& x, size_t from, size_t to, double fs = 48000)
{
    double first = -1, last = -1;
    int count = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0 && x[i] >= 0)
        {
            const double t = (double) (i - 1) + x[i - 1] / (double) (x[i - 1] - x[i]);
            if (first < 0) first = t;
            last = t;
            ++count;
        }
    return count < 2 ? 0.0 : (count - 1) * fs / (last - first);
}

} // namespace jrv::test
