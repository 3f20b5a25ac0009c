#pragma once

// Branch-free helpers for the insert effects' per-sample paths. The log-cosh table
// stands in for an exp and a log per sample and channel in the valve limiter while
// keeping close to full double precision (measured in the insert math tests), so the
// effect sounds the same with it.

#include <algorithm>
#include <cmath>

namespace jrv::insmath
{

// Written so the compiler emits the min/max instructions rather than a branch.
inline double minD (double a, double b) noexcept { return b < a ? b : a; }
inline double maxD (double a, double b) noexcept { return a < b ? b : a; }

/** Two doubles processed as one, for effects whose two channels (or two rotors) do the
    same arithmetic side by side; the compiler maps it to one SIMD register where the
    target has them. */
typedef double V2 __attribute__ ((vector_size (16)));

inline V2 maxV (V2 a, V2 b) noexcept { return V2 { maxD (a[0], b[0]), maxD (a[1], b[1]) }; }

/** ln(1 + e^(-2m)) for m >= 0, the part of ln cosh that needs transcendental
    functions, as piecewise polynomials: one table lookup and a short polynomial
    instead of an exp and a log. Degree 9 on segments of width 1/8 keeps the absolute
    error near 1e-16 (see the insert math tests), which matters because the valve
    divides differences of ln cosh by input steps as small as 1e-5. Built once when the
    program loads; read-only afterwards, so any thread may use it. */
struct LogCoshTable
{
    static constexpr int degree = 9;
    static constexpr int segments = 160;
    static constexpr double perUnit = 8.0;     // segments per unit of m
    static constexpr double end = segments / perUnit;   // beyond it the term is below 1e-17

    double coef[segments][degree + 1];

    LogCoshTable()
    {
        constexpr double pi = 3.14159265358979323846;
        constexpr int nodes = degree + 1;
        for (int seg = 0; seg < segments; ++seg)
        {
            // Chebyshev interpolation on the segment, in its local t in [-1, 1].
            const double lo = seg / perUnit, half = 0.5 / perUnit;
            double cheb[nodes] {};
            for (int j = 0; j < nodes; ++j)
            {
                const double theta = pi * (j + 0.5) / nodes;
                const double m = lo + half * (1.0 + std::cos (theta));
                const double v = std::log1p (std::exp (-2.0 * m));
                for (int k = 0; k < nodes; ++k)
                    cheb[k] += v * std::cos (k * theta) * (k == 0 ? 1.0 : 2.0) / nodes;
            }
            // Chebyshev series to powers of t: T(k+1) = 2t T(k) - T(k-1).
            double tPrev[nodes] {}, tCur[nodes] {}, tNext[nodes] {};
            double* c = coef[seg];
            for (int k = 0; k < nodes; ++k)
                c[k] = 0;
            tPrev[0] = 1;          // T0
            tCur[1] = 1;           // T1
            c[0] += cheb[0];
            c[1] += cheb[1];
            for (int k = 2; k < nodes; ++k)
            {
                for (int i = 0; i < nodes; ++i)
                    tNext[i] = (i > 0 ? 2.0 * tCur[i - 1] : 0.0) - tPrev[i];
                for (int i = 0; i < nodes; ++i)
                {
                    c[i] += cheb[k] * tNext[i];
                    tPrev[i] = tCur[i];
                    tCur[i] = tNext[i];
                }
            }
        }
    }
};

inline const LogCoshTable logCoshTable;

/** Any thread. ln(cosh x) without overflow: |x| - ln 2 + ln(1 + e^(-2|x|)). */
inline double logCosh (double x) noexcept
{
    constexpr double ln2 = 0.69314718055994530942;
    using T = LogCoshTable;
    const double m = std::fabs (x);
    // Past the end the last segment gives ~1e-17; a NaN lands on the first segment
    // rather than indexing outside the table.
    const double mc = maxD (0.0, minD (m, T::end));
    int seg = (int) (mc * T::perUnit);
    seg = seg < T::segments - 1 ? seg : T::segments - 1;
    const double t = (mc - seg / T::perUnit) * (2.0 * T::perUnit) - 1.0;
    const double* c = logCoshTable.coef[seg];
    const double t2 = t * t;
    const double t4 = t2 * t2;
    const double p = ((c[0] + t * c[1]) + t2 * (c[2] + t * c[3]))
                   + t4 * ((c[4] + t * c[5]) + t2 * (c[6] + t * c[7]) + t4 * (c[8] + t * c[9]));
    return (m - ln2) + p;
}

/** Any thread. ln cosh of both lanes: the table lookups are per lane, the polynomial
    is shared; each lane gives exactly what logCosh gives. */
inline V2 logCoshPair (V2 x) noexcept
{
    using T = LogCoshTable;
    constexpr double ln2 = 0.69314718055994530942;
    const V2 m { std::fabs (x[0]), std::fabs (x[1]) };
    // Past the table's end the last segment gives ~1e-17; a NaN lands on the first
    // segment rather than indexing outside the table.
    const V2 mc { maxD (0.0, minD (m[0], T::end)),
                  maxD (0.0, minD (m[1], T::end)) };
    const int s0 = std::min ((int) (mc[0] * T::perUnit), T::segments - 1);
    const int s1 = std::min ((int) (mc[1] * T::perUnit), T::segments - 1);
    const V2 t = (mc - V2 { s0 / T::perUnit, s1 / T::perUnit }) * (2.0 * T::perUnit) - 1.0;
    const double* c0 = logCoshTable.coef[s0];
    const double* c1 = logCoshTable.coef[s1];
    auto coef = [c0, c1] (int k) { return V2 { c0[k], c1[k] }; };
    const V2 t2 = t * t;
    const V2 t4 = t2 * t2;
    const V2 p = ((coef (0) + t * coef (1)) + t2 * (coef (2) + t * coef (3)))
               + t4 * ((coef (4) + t * coef (5)) + t2 * (coef (6) + t * coef (7)) + t4 * (coef (8) + t * coef (9)));
    return (m - ln2) + p;
}

} // namespace jrv::insmath
