#include "devices/Cart.h"

#include "devices/CartTables.h"
#include "devices/DeviceMath.h"
#include "devices/Tape.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace jrv::cart
{

namespace
{
constexpr double fs = 48000.0;

std::vector<double> designResponse (bool old)
{
    const double* f = old ? tables::CART_RESP_F_OLD : tables::CART_RESP_F_MODERN;
    const double* db = old ? tables::CART_RESP_DB_OLD : tables::CART_RESP_DB_MODERN;
    const int n = old ? tables::CART_RESP_OLD_N : tables::CART_RESP_MODERN_N;
    std::vector<double> lnF ((size_t) n);
    for (int i = 0; i < n; ++i)
        lnF[(size_t) i] = std::log (f[i]);
    return minPhaseFir ([&] (double hz) { return interp (std::log (std::max (1.0, hz)), lnF.data(), db, n); }, fs, 2049);
}

// Designed once per process (three 65536-point transforms each) and shared read-only.
const std::vector<double>& responseFir (bool old)
{
    static const std::vector<double> modern = designResponse (false);
    static const std::vector<double> worn = designResponse (true);
    return old ? worn : modern;
}

HfCfg hfCfg()
{
    HfCfg cfg;   // the open reel's detector at 7.5 ips
    // Cart tape saturates a little earlier than the open reel at the same speed.
    cfg.curve = [] (double f, double& t, double& p)
    {
        tape::tpCurve (f, 7.5, t, p);
        t -= 2.0;
    };
    return cfg;
}

// Reads x at a fractional position with the Catmull-Rom cubic through the neighbours of
// floor(position), indices held inside the signal.
double readAt (const std::vector<double>& x, double pos) noexcept
{
    const double d = std::floor (pos);
    const double t = pos - d;
    const auto k = (long long) d;
    const auto last = (long long) x.size() - 1;
    const auto at = [&] (long long j) { return x[(size_t) std::clamp (j, 0LL, last)]; };
    const double p0 = at (k - 1), p1 = at (k), p2 = at (k + 1), p3 = at (k + 2);
    return p1 + 0.5 * t * ((p2 - p0) + t * ((2 * p0 - 5 * p1 + 4 * p2 - p3) + t * (3 * (p1 - p2) + p3 - p0)));
}

double exponentialGap (Rng& rng) { return -std::log (std::max (1e-300, 1.0 - rng.uniform())); }
} // namespace

std::vector<double> slowNoise (int n, double lo, double hi, Rng& rng)
{
    const int c = (int) std::floor ((double) std::max (n, 0) / 48000.0 * 200.0);
    std::vector<double> ctl ((size_t) c + 4);
    for (auto& v : ctl)
        v = rng.gaussian();
    filtfilt (butterBP (2, lo, hi, 200.0), ctl);
    const double scale = 1.0 / (stdAboutMean (ctl) + 1e-12);
    for (auto& v : ctl)
        v *= scale;

    std::vector<double> out ((size_t) std::max (n, 0));
    const auto top = (long long) c + 3;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double pos = (double) i * 200.0 / 48000.0;
        const auto j = (long long) std::floor (pos);
        const double frac = pos - (double) j;
        const double a = ctl[(size_t) std::min (j, top)];
        const double b = ctl[(size_t) std::min (j + 1, top)];
        out[i] = a + (b - a) * frac;
    }
    return out;
}

