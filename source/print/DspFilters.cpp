#include "print/Dsp.h"
#include "print/DspMath.h"

#include <algorithm>
#include <cmath>

namespace jrv
{

namespace
{
constexpr double pi = 3.14159265358979323846;

// Rising-edge frequencies above 0.49 fs would put tan() near its pole and the
// design would blow up; every design stops just short of Nyquist instead.
double clampCutoff (double fc, double fs) { return std::min (fc, 0.49 * fs); }

Biquad firstOrder (bool highPass, double k)
{
    Biquad b;
    if (highPass)
    {
        b.b0 = 1.0 / (1.0 + k);
        b.b1 = -1.0 / (1.0 + k);
    }
    else
    {
        b.b0 = k / (1.0 + k);
        b.b1 = k / (1.0 + k);
    }
    b.b2 = 0;
    b.a1 = (k - 1.0) / (k + 1.0);
    b.a2 = 0;
    return b;
}

Sos butter (bool highPass, int order, double fc, double fs)
{
    Sos sos;
    if (order <= 0)
        return sos;

    fc = clampCutoff (fc, fs);
    const double w = 2.0 * pi * fc / fs;
    const double cw = std::cos (w);
    const double sw = std::sin (w);

    for (int i = 0; i < order / 2; ++i)
    {
        // Pole-pair angle from the negative real axis (Q = 1 / (2 cos theta)). An even order
        // has its pairs at odd multiples of pi / 2n; an odd order has a real pole (the
        // first-order section below) and its pairs at multiples of pi / n. Using the even
        // rule for odd orders would give, for example, -7.8 dB instead of -3 dB at the
        // cut-off of a third order.
        const double theta = order % 2 == 0 ? (2 * i + 1) * pi / (2.0 * order)
                                            : (i + 1) * pi / order;
        const double alpha = sw * std::cos (theta);
        const double a0 = 1.0 + alpha;
        Biquad b;
        if (highPass)
        {
            b.b0 = b.b2 = (1.0 + cw) / 2.0 / a0;
            b.b1 = -(1.0 + cw) / a0;
        }
        else
        {
            b.b0 = b.b2 = (1.0 - cw) / 2.0 / a0;
            b.b1 = (1.0 - cw) / a0;
        }
        b.a1 = -2.0 * cw / a0;
        b.a2 = (1.0 - alpha) / a0;
        sos.sections.push_back (b);
    }

    if (order % 2 != 0)
        sos.sections.push_back (firstOrder (highPass, std::tan (pi * fc / fs)));

    return sos;
}
} // namespace

//==============================================================================
Sos::Sos (const double* rows, int count)
{
    if (rows == nullptr || count <= 0)
        return;

    sections.reserve ((size_t) count);
    for (int r = 0; r < count; ++r)
    {
        const double* row = rows + 6 * r;
        const double a0 = row[3];
        Biquad b;
        b.b0 = row[0] / a0;
        b.b1 = row[1] / a0;
        b.b2 = row[2] / a0;
        b.a1 = row[4] / a0;
        b.a2 = row[5] / a0;
        sections.push_back (b);
    }
}

void Sos::process (double* x, size_t n) noexcept
{
    // Section by section over the whole block: the same arithmetic as sample by
    // sample through the cascade, but each section's state stays in registers.
    for (auto& s : sections)
    {
        Biquad b = s;
        for (size_t i = 0; i < n; ++i)
            x[i] = b.process (x[i]);
        s.z1 = b.z1;
        s.z2 = b.z2;
    }
}

void Sos::reset() noexcept
{
    for (auto& s : sections)
        s.reset();
}

//==============================================================================
//==============================================================================
namespace
{
constexpr std::size_t mtShift = 156;
constexpr std::uint64_t mtMatrix = 0xb5026f5aa96619e9ull;
constexpr std::uint64_t mtUpper = 0xffffffff80000000ull, mtLower = 0x7fffffffull;

inline std::uint64_t twist (std::uint64_t a, std::uint64_t b, std::uint64_t far) noexcept
{
    const std::uint64_t y = (a & mtUpper) | (b & mtLower);
    return far ^ (y >> 1) ^ ((0 - (y & 1)) & mtMatrix);
}

// The state update, in the two runs where each new word depends only on words that are
// already final or not yet touched, so both run in vector lanes.
JRV_VECTOR_CLONES
void twistState (std::uint64_t* __restrict x) noexcept
{
    constexpr std::size_t n = Mt64::stateSize;
    for (std::size_t k = 0; k < n - mtShift; ++k)
        x[k] = twist (x[k], x[k + 1], x[k + mtShift]);
    for (std::size_t k = n - mtShift; k < n - 1; ++k)
        x[k] = twist (x[k], x[k + 1], x[k + mtShift - n]);
    x[n - 1] = twist (x[n - 1], x[0], x[mtShift - 1]);
}

JRV_VECTOR_CLONES
void temperAll (const std::uint64_t* __restrict x, std::uint64_t* __restrict out, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
    {
        std::uint64_t z = x[i];
        z ^= (z >> 29) & 0x5555555555555555ull;
        z ^= (z << 17) & 0x71d67fffeda60000ull;
        z ^= (z << 37) & 0xfff7eee000000000ull;
        out[i] = z ^ (z >> 43);
    }
}
} // namespace

void Mt64::seed (result_type s) noexcept
{
    state[0] = s;
    for (std::size_t i = 1; i < stateSize; ++i)
        state[i] = 6364136223846793005ull * (state[i - 1] ^ (state[i - 1] >> 62)) + i;
    pos = stateSize;
}

void Mt64::refill() noexcept
{
    twistState (state.data());
    pos = 0;
}

void Mt64::generate (result_type* out, std::size_t n) noexcept
{
    while (n > 0)
    {
        if (pos >= stateSize)
            refill();
        const std::size_t take = std::min (n, stateSize - pos);
        temperAll (state.data() + pos, out, take);
        pos += take;
        out += take;
        n -= take;
    }
}

//==============================================================================
namespace
{
// One engine output to [0, 1). It is converted in two exact 32-bit halves joined by one
// rounded addition: the same correctly rounded value as a direct conversion, without the
// branch on the top bit that an unsigned conversion compiles to (and mispredicts half the
// time). 2^-64 scaling can round the top outputs up to exactly 1; keep the interval open.
inline double unitOf (uint64_t v) noexcept
{
    const double u = ((double) (int64_t) (v >> 32) * 0x1p32 + (double) (int64_t) (v & 0xffffffffu)) * 0x1p-64;
    return u < 1.0 ? u : 0x1.fffffffffffffp-1; // the largest double below 1
}

// Candidate pairs of the polar method from pairs of engine outputs: independent of one
// another, so they are made in vector lanes before the accepted ones are picked out.
JRV_VECTOR_CLONES
void polarCandidates (const uint64_t* __restrict raw, double* __restrict xs, double* __restrict ys,
                      double* __restrict r2s, size_t count) noexcept
{
    for (size_t t = 0; t < count; ++t)
    {
        const double x = 2.0 * unitOf (raw[2 * t]) - 1.0;
        const double y = 2.0 * unitOf (raw[2 * t + 1]) - 1.0;
        xs[t] = x;
        ys[t] = y;
        r2s[t] = x * x + y * y;
    }
}
} // namespace

double Rng::Unit::operator() (Mt64& e) const noexcept
{
    return unitOf (e());
}

double Rng::Normal::operator() (Mt64& e, const Unit& unit) noexcept
{
    if (hasSpare)
    {
        hasSpare = false;
        return spare;
    }

    double x, y, r2;
    do
    {
        x = 2.0 * unit (e) - 1.0;
        y = 2.0 * unit (e) - 1.0;
        r2 = x * x + y * y;
    } while (r2 > 1.0 || r2 == 0.0);

    const double mult = std::sqrt (-2.0 * std::log (r2) / r2);
    spare = x * mult;
    hasSpare = true;
    return y * mult;
}

void Rng::gaussians (double* out, size_t n) noexcept
{
    size_t done = 0;
    if (n > 0 && normal.hasSpare)
    {
        out[done++] = normal.spare;
        normal.hasSpare = false;
    }

    // Candidate pairs are drawn a batch at a time and the accepted ones packed without a
    // branch, which the rejection test would mispredict one time in five. A batch never
    // holds more candidates than the pairs still wanted, so no engine output is drawn that
    // the one-at-a-time method would not have drawn, and the engine ends where it would.
    constexpr size_t batch = 256;
    double xs[batch], ys[batch], r2s[batch];
    std::uint64_t raw[2 * batch];
    while (done < n)
    {
        const size_t tries = std::min (batch, (n - done + 1) / 2);
        engine.generate (raw, 2 * tries);
        polarCandidates (raw, xs, ys, r2s, tries);

        // Pack the accepted pairs to the front, in order.
        size_t accepted = 0;
        for (size_t t = 0; t < tries; ++t)
        {
            const double r2 = r2s[t];
            xs[accepted] = xs[t];
            ys[accepted] = ys[t];
            r2s[accepted] = r2;
            accepted += (r2 <= 1.0 && r2 != 0.0) ? 1 : 0;
        }

        for (size_t a = 0; a < accepted; ++a)
        {
            const double mult = std::sqrt (-2.0 * std::log (r2s[a]) / r2s[a]);
            out[done++] = ys[a] * mult;
            if (done < n)
                out[done++] = xs[a] * mult;
            else
            {
                normal.spare = xs[a] * mult;
                normal.hasSpare = true;
            }
        }
    }
}

Rng::Rng (uint64_t seed)
    : engine (seed * 0x9e3779b97f4a7c15ull + 12345ull)
{
}

//==============================================================================
double interp (double x, const double* xs, const double* ys, int n) noexcept
{
    if (n <= 0)
        return 0;
    if (x <= xs[0])
        return ys[0];
    if (x >= xs[n - 1])
        return ys[n - 1];

    int lo = 0, hi = n - 1;
    while (hi - lo > 1)
    {
        const int mid = (lo + hi) / 2;
        if (xs[mid] <= x)
            lo = mid;
        else
            hi = mid;
    }
    return ys[lo] + (ys[hi] - ys[lo]) * (x - xs[lo]) / (xs[hi] - xs[lo]);
}

//==============================================================================
Biquad onePoleLP (double fc, double fs)
{
    return firstOrder (false, std::tan (pi * clampCutoff (fc, fs) / fs));
}

Biquad onePoleHP (double fc, double fs)
{
    return firstOrder (true, std::tan (pi * clampCutoff (fc, fs) / fs));
}

Sos butterLP (int order, double fc, double fs) { return butter (false, order, fc, fs); }
Sos butterHP (int order, double fc, double fs) { return butter (true, order, fc, fs); }

Sos butterBP (int order, double fLow, double fHigh, double fs)
{
    Sos sos = butter (true, order, fLow, fs);
    const Sos lp = butter (false, order, fHigh, fs);
    sos.sections.insert (sos.sections.end(), lp.sections.begin(), lp.sections.end());
    return sos;
}

Biquad peakEQ (double f0, double q, double gainDb, double fs)
{
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w = 2.0 * pi * f0 / fs;
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha / A;
    Biquad b;
    b.b0 = (1.0 + alpha * A) / a0;
    b.b1 = -2.0 * std::cos (w) / a0;
    b.b2 = (1.0 - alpha * A) / a0;
    b.a1 = -2.0 * std::cos (w) / a0;
    b.a2 = (1.0 - alpha / A) / a0;
    return b;
}

namespace
{
    // A long signal in pieces, so a cancelled print stops within one piece. The sections
    // keep their state from piece to piece: the result is the same as in one go.
    bool processInPieces (Sos& sos, std::vector<double>& x)
    {
        constexpr size_t piece = 1 << 16;
        for (size_t at = 0; at < x.size(); at += piece)
        {
            if (printCancelled())
                return false;
            sos.process (x.data() + at, std::min (piece, x.size() - at));
        }
        return true;
    }
}

void Sos::process (std::vector<double>& x) noexcept
{
    processInPieces (*this, x);
}

void filtfilt (Sos sos, std::vector<double>& x)
{
    sos.reset();
    if (! processInPieces (sos, x))
        return;
    std::reverse (x.begin(), x.end());
    sos.reset();
    processInPieces (sos, x);
    std::reverse (x.begin(), x.end());
}

void lr4Split (const std::vector<double>& x, double fc, double fs,
               std::vector<double>& low, std::vector<double>& high)
{
    // The high band is copied a piece at a time so a cancelled print stops here.
    high.clear();
    if (! appendInPieces (high, x.size(), [&x] (size_t i) { return x[i]; }))
        return;
    lr4SplitInPlace (high, fc, fs, low);
}

void lr4SplitInPlace (std::vector<double>& x, double fc, double fs, std::vector<double>& low)
{
    // A Linkwitz-Riley fourth order is a second-order Butterworth applied twice;
    // the two bands then sum to an all-pass.
    const Sos lp2 = butter (false, 2, fc, fs);
    const Sos hp2 = butter (true, 2, fc, fs);

    Sos lp, hp;
    lp.sections = { lp2.sections[0], lp2.sections[0] };
    hp.sections = { hp2.sections[0], hp2.sections[0] };

    // Copied a piece at a time (and filtered in pieces) so a cancelled print stops here.
    low.clear();
    if (! appendInPieces (low, x.size(), [&x] (size_t i) { return x[i]; }))
        return;
    lp.process (low);
    hp.process (x);
}

} // namespace jrv
