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

// The cutter's limiter holds the band above 5 kHz to about 25 cm/s: its detector follows
// the high band's mean square in 0.5 ms and lets go over 60 ms.
void limitCutter (std::vector<double>& v)
{
    std::vector<double> low;
    lr4SplitInPlace (v, 5000.0, fs, low);   // v holds the high band
    double e = 0;
    for (size_t i = 0; i < v.size(); ++i)
    {
        const double high = v[i];
        const double h2 = high * high;
        const double w = h2 > e ? 0.9591894571091382 : 0.9996528380524371;
        e = w * e + (1 - w) * h2;
        const double gain = std::min (1.0, 25.0 / std::sqrt (2 * e + 1e-20));
        v[i] = low[i] + gain * high;
    }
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
//
// A long loop's arrays at 192 kHz would each be twice the size of its whole print, so none
// is held: a first pass runs forwards and keeps only the slope filter's and the
// displacement integrators' states every few hundred samples, a second runs backwards and
// keeps the reverse filter's, and the third works through the loop a block at a time,
// making each block's signals again from those states (the same values, in the same
// order, as whole arrays would hold).
void trace (std::vector<double>& vL, std::vector<double>& vR, size_t n, double V, double r)
{
    const size_t m = 4 * vL.size();
    if (m == 0)
        return;
    constexpr size_t every = 1024;                    // samples at 192 kHz between kept states
    constexpr size_t block = 1 << 16;                 // samples at 192 kHz made at a time
    constexpr double leak = 0.9999345522948447;       // displacement, leaking below 2 Hz
    // A second-order low-pass: one section.
    Biquad smooth = butterLP (2, std::min (V / (M_PI * r), 86400.0), traceRate).sections.at (0);
    smooth.reset();

    // Lateral and vertical velocity at 192 kHz for samples from ... to - 1.
    const auto lateralVertical = [&] (size_t from, size_t to, double* lat, double* ver)
    {
        resamplePolyRange (vL.data(), 0, vL.size(), 4, 1, 5, from, to - from, lat);
        resamplePolyRange (vR.data(), 0, vR.size(), 4, 1, 5, from, to - from, ver);
        for (size_t i = 0; i < to - from; ++i)
        {
            const double l = lat[i], rr = ver[i];
            lat[i] = (l + rr) / 2;
            ver[i] = (l - rr) / 2;
        }
    };

    // The slope filter's state for both signals, kept before (forwards) or after
    // (backwards) every `every`-th sample.
    struct State { Biquad a, b; };
    const State fresh { smooth, smooth };
    const size_t checks = m / every + 1;
    std::vector<State> forward (checks), backward (checks);
    std::vector<std::array<double, 2>> displacement (checks);
    std::array<double, 4> headA {}, headB {}, tailA {}, tailB {};

    std::vector<double> lat (block), ver (block);
    {
        // Forwards: the filter's and the integrators' states before every kept sample.
        State st = fresh;
        double xa = 0, xb = 0;
        for (size_t at = 0; at < m; at += block)
        {
            if (printCancelled())
                return;
            const size_t to = std::min (m, at + block);
            lateralVertical (at, to, lat.data(), ver.data());
            for (size_t i = at; i < to; ++i)
            {
                if (i % every == 0)
                {
                    forward[i / every] = st;
                    displacement[i / every] = { xa, xb };
                }
                const double a = lat[i - at], b = ver[i - at];
                st.a.process (a);
                st.b.process (b);
                xa = leak * xa + a / traceRate;
                xb = leak * xb + b / traceRate;
                if (i < 4)
                {
                    headA[i] = xa;
                    headB[i] = xb;
                }
                if (i + 4 >= m)
                {
                    tailA[i + 4 - m] = xa;
                    tailB[i + 4 - m] = xb;
                }
            }
        }
    }

    // The forward filter's output over from ... to - 1 (from a kept point).
    const auto forwardFiltered = [&] (size_t from, size_t to, double* lat, double* ver)
    {
        lateralVertical (from, to, lat, ver);
        State st = forward[from / every];
        for (size_t i = 0; i < to - from; ++i)
        {
            lat[i] = st.a.process (lat[i]);
            ver[i] = st.b.process (ver[i]);
        }
    };

    std::vector<double> fa (block), fb (block);
    {
        // Backwards: the reverse filter's state after every kept sample (before the one
        // below it).
        State st = fresh;
        for (size_t b = (m - 1) / block + 1; b-- > 0;)
        {
            if (printCancelled())
                return;
            const size_t from = b * block, to = std::min (m, from + block);   // from: a kept point
            forwardFiltered (from, to, fa.data(), fb.data());
            for (size_t i = to; i-- > from;)
            {
                st.a.process (fa[i - from]);
                st.b.process (fb[i - from]);
                if (i % every == 0)
                    backward[i / every] = st;
            }
        }
    }

    // The third pass. Each block of the output at 48 kHz reads 40 samples either side at
    // 192 kHz; their velocity needs the errors one sample either side; the errors read the
    // displacement up to `reach` samples away (the tip's offsets are at most K_LAT r / V
    // seconds, the slopes being at most 1).
    const auto reach = (size_t) std::ceil (std::max (1.0, K_LAT) * r / V * traceRate) + 4;
    constexpr size_t outBlock = 1 << 14;
    std::vector<double> outL (n), outR (n);
    std::vector<double> A, B, Xa, Xb, Ta, Tb, Ea, Eb, left, right;
    for (size_t j0 = 0; j0 < n; j0 += outBlock)
    {
        if (printCancelled())
            return;
        const size_t j1 = std::min (n, j0 + outBlock);
        // Velocity needed over [v0, v1), errors over [e0, e1), signals made over [s0, s1).
        const size_t v0 = 4 * j0 >= 40 ? 4 * j0 - 40 : 0, v1 = std::min (m, 4 * j1 + 40);
        const size_t e0 = v0 >= 1 ? v0 - 1 : 0, e1 = std::min (m, v1 + 1);
        const size_t s0 = (e0 >= reach ? e0 - reach : 0) / every * every;
        const size_t s1raw = std::min (m, e1 + reach);
        const size_t s1 = std::min (m, (s1raw + every - 1) / every * every);
        const size_t len = s1 - s0;
        for (auto* v : { &A, &B, &Xa, &Xb, &Ta, &Tb })
            v->resize (len);

        lateralVertical (s0, s1, A.data(), B.data());
        {
            const auto d = displacement[s0 / every];
            double xa = d[0], xb = d[1];
            State st = forward[s0 / every];
            for (size_t i = 0; i < len; ++i)
            {
                xa = leak * xa + A[i] / traceRate;
                xb = leak * xb + B[i] / traceRate;
                Xa[i] = xa;
                Xb[i] = xb;
                Ta[i] = st.a.process (A[i]);
                Tb[i] = st.b.process (B[i]);
            }
            State back = s1 == m ? fresh : backward[s1 / every];
            for (size_t i = len; i-- > 0;)
            {
                Ta[i] = back.a.process (Ta[i]);
                Tb[i] = back.b.process (Tb[i]);
            }
        }
        slopes (Ta.data(), len, 1.0 / V);
        slopes (Tb.data(), len, 1.0 / V);

        // Displacement read anywhere the whole array could be: inside this block, or at
        // either end (where the clamped reads of a non-finite slope land).
        const auto readX = [&] (const std::vector<double>& X, const std::array<double, 4>& head,
                                const std::array<double, 4>& tail, double pos)
        {
            const double top = (double) m + 1;
            pos = pos >= -2.0 ? pos : -2.0;
            pos = pos <= top ? pos : top;
            const double d = std::floor (pos);
            const auto k = (long long) d;
            const auto last = (long long) m - 1;
            const auto at = [&] (long long q) -> double
            {
                q = std::clamp (q, 0LL, last);
                if (q >= (long long) s0 && q < (long long) s1)
                    return X[(size_t) q - s0];
                if (q < 4)
                    return head[(size_t) q];
                if (q > last - 4)
                    return tail[(size_t) (q - (last - 3))];
                return 0.0;   // beyond the tip's reach: not read
            };
            if (k - 1 >= (long long) s0 && k + 2 < (long long) s1)
            {
                const double* p = X.data() + (k - 1 - (long long) s0);
                return catmullRom (p[0], p[1], p[2], p[3], pos - d);
            }
            return catmullRom (at (k - 1), at (k), at (k + 1), at (k + 2), pos - d);
        };

        Ea.resize (e1 - e0);
        Eb.resize (e1 - e0);
        for (size_t i = e0; i < e1; ++i)
        {
            const double pos = (double) i;
            const double t = Ta[i - s0];
            const double p = pos - Tb[i - s0] * r / V * traceRate;
            Eb[i - e0] = 0.5 * r * t * t + readX (Xb, headB, tailB, p) - Xb[i - s0];
            const double delta = K_LAT * r * t / V * traceRate;
            Ea[i - e0] = 0.5 * (readX (Xa, headA, tailA, pos - delta) + readX (Xa, headA, tailA, pos + delta)) - Xa[i - s0];
        }

        const auto slope = [&] (const std::vector<double>& e, size_t i)
        {
            if (m < 2)
                return 0.0;
            if (i == 0)
                return e[1 - e0] - e[0 - e0];
            if (i == m - 1)
                return e[m - 1 - e0] - e[m - 2 - e0];
            return (e[i + 1 - e0] - e[i - 1 - e0]) / 2;
        };
        left.resize (v1 - v0);
        right.resize (v1 - v0);
        for (size_t i = v0; i < v1; ++i)
        {
            const double a2 = A[i - s0] + traceRate * slope (Ea, i);
            const double b2 = B[i - s0] + traceRate * slope (Eb, i);
            left[i - v0] = a2 + b2;
            right[i - v0] = a2 - b2;
        }
        resamplePolyRange (left.data(), v0, m, 1, 4, 5, j0, j1 - j0, outL.data() + j0);
        resamplePolyRange (right.data(), v0, m, 1, 4, 5, j0, j1 - j0, outR.data() + j0);
    }
    vL = std::move (outL);
    vR = std::move (outR);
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
        Biquad hp = onePoleHP (5.0, fs);
        for (auto& v : *ch)
            v = hp.process (v);
        convolveInPlace (*ch, h);
        Biquad resonance = peakEQ (7000, 1.2, 2.0, fs);
        Sos rollOff = butterLP (2, 21600, fs);
        for (auto& v : *ch)
            v = rollOff.process (resonance.process (v));
    }

    // Each channel picks up some of the other, more of it in the highs.
    const double c1 = std::pow (10.0, -0.9), c2 = std::pow (10.0, -1.25);
    Biquad hl = onePoleHP (4000, fs), hr = onePoleHP (4000, fs);
    Biquad pl = playbackEq(), pr = playbackEq();
    for (size_t i = 0; i < L.size(); ++i)
    {
        const double l = L[i], r2 = R[i];
        const double l3 = l + c2 * r2 + (c1 - c2) * hr.process (r2);
        const double r3 = r2 + c2 * l + (c1 - c2) * hl.process (l);
        L[i] = pl.process (l3 / CM_PER_UNIT);
        R[i] = pr.process (r3 / CM_PER_UNIT);
    }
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
    // The surface noises are made through one transform buffer (longer than the loop) and
    // kept at the loop's length.
    std::vector<double> NL, NR;
    {
        std::vector<double> work;
        for (auto* N : { &NL, &NR })
        {
            shapedNoiseInto (work, (int) n, fs, NOISE_SHAPE, rng);
            if (work.size() < n)
                return;   // cancelled; the print is thrown away
            N->assign (work.begin(), work.begin() + (std::ptrdiff_t) n);
        }
    }
    for (auto& v : NL) v *= g;
    for (auto& v : NR) v *= g;
    const double sigma = (stdAboutMean (NL) + stdAboutMean (NR)) / 2;

    const double* t = TABLES[std::clamp (tableRow, 0, 2)];
    const double fr = t[1];
    std::vector<double> U (n);
    rng.gaussians (U.data(), n);
    {
        Biquad peak = peakEQ (fr, 3, 24, fs);
        Sos lp = butterLP (2, 3 * fr, fs);
        for (auto& v : U)
            v = lp.process (peak.process (v));
    }
    U = unitDeviation (std::move (U));
    // Mains hum repeats every 960 samples (50 Hz at 48 kHz): one period, read cyclically,
    // scaled to unit deviation over the whole loop.
    std::vector<double> hum (std::min<size_t> (n, 960));
    for (size_t i = 0; i < hum.size(); ++i)
    {
        const double tt = (double) i / fs;
        hum[i] = std::sin (2 * M_PI * 50 * tt + 1) + 0.5 * std::sin (2 * M_PI * 100 * tt + 2) + std::sin (2 * M_PI * 150 * tt + 3) / 3;
    }
    {
        double mean = 0;
        for (size_t i = 0, k = 0; i < n; ++i, k = k + 1 == hum.size() ? 0 : k + 1)
            mean += hum[k];
        mean /= (double) n;
        double var = 0;
        for (size_t i = 0, k = 0; i < n; ++i, k = k + 1 == hum.size() ? 0 : k + 1)
            var += (hum[k] - mean) * (hum[k] - mean);
        const double s = std::sqrt (var / (double) n) + 1e-20;
        for (auto& x : hum)
            x /= s;
    }

    const double rumble = std::pow (10.0, t[0] / 20), lowNoise = std::pow (10.0, t[2] / 20), mains = std::pow (10.0, t[3] / 20);
    for (int ch = 0; ch < 2; ++ch)
    {
        std::vector<double> B (n);
        rng.gaussians (B.data(), n);
        butterBP (2, 8, 200, fs).process (B);
        B = unitDeviation (std::move (B));
        auto& y = ch == 0 ? out.left : out.right;
        const auto& N = ch == 0 ? NL : NR;
        const double side = ch == 0 ? 1.0 : 0.8;
        for (size_t i = 0, k = 0; i < n; ++i, k = k + 1 == hum.size() ? 0 : k + 1)
            y[i] += rho * (rumble * U[i] * side + lowNoise * B[i] + mains * hum[k]) + N[i];
        std::vector<double>().swap (ch == 0 ? NL : NR);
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
    for (const auto& e : events)
    {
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
    std::vector<double> vL (n), vR (n);
    {
        std::vector<double> side (n);
        for (size_t i = 0; i < n; ++i)
            side[i] = (x.left[i] - x.right[i]) / 2;
        filtfilt (butterHP (2, 100, fs), side);
        Biquad eqL = recordEq(), eqR = recordEq();
        for (size_t i = 0; i < n; ++i)
        {
            const double mid = (x.left[i] + x.right[i]) / 2;
            vL[i] = CM_PER_UNIT * eqL.process (mid + side[i]);
            vR[i] = CM_PER_UNIT * eqR.process (mid - side[i]);
        }
    }
    limitCutter (vL);
    limitCutter (vR);
    if (cancelled (cancel))
        return x;

    const double V = grooveSpeed (vpos);
    const double r = (1 + tipWear) * (conical ? 0.00178 : 0.00051);
    trace (vL, vR, n, V, r);
    if (cancelled (cancel))
        return x;

    playback (vL, vR, V, r);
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
