#include "devices/Cassette.h"

#include "devices/CassetteTables.h"
#include "print/DspMath.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace jrv::cass
{

namespace
{
constexpr double fs = 48000.0;
constexpr double ln10 = 2.302585092994046;

bool cancelled (const std::atomic<bool>* cancel) noexcept
{
    return cancel != nullptr && cancel->load (std::memory_order_relaxed);
}

double interpLogF (double freq, const double* fHz, const double* db, int n)
{
    double lnF[32];
    for (int i = 0; i < n; ++i)
        lnF[i] = std::log (fHz[i]);
    return interp (std::log (std::max (1.0, freq)), lnF, db, n);
}

struct Curve
{
    const double* f;
    const double* db;
    int n;
};

Curve responseOf (int tapeType, bool portable) noexcept
{
    using namespace tables;
    if (portable)
        return { CASS_RESP_F_PORTABLE, CASS_RESP_DB_PORTABLE, CASS_RESP_PORTABLE_N };
    if (tapeType == 0)
        return { CASS_RESP_F_HIFI_I, CASS_RESP_DB_HIFI_I, CASS_RESP_HIFI_I_N };
    if (tapeType == 1)
        return { CASS_RESP_F_HIFI_II, CASS_RESP_DB_HIFI_II, CASS_RESP_HIFI_II_N };
    return { CASS_RESP_F_HIFI_IV, CASS_RESP_DB_HIFI_IV, CASS_RESP_HIFI_IV_N };
}

std::vector<double> designResponse (int tapeType, bool portable)
{
    const Curve c = responseOf (tapeType, portable);
    return minPhaseFir ([c] (double f) { return interpLogF (f, c.f, c.db, c.n); }, fs, 2049);
}

// Every print runs at 48 kHz and a design costs three 65536-point transforms, so each
// filter a print can need is designed once per process and shared read-only.
const std::vector<double>& responseFir (int tapeType, bool portable)
{
    static const std::vector<double> hifi[3] = { designResponse (0, false), designResponse (1, false),
                                                 designResponse (2, false) };
    static const std::vector<double> worn = designResponse (0, true);
    return portable ? worn : hifi[std::clamp (tapeType, 0, 2)];
}

const std::vector<double>& skewFir (bool undo)
{
    static const std::vector<double> cut = minPhaseFir ([] (double f) { return skewDb (f); }, fs, 2049);
    static const std::vector<double> lift = minPhaseFir ([] (double f) { return -skewDb (f); }, fs, 2049);
    return undo ? lift : cut;
}

// e^x for the compander's per-bin loops, which evaluate it eight times per bin and
// frame: range reduction to |r| <= ln 2 / 2 and a degree-7 Taylor polynomial (relative
// error below 6e-9, a few millionths of a dB in a gain), evaluated in independent pairs,
// with no division and no branch, so the loops over bins stay short vector loops. Valid
// for |x| < 700; the detector levels are held within +-300 dB, which keeps every argument
// well inside.
[[gnu::always_inline]] inline double expFast (double x) noexcept
{
    constexpr double ln2hi = 6.93147180369123816490e-01, ln2lo = 1.90821492927058770002e-10;
    constexpr double shifter = 0x1.8p52;
    const double kShifted = x * 1.44269504088896338700 + shifter;
    const std::uint64_t kBits = fastmath::bitsOf (kShifted);
    const double k = kShifted - shifter;
    const double r = (x - k * ln2hi) - k * ln2lo;
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double p01 = 1.0 + r;
    const double p23 = 0.5 + r * (1.0 / 6);
    const double p45 = 1.0 / 24 + r * (1.0 / 120);
    const double p67 = 1.0 / 720 + r * (1.0 / 5040);
    const double p = (p01 + r2 * p23) + r4 * (p45 + r2 * p67);
    return fastmath::fromBits (fastmath::bitsOf (p) + (kBits << 52));
}

// The boosts in the form the per-bin loops use: 10^(x/10) as one exponential, and for
// Dolby C the second stage's term as 100 times the first's (its threshold is 20 dB
// lower), the two fractions over one denominator.
[[gnu::always_inline]] inline double boostB (double level, double s) noexcept
{
    return 10.4 * s / (1.0 + expFast ((level + 30.0) * (ln10 / 10.0)));
}

[[gnu::always_inline]] inline double boostC (double level, double s) noexcept
{
    const double e = expFast ((level + 20.0) * (ln10 / 10.0));
    return 10.7 * s * (2.0 + 101.0 * e) / ((1.0 + e) * (1.0 + 100.0 * e));
}

[[gnu::always_inline]] inline double dbToGain (double db) noexcept { return expFast (db * (ln10 / 20.0)); }

// The first decoder stage sees the encoded level L and must find the level a the
// encoder saw, a + B(a) = L; damped fixed-point steps converge for every level because
// the boost never changes by more than its own size. The gain that undoes the boost at
// a goes on the power handed to the next stage.
template <double (*Boost) (double, double)>
[[gnu::always_inline]] inline void invert (const double* __restrict level, const double* __restrict s, const double* __restrict power,
                    double* __restrict powerOut, int bins) noexcept
{
    for (int k = 0; k < bins; ++k)
    {
        const double L = level[k];
        const double sk = s[k];
        double a = L - Boost (L, sk);
        // six steps, written out so the loop over bins stays one straight vector loop
        a -= 0.7 * (a + Boost (a, sk) - L);
        a -= 0.7 * (a + Boost (a, sk) - L);
        a -= 0.7 * (a + Boost (a, sk) - L);
        a -= 0.7 * (a + Boost (a, sk) - L);
        a -= 0.7 * (a + Boost (a, sk) - L);
        a -= 0.7 * (a + Boost (a, sk) - L);
        const double g = dbToGain (-Boost (a, sk));
        powerOut[k] = power[k] * (g * g);
    }
}

template <double (*Boost) (double, double)>
[[gnu::always_inline]] inline void cut (const double* __restrict level, const double* __restrict s, const double* __restrict power,
                 double* __restrict out, int bins) noexcept
{
    // With power given, out is the power after the cut; without, the cut itself.
    if (power != nullptr)
        for (int k = 0; k < bins; ++k)
        {
            const double g = dbToGain (-Boost (level[k], s[k]));
            out[k] = power[k] * (g * g);
        }
    else
        for (int k = 0; k < bins; ++k)
            out[k] = dbToGain (-Boost (level[k], s[k]));
}

JRV_VECTOR_CLONES
void encodeGains (const double* __restrict level, const double* __restrict s, double* __restrict gains,
                  int bins, int r) noexcept
{
    if (r == NrB)
        for (int k = 0; k < bins; ++k)
            gains[k] = dbToGain (boostB (level[k], s[k]));
    else
        for (int k = 0; k < bins; ++k)
            gains[k] = dbToGain (boostC (level[k], s[k]));
}

JRV_VECTOR_CLONES
void invertBoost (const double* level, const double* s, const double* power, double* powerOut, int bins, int r) noexcept
{
    if (r == NrB)
        invert<boostB> (level, s, power, powerOut, bins);
    else
        invert<boostC> (level, s, power, powerOut, bins);
}

JRV_VECTOR_CLONES
void cutGains (const double* level, const double* s, const double* power, double* out, int bins, int r) noexcept
{
    if (r == NrB)
        cut<boostB> (level, s, power, out, bins);
    else
        cut<boostC> (level, s, power, out, bins);
}

JRV_VECTOR_CLONES
void followLevel (const double* __restrict fed, const double* __restrict fwd, const double* __restrict bwd,
                  double* __restrict smooth, double* levelDb, double attack, double release, bool first,
                  int bins) noexcept
{
    // fed and levelDb may be the same array: each bin is read before it is written.
    if (first)
        for (int k = 0; k < bins; ++k)
            smooth[k] = fwd[k] + bwd[k] - fed[k];
    else
        for (int k = 0; k < bins; ++k)
        {
            const double e = fwd[k] + bwd[k] - fed[k];
            const double w = smooth[k] < e ? attack : release;
            smooth[k] = w * smooth[k] + (1.0 - w) * e;
        }
    for (int k = 0; k < bins; ++k)
    {
        const double db = (10.0 / ln10) * fastmath::log (smooth[k] + 1e-20) + 14.0;
        levelDb[k] = std::min (std::max (db, -300.0), 300.0);
    }
}
} // namespace

int effectiveTape (int tape, int cond) noexcept
{
    if (tape >= 0)
        return std::min (tape, 2);
    return std::clamp (cond, 0, 3) == 0 ? 1 : 0;
}

int effectiveNr (int nr, int cond) noexcept
{
    if (nr >= 0)
        return std::min (nr, 2);
    return std::clamp (cond, 0, 3) == 0 ? NrB : NrOff;
}

bool isPortable (int cond) noexcept { return std::clamp (cond, 0, 3) >= 2; }

NrBand::NrBand (const Stft& stft)
    : bins (stft.size / 2 + 1)
{
    const auto nb = (size_t) bins;
    for (auto* v : { &up, &down, &mask, &fwd, &bwd, &smooth })
        v->assign (nb, 0.0);
    std::vector<double> l (nb);
    for (size_t k = 0; k < nb; ++k)
    {
        l[k] = std::log2 (std::max (1.0, stft.freqs[k]));
        mask[k] = stft.freqs[k] >= 200.0 ? 1.0 : 0.0;
    }
    for (size_t k = 1; k < nb; ++k)
        up[k] = std::exp (-(l[k] - l[k - 1]) / 0.3);
    for (size_t k = 0; k + 1 < nb; ++k)
        down[k] = std::exp (-(l[k + 1] - l[k]) / 2.0);
    up2.assign (nb, 0.0);
    down2.assign (nb, 0.0);
    for (size_t k = 2; k < nb; ++k)
        up2[k] = up[k] * up[k - 1];
    for (size_t k = 0; k + 2 < nb; ++k)
        down2[k] = down[k] * down[k + 1];
    const double frameRate = stft.rate / stft.hop;
    attack = std::exp (-1.0 / (0.001 * frameRate));
    release = std::exp (-1.0 / (0.06 * frameRate));
}

void NrBand::level (const double* p, double* levelDb) noexcept
{
    // The masked power is parked in the output until each bin's level replaces it.
    double* fed = levelDb;
    for (int k = 0; k < bins; ++k)
        fed[k] = mask[(size_t) k] * p[k];

    // The spread upwards and downwards are running sums in opposite directions,
    // fwd[k] = fed[k] + up[k] fwd[k-1]. Taken two bins at a time, fwd[k] = (fed[k] +
    // up[k] fed[k-1]) + up[k] up[k-1] fwd[k-2], they make four independent chains instead
    // of two, and the pairwise terms are independent per bin.
    const int last = bins - 1;
    double* F = fwd.data();
    double* B = bwd.data();
    if (bins < 3)
    {
        F[0] = fed[0];
        for (int k = 1; k < bins; ++k)
            F[k] = fed[k] + up[(size_t) k] * F[k - 1];
        B[last] = fed[last];
        for (int k = last - 1; k >= 0; --k)
            B[k] = fed[k] + down[(size_t) k] * B[k + 1];
    }
    else
    {
        for (int k = 1; k < bins; ++k)
            F[k] = fed[k] + up[(size_t) k] * fed[k - 1];
        for (int k = 0; k < last; ++k)
            B[k] = fed[k] + down[(size_t) k] * fed[k + 1];
        F[0] = fed[0];
        B[last] = fed[last];
        for (int k = 2; k < bins; ++k)
        {
            const int j = last - k;
            F[k] += up2[(size_t) k] * F[k - 2];
            B[j] += down2[(size_t) j] * B[j + 2];
        }
    }

    followLevel (fed, fwd.data(), bwd.data(), smooth.data(), levelDb, attack, release, first, bins);
    first = false;
}

double boostDb (double levelDb, double s, int r) noexcept
{
    if (r == NrB)
        return 10.4 * s / (1.0 + std::pow (10.0, (levelDb + 30.0) / 10.0));
    if (r == NrC)
        return s * (10.7 / (1.0 + std::pow (10.0, (levelDb + 20.0) / 10.0))
                    + 10.7 / (1.0 + std::pow (10.0, (levelDb + 40.0) / 10.0)));
    return 0.0;
}

std::vector<double> shelfShape (const Stft& stft, int r)
{
    const double corner = r == NrC ? 800.0 : 1500.0;
    const double lift = std::sqrt (10.0) - 1.0;   // the shelf tops out at +10 dB
    std::vector<double> s (stft.freqs.size());
    for (size_t k = 0; k < s.size(); ++k)
    {
        const std::complex<double> jw (0.0, stft.freqs[k] / corner);
        const auto h = 1.0 + lift * jw / (1.0 + jw);
        s[k] = 20.0 * std::log10 (std::abs (h)) / 10.0;
    }
    return s;
}

double skewDb (double freq) noexcept
{
    static const double lnF[5] = { std::log (2000.0), std::log (5000.0), std::log (10000.0),
                                   std::log (15000.0), std::log (24000.0) };
    static const double db[5] = { 0, 1.5, 3.2, 6, 8 };
    return -interp (std::log (std::max (1.0, freq)), lnF, db, 5);
}

void nrEncode (std::vector<double>& u, int r)
{
    if (r != NrB && r != NrC)
        return;
    if (r == NrC)
        convolveInPlace (u, skewFir (false));

    const Stft stft (fs);
    const int bins = stft.size / 2 + 1;
    const auto s = shelfShape (stft, r);
    NrBand band (stft);
    std::vector<double> level ((size_t) bins);
    stft.processInPlace (u, [&] (const std::vector<double>& power, std::vector<double>& gains, int)
    {
        band.level (power.data(), level.data());
        encodeGains (level.data(), s.data(), gains.data(), bins, r);
    });
}

void nrDecode (std::vector<double>& u, int r)
{
    if (r != NrB && r != NrC)
        return;

    const Stft stft (fs);
    const int bins = stft.size / 2 + 1;
    const auto s = shelfShape (stft, r);
    NrBand a (stft), b (stft), c (stft);
    std::vector<double> level ((size_t) bins), reduced ((size_t) bins);
    stft.processInPlace (u, [&] (const std::vector<double>& power, std::vector<double>& gains, int)
    {
        // Three passes, each detector listening to the signal as the previous pass has
        // already decoded it, so the final gain follows the original dynamics closely.
        a.level (power.data(), level.data());
        invertBoost (level.data(), s.data(), power.data(), reduced.data(), bins, r);
        b.level (reduced.data(), level.data());
        cutGains (level.data(), s.data(), power.data(), reduced.data(), bins, r);
        c.level (reduced.data(), level.data());
        cutGains (level.data(), s.data(), nullptr, gains.data(), bins, r);
    });

    if (r == NrC)
        convolveInPlace (u, skewFir (true));
}

void satCurve (int tapeType, double freq, double& thresholdDb, double& slope) noexcept
{
    double tf = 0, pf = 1, t10 = 0, p10 = 1;
    tape::tpCurve (freq, 3.75, tf, pf);
    tape::tpCurve (10000.0, 3.75, t10, p10);
    double a = tf - t10;
    if (freq > 10000.0)
        a = std::max (a, -9.0 * std::log2 (freq / 10000.0) / std::log2 (1.6));   // -9 dB at 16 kHz
    // Where the slope-p compressor's gain curve bends, relative to its threshold.
    const double phi = std::log10 (std::pow (p10 - 1.0, -1.0 / p10) * (p10 - 1.0) / p10);
    thresholdDb = a + tables::CASS_TAPE_SAT_DB[std::clamp (tapeType, 0, 2)] - 20.0 * phi + 1.2;
    slope = pf;
}

HfCfg hfCfg (int tapeType)
{
    HfCfg cfg;
    cfg.downOct = 0.5;
    cfg.curve = [tapeType] (double f, double& t, double& p) { satCurve (tapeType, f, t, p); };
    return cfg;
}

namespace
{
void tapeStages (std::vector<double>& u, double gain, int tapeType, int cond, Rng& rng, std::vector<double>& noise)
{
    const int c = std::clamp (cond, 0, 3);
    const int t = std::clamp (tapeType, 0, 2);
    const bool portable = isPortable (c);
    const size_t n = u.size();

    tape::lfSaturationInPlace (u, fs, tables::CASS_TAPE_LF_K[t], 0.02, gain);
    hfSaturationInPlace (u, fs, hfCfg (t));
    convolveInPlace (u, responseFir (t, portable));

    // Modulation noise: the tape's grain and the deck's uneven contact make the level
    // flutter a little, audible as a rough skirt around steady tones. Drawn and filtered
    // a piece at a time (the same values as in one go) so a cancel lands quickly.
    noise.clear();
    noise.reserve (n);
    const bool drawn = inPieces (n, [&] (size_t from, size_t to)
    {
        noise.resize (to);
        rng.gaussians (noise.data() + from, to - from);
    });
    if (! drawn)
        return;
    Sos band = butterBP (2, 5.0, 1000.0, fs);
    band.process (noise);
    if (printCancelled())
        return;
    double mean = 0;
    for (size_t i = 0; i < n; ++i)
        mean += noise[i];
    mean /= (double) std::max<size_t> (n, 1);
    double var = 0;
    for (size_t i = 0; i < n; ++i)
        var += (noise[i] - mean) * (noise[i] - mean);
    const double sigma = std::sqrt (var / (double) std::max<size_t> (n, 1)) + 1e-12;
    const double depth = tables::CASS_COND_MOD_DEPTH[c] / sigma;
    for (size_t i = 0; i < n; ++i)
        u[i] *= 1.0 + depth * noise[i];

    const double* table = portable ? tables::CASS_HISS_PORTABLE
                        : t == 0   ? tables::CASS_HISS_HIFI_I
                        : t == 1   ? tables::CASS_HISS_HIFI_II
                                   : tables::CASS_HISS_HIFI_IV;
    const auto levels = hissOct (table, tables::CASS_COND_HISS_DB[c]);
    shapedNoiseInto (noise, (int) n, fs, levels.data(), rng);
    if (printCancelled())
        return;   // the noise is unfinished; the print is thrown away
    for (size_t i = 0; i < n; ++i)
        u[i] += noise[i];
}

} // namespace

void process (std::vector<double>& u, int tapeType, int cond, Rng& rng)
{
    std::vector<double> noise;
    tapeStages (u, 1.0, tapeType, cond, rng, noise);
}

Stereo printCassette (const Stereo& x, int cond, const DeviceOpts& opts, std::uint64_t seed,
                      const std::atomic<bool>* cancel)
{
    const int c = std::clamp (cond, 0, 3);
    const int t = effectiveTape (opts.tape, c);
    const int r = effectiveNr (opts.nr, c);
    const double g = std::pow (10.0, (opts.drive + tables::CASS_COND_DRIVE_DB[c]) / 20.0);

    Stereo out;
    // One noise buffer for both channels.
    std::vector<double> noise;
    for (int ch = 0; ch < 2; ++ch)
    {
        Rng rng (seed + (std::uint64_t) ch);
        // A cancelled print gives back nothing at once: copying the input only to throw
        // the copy away would hold the cancel up.
        const auto& in = ch == 0 ? x.left : x.right;
        std::vector<double> u;
        if (! appendInPieces (u, in.size(), [&in] (size_t i) { return in[i]; }))
            return {};
        double gainAtTape = g;
        if (r != NrOff)
        {
            for (auto& v : u)
                v *= g;
            nrEncode (u, r);
            gainAtTape = 1.0;
        }
        if (cancelled (cancel) || printCancelled())
            return {};
        tapeStages (u, gainAtTape, t, c, rng, noise);
        if (cancelled (cancel) || printCancelled())
            return {};
        nrDecode (u, r);
        for (auto& v : u)
            v /= g;
        if (cancelled (cancel) || printCancelled())
            return {};
        (ch == 0 ? out.left : out.right) = std::move (u);
    }
    return out;
}

} // namespace jrv::cass
