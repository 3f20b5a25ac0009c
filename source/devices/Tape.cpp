#include "devices/Tape.h"

#include "devices/TapeTables.h"

#include <algorithm>
#include <cmath>

namespace jrv
{

namespace
{
template <size_t N>
std::array<double, N> logsOf (const double (&xs)[N])
{
    std::array<double, N> out {};
    for (size_t i = 0; i < N; ++i)
        out[i] = std::log (xs[i]);
    return out;
}

struct TapeCurves
{
    std::array<double, 29> eqF75 = logsOf (tables::TAPE_EQABS_F_75);
    std::array<double, 29> eqF375 = logsOf (tables::TAPE_EQABS_F_375);
    std::array<double, 5> corrF75 = logsOf (tables::TAPE_EQCORR_F_75);
    std::array<double, 3> corrF375 = logsOf (tables::TAPE_EQCORR_F_375);
    std::array<double, 3> flatF75 = logsOf (tables::TAPE_FLAT_F_75);
    std::array<double, 4> flatF375 = logsOf (tables::TAPE_FLAT_F_375);
    std::array<double, 10> tpF = logsOf (tables::TAPE_TP_F);
};

const TapeCurves& curves()
{
    static const TapeCurves c;
    return c;
}

bool isSlow (double ips) noexcept { return ips == 3.75; }

std::vector<double> designMachineFir (double fs, double ips, bool flat)
{
    return minPhaseFir ([ips, flat] (double f) { return tape::eqDb (f, ips, flat, true); }, fs, 2049);
}

// The response filter depends only on the speed and the flat top, and every print runs at
// 48 kHz, so the four filters a print can need are designed once per process (a design is
// three 65536-point transforms) and shared read-only by all print threads.
const std::vector<double>& machineFir (double fs, double ips, bool flat)
{
    if (fs != 48000.0 || (ips != 7.5 && ips != 3.75))
    {
        thread_local std::vector<double> other;
        other = designMachineFir (fs, ips, flat);
        return other;
    }
    if (ips == 7.5 && ! flat)
    {
        static const std::vector<double> fir = designMachineFir (48000.0, 7.5, false);
        return fir;
    }
    if (ips == 7.5)
    {
        static const std::vector<double> fir = designMachineFir (48000.0, 7.5, true);
        return fir;
    }
    if (! flat)
    {
        static const std::vector<double> fir = designMachineFir (48000.0, 3.75, false);
        return fir;
    }
    static const std::vector<double> fir = designMachineFir (48000.0, 3.75, true);
    return fir;
}

bool cancelled (const std::atomic<bool>* cancel) noexcept
{
    return cancel != nullptr && cancel->load (std::memory_order_relaxed);
}
} // namespace

std::vector<double> hfSaturation (const std::vector<double>& x, double fs, const HfCfg& cfg)
{
    const Stft stft (fs);
    const int bins = stft.size / 2 + 1;

    // Everything that does not depend on the signal is fixed per bin up front, so the
    // per-frame work is two smearing passes, a detector and one exp/log per bin.
    std::vector<double> lnTheta ((size_t) bins), slope ((size_t) bins), mask ((size_t) bins),
                        up ((size_t) bins, 0.0), down ((size_t) bins, 0.0), l ((size_t) bins);
    for (int k = 0; k < bins; ++k)
    {
        const double f = std::max (1.0, stft.freqs[(size_t) k]);
        l[(size_t) k] = std::log2 (f);
        double T = 0, P = 1;
        if (cfg.curve)
            cfg.curve (f, T, P);
        const double s = std::clamp (std::log2 (f / 10000.0) / std::log2 (1.3), 0.0, 1.0);
        const double thetaDb = T + cfg.offsetDb + s * cfg.hfTiltDb;
        lnTheta[(size_t) k] = thetaDb / 20.0 * std::log (10.0);
        slope[(size_t) k] = P;
        mask[(size_t) k] = stft.freqs[(size_t) k] >= cfg.minHz ? 1.0 : 0.0;
    }
    for (int k = 1; k < bins; ++k)
        up[(size_t) k] = std::exp (-(l[(size_t) k] - l[(size_t) k - 1]) / cfg.upOct);
    for (int k = 0; k + 1 < bins; ++k)
        down[(size_t) k] = std::exp (-(l[(size_t) k + 1] - l[(size_t) k]) / cfg.downOct);

    const double frameRate = fs / stft.hop;
    const double attack = std::exp (-1.0 / (cfg.attackMs * 0.001 * frameRate));
    const double release = std::exp (-1.0 / (cfg.releaseMs * 0.001 * frameRate));

    std::vector<double> U ((size_t) bins), D ((size_t) bins), S ((size_t) bins, 0.0);
    const double exponent = cfg.exponent;

    auto frame = [&] (const std::vector<double>& p, std::vector<double>& gains, int index)
    {
        const int last = bins - 1;
        U[0] = mask[0] * p[0];
        for (int k = 1; k < bins; ++k)
            U[(size_t) k] = mask[(size_t) k] * p[(size_t) k] + up[(size_t) k] * U[(size_t) k - 1];
        D[(size_t) last] = mask[(size_t) last] * p[(size_t) last];
        for (int k = last - 1; k >= 0; --k)
            D[(size_t) k] = mask[(size_t) k] * p[(size_t) k] + down[(size_t) k] * D[(size_t) k + 1];

        for (int k = 0; k < bins; ++k)
        {
            const size_t i = (size_t) k;
            const double e = U[i] + D[i] - mask[i] * p[i];
            if (index == 0)
                S[i] = e;
            else
            {
                const double w = e > S[i] ? attack : release;
                S[i] = w * S[i] + (1 - w) * e;
            }
            // (sqrt(S) / theta)^P, in the log domain
            const double ratio = std::exp (slope[i] * (0.5 * std::log (S[i] + 1e-20) - lnTheta[i]));
            double g = std::max (0.05, 1.0 / (1.0 + ratio));
            if (exponent != 1.0)
                g = std::pow (g, exponent);
            gains[i] = g;
        }
    };

    return stft.process (x, frame);
}

void hissOct (const double* base, double liftDb, double* out) noexcept
{
    for (size_t i = 0; i < OCT_CENTRES.size(); ++i)
        out[i] = base[i] + liftDb * std::clamp (std::log2 (OCT_CENTRES[i] / 125.0), 0.0, 1.0);
}

std::array<double, 10> hissOct (const double* base, double liftDb) noexcept
{
    std::array<double, 10> out {};
    hissOct (base, liftDb, out.data());
    return out;
}

namespace tape
{

std::vector<double> lfSaturation (const std::vector<double>& x, double fs, double k, double c)
{
    Biquad hp = onePoleHP (5.0, fs);
    std::vector<double> y (x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        double t = std::tanh (k * x[i]) / k;
        t += c * t * t;
        y[i] = hp.process (t);
    }
    return y;
}

void tpCurve (double freq, double ips, double& thresholdDb, double& slope) noexcept
{
    const auto& cv = curves();
    const double fe = isSlow (ips) ? freq : freq / 2.0;
    const double q = std::log (std::clamp (fe, 1400.0, 18000.0));
    thresholdDb = interp (q, cv.tpF.data(), tables::TAPE_TP_T, tables::TAPE_TP_N) + (ips == 7.5 ? 4.27 : 0.0);
    slope = interp (q, cv.tpF.data(), tables::TAPE_TP_P, tables::TAPE_TP_N);
    if (fe < 1400.0)
        thresholdDb += 40.0;   // below this the tape does not saturate at all
}

double eqDb (double freq, double ips, bool flat, bool allowFlat) noexcept
{
    const auto& cv = curves();
    const bool slow = isSlow (ips);
    const double* lnF = slow ? cv.eqF375.data() : cv.eqF75.data();
    const double* db = slow ? tables::TAPE_EQABS_DB_375 : tables::TAPE_EQABS_DB_75;

    const double q = std::log (std::max (10.0, freq));
    double a = freq < 31.5 ? db[0] - 3.0 : interp (q, lnF, db, tables::TAPE_EQABS_N);
    if (freq > 18000.0)
        a = interp (9.798127036878302, lnF, db, tables::TAPE_EQABS_N) - 3.0 * (freq - 18000.0) / 1000.0;
    if (freq < 25.0)
        a -= 6.0 * std::log2 (25.0 / std::max (freq, 1.0));

    double result = a + (slow ? interp (q, cv.corrF375.data(), tables::TAPE_EQCORR_DB_375, 3)
                              : interp (q, cv.corrF75.data(), tables::TAPE_EQCORR_DB_75, 5));

    if (freq >= 1000.0 && allowFlat && flat)
        result = eqDb (1000.0, ips, true, false)
               + (slow ? interp (q, cv.flatF375.data(), tables::TAPE_FLAT_DB_375, 4)
                       : interp (q, cv.flatF75.data(), tables::TAPE_FLAT_DB_75, 3));
    return result;
}

HfCfg hfCfg (double ips)
{
    HfCfg cfg;
    const bool slow = isSlow (ips);
    cfg.upOct = 1.0;
    cfg.downOct = slow ? 0.5 : 1.0 / 6.0;
    cfg.offsetDb = -3;
    cfg.hfTiltDb = slow ? 6.0 : 0.0;
    cfg.minHz = 500;
    cfg.attackMs = 2;
    cfg.releaseMs = 40;
    cfg.exponent = 1;
    cfg.curve = [ips] (double f, double& t, double& p) { tpCurve (f, ips, t, p); };
    return cfg;
}

std::vector<double> process (const std::vector<double>& x, double fs, double ips, double driveDb,
                             double hissDb, Rng& rng, bool flat)
{
    const double g = std::pow (10.0, driveDb / 20.0);
    std::vector<double> u (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        u[i] = x[i] * g;

    u = lfSaturation (u, fs, 0.41, 0.06);
    u = hfSaturation (u, fs, hfCfg (ips));

    convolveInPlace (u, machineFir (fs, ips, flat));

    for (auto& v : u)
        v /= g;

    if (hissDb > -60.0)
    {
        // Hiss is added after the drive is taken off but scaled down by it: hitting the
        // tape harder lifts the music above its noise floor.
        const auto levels = hissOct (isSlow (ips) ? tables::TAPE_HISS_375 : tables::TAPE_HISS_75, hissDb);
        const auto n = shapedNoise ((int) u.size(), fs, levels, rng);
        for (size_t i = 0; i < u.size(); ++i)
            u[i] += n[i] / g;
    }
    return u;
}

Stereo printReel (const Stereo& x, int cond, const DeviceOpts& opts, std::uint64_t seed,
                  const std::atomic<bool>* cancel)
{
    constexpr double fs = 48000.0;
    const int c = std::clamp (cond, 0, 3);
    const double ips = opts.ips;
    Stereo out;
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& in = ch == 0 ? x.left : x.right;
        Rng rng (seed + (std::uint64_t) ch);
        auto y = process (in, fs, ips, opts.drive + tables::TAPE_COND_DRIVE_DB[c],
                          tables::TAPE_COND_HISS_DB[c], rng, ips == 3.75);
        if (cancelled (cancel))
            return x;
        if (c == 3)
        {
            // A dub of the dub: the second machine always has the flat top end.
            Rng rng2 (seed + 7 + (std::uint64_t) ch);
            y = process (y, fs, ips, 0.0, 12.0, rng2, true);
            if (cancelled (cancel))
                return x;
        }
        (ch == 0 ? out.left : out.right) = std::move (y);
    }
    return out;
}

} // namespace tape
} // namespace jrv
