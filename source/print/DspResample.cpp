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

std::vector<double> resamplePoly (const std::vector<double>& x, int up, int down, double beta)
{
    if (up <= 0 || down <= 0)
        return x;

    const int g = std::gcd (up, down);
    up /= g;
    down /= g;
    if (up == 1 && down == 1)
        return x;

    const auto t = prototype (up, down, beta);
    const int64_t h = 10 * (int64_t) std::max (up, down);
    const int64_t tapsMax = 2 * h; // last tap index

    /*  Output k sums x[l] * t[h + down k - up l]. With j = h + down k, the taps used for
        one output are those of phase p = j mod up, every up-th one. Each phase's taps are
        stored reversed, so that both the signal and the taps are read forwards in
        ascending l. */
    std::vector<double> bank ((size_t) tapsMax + 1);
    std::vector<int64_t> phaseStart ((size_t) up + 1), phaseTop ((size_t) up);
    {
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

    const int64_t n = (int64_t) x.size();
    const int64_t outLen = (up * n + down - 1) / down;
    // Filled in order, so its fresh pages are first touched in the loop, where a cancel
    // can land, rather than in one zeroing pass before it.
    std::vector<double> y;
    y.reserve ((size_t) std::max<int64_t> (outLen, 0));

    // j = h + down k advances by down per output; its phase and quotient are stepped
    // along instead of divided out, which would cost more than the dot product.
    const int64_t qStep = down / up, pStep = down % up;
    int64_t qTop = h / up, p = h % up;

    const double* xs = x.data();
    for (int64_t k = 0; k < outLen; ++k)
    {
        if ((k & 0xffff) == 0 && printCancelled())
            return y;
        const int64_t lFirst = qTop - phaseTop[(size_t) p];
        const int64_t lo = std::max<int64_t> (0, lFirst);
        const int64_t hi = std::min<int64_t> (n - 1, qTop);

        const double* taps = bank.data() + phaseStart[(size_t) p] + (lo - lFirst);
        const double* in = xs + lo;
        const int64_t count = hi - lo + 1;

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
        y.push_back ((a0 + a1) + (a2 + a3));

        qTop += qStep;
        p += pStep;
        if (p >= up)
        {
            p -= up;
            ++qTop;
        }
    }
    return y;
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
