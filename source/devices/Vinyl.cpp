#include "devices/Vinyl.h"

#include "devices/DeviceMath.h"
#include "print/DspMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <vector>

namespace jrv::vinyl
{

const double CM_PER_UNIT = 5.0 / (std::pow (10.0, -0.85) * std::sqrt (2.0));

namespace
{
constexpr double fs = 48000.0;
constexpr double traceRate = 4 * fs;                 // 192 kHz: room for the tracing harmonics
const double rho = std::pow (10.0, -0.85);           // reference level of the noises
constexpr double revolution = 1.8001800180018002;   // seconds per turn at 33 1/3 rpm

bool cancelled (const std::atomic<bool>* cancel) noexcept
{
    return cancel != nullptr && cancel->load (std::memory_order_relaxed);
}

Biquad normalisedAt1k (const double* c)
{
    Biquad b;
    b.b0 = c[0]; b.b1 = c[1]; b.b2 = c[2]; b.a1 = c[3]; b.a2 = c[4];
    const auto z1 = std::polar (1.0, -2 * M_PI * 1000.0 / fs);
    const double g = std::abs ((b.b0 + b.b1 * z1 + b.b2 * z1 * z1) / (1.0 + b.a1 * z1 + b.a2 * z1 * z1));
    b.b0 /= g; b.b1 /= g; b.b2 /= g;
    return b;
}

inline double catmullRom (double p0, double p1, double p2, double p3, double t) noexcept
{
    return p1 + 0.5 * t * ((p2 - p0) + t * ((2 * p0 - 5 * p1 + 4 * p2 - p3) + t * (3 * (p1 - p2) + p3 - p0)));
}

// Reads x at a fractional position with the Catmull-Rom cubic through the neighbours of
// floor(position), indices held inside the signal.
inline double readAt (const std::vector<double>& x, double pos) noexcept
{
    // A position from a non-finite slope reads the first sample rather than an index
    // no integer can hold.
    const double top = (double) x.size() + 1;
    pos = pos >= -2.0 ? pos : -2.0;
    pos = pos <= top ? pos : top;
    const double d = std::floor (pos);
    const auto k = (long long) d;
    const auto last = (long long) x.size() - 1;
    if (k >= 1 && k + 2 <= last)
    {
        const double* p = x.data() + k - 1;
        return catmullRom (p[0], p[1], p[2], p[3], pos - d);
    }
    const auto at = [&] (long long j) { return x[(size_t) std::clamp (j, 0LL, last)]; };
    return catmullRom (at (k - 1), at (k), at (k + 1), at (k + 2), pos - d);
}

// Zero-phase filtering of two signals through the same sections at once: the arithmetic
// of filtfilt on each, with the two recursions side by side so neither waits on itself.
// Every long loop of this medium runs in pieces (inPieces) so a cancelled print stops
// within one; what it leaves unfinished is thrown away.
void filtfiltPair (const Sos& sos, std::vector<double>& x, std::vector<double>& y)
{
    const size_t n = x.size();
    for (int pass = 0; pass < 2; ++pass)
    {
        for (const auto& q : sos.sections)
        {
            Biquad a = q, b = q;
            a.reset();
            b.reset();
            const bool whole = inPieces (n, [&] (size_t from, size_t to)
            {
                for (size_t j = from; j < to; ++j)
                {
                    const size_t i = pass == 0 ? j : n - 1 - j;
                    x[i] = a.process (x[i]);
                    y[i] = b.process (y[i]);
                }
            });
            if (! whole)
                return;
        }
    }
}

// The cutter's limiter holds the band above 5 kHz to about 25 cm/s: its detector follows
// the high band's mean square in 0.5 ms and lets go over 60 ms.
void limitCutter (std::vector<double>& v)
{
    std::vector<double> low, high;
    lr4Split (v, 5000.0, fs, low, high);
    if (printCancelled())
        return;
    double e = 0;
    inPieces (v.size(), [&] (size_t from, size_t to)
    {
        for (size_t i = from; i < to; ++i)
        {
            const double h2 = high[i] * high[i];
            const double w = h2 > e ? 0.9591894571091382 : 0.9996528380524371;
            e = w * e + (1 - w) * h2;
            const double gain = std::min (1.0, 25.0 / std::sqrt (2 * e + 1e-20));
            v[i] = low[i] + gain * high[i];
        }
    });
}

// tanh(x v) over a whole array: the argument held to +-20 first (tanh is 1 there to
// double precision), then 1 - 2 / (e^2|x v| + 1) with the sign put back, one form for
// every x. Kept apart, neither loop has a branch, and both go through the vector units
// (the absolute error stays near 1e-16, all a groove slope needs).
JRV_VECTOR_CLONES
void slopes (double* __restrict t, size_t m, double invV) noexcept
{
    for (size_t i = 0; i < m; ++i)
        t[i] = std::min (std::max (t[i] * invV, -20.0), 20.0);
    for (size_t i = 0; i < m; ++i)
    {
        const double x = t[i];
        const double th = 1.0 - 2.0 / (fastmath::expInRange (2.0 * std::abs (x)) + 1.0);
        t[i] = std::copysign (th, x);
    }
}

// The stylus tip rides the groove at 192 kHz: its contact point runs ahead of and behind
// the groove's centre line as the groove swings (lateral error), and it rises on the
// groove's walls as they pinch (vertical error). Both are worked out on displacement and
// turned back into velocity.
void trace (std::vector<double>& vL, std::vector<double>& vR, size_t n, double V, double r)
{
    // Working arrays at 192 kHz are few and reused in place: at this length each fresh
    // one costs more in first-touch page faults than the arithmetic done in it.
    auto a = resamplePoly (vL, 4, 1, 5);
    if (printCancelled())
        return;
    auto b = resamplePoly (vR, 4, 1, 5);
    if (printCancelled())
        return;
    const size_t m = a.size();
    // Filled in order (their fresh pages first touched where a cancel can land).
    std::vector<double> Xa, Xb;
    Xa.reserve (m);
    Xb.reserve (m);
    double xa = 0, xb = 0;
    const bool whole = inPieces (m, [&] (size_t from, size_t to)
    {
        for (size_t i = from; i < to; ++i)
        {
            const double l = a[i], rr = b[i];
            a[i] = (l + rr) / 2;   // lateral
            b[i] = (l - rr) / 2;   // vertical
            xa = 0.9999345522948447 * xa + a[i] / traceRate;   // displacement, leaking below 2 Hz
            xb = 0.9999345522948447 * xb + b[i] / traceRate;
            Xa.push_back (xa);
            Xb.push_back (xb);
        }
    });
    if (! whole)
        return;

    // Groove slopes, smoothed to what a tip of radius r can follow.
    const Sos smooth = butterLP (2, std::min (V / (M_PI * r), 86400.0), traceRate);
    std::vector<double> ta, tb;
    if (! appendInPieces (ta, m, [&a] (size_t i) { return a[i]; }) || ! appendInPieces (tb, m, [&b] (size_t i) { return b[i]; }))
        return;
    filtfiltPair (smooth, ta, tb);
    const bool sloped = inPieces (m, [&] (size_t from, size_t to)
    {
        slopes (ta.data() + from, to - from, 1.0 / V);
        slopes (tb.data() + from, to - from, 1.0 / V);
    });
    if (! sloped)
        return;

    // The errors, each written over the slope it came from once that is used up.
    const bool traced = inPieces (m, [&] (size_t from, size_t to)
    {
        for (size_t i = from; i < to; ++i)
        {
            const double pos = (double) i;
            const double t = ta[i];
            const double p = pos - tb[i] * r / V * traceRate;
            tb[i] = 0.5 * r * t * t + readAt (Xb, p) - Xb[i];
            const double delta = K_LAT * r * t / V * traceRate;
            ta[i] = 0.5 * (readAt (Xa, pos - delta) + readAt (Xa, pos + delta)) - Xa[i];
        }
    });
    if (! traced)
        return;
    const auto& Ea = ta;
    const auto& Eb = tb;

    const auto slope = [m] (const std::vector<double>& e, size_t i)
    {
        if (m < 2)
            return 0.0;
        if (i == 0)
            return e[1] - e[0];
        if (i == m - 1)
            return e[m - 1] - e[m - 2];
        return (e[i + 1] - e[i - 1]) / 2;
    };
    const bool summed = inPieces (m, [&] (size_t from, size_t to)
    {
        for (size_t i = from; i < to; ++i)
        {
            const double a2 = a[i] + traceRate * slope (Ea, i);
            const double b2 = b[i] + traceRate * slope (Eb, i);
            a[i] = a2 + b2;   // left
            b[i] = a2 - b2;   // right
        }
    });
    if (! summed)
        return;
    // Each working array is let go as soon as it is used up: giving back this much memory
    // takes time too, and between two pieces of work a cancel can land.
    Xa = {};
    Xb = {};
    ta = {};
    tb = {};
    vL = resamplePoly (a, 1, 4, 5);
    a = {};
    if (printCancelled())
        return;
    vR = resamplePoly (b, 1, 4, 5);
    b = {};
    vL.resize (n, 0.0);
    vR.resize (n, 0.0);
}

// The finer the groove's wavelength against the tip, the less of it the tip reads.
std::vector<double> scanningLossFir (double V, double r)
{
    return minPhaseFir ([V, r] (double f)
    {
        const double x = 0.35 * M_PI * r * f / V;
        return 20 * std::log10 (std::exp (-x * x / 6));
    }, fs, 1025);
}

void playback (std::vector<double>& L, std::vector<double>& R, double V, double r)
{
    const auto h = scanningLossFir (V, r);
    for (auto* ch : { &L, &R })
    {
        auto& y = *ch;
        Biquad hp = onePoleHP (5.0, fs);
        if (! inPieces (y.size(), [&] (size_t from, size_t to) { for (size_t i = from; i < to; ++i) y[i] = hp.process (y[i]); }))
            return;
        convolveInPlace (y, h);
        Biquad resonance = peakEQ (7000, 1.2, 2.0, fs);
        Sos rollOff = butterLP (2, 21600, fs);
        const bool whole = inPieces (y.size(), [&] (size_t from, size_t to)
        {
            for (size_t i = from; i < to; ++i)
                y[i] = rollOff.process (resonance.process (y[i]));
        });
        if (! whole)
            return;
    }

    // Each channel picks up some of the other, more of it in the highs.
    const double c1 = std::pow (10.0, -0.9), c2 = std::pow (10.0, -1.25);
    Biquad hl = onePoleHP (4000, fs), hr = onePoleHP (4000, fs);
    Biquad pl = playbackEq(), pr = playbackEq();
    inPieces (L.size(), [&] (size_t from, size_t to)
    {
        for (size_t i = from; i < to; ++i)
        {
            const double l = L[i], r2 = R[i];
            const double l3 = l + c2 * r2 + (c1 - c2) * hr.process (r2);
            const double r3 = r2 + c2 * l + (c1 - c2) * hl.process (l);
            L[i] = pl.process (l3 / CM_PER_UNIT);
            R[i] = pr.process (r3 / CM_PER_UNIT);
        }
    });
}

struct CondValues
{
    double noiseDb, clickRate, clickDb, spreadDb, bandTopHz, lowPassHz;
};

CondValues condValues (double wear)
{
    const int k = std::min ((int) std::floor (std::clamp (wear, 0.0, 2.0)), 1);
    const double phi = wear - k;
    const auto lerp = [&] (int col) { return CONDS[k][col] + (CONDS[k + 1][col] - CONDS[k][col]) * phi; };
    CondValues c;
    c.noiseDb = lerp (0);
    c.clickRate = std::exp (std::log (CONDS[k][1]) + (std::log (CONDS[k + 1][1]) - std::log (CONDS[k][1])) * phi);
    c.clickDb = lerp (2);
    c.spreadDb = lerp (3);
    c.bandTopHz = lerp (4);
    c.lowPassHz = lerp (5);
    return c;
}

double aWeighting (double f)
{
    const double f2 = f * f;
    return f2 * f2 * 12194.0 * 12194.0
         / ((f2 + 12194.0 * 12194.0) * std::sqrt ((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) * (f2 + 20.6 * 20.6));
}

// Scale of the surface noise that puts it at (noise dB - 17) dB A-weighted.
double surfaceGain (double noiseDb)
{
    std::array<double, 10> lnF {}, D {};
    for (size_t i = 0; i < 10; ++i)
    {
        lnF[i] = std::log (OCT_CENTRES[i]);
        D[i] = NOISE_SHAPE[i] - 10 * std::log10 (OCT_CENTRES[i] / std::sqrt (2.0));
    }
    double pA = 0;
    for (int k = 1; k < 4096; ++k)
    {
        const double f = k * 24000.0 / 4096;
        const double dB = 20 * std::log10 (std::max (1e-12, aWeighting (f))) + 2 + interp (std::log (std::max (20.0, f)), lnF.data(), D.data(), 10);
        pA += std::pow (10.0, dB / 10) * (24000.0 / 4096);
    }
    return std::pow (10.0, (-10 * std::log10 (pA) + noiseDb - 17) / 20);
}

// n Gaussian draws, exactly those of one long draw, taken a piece at a time.
bool gaussiansInto (std::vector<double>& v, size_t n, Rng& rng)
{
    v.clear();
    v.reserve (n);
    return inPieces (n, [&] (size_t from, size_t to)
    {
        v.resize (to);
        rng.gaussians (v.data() + from, to - from);
    });
}

std::vector<double> unitDeviation (std::vector<double> v)
{
    const double s = stdAboutMean (v) + 1e-20;
    for (auto& x : v)
        x /= s;
    return v;
}

void addNoises (Stereo& out, const CondValues& cv, int tableRow, int scratches, Rng& rng)
{
    const size_t n = out.left.size();
    const double g = surfaceGain (cv.noiseDb);
    auto NL = shapedNoise ((int) n, fs, NOISE_SHAPE, rng);
    if (printCancelled())
        return;
    auto NR = shapedNoise ((int) n, fs, NOISE_SHAPE, rng);
    if (printCancelled())
        return;
    for (auto& v : NL) v *= g;
    for (auto& v : NR) v *= g;
    const double sigma = (stdAboutMean (NL) + stdAboutMean (NR)) / 2;

    const double* t = TABLES[std::clamp (tableRow, 0, 2)];
    const double fr = t[1];
    std::vector<double> U;
    if (! gaussiansInto (U, n, rng))
        return;
    {
        Biquad peak = peakEQ (fr, 3, 24, fs);
        Sos lp = butterLP (2, 3 * fr, fs);
        if (! inPieces (n, [&] (size_t from, size_t to) { for (size_t i = from; i < to; ++i) U[i] = lp.process (peak.process (U[i])); }))
            return;
    }
    U = unitDeviation (std::move (U));
    // Mains hum repeats every 960 samples (50 Hz at 48 kHz): one period, tiled.
    std::array<double, 960> period {};
    for (size_t i = 0; i < period.size(); ++i)
    {
        const double tt = (double) i / fs;
        period[i] = std::sin (2 * M_PI * 50 * tt + 1) + 0.5 * std::sin (2 * M_PI * 100 * tt + 2) + std::sin (2 * M_PI * 150 * tt + 3) / 3;
    }
    std::vector<double> hum;
    if (! appendInPieces (hum, n, [&period] (size_t i) { return period[i % 960]; }))
        return;
    hum = unitDeviation (std::move (hum));

    const double rumble = std::pow (10.0, t[0] / 20), lowNoise = std::pow (10.0, t[2] / 20), mains = std::pow (10.0, t[3] / 20);
    for (int ch = 0; ch < 2; ++ch)
    {
        std::vector<double> B;
        if (! gaussiansInto (B, n, rng))
            return;
        butterBP (2, 8, 200, fs).process (B);
        B = unitDeviation (std::move (B));
        auto& y = ch == 0 ? out.left : out.right;
        const auto& N = ch == 0 ? NL : NR;
        const double side = ch == 0 ? 1.0 : 0.8;
        const bool whole = inPieces (n, [&] (size_t from, size_t to)
        {
            for (size_t i = from; i < to; ++i)
                y[i] += rho * (rumble * U[i] * side + lowNoise * B[i] + mains * hum[i]) + N[i];
        });
        if (! whole)
            return;
    }

    // Clicks: dust at random moments, and scratches once per turn.
    struct Event { double t; bool periodic; };
    std::vector<Event> events;
    const double seconds = (double) n / fs;
    const double gap = cv.clickRate < 1e-6 ? 1e6 : 1.0 / cv.clickRate;
    const auto nextGap = [&] { return -std::log (std::max (1e-300, 1 - rng.uniform())) * gap; };
    for (double at = nextGap(); at < seconds; at += nextGap())
        events.push_back ({ at, false });
    for (int s = 0; s < scratches; ++s)
        for (double at = rng.uniform() * revolution; at < seconds; at += revolution)
            events.push_back ({ at, true });

    Biquad shapeLp = onePoleLP (cv.lowPassHz, fs);
    Sos shapeBp = butterBP (2, 120, cv.bandTopHz, fs);
    std::array<double, 192> c {};
    for (size_t j = 0; j < events.size(); ++j)
    {
        if ((j & 255) == 0 && printCancelled())
            return;
        const auto& e = events[j];
        const auto start = (size_t) std::floor (e.t * fs);
        if (start + 192 >= n)
            continue;
        const double level = (rng.uniform() < 0.05 ? 12.0 : 0.0) + rng.gaussian() * cv.spreadDb + cv.clickDb
                           + (e.periodic ? 14.0 : 0.0);
        const double tau = 0.00027 * std::exp (0.4 * rng.gaussian());
        for (size_t k = 0; k < c.size(); ++k)
            c[k] = rng.gaussian() * std::exp (-((double) k / fs) / tau);
        const double q = rng.uniform() < 0.5 ? -1.0 : 1.0;
        c[0] += q;
        c[1] += 2 * q;
        c[2] += q;

        shapeLp.reset();
        shapeBp.reset();
        double peak = 1e-12;
        for (auto& v : c)
        {
            v = shapeBp.process (shapeLp.process (v));
            peak = std::max (peak, std::abs (v));
        }
        const double amp = std::pow (10.0, level / 20) * sigma / peak;
        const double pan = (2 * rng.uniform() - 1) * 0.8;
        const double rightSign = rng.uniform() < 1.0 / 3 ? -1.0 : 1.0;
        for (size_t k = 0; k < c.size(); ++k)
        {
            out.left[start + k] += c[k] * amp * (1 + pan);
            out.right[start + k] += c[k] * amp * (1 - pan) * rightSign;
        }
    }
}
} // namespace

double grooveSpeed (double vpos) noexcept { return (14.6 - 8.6 * vpos) * 2 * M_PI * 33.33 / 60; }

Biquad recordEq() { return normalisedAt1k (tables::VINYL_RECORD_EQ); }
Biquad playbackEq() { return normalisedAt1k (tables::VINYL_PLAYBACK_EQ); }

Stereo process (const Stereo& x, double wear, double vpos, double tipWear, bool conical, int tableRow,
                int scratches, Rng& rng, const std::atomic<bool>* cancel)
{
    const size_t n = x.left.size();
    if (n == 0 || x.right.size() != n)
        return x;

    // Cut: no stereo below 100 Hz (the lathe would throw the stylus out of the groove),
    // then groove velocity through the pre-emphasis, highs held by the limiter.
    // A cancelled print gives back nothing at once: copying the input only to throw the
    // copy away would hold the cancel up.
    std::vector<double> vL, vR;
    {
        std::vector<double> side;
        if (! appendInPieces (side, n, [&x] (size_t i) { return (x.left[i] - x.right[i]) / 2; }))
            return {};
        filtfilt (butterHP (2, 100, fs), side);
        Biquad eqL = recordEq(), eqR = recordEq();
        vL.reserve (n);
        vR.reserve (n);
        const bool whole = inPieces (n, [&] (size_t from, size_t to)
        {
            for (size_t i = from; i < to; ++i)
            {
                const double mid = (x.left[i] + x.right[i]) / 2;
                vL.push_back (CM_PER_UNIT * eqL.process (mid + side[i]));
                vR.push_back (CM_PER_UNIT * eqR.process (mid - side[i]));
            }
        });
        if (! whole)
            return {};
    }
    limitCutter (vL);
    limitCutter (vR);
    if (cancelled (cancel) || printCancelled())
        return {};

    const double V = grooveSpeed (vpos);
    const double r = (1 + tipWear) * (conical ? 0.00178 : 0.00051);
    trace (vL, vR, n, V, r);
    if (cancelled (cancel) || printCancelled())
        return {};

    playback (vL, vR, V, r);
    if (printCancelled())
        return {};
    Stereo out;
    out.left = std::move (vL);
    out.right = std::move (vR);

    addNoises (out, condValues (wear), tableRow, scratches, rng);

    for (auto* ch : { &out.left, &out.right })
        butterHP (2, 15, fs).process (*ch);
    return out;
}

Stereo printVinyl (const Stereo& x, int cond, const DeviceOpts& opts, std::uint64_t seed,
                   const std::atomic<bool>* cancel)
{
    const int c = std::clamp (cond, 0, 3);
    Rng rng (seed);
    return process (x, tables::VINYL_WEAR[c], std::clamp (opts.vpos, 0.0, 1.0), tables::VINYL_TIP_WEAR[c],
                    tables::VINYL_CONICAL[c], tables::VINYL_TABLE_ROW[c], tables::VINYL_SCRATCHES[c], rng, cancel);
}

} // namespace jrv::vinyl
