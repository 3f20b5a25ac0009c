#pragma once

/*  Source material for the benchmarks that print a loop through a medium; the same loop
    every call, so their figures compare. */

#include "print/Dsp.h"
#include "print/Print.h"

#include <cmath>
#include <vector>

namespace jrv::bench
{

/** Any thread. Eight seconds of a 44.1 kHz stereo loop: a decaying chord over noise, so
    the companders keep moving and both saturation stages have lows and highs to chew on. */
inline Stereo mediaLoop()
{
    const int n = 8 * 44100;
    Stereo s;
    s.left.resize ((size_t) n);
    s.right.resize ((size_t) n);
    Rng rng (5);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / 44100.0;
        const double env = std::exp (-6.0 * std::fmod (t, 0.5));
        const double tone = 0.3 * std::sin (2 * M_PI * 220 * t) + 0.2 * std::sin (2 * M_PI * 3300 * t);
        s.left[(size_t) i] = env * tone + 0.05 * rng.gaussian();
        s.right[(size_t) i] = env * tone * 0.8 + 0.05 * rng.gaussian();
    }
    return s;
}

} // namespace jrv::bench
