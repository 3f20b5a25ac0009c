#pragma once

/*  Elementary functions for the print's long per-sample and per-bin loops.

    The C library's exp, log and tanh are single calls the compiler cannot spread over
    vector lanes, and they dominate the spectral saturation and the shaped noise. These
    are the classic argument reductions with the usual minimax polynomials, written with
    plain arithmetic and bit moves only, so a loop that calls them vectorises; each is
    within about one unit in the last place of the library function (checked by tests).

    JRV_VECTOR_CLONES compiles a loop once for the baseline processor and again for the
    AVX2 and AVX-512 levels, picked once at load time. A machine always runs the same
    version, so prints stay bit-identical from run to run on it (the transforms already
    choose their kernels by processor in the same way). The resolvers run before a thread
    sanitizer has started, so that build (or JRV_NO_CPU_DISPATCH) compiles the baseline only. */

#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && defined(__linux__) \
    && ! defined(JRV_NO_CPU_DISPATCH) && ! defined(__SANITIZE_THREAD__)
 #define JRV_VECTOR_CLONES __attribute__ ((target_clones ("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
 #define JRV_VECTOR_CLONES
#endif

namespace jrv::fastmath
{

inline std::uint64_t bitsOf (double x) noexcept
{
    std::uint64_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

inline double fromBits (std::uint64_t b) noexcept
{
    double x;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

/** Any thread. Natural logarithm of a positive normal number (no zero, infinity, NaN or
    subnormal: callers keep their arguments away from those). */
inline double log (double x) noexcept
{
    constexpr double ln2hi = 6.93147180369123816490e-01, ln2lo = 1.90821492927058770002e-10;
    constexpr double lg1 = 6.666666666666735130e-01, lg2 = 3.999999999940941908e-01,
                     lg3 = 2.857142874366239149e-01, lg4 = 2.222219843214978396e-01,
                     lg5 = 1.818357216161805012e-01, lg6 = 1.531383769920937332e-01,
                     lg7 = 1.479819860511658591e-01;

    // x = 2^k m with m in [sqrt(2)/2, sqrt(2)): offsetting the bits by those of sqrt(2)/2
    // makes the exponent field step at sqrt(2). Everything stays unsigned (k + 1023), which
    // vector units without 64-bit arithmetic shifts or integer conversions can do.
    const std::uint64_t b = bitsOf (x);
    const std::uint64_t kb = (b - 0x3fe6a09e667f3bcdull + (1023ull << 52)) >> 52;
    const double m = fromBits (b - (kb << 52) + (1023ull << 52));
    const double k = (fromBits (kb | 0x4330000000000000ull) - 0x1p52) - 1023.0;

    // log(m) = log(1 + f) = 2 atanh(s) with s = f / (2 + f), |s| < 0.172
    const double f = m - 1.0;
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double w = z * z;
    const double t1 = w * (lg2 + w * (lg4 + w * lg6));
    const double t2 = z * (lg1 + w * (lg3 + w * (lg5 + w * lg7)));
    const double r = t2 + t1;
    const double hfsq = 0.5 * f * f;
    return k * ln2hi - ((hfsq - (s * (hfsq + r) + k * ln2lo)) - f);
}

/** Any thread. e^x for |x| <= 708, with no clamp: a loop of nothing but this has no
    branch at all, which AVX2 needs to vectorise it (without masked operations the
    compiler will not run the clamp's later arithmetic speculatively). */
inline double expInRange (double x) noexcept
{
    constexpr double ln2hi = 6.93147180369123816490e-01, ln2lo = 1.90821492927058770002e-10,
                     invLn2 = 1.44269504088896338700e+00;
    constexpr double p1 = 1.66666666666666019037e-01, p2 = -2.77777777770155933842e-03,
                     p3 = 6.61375632143793436117e-05, p4 = -1.65339022054652515390e-06,
                     p5 = 4.13813679705723846039e-08;

    // k = round(x / ln 2) lands in the low mantissa bits of the shifted sum; e^x = 2^k e^r.
    constexpr double shifter = 0x1.8p52;
    const double kShifted = x * invLn2 + shifter;
    const std::uint64_t kBits = bitsOf (kShifted);
    const double k = kShifted - shifter;
    const double hi = x - k * ln2hi;
    const double lo = k * ln2lo;
    const double r = hi - lo;
    const double rr = r * r;
    const double c = r - rr * (p1 + rr * (p2 + rr * (p3 + rr * (p4 + rr * p5))));
    const double er = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
    return fromBits (bitsOf (er) + (kBits << 52));
}

/** Any thread. e^x for finite x; arguments beyond +-708 are taken as +-708, so the result
    stays a normal number (about 1e-308 to 1e308) instead of overflowing. */
inline double exp (double x) noexcept
{
    x = x < -708.0 ? -708.0 : x;
    x = x > 708.0 ? 708.0 : x;
    return expInRange (x);
}

/** Any thread. Hyperbolic tangent of a finite x. */
inline double tanh (double x) noexcept
{
    const double a = x < 0.0 ? -x : x;

    // Small |x|: sinh / cosh from their series, which converge fast below 0.55, written
    // as a + a z D(z) / cosh so that the rounding only touches the small correction:
    // sinh = a (1 + z S(z)), cosh = 1 + z C(z), D = S - C, its terms -2k / (2k+1)!.
    const double z = a * a;
    const double d = -1.0 / 3 + z * (-1.0 / 30 + z * (-1.0 / 840 + z * (-1.0 / 45360 + z * (-1.0 / 3991680
                   + z * (-1.0 / 518918400 + z * (-1.0 / 93405312000 + z * (-1.0 / 22230464256000)))))));
    const double c = 0.5 + z * (1.0 / 24 + z * (1.0 / 720 + z * (1.0 / 40320 + z * (1.0 / 3628800
                   + z * (1.0 / 479001600 + z * (1.0 / 87178291200 + z * (1.0 / 20922789888000)))))));
    const double small = a + a * z * d / (1.0 + z * c);

    // Larger |x|: 1 - 2 / (e^2|x| + 1), which is at least 0.5 there so the subtraction
    // loses nothing; from 20 on the result is 1 to double precision.
    const double e2 = fastmath::exp (a < 20.0 ? 2.0 * a : 40.0);
    const double large = 1.0 - 2.0 / (e2 + 1.0);

    const double t = a < 0.55 ? small : large;
    return x < 0.0 ? -t : t;
}

} // namespace jrv::fastmath
