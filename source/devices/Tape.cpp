#include "devices/Tape.h"

#include "devices/TapeTables.h"
#include "print/DspMath.h"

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

namespace
{
// Per-bin constants of the spectral saturation and its detector state. The work of a frame
// is split into loops over plain arrays: the two smearing passes (each a running sum along
// the spectrum, run side by side), then the detector and gain of every bin, which are
// independent and so go through the vector units with the fast exp and log.
struct HfDetector
{
    int bins = 0;
    std::vector<double> lnTheta, slope, mask, up, down, up2, down2;
    double attack = 0, release = 0, exponent = 1;
    std::vector<double> fed, U, D, S;
};

JRV_VECTOR_CLONES
void feedDetector (const double* p, const double* mask, double* fed, int bins) noexcept
{
    for (int k = 0; k < bins; ++k)
        fed[k] = mask[k] * p[k];
}

// The two smearing passes are running sums along the spectrum, U[k] = fed[k] + up[k] U[k-1]
// and D[k] = fed[k] + down[k] D[k+1]. Each step waits on the one before, so the sums are
// taken two bins at a time, U[k] = (fed[k] + up[k] fed[k-1]) + up[k] up[k-1] U[k-2]: the
// same sums grouped differently, as four independent chains instead of two.
JRV_VECTOR_CLONES
void smear (const double* __restrict fed, const double* __restrict up, const double* __restrict up2,
            const double* __restrict down, const double* __restrict down2,
            double* __restrict U, double* __restrict D, int bins) noexcept
{
    const int last = bins - 1;
    if (bins < 3)
    {
        U[0] = fed[0];
        for (int k = 1; k < bins; ++k)
            U[k] = fed[k] + up[k] * U[k - 1];
        D[last] = fed[last];
        for (int k = last - 1; k >= 0; --k)
            D[k] = fed[k] + down[k] * D[k + 1];
        return;
    }

    // The pairwise terms, independent per bin.
    for (int k = 1; k < bins; ++k)
        U[k] = fed[k] + up[k] * fed[k - 1];
    for (int k = 0; k < last; ++k)
        D[k] = fed[k] + down[k] * fed[k + 1];

    U[0] = fed[0];
    D[last] = fed[last];
    for (int k = 2; k < bins; ++k)
    {
        const int j = last - k;
        U[k] += up2[k] * U[k - 2];
        D[j] += down2[j] * D[j + 2];
    }
}

// The detector follows the smeared energy with a fast attack and a slow release; on the
// first frame it starts at the energy itself.
JRV_VECTOR_CLONES
void detect (const double* __restrict fed, const double* __restrict U, const double* __restrict D,
             double* __restrict S, double attack, double release, bool first, int bins) noexcept
{
    if (first)
    {
        for (int k = 0; k < bins; ++k)
            S[k] = U[k] + D[k] - fed[k];
        return;
    }
    for (int k = 0; k < bins; ++k)
    {
        const double e = U[k] + D[k] - fed[k];
        const double w = e > S[k] ? attack : release;
        S[k] = w * S[k] + (1 - w) * e;
    }
}

JRV_VECTOR_CLONES
void gainsOf (const double* __restrict S, const double* __restrict slope, const double* __restrict lnTheta,
              double* __restrict gains, int bins) noexcept
{
    for (int k = 0; k < bins; ++k)
    {
        // (sqrt(S) / theta)^P in the log domain
        const double ratio = fastmath::exp (slope[k] * (0.5 * fastmath::log (S[k] + 1e-20) - lnTheta[k]));
        const double g = 1.0 / (1.0 + ratio);
        gains[k] = g > 0.05 ? g : 0.05;
    }
}
} // namespace

std::vector<double> hfSaturation (const std::vector<double>& x, double fs, const HfCfg& cfg)
{
    auto y = x;
    hfSaturationInPlace (y, fs, cfg);
    return y;
}

