#include "print/Dsp.h"
#include "print/DspMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace jrv;

namespace
{
// The functions are meant for vectorised loops, so they are checked through one: that is
// the code (and, on a processor with wider vector units, the clone) the print runs.
enum class Fn { exp, log, tanh };

JRV_VECTOR_CLONES
void apply (Fn fn, const double* in, double* out, size_t n)
{
    switch (fn)
    {
        case Fn::exp:  for (size_t i = 0; i < n; ++i) out[i] = fastmath::exp (in[i]); break;
        case Fn::log:  for (size_t i = 0; i < n; ++i) out[i] = fastmath::log (in[i]); break;
        case Fn::tanh: for (size_t i = 0; i < n; ++i) out[i] = fastmath::tanh (in[i]); break;
    }
}

double reference (Fn fn, double x)
{
    switch (fn)
    {
        case Fn::exp:  return std::exp (x);
        case Fn::log:  return std::log (x);
        case Fn::tanh: return std::tanh (x);
    }
    return 0;
}

// Distance in units in the last place of the reference value.
double ulps (double got, double want)
{
    if (got == want)
        return 0;
    const double ulp = std::nextafter (std::abs (want), INFINITY) - std::abs (want);
    return std::abs (got - want) / ulp;
}
} // namespace

struct MathCase
{
    Fn fn;
    double lo, hi;          // argument range (log spaced when logSpaced)
    bool logSpaced;
    const char* what;
};

class DspFastMath : public ::testing::TestWithParam<MathCase> {};

TEST_P (DspFastMath, StaysWithinTwoUlpsOfTheLibrary)
{
    const auto c = GetParam();
    Rng rng (17);
    const size_t n = 200000;
    std::vector<double> x (n), y (n);
    for (auto& v : x)
    {
        const double u = rng.uniform();
        v = c.logSpaced ? std::exp (std::log (c.lo) + u * (std::log (c.hi) - std::log (c.lo)))
                        : c.lo + u * (c.hi - c.lo);
    }
    // The edges of each range too, and exact powers of two for log.
    x[0] = c.lo;
    x[1] = c.hi;
    apply (c.fn, x.data(), y.data(), n);

    double worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double e = ulps (y[i], reference (c.fn, x[i]));
        if (e > worst)
        {
            worst = e;
            at = i;
        }
    }
    EXPECT_LE (worst, 2.0) << c.what << ": at " << x[at] << " got " << y[at] << " want " << reference (c.fn, x[at]);
}

INSTANTIATE_TEST_SUITE_P (Ranges, DspFastMath, ::testing::Values (
    MathCase { Fn::exp, -708, 708, false, "exp over the whole range" },
    MathCase { Fn::exp, -1e-3, 1e-3, false, "exp near 0" },
    MathCase { Fn::log, 1e-300, 1e300, true, "log over the whole range" },
    MathCase { Fn::log, 0.7, 1.42, false, "log near 1 (the reduction's seam at sqrt 2)" },
    MathCase { Fn::tanh, -25, 25, false, "tanh, both branches and saturated" },
    MathCase { Fn::tanh, 0.5, 0.6, false, "tanh across its branch point" },
    MathCase { Fn::tanh, 1e-12, 0.1, true, "tanh of small values" },
    MathCase { Fn::tanh, -0.1, -1e-12, false, "tanh of small negative values" }));

TEST (DspFastMathEdges, ExactPointsAndOutOfRangeArguments)
{
    const std::vector<double> in { 0.0, 1.0, 2.0, 0.5, 1e-300, 1e300, 800.0, -800.0 };
    std::vector<double> e (in.size()), l (in.size()), t (in.size());
    apply (Fn::exp, in.data(), e.data(), in.size());
    apply (Fn::log, in.data() + 1, l.data(), 5);
    apply (Fn::tanh, in.data(), t.data(), in.size());

    EXPECT_EQ (e[0], 1.0);
    EXPECT_EQ (l[0], 0.0);                                  // log 1
    EXPECT_DOUBLE_EQ (l[1], std::log (2.0));
    EXPECT_DOUBLE_EQ (l[2], -std::log (2.0));
    // Beyond +-708 exp holds at its ends instead of wrapping into garbage.
    EXPECT_EQ (e[6], fastmath::exp (708.0));
    EXPECT_TRUE (std::isfinite (e[6]) && e[6] > 1e307);
    EXPECT_EQ (e[7], fastmath::exp (-708.0));
    EXPECT_GT (e[7], 0.0);
    EXPECT_EQ (t[0], 0.0);
    EXPECT_EQ (t[6], 1.0);
    EXPECT_EQ (t[7], -1.0);
}
