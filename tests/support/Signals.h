#pragma once

/*  Test signals and level measures on 48 kHz float buffers, shared by the engine tests
    that feed the voice, the strip, the echo and the inserts. */

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace jrv::test
{

/** n samples of a sine at hz, 48 kHz. */
inline std::vector<float> sineWave (size_t n, double hz, double amp = 0.5, double phase = 0)
{
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (float) (amp * std::sin (2.0 * 3.14159265358979323846 * hz * (double) i / 48000.0 + phase));
    return v;
}

/** rms of x[from, to); 0 for an empty range. */
inline double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double s = 0;
    for (size_t i = from; i < to; ++i)
        s += (double) x[i] * x[i];
    return std::sqrt (s / (double) std::max<size_t> (1, to - from));
}

} // namespace jrv::test
