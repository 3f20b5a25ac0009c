#include "print/Dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace jrv;

namespace
{
constexpr double pi = 3.14159265358979323846;

std::vector<double> sine (double f, double fs, size_t n, double amp = 1.0)
{
    std::vector<double> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amp * std::sin (2.0 * pi * f * (double) i / fs);
    return x;
}

struct SineFit { double levelDb; double residualDb; };

// Least-squares fit of a sine of frequency f over the middle half of y: its level, and
// how much of the signal is left unexplained (images, aliases, a wrong frequency).
SineFit fitSine (const std::vector<double>& y, double f, double fs)
{
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    const size_t a = y.size() / 4, b = 3 * y.size() / 4;
    for (size_t i = a; i < b; ++i)
    {
        const double s = std::sin (2.0 * pi * f * (double) i / fs), c = std::cos (2.0 * pi * f * (double) i / fs);
        ss += s * s; cc += c * c; sc += s * c; ys += y[i] * s; yc += y[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double A = (ys * cc - yc * sc) / det, B = (yc * ss - ys * sc) / det;

    double res = 0, total = 0;
    for (size_t i = a; i < b; ++i)
    {
        const double e = y[i] - A * std::sin (2.0 * pi * f * (double) i / fs) - B * std::cos (2.0 * pi * f * (double) i / fs);
        res += e * e;
        total += y[i] * y[i];
    }
    return { 20.0 * std::log10 (std::hypot (A, B)), 10.0 * std::log10 (res / total) };
}

double rmsDb (const std::vector<double>& y, size_t from, size_t to)
{
    double s = 0;
    for (size_t i = from; i < to; ++i)
        s += y[i] * y[i];
    return 10.0 * std::log10 (s / (double) (to - from));
}

// The rational resampler written straight from its definition, one output at a time.
std::vector<double> naiveResample (const std::vector<double>& x, int up, int down, double beta)
{
    auto i0 = [] (double z)
    {
        double sum = 1, term = 1;
        for (int k = 1; 2 * k < 120; ++k)
        {
            term *= (z / (2.0 * k)) * (z / (2.0 * k));
            sum += term;
            if (term < 1e-17 * sum)
                break;
        }
        return sum;
    };
    const int g = std::gcd (up, down);
    up /= g;
    down /= g;
    const int r = std::max (up, down), h = 10 * r;
    std::vector<double> t ((size_t) (20 * r + 1));
    double sum = 0;
    for (int i = 0; i <= 20 * r; ++i)
    {
        const double s = i == h ? 1.0 / r : std::sin (pi * (i - h) / r) / (pi * (i - h));
        const double u = 2.0 * i / (20.0 * r) - 1.0;
        t[(size_t) i] = s * i0 (beta * std::sqrt (std::max (0.0, 1 - u * u))) / i0 (beta);
        sum += t[(size_t) i];
    }
    for (auto& v : t)
        v *= up / sum;

    const long n = (long) x.size();
    const long outLen = (up * n + down - 1) / down;
    std::vector<double> y ((size_t) outLen, 0.0);
    for (long k = 0; k < outLen; ++k)
        for (long l = 0; l < n; ++l)
        {
            const long idx = h + down * k - up * l;
            if (idx >= 0 && idx <= 20 * r)
                y[(size_t) k] += x[(size_t) l] * t[(size_t) idx];
        }
    return y;
}
} // namespace

//==============================================================================
TEST (DspResample, OutputLengthsFollowTheReducedRatio)
{
    struct Case { double from, to; size_t n, expected; };
    for (const auto c : { Case { 44100, 48000, 1000, 1089 },     // 160/147
                          Case { 48000, 26040, 1000, 543 },      // 217/400
                          Case { 22050, 48000, 7, 16 },          // 320/147
                          Case { 48000, 44100, 147, 136 },
                          Case { 44100.4, 47999.6, 1000, 1089 }, // rates are rounded first
                          Case { 48000, 26040, 0, 0 } })
    {
        const std::vector<double> x (c.n, 0.25);
        EXPECT_EQ (resampleTo (x, c.from, c.to).size(), c.expected) << c.from << " -> " << c.to;
    }
}

TEST (DspResample, EqualRatesReturnAnExactCopy)
{
    std::vector<double> x (1000);
    Rng r (1);
    for (auto& v : x)
        v = r.gaussian();

    EXPECT_EQ (resamplePoly (x, 3, 3, 5.0), x);
    EXPECT_EQ (resampleTo (x, 48000, 48000), x);
    EXPECT_EQ (resamplePoly (x, 2, 4, 5.0), resamplePoly (x, 1, 2, 5.0));
}

TEST (DspResample, MatchesTheKaiserSincDefinitionSampleForSample)
{
    // Guards the polyphase bookkeeping: phase choice, tap order and both signal edges.
    std::vector<double> x (301);
    Rng r (2);
    for (auto& v : x)
        v = r.gaussian();

    struct Case { int up, down; double beta; };
    for (const auto c : { Case { 3, 2, 5 }, Case { 2, 3, 5 }, Case { 160, 147, 5 }, Case { 1, 4, 8 }, Case { 217, 400, 5 } })
    {
        const auto fast = resamplePoly (x, c.up, c.down, c.beta);
        const auto ref = naiveResample (x, c.up, c.down, c.beta);
        ASSERT_EQ (fast.size(), ref.size()) << c.up << "/" << c.down;
        for (size_t k = 0; k < ref.size(); ++k)
            ASSERT_NEAR (fast[k], ref[k], 1e-12) << c.up << "/" << c.down << " output " << k;
    }
}

struct ToneCase { double from, to, f, minResidualDb; };

class DspResampleTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P (DspResampleTone, SineKeepsItsFrequencyLevelAndPhaseWithImagesHeldDown)
{
    // The filter is centred: a sine comes out at the same level and phase, so the fit
    // against sin(2 pi f t) explains everything but the filter's own leakage.
    const auto c = GetParam();
    const auto y = resampleTo (sine (c.f, c.from, (size_t) c.from), c.from, c.to);
    const auto fit = fitSine (y, c.f, c.to);
    EXPECT_NEAR (fit.levelDb, 0.0, 0.03) << c.f << " Hz";
    EXPECT_LT (fit.residualDb, c.minResidualDb) << c.f << " Hz";
}

INSTANTIATE_TEST_SUITE_P (Rates, DspResampleTone, ::testing::Values (
    ToneCase { 44100, 48000, 100, -68 },
    ToneCase { 44100, 48000, 1000, -72 },
    ToneCase { 44100, 48000, 12000, -62 },
    ToneCase { 44100, 48000, 17000, -62 },
    ToneCase { 48000, 26040, 1000, -80 },
    ToneCase { 48000, 26040, 10000, -77 },
    ToneCase { 48000, 96000, 20000, -68 },
    ToneCase { 22050, 48000, 5000, -62 }));

TEST (DspResample, ToneAboveTheNewNyquistIsRemoved)
{
    // 20 kHz cannot exist at 26040 Hz; what is left is its alias at 6040 Hz.
    const auto y = resampleTo (sine (20000, 48000, 48000), 48000, 26040);
    EXPECT_LT (rmsDb (y, y.size() / 4, 3 * y.size() / 4) - 10 * std::log10 (0.5), -60.0);
}

TEST (DspResample, SignalsMadeAPieceAtATimeOrReadInPartsResampleToTheSameBits)
{
    // Long prints resample signals that are never held whole, or only in part; either way
    // every output must be the one the whole signal gives, or prints would change with
    // the size of their pieces. The ratios are the samplers' way back from their analogue
    // rates and the vinyl's way up and down; the signal is longer than the streamed
    // window, so it slides many times.
    std::vector<double> x (150001);
    Rng r (3);
    for (auto& v : x)
        v = r.gaussian();

    struct Case { int up, down; };
    for (const auto c : { Case { 50, 217 }, Case { 3, 20 }, Case { 4, 1 }, Case { 1, 4 }, Case { 160, 147 } })
    {
        const auto whole = resamplePoly (x, c.up, c.down, 5.0);

        // Pieces of every size the producer is asked for, handed over in order.
        size_t next = 0;
        bool inOrder = true;
        const auto produce = [&] (double* into, size_t from, size_t count)
        {
            inOrder = inOrder && from == next;
            std::copy (x.begin() + (std::ptrdiff_t) from, x.begin() + (std::ptrdiff_t) (from + count), into);
            next = from + count;
        };
        EXPECT_EQ (resamplePolyOf (x.size(), produce, c.up, c.down, 5.0, whole.size() + 10), whole) << c.up << "/" << c.down;
        EXPECT_TRUE (inOrder);
        next = 0;
        const auto some = resamplePolyOf (x.size(), produce, c.up, c.down, 5.0, 1000);
        EXPECT_EQ (some, std::vector<double> (whole.begin(), whole.begin() + 1000)) << c.up << "/" << c.down;

        // A range of outputs from only the inputs it reads, at the start, inside and at the end.
        for (const auto [first, count] : { std::pair<size_t, size_t> { 0, 700 }, { whole.size() / 2, 333 },
                                           { whole.size() - 500, 500 } })
        {
            // The first input output `first` reads, with NaN before it: reading earlier shows.
            const long long reach = (long long) first * c.down - 10LL * std::max (c.up, c.down);
            const auto lo = (size_t) (reach <= 0 ? 0 : (reach + c.up - 1) / c.up);
            std::vector<double> part (64, std::nan (""));
            part.insert (part.end(), x.begin() + (std::ptrdiff_t) lo, x.end());
            std::vector<double> out (count);
            resamplePolyRange (part.data() + 64, lo, x.size(), c.up, c.down, 5.0, first, count, out.data());
            EXPECT_EQ (out, std::vector<double> (whole.begin() + (std::ptrdiff_t) first, whole.begin() + (std::ptrdiff_t) (first + count)))
                << c.up << "/" << c.down << " from " << first;
        }
    }
}
