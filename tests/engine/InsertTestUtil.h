#pragma once

// Signals and measurements shared by the insert tests.

#include "engine/Insert.h"

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace jrv::test::inserts
{

constexpr double insRate = 48000.0;
constexpr int insChunk = 64;

struct Signal
{
    std::vector<float> l, r;
    int size() const { return (int) l.size(); }
};

inline Signal sineSignal (double freq, double amp, int n, double rate = insRate)
{
    Signal s { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    for (int i = 0; i < n; ++i)
        s.l[(size_t) i] = s.r[(size_t) i] = (float) (amp * std::sin (2.0 * M_PI * freq * i / rate));
    return s;
}

inline Signal noiseSignal (double amp, int n, unsigned seed = 1)
{
    std::mt19937 gen (seed);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    Signal s { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    for (int i = 0; i < n; ++i)
    {
        s.l[(size_t) i] = (float) amp * d (gen);
        s.r[(size_t) i] = (float) amp * d (gen);
    }
    return s;
}

/** Runs the slot over the whole signal in engine-sized chunks at a steady tempo,
    starting at sample `from` (the beat position counts from sample 0). */
inline void runInsert (Insert& ins, Signal& s, InsType type, double amount, double bpm = 120.0,
                       int from = 0, int to = -1, int chunk = insChunk)
{
    const double bps = bpm / 60.0 / insRate;
    if (to < 0 || to > s.size())
        to = s.size();
    for (int i = from; i < to; i += chunk)
    {
        const int n = std::min (chunk, to - i);
        ins.process (s.l.data() + i, s.r.data() + i, n, type, amount, i * bps, bps);
    }
}

/** Amplitude of the component at freq over x[from, to), by correlation. */
inline double toneAmplitude (const std::vector<float>& x, int from, int to, double freq, double rate = insRate)
{
    std::complex<double> acc = 0;
    for (int i = from; i < to; ++i)
        acc += (double) x[(size_t) i] * std::polar (1.0, -2.0 * M_PI * freq * i / rate);
    return 2.0 * std::abs (acc) / (to - from);
}

inline double dB (double ratio) { return 20.0 * std::log10 (ratio); }

} // namespace jrv::test::inserts
