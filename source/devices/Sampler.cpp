#include "devices/Sampler.h"

#include "devices/SamplerTables.h"
#include "print/DspMath.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

namespace jrv::s26
{

namespace
{
constexpr double inRate = 48000.0;
constexpr double rate26 = 26040.0, hold26 = 8 * rate26;   // 208320 Hz
constexpr double rate40 = 40000.0, hold40 = 8 * rate40;   // 320000 Hz
constexpr double converterNoise = 2.5118864315095795e-05;  // 10^-4.6

bool cancelled (const std::atomic<bool>* cancel) noexcept
{
    return cancel != nullptr && cancel->load (std::memory_order_relaxed);
}

inline double catmullRom (double p0, double p1, double p2, double p3, double t) noexcept
{
    return p1 + 0.5 * t * ((p2 - p0) + t * ((2 * p0 - 5 * p1 + 4 * p2 - p3) + t * (3 * (p1 - p2) + p3 - p0)));
}

// The converter's own noise over y[0 ... count).
void addConverterNoise (double* y, size_t count, Rng& rng)
{
    double noise[4096];
    for (size_t from = 0; from < count; from += 4096)
    {
        const size_t len = std::min<size_t> (4096, count - from);
        rng.gaussians (noise, len);
        for (size_t i = 0; i < len; ++i)
            y[from + i] += noise[i] * converterNoise;
    }
}

using Produce = std::function<void (double*, size_t, size_t)>;

// Back to 48 kHz at exactly the input's length. The analogue-rate signal is eight times
// the converter's rate and would be the largest buffer of the print, so it is never held
// whole: `produce` makes it a piece at a time, in order, as the resampler reads it.
std::vector<double> backTo48k (size_t length, const Produce& produce, double from, size_t n)
{
    const auto g = std::gcd ((std::int64_t) std::llround (from), (std::int64_t) inRate);
    auto out = resamplePolyOf (length, produce, (int) ((std::int64_t) inRate / g),
                               (int) (std::llround (from) / g), 5.0, n);
    out.resize (n, 0.0);
    return out;
}

// The converter's output held for eight ticks of the analogue rate (the staircase the
// output stages smooth), through a fixed output filter of K sections, plus the converter's
// own noise, then back to 48 kHz. The cascade runs sample by sample so the sections'
// recursions overlap in the processor.
template <int K>
std::vector<double> holdFilterNoiseTo48k (const std::vector<double>& s, const double* rows, Rng& rng,
                                          double hold, size_t n)
{
    Biquad sec[K > 0 ? K : 1];
    if constexpr (K > 0)
    {
        const Sos sos (rows, K);
        for (int k = 0; k < K; ++k)
            sec[k] = sos.sections[(size_t) k];
    }
    const auto produce = [&] (double* y, size_t from, size_t count)
    {
        for (size_t m = 0; m < count; ++m)
        {
            double v = s[(from + m) / 8];
            for (int k = 0; k < K; ++k)
                v = sec[k].process (v);
            y[m] = v;
        }
        addConverterNoise (y, count, rng);
    };
    return backTo48k (s.size() * 8, produce, hold, n);
}

inline double zdfCoefficient (double fc) noexcept
{
    const double w = std::tan (std::min (fc * M_PI / hold26, 0.45 * M_PI));
    return w / (1 + w);
}

// Outputs 1 and 2: a four-pole ladder-like low-pass whose cutoff jumps to 25 kHz at each
// hit and decays towards 1 kHz with a 98 ms time constant, the drive into it softly
// limited, then the op-amp's single pole. Runs over the held signal a piece at a time.
struct SweptFilter
{
    const std::vector<std::int64_t>& onsets;
    Sos opAmp { tables::SP_TL084_208K, 1 };
    double s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    size_t next = 0;
    std::int64_t start = 0;

