#pragma once

/*  Helpers shared by the media tests: building stereo fixtures, curves given as points on
    a log-frequency axis (typed in from the media's data sheets, never read from the
    code's tables), the expected power of octave-shaped noise, and band levels. */

#include "devices/TapeMeasure.h"
#include "print/Dsp.h"
#include "print/Print.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace jrv::test
{

inline Stereo stereoOf (const std::vector<double>& l, const std::vector<double>& r)
{
    Stereo s;
    s.left = l;
    s.right = r;
    return s;
}

inline Stereo monoStereo (const std::vector<double>& x) { return stereoOf (x, x); }

/** Left channel of x's print minus the print of silence with the same seed. Where the
    medium draws its noises the same whatever the music, what is left is what it did to
    the signal. */
inline std::vector<double> signalPart (const std::vector<double>& x, Device device, int cond, const DeviceOpts& o,
                                       std::uint64_t seed)
{
    const auto withSignal = printLoop (monoStereo (x), device, cond, o, seed);
    const auto alone = printLoop (monoStereo (std::vector<double> (x.size(), 0.0)), device, cond, o, seed);
    std::vector<double> y (x.size());
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = withSignal.left[i] - alone.left[i];
    return y;
}

inline double dB (double v) { return 20 * std::log10 (v); }

/** A curve given by (Hz, dB) points, straight lines between them on a log-frequency axis,
    held flat beyond the ends. */
struct LogCurve
{
    std::vector<std::pair<double, double>> points;

    double operator() (double f) const
    {
        if (f <= points.front().first)
            return points.front().second;
        if (f >= points.back().first)
            return points.back().second;
        for (size_t i = 1; i < points.size(); ++i)
            if (f < points[i].first)
            {
                const auto [f0, d0] = points[i - 1];
                const auto [f1, d1] = points[i];
                return d0 + (d1 - d0) * std::log (f / f0) / std::log (f1 / f0);
            }
        return points.back().second;
    }
};

/** Power (dB) in the octave around OCT_CENTRES[i] of noise shaped to the given octave
    levels: the density runs in straight lines between the centres on a log axis. */
inline double octavePowerDb (const std::array<double, 10>& levels, size_t i, double offsetDb = 0)
{
    std::array<double, 10> lnF {}, dens {};
    for (size_t j = 0; j < 10; ++j)
    {
        lnF[j] = std::log (OCT_CENTRES[j]);
        dens[j] = levels[j] + offsetDb - 10 * std::log10 (OCT_CENTRES[j] * (std::sqrt (2.0) - 1 / std::sqrt (2.0)));
    }
    const double lo = OCT_CENTRES[i] / std::sqrt (2.0), hi = OCT_CENTRES[i] * std::sqrt (2.0);
    double p = 0;
    const int steps = 2000;
    for (int k = 0; k < steps; ++k)
    {
        const double f = lo + (hi - lo) * (k + 0.5) / steps;
        p += std::pow (10.0, interp (std::log (f), lnF.data(), dens.data(), 10) / 10) * (hi - lo) / steps;
    }
    return 10 * std::log10 (p);
}

/** Expected gain (dB) of a white input through a curve over [lo, hi) Hz: the power mean
    of the curve across the measuring bins. */
template <typename Curve>
double expectedBandDb (double lo, double hi, Curve curve)
{
    double p = 0;
    int n = 0;
    for (int k = Spectra::bin (lo); k < Spectra::bin (hi); ++k, ++n)
        p += std::pow (10.0, curve (k * Spectra::fs / Spectra::size) / 10);
    return 10 * std::log10 (p / n);
}

/** Logarithmic sine sweep from f0 to f1 Hz over len samples at 48 kHz. */
inline std::vector<double> sweep (double f0, double f1, double amp, size_t len)
{
    std::vector<double> x (len);
    const double T = (double) len / 48000.0, k = std::log (f1 / f0);
    for (size_t i = 0; i < len; ++i)
    {
        const double t = (double) i / 48000.0;
        x[i] = amp * std::sin (2 * M_PI * f0 * T / k * (std::exp (t / T * k) - 1));
    }
    return x;
}

/** rms of x[from, from + len). */
inline double rms (const std::vector<double>& x, size_t from, size_t len)
{
    double s = 0;
    for (size_t i = from; i < from + len; ++i)
        s += x[i] * x[i];
    return std::sqrt (s / (double) len);
}

} // namespace jrv::test
