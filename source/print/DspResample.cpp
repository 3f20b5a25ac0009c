#include "print/Dsp.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace jrv
{

namespace
{
constexpr double pi = 3.14159265358979323846;

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0 (double z)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; 2 * k < 120; ++k)
    {
        const double f = z / (2.0 * k);
        term *= f * f;
        sum += term;
        if (term < 1e-17 * sum)
            break;
    }
    return sum;
}

// Kaiser-windowed sinc of 20 r + 1 taps (r = max(up, down)), cutting at the lower of the
// two Nyquist rates, scaled to a DC gain of up so zero-stuffing keeps the level.
std::vector<double> prototype (int up, int down, double beta)
{
    const int r = std::max (up, down);
    const int h = 10 * r;
    const int len = 20 * r + 1;
    const double i0Beta = besselI0 (beta);

    std::vector<double> t ((size_t) len);
    double sum = 0;
    for (int i = 0; i < len; ++i)
    {
        const double s = (i == h) ? 1.0 / r : std::sin (pi * (i - h) / r) / (pi * (i - h));
        const double u = 2.0 * i / (20.0 * r) - 1.0;
        const double w = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - u * u))) / i0Beta;
        t[(size_t) i] = s * w;
        sum += t[(size_t) i];
    }

    const double scale = up / sum;
    for (auto& v : t)
        v *= scale;
    return t;
}
} // namespace

namespace
{
/*  The filter bank of one up/down ratio. Output k sums x[l] * t[h + down k - up l]. With
    j = h + down k, the taps used for one output are those of phase p = j mod up, every
    up-th one. Each phase's taps are stored reversed, so that both the signal and the taps
    are read forwards in ascending l. */
struct Polyphase
{
    int up, down;
    int64_t h, tapsMax;
    std::vector<double> bank;
    std::vector<int64_t> phaseStart, phaseTop;

    Polyphase (int u, int d, double beta) : up (u), down (d)
    {
        const auto t = prototype (up, down, beta);
        h = 10 * (int64_t) std::max (up, down);
        tapsMax = 2 * h; // last tap index
        bank.resize ((size_t) tapsMax + 1);
        phaseStart.resize ((size_t) up + 1);
        phaseTop.resize ((size_t) up);
        size_t pos = 0;
        for (int p = 0; p < up; ++p)
        {
            const int64_t mMax = (tapsMax - p) / up;
            phaseStart[(size_t) p] = (int64_t) pos;
            phaseTop[(size_t) p] = mMax;
            for (int64_t m = mMax; m >= 0; --m)
                bank[pos++] = t[(size_t) (p + up * m)];
        }
        phaseStart[(size_t) up] = (int64_t) pos;
    }

    int64_t outputs (int64_t n) const noexcept { return (up * n + down - 1) / down; }

    // The most input samples one output reads.
    int64_t span() const noexcept { return tapsMax / up + 1; }
};

// Walks the outputs in order: j = h + down k advances by down per output; its phase and
// quotient are stepped along instead of divided out, which would cost more than the dot
// product. The inputs output k reads, lo ... hi, never move backwards.
struct Walk
{
    const Polyphase& f;
    int64_t n, qStep, pStep, qTop, p;

    Walk (const Polyphase& filter, int64_t length, int64_t first = 0)
        : f (filter), n (length), qStep (f.down / f.up), pStep (f.down % f.up),
          qTop ((f.h + f.down * first) / f.up), p ((f.h + f.down * first) % f.up) {}

    int64_t lFirst() const noexcept { return qTop - f.phaseTop[(size_t) p]; }
    int64_t lo() const noexcept { return std::max<int64_t> (0, lFirst()); }
    int64_t hi() const noexcept { return std::min<int64_t> (n - 1, qTop); }

    // The output from the inputs lo ... hi, which start at `in`.
    double output (const double* in) const noexcept
    {
        const int64_t from = lo();
        const double* taps = f.bank.data() + f.phaseStart[(size_t) p] + (from - lFirst());
        const int64_t count = hi() - from + 1;

        // Four partial sums keep the multiply-adds independent of one another.
        double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        int64_t i = 0;
        for (; i + 4 <= count; i += 4)
        {
            a0 += in[i] * taps[i];
            a1 += in[i + 1] * taps[i + 1];
            a2 += in[i + 2] * taps[i + 2];
            a3 += in[i + 3] * taps[i + 3];
        }
        for (; i < count; ++i)
            a0 += in[i] * taps[i];
        return (a0 + a1) + (a2 + a3);
    }