    void process (double* y, size_t from, size_t count)
    {
        for (size_t m = 0; m < count; ++m)
        {
            const size_t j = from + m;
            while (next < onsets.size() && (double) onsets[next] * hold26 / inRate <= (double) j)
            {
                start = (std::int64_t) j;
                ++next;
            }
            const double env = std::exp (-((double) ((std::int64_t) j - start) / hold26) / 0.098);
            const double fc = 1000.0 * std::pow (25.0, env);
            const double g = zdfCoefficient (fc);
            const double g4 = zdfCoefficient (12.2 * fc);

            const double u = 2 * std::tanh (y[m] / 2);
            double v = (u - s1) * g;
            const double y1 = s1 + v;
            s1 = y1 + v;
            v = (y1 - s2) * g;
            const double y2 = s2 + v;
            s2 = y2 + v;
            v = (y2 - s3) * g;
            const double y3 = s3 + v;
            s3 = y3 + v;
            v = (y3 - s4) * g4;
            const double y4 = s4 + v;
            s4 = y4 + v;
            y[m] = opAmp.process (y4);
        }
    }
};

std::vector<double> channel26 (const std::vector<double>& x, int cond, int out, Rng& rng)
{
    auto filtered = x;
    Sos in (tables::SP_IN_ELLIP_48K, 4);
    in.process (filtered);
    Sos pole (tables::SP_IN_POLE_48K, 1);
    pole.process (filtered);

    auto s = sampleAt (filtered, rate26);
    std::vector<double>().swap (filtered);
    const double dither = tables::S26_DITHER_LSB[cond];
    for (auto& v : s)
        v = quantise26 (v, rng.gaussian() * dither);

    const size_t n = x.size();
    switch (out)
    {
        case 1: case 2:
        {
            const auto onsets = sweepOnsets (x);
            SweptFilter swept { onsets };
            const auto produce = [&] (double* y, size_t from, size_t count)
            {
                for (size_t m = 0; m < count; ++m)
                    y[m] = s[(from + m) / 8];
                swept.process (y, from, count);
                addConverterNoise (y, count, rng);
            };
            return backTo48k (s.size() * 8, produce, hold26, n);
        }
        case 3: return holdFilterNoiseTo48k<3> (s, tables::SP_OUT3_208K, rng, hold26, n);
        case 4: return holdFilterNoiseTo48k<3> (s, tables::SP_OUT4_208K, rng, hold26, n);
        case 5: return holdFilterNoiseTo48k<3> (s, tables::SP_OUT5_208K, rng, hold26, n);
        case 6: return holdFilterNoiseTo48k<3> (s, tables::SP_OUT6_208K, rng, hold26, n);
        default: return holdFilterNoiseTo48k<0> (s, nullptr, rng, hold26, n);   // direct: only the converter's own steps
    }
}

std::vector<double> channel40 (const std::vector<double>& x, int cond, double driveDb, Rng& rng)
{
    // The input stage: hard limits at the converter's rails, with a soft knee once it
    // has gain to give. The gain stays in: the sampler is simply louder.
    const double L = driveDb + 6 + tables::S40_GAIN_DB[cond];
    const double g = std::pow (10.0, L / 20);
    constexpr double lo = -1.0, hi = 0.99951171875;
    std::vector<double> y (x.size());
    if (L <= 0)
        for (size_t i = 0; i < x.size(); ++i)
            y[i] = std::clamp (x[i] * g, lo, hi);
    else
        for (size_t i = 0; i < x.size(); ++i)
            y[i] = std::clamp (fastmath::tanh (0.9 * g * x[i]) / 0.9, lo, hi);

    Sos (tables::MPC_AA_48K, 4).process (y);

    auto s = sampleAt (y, rate40);
    const double dither = tables::S40_DITHER_LSB[cond];
    const double stepErr = tables::S40_STEP_ERR_LSB[cond];
    for (auto& v : s)
        v = quantise40 (v, rng.gaussian() * dither, stepErr);

    std::vector<double>().swap (y);   // the converter's samples are all that is needed now
    return holdFilterNoiseTo48k<4> (s, tables::MPC_OUT_320K, rng, hold40, x.size());
}
} // namespace

std::vector<double> sampleAt (const std::vector<double>& x, double rate)
{
    if (x.empty() || ! (rate > 0))
        return {};

    // The cubic reads only four points of the eight-times upsampled signal per output,
    // a quarter of them or fewer at these rates, so only those are computed: each is the
    // resampler's sum for that index. Its prototype filter is its own response to an
    // impulse (x = delta at 10 gives t[k] at output k for k = 0 ... 160).
    constexpr int h = 80, taps = 161;
    std::vector<double> delta (21, 0.0);
    delta[10] = 1.0;
    const auto proto = resamplePoly (delta, 8, 1, 5);
    const auto n = (std::int64_t) x.size();
    const std::int64_t last = 8 * n - 1;   // the upsampled signal has 8 n samples
    const auto upsampled = [&] (std::int64_t m)
    {
        m = std::clamp<std::int64_t> (m, 0, last);
        // x[l] meets tap h + m - 8 l, which must lie in 0 ... 160
        const std::int64_t lo = std::max<std::int64_t> (0, (m - h + 7 + 8 * n) / 8 - n);
        const std::int64_t hi = std::min<std::int64_t> (n - 1, (h + m) / 8);
        double sum = 0;
        for (std::int64_t l = lo; l <= hi; ++l)
            sum += x[(size_t) l] * proto[(size_t) (h + m - 8 * l)];
        return sum;
    };
    static_assert (taps == 2 * h + 1);

    const auto count = (size_t) std::floor ((double) x.size() * rate / inRate);
    const double step = 8 * inRate / rate;
    std::vector<double> s (count);
    for (size_t i = 0; i < count; ++i)
    {
        const double c = step * (double) i;
        const double d = std::floor (c);
        const auto k = (std::int64_t) d;
        s[i] = catmullRom (upsampled (k - 1), upsampled (k), upsampled (k + 1), upsampled (k + 2), c - d);
    }
    return s;
}

double quantise26 (double v, double noiseLsb) noexcept
{
    constexpr double unit = 0.99609375 / 2048;
    double q = std::floor ((v + noiseLsb / 2048) * 2048);
    q = std::max (q, -2048.0);
    return q < 2047 ? q * unit : 2047 * unit;
}

double quantise40 (double v, double noiseLsb, double stepErrLsb) noexcept
{
    double q16 = std::nearbyint ((v + noiseLsb / 2048) * 32768);
    q16 = std::max (q16, -32768.0);
    double q12 = q16 < 32767 ? std::nearbyint (q16 / 16) : 2047;
    q12 = std::max (q12, -2048.0);
    const double value = q12 < 2047 ? 16 * q12 : 32752;
    double out = value / 32768;
    if (stepErrLsb != 0)
        out += (value >= 0 ? 0.5 : -0.5) * stepErrLsb / 32768;
    return out;
}

std::vector<std::int64_t> sweepOnsets (const std::vector<double>& x)
{
    double peak = 0;
    for (double v : x)
        peak = std::max (peak, std::abs (v));
    std::vector<std::int64_t> onsets;
    double fast = 0, slow = 0;
    std::int64_t lastOnset = -1000000000;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double a = std::abs (x[i]);
        fast = 0.9896373989149966 * fast + 0.01036260108500342 * a;     // 2 ms
        slow = 0.9995834201268338 * slow + 0.000416579873166234 * a;    // 50 ms
        if (fast > 1.8 * slow && fast > 0.05 * peak && (std::int64_t) i - lastOnset > 2880)
        {
            onsets.push_back ((std::int64_t) i);
            lastOnset = (std::int64_t) i;
        }
    }
    if (onsets.empty())
        onsets.push_back (0);
    return onsets;
}

Stereo printSampler26 (const Stereo& x, int cond, const DeviceOpts& opts, std::uint64_t seed,
                       const std::atomic<bool>* cancel)
{
    const int c = std::clamp (cond, 0, 3);
    const int out = std::clamp (opts.out, 1, 8);
    Stereo result;
    for (int ch = 0; ch < 2; ++ch)
    {
        Rng rng (seed + (std::uint64_t) ch);
        (ch == 0 ? result.left : result.right) = channel26 (ch == 0 ? x.left : x.right, c, out, rng);
        if (cancelled (cancel))
            return x;
    }
    return result;
}

Stereo printSampler40 (const Stereo& x, int cond, const DeviceOpts& opts, std::uint64_t seed,
                       const std::atomic<bool>* cancel)
{
    const int c = std::clamp (cond, 0, 3);
    Stereo result;
    for (int ch = 0; ch < 2; ++ch)
    {
        Rng rng (seed + (std::uint64_t) ch);
        (ch == 0 ? result.left : result.right) = channel40 (ch == 0 ? x.left : x.right, c, opts.drive, rng);
        if (cancelled (cancel))
            return x;
    }
    return result;
}

} // namespace jrv::s26