Stereo printCart (const Stereo& x, int cond, const DeviceOpts& opts, std::uint64_t seed)
{
    const int c = std::clamp (cond, 0, 3);
    const int machine = c >= 2 ? 1 : 0;   // the old machine for worn carts
    const double w = tables::CART_WEAR[c];
    const double g = std::pow (10.0, opts.drive / 20.0);
    const size_t n = x.left.size();
    Rng rng (seed);

    // The high band's level wanders slowly...
    auto gain = slowNoise ((int) n, 2, 30, rng);
    const double wanderDb = (2 * w + 1) * tables::CART_HF_WANDER_DB[machine];
    for (size_t i = 0; i < n; ++i)
        gain[i] = std::pow (10.0, gain[i] * wanderDb / 20.0);

    // ...and drops out for 5 to 30 ms at a time, more often the more worn the loop is:
    // a Poisson count of dropouts, each a raised-cosine dip of 50 to 90 %.
    if (c != 0)
    {
        const double lambda = 1.5 * w * (double) n / 48000.0;
        int count = 0;
        for (double sum = exponentialGap (rng); sum < lambda; sum += exponentialGap (rng))
            ++count;
        for (int d = 0; d < count; ++d)
        {
            const auto len = (size_t) std::floor ((rng.uniform() * 0.025 + 0.005) * 48000.0);
            const auto start = (size_t) std::floor (rng.uniform() * (double) n);
            const double depth = -(rng.uniform() * 0.4 + 0.5);
            for (size_t k = 0; k < len && start + k < n; ++k)
                gain[start + k] *= 1 + depth * (0.5 - 0.5 * std::cos (2 * M_PI * (double) k / (double) (len - 1)));
        }
    }

    // Tape and machine, channel by channel, then each split at 4 kHz: only the high band
    // suffers from the loop's uneven contact with the head. The bands are joined again as
    // soon as the channel is split, so no more than one channel's pair is ever held.
    const auto& h = responseFir (machine == 1);
    const auto cfg = hfCfg();
    Stereo out;
    for (int ch = 0; ch < 2; ++ch)
    {
        std::vector<double> u = ch == 0 ? x.left : x.right;
        tape::lfSaturationInPlace (u, fs, tables::CART_LF_K[machine], 0.04, g);
        hfSaturationInPlace (u, fs, cfg);
        convolveInPlace (u, h);
        std::vector<double> low;
        lr4SplitInPlace (u, 4000.0, fs, low);
        for (size_t i = 0; i < n; ++i)
            low[i] = low[i] + u[i] * gain[i];
        (ch == 0 ? out.left : out.right) = std::move (low);
    }
    std::vector<double>().swap (gain);

    // A worn cart scrapes: a fast rough modulation whose depth itself drifts.
    if (c >= 2)
    {
        std::vector<double> v (n);
        rng.gaussians (v.data(), n);
        butterBP (2, 1000, 5000, fs).process (v);
        const double sigma = stdAboutMean (v) + 1e-12;
        const auto m = slowNoise ((int) n, 0.2, 3, rng);
        const double depth = 0.03 * tables::CART_SCRAPE[c] / sigma;
        for (size_t i = 0; i < n; ++i)
        {
            const double factor = 1 + (0.5 * m[i] + 1) * (v[i] * depth);
            out.left[i] *= factor;
            out.right[i] *= factor;
        }
    }

    // Hiss after the drive is taken off: unlike open reel, a hotter cart does not bury it.
    std::array<double, 10> levels {};
    const double* hiss = machine == 1 ? tables::CART_HISS_OLD : tables::CART_HISS_MODERN;
    for (size_t i = 0; i < 10; ++i)
        levels[i] = hiss[i] + 6 * w;
    for (auto* ch : { &out.left, &out.right })
    {
        const auto noise = shapedNoise ((int) n, fs, levels, rng);
        for (size_t i = 0; i < n; ++i)
            (*ch)[i] = (*ch)[i] / g + noise[i];
    }

    // Azimuth: the right track lags the left by a few wandering microseconds. Each
    // channel is let go as soon as it has been read.
    const auto az = slowNoise ((int) n, 0.05, 0.8, rng);
    const double wanderUs = (w + 1) * tables::CART_AZIMUTH_WANDER_US[machine];
    const double baseUs = tables::CART_AZIMUTH_BASE_US[machine];
    Stereo result;
    result.left.resize (n);
    for (size_t i = 0; i < n; ++i)
        result.left[i] = readAt (out.left, (double) i - 5.0);
    std::vector<double>().swap (out.left);
    result.right.resize (n);
    for (size_t i = 0; i < n; ++i)
        result.right[i] = readAt (out.right, (double) i - 5.0 - (az[i] * wanderUs + baseUs) * 1e-6 * 48000.0);
    return result;
}

} // namespace jrv::cart