    void next() noexcept
    {
        qTop += qStep;
        p += pStep;
        if (p >= f.up)
        {
            p -= f.up;
            ++qTop;
        }
    }
};

bool reduce (int& up, int& down) noexcept
{
    if (up <= 0 || down <= 0)
        return false;
    const int g = std::gcd (up, down);
    up /= g;
    down /= g;
    return ! (up == 1 && down == 1);
}
} // namespace

std::vector<double> resamplePoly (const std::vector<double>& x, int up, int down, double beta)
{
    if (! reduce (up, down))
        return x;

    const Polyphase filter (up, down, beta);
    const int64_t n = (int64_t) x.size();
    const int64_t outLen = filter.outputs (n);
    std::vector<double> y ((size_t) std::max<int64_t> (outLen, 0));

    Walk walk (filter, n);
    for (int64_t k = 0; k < outLen; ++k, walk.next())
    {
        if ((k & 0xffff) == 0 && printCancelled())
            return y;
        y[(size_t) k] = walk.output (x.data() + walk.lo());
    }
    return y;
}

std::vector<double> resamplePolyOf (size_t length, const std::function<void (double*, size_t, size_t)>& produce,
                                    int up, int down, double beta, size_t keep)
{
    const int64_t n = (int64_t) length;
    if (! reduce (up, down))
    {
        std::vector<double> y (std::min (length, keep));
        if (! y.empty())
            produce (y.data(), 0, y.size());
        return y;
    }

    const Polyphase filter (up, down, beta);
    const int64_t outLen = std::min<int64_t> (filter.outputs (n), (int64_t) keep);
    std::vector<double> y ((size_t) std::max<int64_t> (outLen, 0));

    // A window on the input, x[base ... base + filled): what later outputs no longer read
    // is dropped from its front and the producer refills it behind.
    std::vector<double> window ((size_t) filter.span() + (1 << 14));
    int64_t base = 0, filled = 0;

    Walk walk (filter, n);
    for (int64_t k = 0; k < outLen; ++k, walk.next())
    {
        if ((k & 0xffff) == 0 && printCancelled())
            return y;
        const int64_t lo = walk.lo(), hi = walk.hi();
        if (hi >= base + filled)
        {
            const int64_t drop = std::min (std::max<int64_t> (0, lo - base), filled);
            std::copy (window.begin() + (std::ptrdiff_t) drop, window.begin() + (std::ptrdiff_t) filled, window.begin());
            filled -= drop;
            base += drop;
            while (hi >= base + filled)
            {
                const int64_t count = std::min ((int64_t) window.size() - filled, n - (base + filled));
                produce (window.data() + filled, (size_t) (base + filled), (size_t) count);
                filled += count;
            }
        }
        y[(size_t) k] = walk.output (window.data() + (lo - base));
    }
    return y;
}

void resamplePolyRange (const double* x, size_t xFrom, size_t length, int up, int down, double beta,
                        size_t first, size_t count, double* out)
{
    if (! reduce (up, down))
    {
        std::copy (x + (first - xFrom), x + (first - xFrom) + count, out);
        return;
    }
    const Polyphase filter (up, down, beta);
    Walk walk (filter, (int64_t) length, (int64_t) first);
    for (size_t k = 0; k < count; ++k, walk.next())
        out[k] = walk.output (x + (walk.lo() - (int64_t) xFrom));
}

std::vector<double> resampleTo (const std::vector<double>& x, double fromRate, double toRate)
{
    const int64_t from = std::llround (fromRate);
    const int64_t to = std::llround (toRate);
    if (from <= 0 || to <= 0)
        return x;

    const int64_t g = std::gcd (from, to);
    return resamplePoly (x, (int) (to / g), (int) (from / g), 5.0);
}

} // namespace jrv
