#pragma once

// Inline, branch-free elementary functions for the insert effects' per-sample paths.
// The library versions are opaque calls that cost tens of cycles each and stop the
// compiler from overlapping neighbouring samples; these are plain arithmetic that
// pipelines and vectorises. Each keeps close to full double precision (errors are
// measured in the insert math tests), so an effect sounds the same with them.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace jrv::insmath
{

inline std::uint64_t bitsOf (double x) noexcept
{
    std::uint64_t u;
    std::memcpy (&u, &x, sizeof u);
    return u;
}

inline double fromBits (std::uint64_t u) noexcept
{
    double x;
    std::memcpy (&x, &u, sizeof x);
    return x;
}

// Written so the compiler emits the min/max instructions rather than a branch.
inline double minD (double a, double b) noexcept { return b < a ? b : a; }
inline double maxD (double a, double b) noexcept { return a < b ? b : a; }

/** Any thread. e^x, within a few units in the last place for |x| <= 700
    (the argument is clamped there, far beyond anything audio needs). */
inline double exp (double x) noexcept
{
    constexpr double log2e = 1.4426950408889634074;
    constexpr double ln2Hi = 6.93147180369123816490e-01;   // ln 2 with trailing zero bits, so k ln2Hi is exact
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    constexpr double shifter = 6755399441055744.0;         // 1.5 x 2^52: adding it rounds to an integer

    x = maxD (-700.0, minD (700.0, x));
    const double kd = x * log2e + shifter;
    const std::uint64_t kBits = bitsOf (kd);
    const double k = kd - shifter;
    const double r = (x - k * ln2Hi) - k * ln2Lo;          // |r| <= ln 2 / 2

    // Taylor series to r^12: the truncation is below 2e-16 relative for |r| <= ln 2 / 2.
    // Evaluated in Estrin's scheme, whose short dependency chains let neighbouring
    // samples overlap in the pipeline.
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double r8 = r4 * r4;
    const double q0 = (1.0 + r) + r2 * (0.5 + r * (1.0 / 6.0));
    const double q1 = (1.0 / 24.0 + r * (1.0 / 120.0)) + r2 * (1.0 / 720.0 + r * (1.0 / 5040.0));
    const double q2 = (1.0 / 40320.0 + r * (1.0 / 362880.0)) + r2 * (1.0 / 3628800.0 + r * (1.0 / 39916800.0));
    const double q3 = 1.0 / 479001600.0;
    const double p = (q0 + r4 * q1) + r8 * (q2 + r4 * q3);

    // The low bits of kd hold k (two's complement); shifted into the exponent field
    // they make 2^k without a conversion to integer.
    const double scale = fromBits ((kBits << 52) + (std::uint64_t (1023) << 52));
    return p * scale;
}

/** Any thread. Natural log of a positive normal x, absolute error below 5e-16 near 1
    and a few units in the last place elsewhere. The range reduction is integer work on
    the bits, so there is no comparison to mispredict. */
inline double log (double x) noexcept
{
    constexpr double ln2Hi = 6.93147180369123816490e-01;
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    // Minimax coefficients of the classic log kernel, valid for |s| <= 0.1716.
    constexpr double lg1 = 6.666666666666735130e-01, lg2 = 3.999999999940941908e-01,
                     lg3 = 2.857142874366239149e-01, lg4 = 2.222219843214978396e-01,
                     lg5 = 1.818357216161805012e-01, lg6 = 1.531383769920937332e-01,
                     lg7 = 1.479819860511658591e-01;
    constexpr std::uint64_t sqrtHalf = 0x3fe6a09e667f3bcdull;   // bits of sqrt(2) / 2

    // x = 2^e (1 + f) with 1 + f in [sqrt 2 / 2, sqrt 2).
    const std::uint64_t adjusted = bitsOf (x) + (std::uint64_t (0x3ff0000000000000) - sqrtHalf);
    const double e = (double) ((std::int64_t) (adjusted >> 52) - 1023);
    const double f = fromBits ((adjusted & 0x000fffffffffffffull) + sqrtHalf) - 1.0;

    const double s = f / (2.0 + f);
    const double z = s * s;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double r = z * ((lg1 + z * lg2) + z2 * (lg3 + z * lg4) + z4 * ((lg5 + z * lg6) + z2 * lg7));
    const double hfsq = 0.5 * f * f;
    return e * ln2Hi + ((f - (hfsq - (s * (hfsq + r) + e * ln2Lo))));
}

/** ln(1 + e^(-2m)) for m >= 0, the part of ln cosh that needs transcendental
    functions, as piecewise polynomials: one table lookup and a short polynomial
    instead of an exp and a log. Degree 9 on segments of width 1/4 keeps the absolute
    error near 1e-16 (see the insert math tests), which matters because the valve
    divides differences of ln cosh by input steps as small as 1e-5. Built once when the
    program loads; read-only afterwards, so any thread may use it. */
struct LogCoshTable
{
    static constexpr int degree = 9;
    static constexpr int segments = 80;
    static constexpr double perUnit = 4.0;     // segments per unit of m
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

/** Any thread. log2 of a positive normal x. */
inline double log2 (double x) noexcept { return log (x) * 1.44269504088896340736; }

/** Any thread. 2^x for |x| <= 1000. */
inline double exp2 (double x) noexcept { return exp (x * 0.69314718055994530942); }

} // namespace jrv::insmath
