#pragma once

/*  Measurements for the tape tests, done the way one would on a bench: a transfer
    function from noise by averaged cross-spectra, octave-band levels of noise, and the
    amplitude of a tone by projection. */

#include "print/Dsp.h"

#include <cmath>
#include <complex>
#include <vector>

namespace jrv::test
{

/** Welch-averaged spectra of a pair of signals at 48 kHz: Hann frames of 8192, half overlap. */
struct Spectra
{
    static constexpr int size = 8192;
    static constexpr double fs = 48000.0;
    std::vector<std::complex<double>> sxy;
    std::vector<double> sxx, syy;
    double windowPower = 0;
    int frames = 0;

    Spectra (const std::vector<double>& x, const std::vector<double>& y)
        : sxy (size / 2 + 1), sxx (size / 2 + 1), syy (size / 2 + 1)
    {
        std::vector<double> w (size);
        for (int i = 0; i < size; ++i)
        {
            w[(size_t) i] = 0.5 - 0.5 * std::cos (2 * M_PI * i / size);
            windowPower += w[(size_t) i] * w[(size_t) i];
        }
        std::vector<std::complex<double>> a (size), b (size);
        for (size_t start = 0; start + size <= x.size(); start += size / 2)
        {
            for (int i = 0; i < size; ++i)
            {
                a[(size_t) i] = x[start + (size_t) i] * w[(size_t) i];
                b[(size_t) i] = y[start + (size_t) i] * w[(size_t) i];
            }
            fft (a, false);
            fft (b, false);
            for (int k = 0; k <= size / 2; ++k)
            {
                sxy[(size_t) k] += b[(size_t) k] * std::conj (a[(size_t) k]);
                sxx[(size_t) k] += std::norm (a[(size_t) k]);
                syy[(size_t) k] += std::norm (b[(size_t) k]);
            }
            ++frames;
        }
    }

    static int bin (double f) { return (int) std::lround (f * size / fs); }

    /** Gain in dB from x to y over [lo, hi) Hz. */
    double gainDb (double lo, double hi) const
    {
        std::complex<double> num = 0;
        double den = 0;
        for (int k = bin (lo); k < bin (hi); ++k)
        {
            num += sxy[(size_t) k];
            den += sxx[(size_t) k];
        }
        return 20 * std::log10 (std::abs (num) / den);
    }

    /** Power of y in [lo, hi) Hz, in dB (full-scale sine = -3 dB, like an rms level). */
    double bandPowerDb (double lo, double hi) const
    {
        double p = 0;
        for (int k = bin (lo); k < bin (hi); ++k)
            p += syy[(size_t) k];
        // one-sided: each bin stands for itself and its mirror
        return 10 * std::log10 (2 * p / (frames * windowPower * size));
    }
};

/** Amplitude of the f Hz component of x[from, from + len) at 48 kHz (whole cycles assumed). */
inline double toneAmplitude (const std::vector<double>& x, double f, size_t from, size_t len)
{
    std::complex<double> acc = 0;
    for (size_t i = 0; i < len; ++i)
        acc += x[from + i] * std::polar (1.0, -2 * M_PI * f * (double) i / 48000.0);
    return 2 * std::abs (acc) / (double) len;
}

inline std::vector<double> sine (double f, double amp, size_t len)
{
    std::vector<double> x (len);
    for (size_t i = 0; i < len; ++i)
        x[i] = amp * std::sin (2 * M_PI * f * (double) i / 48000.0);
    return x;
}

inline std::vector<double> whiteNoise (double rms, size_t len, std::uint64_t seed)
{
    Rng rng (seed);
    std::vector<double> x (len);
    for (auto& v : x)
        v = rms * rng.gaussian();
    return x;
}

} // namespace jrv::test
