#include "devices/Cart.h"
#include "devices/MediaMeasure.h"
#include "print/Print.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <tuple>
#include <vector>

using namespace jrv;
using namespace jrv::test;

namespace
{
DeviceOpts drive (double db)
{
    DeviceOpts o;
    o.drive = db;
    return o;
}

// Everything random on a cart is drawn whatever the music, so the print of silence holds
// exactly the noise, and subtracting it leaves the music's own path.
Stereo signalPart (const std::vector<double>& x, int cond, std::uint64_t seed = 4)
{
    const auto with = printLoop (monoStereo (x), Device::Cart, cond, {}, seed);
    const auto alone = printLoop (monoStereo (std::vector<double> (x.size(), 0.0)), Device::Cart, cond, {}, seed);
    Stereo y = with;
    for (size_t i = 0; i < x.size(); ++i)
    {
        y.left[i] -= alone.left[i];
        y.right[i] -= alone.right[i];
    }
    return y;
}

std::vector<double> delayed (const std::vector<double>& x, size_t d)
{
    std::vector<double> y (x.size(), x.front());
    std::copy (x.begin(), x.end() - (long) d, y.begin() + (long) d);
    return y;
}

std::complex<double> phasor (const std::vector<double>& x, double f, size_t from, size_t len)
{
    std::complex<double> acc = 0;
    for (size_t i = 0; i < len; ++i)
        acc += x[from + i] * std::polar (1.0, -2 * M_PI * f * (double) (from + i) / 48000.0);
    return acc;
}

double median (std::vector<double> v)
{
    std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Level (dB) of a tone in consecutive 5 ms windows.
std::vector<double> envelopeDb (const std::vector<double>& y, double f, size_t from, size_t to)
{
    std::vector<double> e;
    for (size_t i = from; i + 240 <= to; i += 240)
        e.push_back (dB (std::abs (phasor (y, f, i, 240))));
    return e;
}

const LogCurve modernMachine { { { 20, -10 }, { 40, -3 }, { 60, -1 }, { 100, 1.5 }, { 160, 0.5 }, { 300, 0 }, { 10000, 0 },
                                 { 12500, -1 }, { 15000, -2 }, { 18000, -6 }, { 22000, -14 } } };
const LogCurve oldMachine { { { 20, -14 }, { 40, -5 }, { 50, -2 }, { 100, 2 }, { 160, 0.5 }, { 300, 0 }, { 8000, 0 },
                              { 10000, -1 }, { 12000, -2 }, { 15000, -6 }, { 18000, -14 }, { 22000, -24 } } };
} // namespace

TEST (CartSlowNoise, HasUnitDeviationAndMovesWithinItsBand)
{
    Rng rng (3);
    const int n = 20 * 48000;
    const auto s = cart::slowNoise (n, 2, 30, rng);
    ASSERT_EQ (s.size(), (size_t) n);
    double mean = 0, var = 0;
    for (double v : s)
        mean += v / n;
    for (double v : s)
        var += (v - mean) * (v - mean) / n;
    // the linear interpolation between the 200 Hz points smooths a little
    EXPECT_NEAR (std::sqrt (var), 1.0, 0.05);
    const auto correlation = [&] (size_t lag)
    {
        double c = 0;
        for (size_t i = 0; i + lag < s.size(); ++i)
            c += (s[i] - mean) * (s[i + lag] - mean);
        return c / (double) (s.size() - lag) / var;
    };
    EXPECT_GT (correlation (48), 0.95);     // nothing moves within 1 ms
    EXPECT_LT (std::abs (correlation (48000)), 0.1);   // and nothing stays for a second
}

struct CartRespCase
{
    int cond;
    const LogCurve* curve;
    double wanderDb;   // the high band's wander: its mean lifts the average gain a little
    friend void PrintTo (const CartRespCase& c, std::ostream* os) { *os << "cond " << c.cond; }
};

class CartResponse : public ::testing::TestWithParam<CartRespCase> {};

TEST_P (CartResponse, FollowsTheMachineCurveWithinOneDb)
{
    const auto c = GetParam();
    const auto x = whiteNoise (0.01, 4 * 48000, 6);
    const auto y = signalPart (x, c.cond).left;
    const Spectra s (delayed (x, 5), y);   // the left track is read 5 samples late
    const double k = c.wanderDb * std::log (10.0) / 20;
    const double lift = dB (std::exp (k * k / 2));   // mean of 10^(wander / 20) for Gaussian wander
    for (double f : { 40.0, 100.0, 1000.0, 6000.0, 10000.0, 12500.0, 15000.0, 18000.0 })
    {
        const double w = f < 100 ? std::pow (2.0, 1.0 / 12) : std::pow (2.0, 1.0 / 6);
        const double expected = expectedBandDb (f / w, f * w, *c.curve) + (f > 5000 ? lift : 0.0);
        EXPECT_NEAR (s.gainDb (f / w, f * w), expected, 1.0) << "cond " << c.cond << " at " << f << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (Machines, CartResponse, ::testing::Values (
    CartRespCase { 0, &modernMachine, 0.7 },
    CartRespCase { 1, &modernMachine, 1.4 * 0.7 },
    CartRespCase { 2, &oldMachine, 2.2 * 1.2 }));

TEST (CartWander, HighBandWandersByTheMachineAndWearWhileTheLowBandHoldsStill)
{
    // A 500 Hz tone below the 4 kHz split and a 12 kHz one above it.
    const size_t n = 4 * 48000;
    auto x = sine (500, 0.02, n);
    const auto hi = sine (12000, 0.02, n);
    for (size_t i = 0; i < n; ++i)
        x[i] += hi[i];
    struct Case { int cond; double sigmaDb; };
    for (const auto c : { Case { 0, 0.7 }, Case { 3, 3 * 1.2 } })
    {
        const auto y = signalPart (x, c.cond).left;
        const auto highs = envelopeDb (y, 12000, 4800, n - 4800);
        const auto lows = envelopeDb (y, 500, 4800, n - 4800);
        // robust spread (median absolute deviation), blind to the dropouts' deep dips
        const double mid = median (highs);
        std::vector<double> dev;
        for (double v : highs)
            dev.push_back (std::abs (v - mid));
        EXPECT_NEAR (1.4826 * median (dev), c.sigmaDb, 0.25 * c.sigmaDb) << "cond " << c.cond;
        const auto [lo, hiL] = std::minmax_element (lows.begin(), lows.end());
        if (c.cond == 0)
            EXPECT_LT (*hiL - *lo, 0.1);   // no scrape on a mint cart
    }
}

TEST (CartWander, DropoutsDigBelowTheWanderOnlyOnUsedCarts)
{
    // A good cart wanders by about 1 dB, so a dip of 6 dB is a dropout (50 to 90 % of
    // the high band gone for 5 to 30 ms, about 1.5 a second times the wear).
    const size_t n = 8 * 48000;
    const auto x = sine (12000, 0.02, n);
    for (const auto [cond, expectDropouts] : { std::pair { 0, false }, std::pair { 1, true } })
    {
        const auto y = signalPart (x, cond, 30).left;
        std::vector<double> e;
        for (size_t i = 4800; i + 120 <= n - 4800; i += 120)
            e.push_back (dB (std::abs (phasor (y, 12000, i, 120))));
        const double mid = median (e);
        const auto dips = std::count_if (e.begin(), e.end(), [mid] (double v) { return v < mid - 6; });
        EXPECT_EQ (dips > 0, expectDropouts) << "cond " << cond << ": " << dips << " windows";
    }
}

TEST (CartScrape, WornCartsRoughenASteadyTone)
{
    // Sidebands 1 to 5 kHz either side of the tone, at 3 % rms times the scrape factor,
    // times the drifting depth (rms sqrt(1 + 0.25)).
    const auto x = sine (500, 0.03, 4 * 48000);
    for (const auto [cond, scrape] : { std::pair { 2, 0.4 }, std::pair { 3, 0.9 } })
    {
        const auto y = signalPart (x, cond).left;
        const Spectra s (y, y);
        const double tone = s.bandPowerDb (480, 520);
        const double skirt = s.bandPowerDb (700, 7000);
        EXPECT_NEAR (skirt - tone, 10 * std::log10 (std::pow (0.03 * scrape, 2) * 1.25), 1.5) << "cond " << cond;
    }
    const auto mint = signalPart (x, 0).left;
    const Spectra m (mint, mint);
    EXPECT_LT (m.bandPowerDb (700, 7000) - m.bandPowerDb (480, 520), -60.0);
}

TEST (CartHiss, FollowsTheMachineAndWearAndIgnoresTheDrive)
{
    const std::array<double, 10> modern { -74.13404435, -73.03404435, -71.53404435, -71.33404435, -78.13404435,
                                          -80.73404435, -80.13404435, -78.33404435, -75.93404435, -73.43404435 };
    const std::array<double, 10> old { -71.88404435, -70.78404435, -69.28404435, -69.08404435, -75.88404435,
                                       -78.48404435, -77.88404435, -76.08404435, -73.68404435, -71.18404435 };
    const Stereo silence = monoStereo (std::vector<double> (4 * 48000, 0.0));
    struct Case { int cond; const std::array<double, 10>* table; double wear; };
    for (const auto c : { Case { 0, &modern, 0 }, Case { 1, &modern, 0.2 }, Case { 3, &old, 1.0 } })
    {
        const auto y = printLoop (silence, Device::Cart, c.cond, {}, 8);
        const Spectra s (y.left, y.left);
        for (size_t i = 2; i < 9; ++i)
        {
            const double lo = OCT_CENTRES[i] / std::sqrt (2.0), hi = OCT_CENTRES[i] * std::sqrt (2.0);
            EXPECT_NEAR (s.bandPowerDb (lo, hi), octavePowerDb (*c.table, i, 6 * c.wear), 1.0)
                << "cond " << c.cond << " at " << OCT_CENTRES[i];
        }
    }
    // The drive comes off before the hiss goes on.
    EXPECT_EQ (printLoop (silence, Device::Cart, 2, drive (12), 8).left, printLoop (silence, Device::Cart, 2, drive (0), 8).left);
}

TEST (CartAzimuth, RightTrackLagsByTheWanderingAzimuthError)
{
    // Replays the print's draws to learn its azimuth wander: the high-band wander, then
    // (mint: no dropouts, no scrape) the two hiss vectors, then the azimuth.
    const size_t n = 4 * 48000;
    for (const auto [cond, baseUs, wanderUs] : { std::tuple { 0, 6.0, 12.0 }, std::tuple { 1, 6.0, 1.2 * 12.0 } })
    {
        const std::uint64_t seed = 21;
        Rng rng (seed);
        cart::slowNoise ((int) n, 2, 30, rng);
        if (cond != 0)
        {
            // GOOD has dropouts: count them as the print does, then their three draws each
            const double lambda = 1.5 * 0.2 * (double) n / 48000;
            int count = 0;
            for (double sum = -std::log (1 - rng.uniform()); sum < lambda; sum -= std::log (1 - rng.uniform()))
                ++count;
            for (int d = 0; d < 3 * count; ++d)
                rng.uniform();
        }
        const std::array<double, 10> flat {};
        shapedNoise ((int) n, 48000, flat, rng);
        shapedNoise ((int) n, 48000, flat, rng);
        const auto az = cart::slowNoise ((int) n, 0.05, 0.8, rng);

        const auto y = signalPart (sine (3000, 0.1, n), cond, seed);
        double worst = 0;
        for (size_t from = 4800; from + 480 < n - 4800; from += 480)
        {
            const double lagUs = -std::arg (phasor (y.right, 3000, from, 480) / phasor (y.left, 3000, from, 480))
                               / (2 * M_PI * 3000) * 1e6;
            const double expected = az[from + 240] * wanderUs + baseUs;
            worst = std::max (worst, std::abs (lagUs - expected));
        }
        EXPECT_LT (worst, 1.5) << "cond " << cond;
    }
}