void hfSaturationInPlace (std::vector<double>& x, double fs, const HfCfg& cfg)
{
    const Stft stft (fs);
    const int bins = stft.size / 2 + 1;

    // Everything that does not depend on the signal is fixed per bin up front.
    HfDetector det;
    det.bins = bins;
    for (auto* v : { &det.lnTheta, &det.slope, &det.mask, &det.up, &det.down, &det.up2, &det.down2,
                     &det.fed, &det.U, &det.D, &det.S })
        v->assign ((size_t) bins, 0.0);
    std::vector<double> l ((size_t) bins);
    for (int k = 0; k < bins; ++k)
    {
        const double f = std::max (1.0, stft.freqs[(size_t) k]);
        l[(size_t) k] = std::log2 (f);
        double T = 0, P = 1;
        if (cfg.curve)
            cfg.curve (f, T, P);
        const double s = std::clamp (std::log2 (f / 10000.0) / std::log2 (1.3), 0.0, 1.0);
        const double thetaDb = T + cfg.offsetDb + s * cfg.hfTiltDb;
        det.lnTheta[(size_t) k] = thetaDb / 20.0 * std::log (10.0);
        det.slope[(size_t) k] = P;
        det.mask[(size_t) k] = stft.freqs[(size_t) k] >= cfg.minHz ? 1.0 : 0.0;
    }
    for (int k = 1; k < bins; ++k)
        det.up[(size_t) k] = std::exp (-(l[(size_t) k] - l[(size_t) k - 1]) / cfg.upOct);
    for (int k = 0; k + 1 < bins; ++k)
        det.down[(size_t) k] = std::exp (-(l[(size_t) k + 1] - l[(size_t) k]) / cfg.downOct);

    for (int k = 2; k < bins; ++k)
        det.up2[(size_t) k] = det.up[(size_t) k] * det.up[(size_t) k - 1];
    for (int k = 0; k + 2 < bins; ++k)
        det.down2[(size_t) k] = det.down[(size_t) k] * det.down[(size_t) k + 1];

    const double frameRate = fs / stft.hop;
    det.attack = std::exp (-1.0 / (cfg.attackMs * 0.001 * frameRate));
    det.release = std::exp (-1.0 / (cfg.releaseMs * 0.001 * frameRate));
    det.exponent = cfg.exponent;

    auto frame = [&det] (const std::vector<double>& p, std::vector<double>& gains, int index)
    {
        const int n = det.bins;
        feedDetector (p.data(), det.mask.data(), det.fed.data(), n);
        smear (det.fed.data(), det.up.data(), det.up2.data(), det.down.data(), det.down2.data(),
               det.U.data(), det.D.data(), n);
        detect (det.fed.data(), det.U.data(), det.D.data(), det.S.data(), det.attack, det.release, index == 0, n);
        gainsOf (det.S.data(), det.slope.data(), det.lnTheta.data(), gains.data(), n);
        if (det.exponent != 1.0)
            for (auto& g : gains)
                g = std::pow (g, det.exponent);
    };

    stft.processInPlace (x, frame);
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

namespace
{
// The memoryless part of the low-frequency saturation, (after an input gain) over a whole
// channel: independent per sample, so it runs in vector lanes. The 5 Hz high-pass that
// follows is recursive and runs as a second, scalar pass.
JRV_VECTOR_CLONES
void saturate (const double* in, double* out, size_t n, double gain, double k, double c) noexcept
{
    for (size_t i = 0; i < n; ++i)
    {
        double t = fastmath::tanh (k * (in[i] * gain)) / k;
        t += c * t * t;
        out[i] = t;
    }
}

void removeDc (std::vector<double>& x, double fs) noexcept
{
    Biquad hp = onePoleHP (5.0, fs);
    for (auto& v : x)
        v = hp.process (v);
}
} // namespace

std::vector<double> lfSaturation (const std::vector<double>& x, double fs, double k, double c)
{
    std::vector<double> y (x.size());
    saturate (x.data(), y.data(), x.size(), 1.0, k, c);
    removeDc (y, fs);
    return y;
}

void lfSaturationInPlace (std::vector<double>& x, double fs, double k, double c, double gain)
{
    // In pieces (the high-pass keeps its state between them) so a cancel lands quickly.
    Biquad hp = onePoleHP (5.0, fs);
    inPieces (x.size(), [&] (size_t from, size_t to)
    {
        saturate (x.data() + from, x.data() + from, to - from, gain, k, c);
        for (size_t i = from; i < to; ++i)
            x[i] = hp.process (x[i]);
    });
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
    if (slow)
    {
        cfg.downOct = 0.5;
        cfg.hfTiltDb = 6.0;
    }
    cfg.curve = [ips] (double f, double& t, double& p) { tpCurve (f, ips, t, p); };
    return cfg;
}

namespace
{
// One generation from in to u (which may be the same buffer): one working buffer carries
// the channel through every stage, since a fresh buffer per stage would cost more in
// first-touch page faults than some of the stages themselves.
void generation (const std::vector<double>& in, std::vector<double>& u, double fs, double ips, double driveDb,
                 double hissDb, Rng& rng, bool flat, std::vector<double>& noise)
{
    const double g = std::pow (10.0, driveDb / 20.0);
    {
        // In pieces (the high-pass keeps its state between them) so a cancel lands quickly.
        constexpr size_t piece = 1 << 16;
        Biquad hp = onePoleHP (5.0, fs);
        for (size_t at = 0; at < in.size(); at += piece)
        {
            if (printCancelled())
                return;
            const size_t end = std::min (in.size(), at + piece);
            saturate (in.data() + at, u.data() + at, end - at, g, 0.41, 0.06);
            for (size_t i = at; i < end; ++i)
                u[i] = hp.process (u[i]);
        }
    }

    hfSaturationInPlace (u, fs, hfCfg (ips));

    convolveInPlace (u, machineFir (fs, ips, flat));

    if (hissDb > -60.0)
    {
        // Hiss is added after the drive is taken off but scaled down by it: hitting the
        // tape harder lifts the music above its noise floor.
        const auto levels = hissOct (isSlow (ips) ? tables::TAPE_HISS_375 : tables::TAPE_HISS_75, hissDb);
        shapedNoiseInto (noise, (int) u.size(), fs, levels.data(), rng);
        if (printCancelled())
            return;   // the noise is unfinished; the print is thrown away
        for (size_t i = 0; i < u.size(); ++i)
            u[i] = u[i] / g + noise[i] / g;
    }
    else
    {
        for (auto& v : u)
            v /= g;
    }
}
} // namespace

std::vector<double> process (const std::vector<double>& x, double fs, double ips, double driveDb,
                             double hissDb, Rng& rng, bool flat)
{
    std::vector<double> u (x.size()), noise;
    generation (x, u, fs, ips, driveDb, hissDb, rng, flat, noise);
    return u;
}

void processInPlace (std::vector<double>& x, double fs, double ips, double driveDb, double hissDb, Rng& rng, bool flat)
{
    std::vector<double> noise;
    generation (x, x, fs, ips, driveDb, hissDb, rng, flat, noise);
}

Stereo printReel (const Stereo& x, int cond, const DeviceOpts& opts, std::uint64_t seed,
                  const std::atomic<bool>* cancel)
{
    constexpr double fs = 48000.0;
    const int c = std::clamp (cond, 0, 3);
    const double ips = opts.ips;
    Stereo out;
    std::vector<double> noise; // one hiss buffer for every generation of both channels
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& in = ch == 0 ? x.left : x.right;
        Rng rng (seed + (std::uint64_t) ch);
        // The channel is copied a piece at a time (a cancel can land between pieces) and
        // then printed in place.
        std::vector<double> y;
        if (! appendInPieces (y, in.size(), [&in] (size_t i) { return in[i]; }))
            return {};
        generation (y, y, fs, ips, opts.drive + tables::TAPE_COND_DRIVE_DB[c],
                    tables::TAPE_COND_HISS_DB[c], rng, ips == 3.75, noise);
        if (cancelled (cancel))
            return {};
        if (c == 3)
        {
            // A dub of the dub: the second machine always has the flat top end.
            Rng rng2 (seed + 7 + (std::uint64_t) ch);
            generation (y, y, fs, ips, 0.0, 12.0, rng2, true, noise);
            if (cancelled (cancel))
                return {};
        }
        (ch == 0 ? out.left : out.right) = std::move (y);
    }
    return out;
}

} // namespace tape
} // namespace jrv
