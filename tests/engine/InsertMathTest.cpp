// The valve limiter's log-cosh table against long-double references.

#include "engine/InsertMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    long double exactLogCosh (long double x)
    {
        const long double m = std::fabs (x);
        return m - std::log (2.0L) + std::log1p (std::exp (-2.0L * m));
    }
}

TEST (InsertMath, LogCoshIsAccurateToTheLastBitsEverywhere)
{
    // Dense grid over the table and beyond its end, plus both sides of every segment
    // edge, where a piecewise fit would show a step.
    double worst = 0;
    auto check = [&] (double x)
    {
        const double err = std::abs ((long double) jrv::insmath::logCosh (x) - exactLogCosh (x));
        worst = std::max (worst, err / std::max (1.0, std::abs (x)));
    };
    for (int i = -3000000; i <= 3000000; ++i)
        check (i * 1e-5);
    for (int s = 0; s <= jrv::insmath::LogCoshTable::segments; ++s)
        for (double d : { -1e-12, 0.0, 1e-12 })
            check (s / jrv::insmath::LogCoshTable::perUnit + d);
    EXPECT_LT (worst, 1e-15);
}

TEST (InsertMath, LogCoshDifferenceQuotientIsTheMeanOfTanh)
{
    // The valve divides differences of ln cosh by input steps down to 1e-5; any
    // roughness in the table would be magnified by that much. Measured in units of
    // what rounding the two values to doubles alone would leave.
    double worst = 0;
    for (double step : { 1e-5, 3e-5, 1e-3 })
        for (int i = -60000; i <= 60000; ++i)
        {
            const double a = i * 3.3e-4 + 0.01;
            const double b = a + step;
            const long double exact = (exactLogCosh (b) - exactLogCosh (a)) / (long double) (b - a);
            const double got = (jrv::insmath::logCosh (b) - jrv::insmath::logCosh (a)) / (b - a);
            const double roundingFloor = std::numeric_limits<double>::epsilon() * std::max (1.0, std::abs (b)) / (b - a);
            worst = std::max (worst, (double) std::abs (got - exact) / roundingFloor);
        }
    EXPECT_LT (worst, 4.0);
}

TEST (InsertMath, LogCoshStaysInsideItsTableForAnyInput)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_DOUBLE_EQ (jrv::insmath::logCosh (1e30), 1e30);
    EXPECT_DOUBLE_EQ (jrv::insmath::logCosh (-1e30), 1e30);
    EXPECT_EQ (jrv::insmath::logCosh (inf), inf);
    EXPECT_TRUE (std::isnan (jrv::insmath::logCosh (std::nan (""))));
    EXPECT_NEAR (jrv::insmath::logCosh (0.0), 0.0, 1e-15);
}

TEST (InsertMath, LogCoshPairGivesEachLaneWhatTheSingleVersionGives)
{
    for (int i = -25000; i <= 25000; ++i)
    {
        const double a = i * 1.1e-3, b = -0.37 * a + 0.05;
        const auto pair = jrv::insmath::logCoshPair (jrv::insmath::V2 { a, b });
        ASSERT_EQ (pair[0], jrv::insmath::logCosh (a)) << a;
        ASSERT_EQ (pair[1], jrv::insmath::logCosh (b)) << b;
    }
}
