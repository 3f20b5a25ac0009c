#pragma once

// Small synthetic loops for the print and tempo tests.

#include "print/Dsp.h"
#include "print/Print.h"

#include <cmath>
#include <memory>
#include <vector>

namespace jrv::test
{

/** A silent print of `frames` at 48 kHz holding every buffer a finished print holds, so it
    weighs what a real one does in memory. */
inline std::shared_ptr<Printed> fullSizePrint (size_t frames)
{
    auto printed = std::make_shared<Printed>();
    printed->frames = frames;
    for (int k = 0; k < NUM_MIPS; ++k)
    {
        printed->mipL[(size_t) k].assign (frames, 0.0f);
        printed->mipR[(size_t) k].assign (frames, 0.0f);
    }
    for (auto* v : { &printed->revL, &printed->revR, &printed->mono, &printed->monoRev })
        v->assign (frames, 0.0f);
    return printed;
}

/** A decaying 1.5 kHz burst of 8 ms at every beat: what a drum machine's rim shot looks
    like to an onset detector. Returns the click positions through `at` when given. */
inline Stereo clickLoop (double bpm, int beats, double rate, std::vector<double>* at = nullptr)
{
    const double beatLen = 60.0 / bpm * rate;
    const auto frames = (size_t) std::llround (beats * beatLen);
    Stereo s;
    s.left.assign (frames, 0.0);
    s.right.assign (frames, 0.0);
    const auto burst = (size_t) (0.008 * rate);
    for (int b = 0; b < beats; ++b)
    {
        const auto start = (size_t) std::llround (b * beatLen);
        if (at != nullptr)
            at->push_back ((double) start);
        for (size_t i = 0; i < burst && start + i < frames; ++i)
        {
            const double t = (double) i / rate;
            const double v = 0.8 * std::exp (-t * 400.0) * std::sin (2.0 * M_PI * 1500.0 * t);
            s.left[start + i] += v;
            s.right[start + i] += v;
        }
    }
    return s;
}

inline Stereo sine (double freq, double amp, size_t frames, double rate)
{
    Stereo s;
    s.left.resize (frames);
    s.right.resize (frames);
    for (size_t i = 0; i < frames; ++i)
        s.left[i] = s.right[i] = amp * std::sin (2.0 * M_PI * freq * (double) i / rate);
    return s;
}

inline Stereo ramp (size_t frames)
{
    Stereo s;
    for (size_t i = 0; i < frames; ++i)
    {
        s.left.push_back ((double) i);
        s.right.push_back (-(double) i);
    }
    return s;
}

template <typename Vec>
double rms (const Vec& x, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * (double) x[i];
    return std::sqrt (sum / (double) (to - from));
}

} // namespace jrv::test
