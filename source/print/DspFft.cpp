#include "print/Dsp.h"
#include "print/DspMath.h"

#include <fftw3.h>
#include <juce_core/juce_core.h>

#include <array>
#include <cstdio>
#include <string>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace jrv
{

namespace
{
constexpr double pi = 3.14159265358979323846;

using Complex = std::complex<double>;

/*  FFTW does the transforms. Its planner is not thread-safe while execution with the
    new-array interface is, so plans are made under a lock and executed on the caller's
    own buffers.

    Plans for the sizes prints use over and over (the convolution blocks, the STFT
    frames) are measured, which makes them severalfold faster than estimated ones, and
    kept for the life of the process. Measuring picks the quickest algorithm on this
    machine, so what it learnt is kept as wisdom in the per-user application-data
    folder: later runs load it and plan the same way, which keeps prints bit-identical
    from run to run and spares them the measuring. Larger kept sizes are estimated.
    Plans above kKeptMaxLog2 (whole-loop transforms) hold hundreds of megabytes of
    twiddles, so they are made for the call and destroyed after it.

    Besides the complex transform behind fft(), the toolkit's own routines use real
    transforms: a real signal's spectrum is conjugate-symmetric, so its upper half
    need not be computed, which halves the work of the convolution, the shaped noise
    and the STFT. */
constexpr int kMeasuredMaxLog2 = 14; // up to 16384 points: measured and kept
constexpr int kKeptMaxLog2 = 20;     // up to 2^20 points (loops of ~20 s): kept; larger ones live for one call

enum class Kind
{
    forward,            // complex, in place
    inverse,            // complex, in place, unscaled
    realForward,        // real to half spectrum, separate buffers
    realInverse,        // half spectrum to real, separate buffers, unscaled, input destroyed
    realForwardInPlace, // real of n in a buffer of n + 2 to its half spectrum
    realInverseInPlace, // and back
    count
};

int powerOfTwoLog (int n)
{
    if (n <= 0 || (n & (n - 1)) != 0)
        return -1;
    int l = 0;
    while ((1 << l) < n)
        ++l;
    return l;
}

class PlanCache
{
public:
    // A plan to execute; a plan made for this call is destroyed with it.
    class Plan
    {
    public:
        Plan (PlanCache& c, fftw_plan p, bool own) noexcept : cache (c), plan (p), owned (own) {}
        Plan (const Plan&) = delete;
        Plan& operator= (const Plan&) = delete;
        ~Plan()
        {
            if (owned)
                cache.destroy (plan);
        }
        operator fftw_plan() const noexcept { return plan; }

    private:
        PlanCache& cache;
        fftw_plan plan;
        bool owned;
    };

    Plan get (int n, Kind kind)
    {
        const int log2n = powerOfTwoLog (n);
        if (log2n >= 0 && log2n <= kKeptMaxLog2)
        {
            auto& slot = pow2[(size_t) log2n][(size_t) kind];
            if (auto* p = slot.load (std::memory_order_acquire))
                return { *this, p, false };

            std::lock_guard<std::mutex> lock (planLock);
            if (auto* p = slot.load (std::memory_order_relaxed))
                return { *this, p, false };
            auto* p = make (n, kind, log2n <= kMeasuredMaxLog2);
            slot.store (p, std::memory_order_release);
            kept.fetch_add (1);
            return { *this, p, false };
        }

        std::lock_guard<std::mutex> lock (planLock);
        return { *this, make (n, kind, false), true };
    }

    int keptCount() const noexcept { return kept.load(); }

private:
    void destroy (fftw_plan p)
    {
        std::lock_guard<std::mutex> lock (planLock);
        fftw_destroy_plan (p);
    }

    static std::string wisdomPath()
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
            .getChildFile ("Application Support/Orvane JRV/fftw-wisdom")
            .getFullPathName()
            .toStdString();
    }

    // Called with planLock held. Plans on FFTW-aligned scratch buffers (measuring
    // overwrites them, estimating never touches them).
    fftw_plan make (int n, Kind kind, bool measured)
    {
        unsigned flags = FFTW_ESTIMATE;
        if (measured)
        {
            if (! wisdomRead)
            {
                wisdomRead = true;
                fftw_import_wisdom_from_filename (wisdomPath().c_str());
            }
            // With wisdom for this size the planner does not measure again.
            flags = FFTW_MEASURE;
        }

        const size_t half = (size_t) n / 2 + 1;
        fftw_plan p = nullptr;
        switch (kind)
        {
            case Kind::forward:
            case Kind::inverse:
            {
                auto* buf = fftw_alloc_complex ((size_t) n);
                p = fftw_plan_dft_1d (n, buf, buf, kind == Kind::inverse ? FFTW_BACKWARD : FFTW_FORWARD, flags);
                fftw_free (buf);
                break;
            }
            case Kind::realForward:
            case Kind::realInverse:
            {
                auto* r = fftw_alloc_real ((size_t) n);
                auto* c = fftw_alloc_complex (half);
                p = kind == Kind::realForward ? fftw_plan_dft_r2c_1d (n, r, c, flags)
                                              : fftw_plan_dft_c2r_1d (n, c, r, flags);
                fftw_free (c);
                fftw_free (r);
                break;
            }
            case Kind::realForwardInPlace:
            case Kind::realInverseInPlace:
            {
                auto* r = fftw_alloc_real (2 * half);
                auto* c = reinterpret_cast<fftw_complex*> (r);
                p = kind == Kind::realForwardInPlace ? fftw_plan_dft_r2c_1d (n, r, c, flags)
                                                     : fftw_plan_dft_c2r_1d (n, c, r, flags);
                fftw_free (r);
                break;
            }
            case Kind::count:
                break;
        }

        if (measured)
        {
            // Best effort: without the file the next run simply measures again.
            const auto path = wisdomPath();
            juce::File (path).getParentDirectory().createDirectory();
            const auto temp = path + ".tmp" + std::to_string (juce::Random::getSystemRandom().nextInt64());
            if (fftw_export_wisdom_to_filename (temp.c_str()) != 0)
                std::rename (temp.c_str(), path.c_str());
            else
                std::remove (temp.c_str());
        }
        return p;
    }

    std::mutex planLock;
    bool wisdomRead = false;
    std::atomic<int> kept { 0 };
    std::array<std::array<std::atomic<fftw_plan>, (size_t) Kind::count>, kKeptMaxLog2 + 1> pow2 {};
};

PlanCache& plans()
{
    // Never destroyed: print threads may still run while static destructors do.
    static auto* cache = new PlanCache();
    return *cache;
}

bool aligned (const void* p) noexcept
{
    return fftw_alignment_of (reinterpret_cast<double*> (const_cast<void*> (p))) == 0;
}

void execute (Complex* data, int n, bool inverse)
{
    const auto plan = plans().get (n, inverse ? Kind::inverse : Kind::forward);
    auto* d = reinterpret_cast<fftw_complex*> (data);

    if (aligned (d))
    {
        fftw_execute_dft (plan, d, d);
        return;
    }

    // The plan expects FFTW's alignment; an odd buffer goes through an aligned copy
    // so the same plan (and the same rounding) serves every call.
    auto* tmp = fftw_alloc_complex ((size_t) n);
    std::memcpy (tmp, d, sizeof (fftw_complex) * (size_t) n);
    fftw_execute_dft (plan, tmp, tmp);
    std::memcpy (d, tmp, sizeof (fftw_complex) * (size_t) n);
    fftw_free (tmp);
}

/*  Real transforms on buffers the toolkit allocates itself (through FFTW or the standard
    allocator, both aligned as the plans expect). The half spectrum holds n/2 + 1 bins. */
void realForward (double* in, fftw_complex* out, int n)
{
    fftw_execute_dft_r2c (plans().get (n, Kind::realForward), in, out);
}

void realInverse (fftw_complex* in, double* out, int n)
{
    fftw_execute_dft_c2r (plans().get (n, Kind::realInverse), in, out);
}

// In place on a buffer of n + 2 doubles: the real signal in its first n, the half
// spectrum (n/2 + 1 complex bins) over all of it.
void realForwardInPlace (double* buf, int n)
{
    fftw_execute_dft_r2c (plans().get (n, Kind::realForwardInPlace), buf, reinterpret_cast<fftw_complex*> (buf));
}

void realInverseInPlace (double* buf, int n)
{
    fftw_execute_dft_c2r (plans().get (n, Kind::realInverseInPlace), reinterpret_cast<fftw_complex*> (buf), buf);
}

struct FftwFree
{
    void operator() (void* p) const noexcept { fftw_free (p); }
};
using RealBuffer = std::unique_ptr<double[], FftwFree>;
using ComplexBuffer = std::unique_ptr<fftw_complex[], FftwFree>;

size_t nextPow2 (size_t n)
{
    size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

//==============================================================================
void fft (std::vector<Complex>& a, bool inverse)
{
    const size_t n = a.size();
    if (n <= 1)
        return;

    execute (a.data(), (int) n, inverse);

    if (inverse)
    {
        const double scale = 1.0 / (double) n;
        for (auto& v : a)
            v *= scale;
    }
}

//==============================================================================
std::vector<double> minPhaseFir (const std::function<double (double)>& magDb, double fs, int n)
{
    // Homomorphic design: fold the real cepstrum of the log magnitude onto positive
    // quefrencies, which gives the minimum-phase spectrum with the same magnitude.
    constexpr int M = 65536;
    constexpr int half = M / 2;

    std::vector<Complex> c ((size_t) M);
    const double toNeper = std::log (10.0) / 20.0;
    for (int k = 0; k <= half; ++k)
        c[(size_t) k] = Complex (magDb (k * fs / M) * toNeper, 0.0);
    for (int k = 1; k < half; ++k)
        c[(size_t) (M - k)] = c[(size_t) k];

    fft (c, true);

    for (int k = 1; k < half; ++k)
        c[(size_t) k] *= 2.0;
    for (int k = half + 1; k < M; ++k)
        c[(size_t) k] = 0.0;

    fft (c, false);
    for (auto& v : c)
        v = std::exp (v.real()) * Complex (std::cos (v.imag()), std::sin (v.imag()));
    fft (c, true);

    const int count = std::clamp ((n + 1) / 2, 0, M);
    const int d = std::min ((n + 1) / 16, count);
    std::vector<double> taps ((size_t) count);
    for (int j = 0; j < count; ++j)
    {
        double w = 1.0;
        if (j >= count - d)
            w = 0.5 * (1.0 + std::cos (pi * (j - (count - d)) / d));
        taps[(size_t) j] = c[(size_t) j].real() * w;
    }
    return taps;
}

//==============================================================================
int fftPlansKept() noexcept
{
    return plans().keptCount();
}

//==============================================================================
namespace
{
JRV_VECTOR_CLONES
void multiplyBins (double* __restrict block, const double* __restrict h, size_t count) noexcept
{
    for (size_t k = 0; k < count; ++k)
    {
        const double br = block[2 * k], bi = block[2 * k + 1];
        const double hr = h[2 * k], hi = h[2 * k + 1];
        block[2 * k] = br * hr - bi * hi;
        block[2 * k + 1] = br * hi + bi * hr;
    }
}
} // namespace

void convolveInPlace (std::vector<double>& x, const std::vector<double>& h)
{
    if (x.empty() || h.empty())
        return;

    const size_t len = x.size();
    const size_t m = h.size();
    const size_t F = std::max<size_t> (8192, 2 * nextPow2 (m));
    const size_t B = F - m + 1;
    const size_t bins = F / 2 + 1;

    // The taps' half spectrum carries the inverse transform's 1/F (exact: F is a power
    // of two), so a block needs no scaling pass.
    RealBuffer block (fftw_alloc_real (2 * bins));
    RealBuffer H (fftw_alloc_real (2 * bins));
    std::fill (H.get(), H.get() + 2 * bins, 0.0);
    for (size_t i = 0; i < m; ++i)
        H[i] = h[i] / (double) F;
    realForwardInPlace (H.get(), (int) F);

    // Overlap-add in place: only the tail a block leaves over its successor (m - 1
    // samples) is kept aside, so a long loop needs no second full-length buffer. The
    // tail is added before the block's own output, the order a full accumulator would
    // use.
    const size_t tail = m - 1;
    std::vector<double> carry (tail, 0.0);
    double* b = block.get();

    for (size_t u = 0; u < len; u += B)
    {
        if (printCancelled())
            return;
        const size_t take = std::min (B, len - u);

        std::copy (x.begin() + (std::ptrdiff_t) u, x.begin() + (std::ptrdiff_t) (u + take), b);
        std::fill (b + take, b + 2 * bins, 0.0);

        realForwardInPlace (b, (int) F);
        multiplyBins (b, H.get(), bins);
        realInverseInPlace (b, (int) F);

        for (size_t i = 0; i < take; ++i)
            x[u + i] = (i < tail ? carry[i] : 0.0) + b[i];
        for (size_t i = 0; i < tail; ++i) // take + i < F because take <= B
            carry[i] = (take + i < tail ? carry[take + i] : 0.0) + b[take + i];
    }
}

//==============================================================================
namespace
{
// Multiplies bins [from, to) of a half spectrum (interleaved re, im) by
// scale * e^((base + rise (ln f - q0)) ln10 / 20): one straight piece of the octave curve in
// dB per Hz over log frequency, as a gain. The bins are independent, so the loop runs in
// vector lanes with the fast exp and log.
JRV_VECTOR_CLONES
void shapeSegment (double* __restrict bins, size_t from, size_t to, double binHz, double scale,
                   double base, double rise, double q0) noexcept
{
    constexpr double dbToGain = 2.302585092994045684 / 20.0;
    for (size_t i = from; i < to; ++i)
    {
        const double q = fastmath::log ((double) i * binHz);
        const double g = fastmath::exp ((base + rise * (q - q0)) * dbToGain) * scale;
        bins[2 * i] *= g;
        bins[2 * i + 1] *= g;
    }
}

JRV_VECTOR_CLONES
void scaleBins (double* __restrict bins, size_t from, size_t to, double g) noexcept
{
    for (size_t i = 2 * from; i < 2 * to; ++i)
        bins[i] *= g;
}

// The octave curve over a half spectrum: flat at the first table point below 31.5 Hz (and
// below the 20 Hz floor of the lookup), flat at the last above 16 kHz, straight in log
// frequency between neighbouring points. Bins are ascending in frequency, so each piece
// covers one run of bins.
void shapeSpectrum (double* bins, size_t count, double binHz, double scale,
                    const std::array<double, 10>& logF, const std::array<double, 10>& density)
{
    constexpr double dbToGain = 2.302585092994045684 / 20.0;
    auto firstBinFrom = [&] (double hz)
    {
        return std::min (count, (size_t) std::max (0.0, std::ceil (hz / binHz)));
    };

    size_t from = 0, to = firstBinFrom (OCT_CENTRES[0]);
    scaleBins (bins, from, to, std::exp (density[0] * dbToGain) * scale);
    for (size_t j = 0; j + 1 < 10; ++j)
    {
        from = to;
        to = firstBinFrom (OCT_CENTRES[j + 1]);
        const double rise = (density[j + 1] - density[j]) / (logF[j + 1] - logF[j]);
        shapeSegment (bins, from, to, binHz, scale, density[j], rise, logF[j]);
    }
    scaleBins (bins, to, count, std::exp (density[9] * dbToGain) * scale);
}
} // namespace

void shapedNoiseInto (std::vector<double>& buf, int len, double fs, const double* levels, Rng& rng)
{
    if (len <= 0)
    {
        buf.clear();
        return;
    }

    // Octave levels become spectral densities (dB per Hz) on a log-frequency axis.
    std::array<double, 10> logF {}, density {};
    const double bandwidth = std::sqrt (2.0) - 1.0 / std::sqrt (2.0);
    for (size_t i = 0; i < 10; ++i)
    {
        logF[i] = std::log (OCT_CENTRES[i]);
        density[i] = levels[i] - 10.0 * std::log10 (OCT_CENTRES[i] * bandwidth);
    }

    // White noise through a fixed filter whose response is the octave curve. The filter is
    // the curve sampled on SHAPED_NOISE_TAPS bins (2.9 Hz apart at 48 kHz, fine enough for
    // the lowest octave), made causal and tapered; its impulse response has died away
    // long before the taper. White draws of variance fs / 2 through a response g(f) give
    // a one-sided density of g(f)^2 per Hz, the curve itself.
    const size_t L = SHAPED_NOISE_TAPS;
    const size_t F = 4 * L;         // transform size of the filtering
    const size_t B = F - L + 1;     // new samples per block
    const size_t bins = F / 2 + 1;

    RealBuffer H (fftw_alloc_real (2 * bins));
    {
        // The curve as a zero-phase response: all-real bins, inverse transformed.
        double* h = H.get();
        std::fill (h, h + 2 * bins, 0.0);
        for (size_t k = 0; k <= L / 2; ++k)
            h[2 * k] = 1.0;
        shapeSpectrum (h, L / 2 + 1, fs / (double) L, 1.0 / (double) L, logF, density);
        realInverseInPlace (h, (int) L);

        // Rotated to the middle of the taps and tapered with a Hann window; the draws'
        // scale and the filtering's inverse transform's 1/F (exact: F is a power of two)
        // ride on the taps.
        std::vector<double> taps (L);
        const double scale = std::sqrt (fs / 2.0) / (double) F;
        for (size_t n = 0; n < L; ++n)
        {
            const double w = 0.5 - 0.5 * std::cos (2.0 * pi * (double) n / (double) L);
            taps[n] = h[(n + L / 2) % L] * w * scale;
        }
        std::fill (h, h + 2 * bins, 0.0);
        std::copy (taps.begin(), taps.end(), h);
        realForwardInPlace (h, (int) F);
    }

    // Overlap-save, a block of B new samples at a time: the transform holds the last L - 1
    // draws of the previous block and the next B, and the last B samples of the filtered
    // block are whole. The output is one long linear filtering of one stream of draws, so
    // the blocks leave no trace in it; the first L - 1 draws only fill the filter.
    if (buf.size() < (size_t) len && ! appendInPieces (buf, (size_t) len - buf.size(), [] (size_t) { return 0.0; }))
        return;
    buf.resize ((size_t) len);

    RealBuffer block (fftw_alloc_real (2 * bins));
    std::vector<double> history (L - 1);
    rng.gaussians (history.data(), history.size());
    double* b = block.get();
    for (size_t at = 0; at < (size_t) len; at += B)
    {
        if (printCancelled())
            return;
        const size_t take = std::min (B, (size_t) len - at);
        std::copy (history.begin(), history.end(), b);
        rng.gaussians (b + (L - 1), take);
        std::fill (b + (L - 1) + take, b + 2 * bins, 0.0);
        // The next block's history: the last L - 1 draws so far (take may be short).
        const size_t drawn = L - 1 + take;
        std::copy (b + (drawn - (L - 1)), b + drawn, history.begin());

        realForwardInPlace (b, (int) F);
        multiplyBins (b, H.get(), bins);
        realInverseInPlace (b, (int) F);
        std::copy (b + (L - 1), b + (L - 1) + take, buf.begin() + (std::ptrdiff_t) at);
    }
}

std::vector<double> shapedNoise (int len, double fs, const double* levels, Rng& rng)
{
    std::vector<double> buf;
    shapedNoiseInto (buf, len, fs, levels, rng);
    buf.resize ((size_t) std::max (len, 0));
    return buf;
}

std::vector<double> shapedNoise (int len, double fs, const std::array<double, 10>& levels, Rng& rng)
{
    return shapedNoise (len, fs, levels.data(), rng);
}

//==============================================================================
Stft::Stft (double fs)
    : rate (fs)
{
    // About 23 ms frames; at least four samples so the hop is never zero.
    const double ideal = 0.0232 * fs;
    const int e = ideal > 4.0 ? (int) std::lround (std::log2 (ideal)) : 2;
    size = 1 << std::clamp (e, 2, 24);
    hop = size / 4;

    window.resize ((size_t) size);
    for (int i = 0; i < size; ++i)
        window[(size_t) i] = std::sqrt (0.5 - 0.5 * std::cos (2.0 * pi * i / size));

    freqs.resize ((size_t) (size / 2 + 1));
    for (int k = 0; k <= size / 2; ++k)
        freqs[(size_t) k] = k * fs / size;
}

namespace
{
// The per-frame loops of the STFT, over plain arrays so they run in vector lanes.
JRV_VECTOR_CLONES
void windowed (const double* __restrict x, const double* __restrict window, double* __restrict out, size_t n) noexcept
{
    for (size_t i = 0; i < n; ++i)
        out[i] = x[i] * window[i];
}

JRV_VECTOR_CLONES
void powerOf (const double* __restrict bins, double scale, double* __restrict power, size_t count) noexcept
{
    for (size_t k = 0; k < count; ++k)
        power[k] = (bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1]) * scale;
}

JRV_VECTOR_CLONES
void applyGains (double* __restrict bins, const double* __restrict gains, size_t count) noexcept
{
    for (size_t k = 0; k < count; ++k)
    {
        bins[2 * k] *= gains[k];
        bins[2 * k + 1] *= gains[k];
    }
}

JRV_VECTOR_CLONES
void overlapAdd (const double* __restrict frame, const double* __restrict window, double* __restrict acc, size_t n) noexcept
{
    for (size_t i = 0; i < n; ++i)
        acc[i] += frame[i] * window[i];
}
} // namespace

std::vector<double> Stft::process (const std::vector<double>& x, const FrameFn& fn) const
{
    std::vector<double> y (x.size());
    run (x.data(), y.data(), x.size(), fn);
    return y;
}

void Stft::processInPlace (std::vector<double>& x, const FrameFn& fn) const
{
    run (x.data(), x.data(), x.size(), fn);
}

void Stft::run (const double* x, double* y, size_t n, const FrameFn& fn) const
{
    if (n == 0)
        return;

    const size_t N = (size_t) size;
    const size_t H = (size_t) hop;
    const size_t bins = N / 2 + 1;

    // The signal is analysed as if padded by a whole frame of zeros on each side, so the
    // first and last samples are covered by as many frames as the middle and unit gains
    // give back the input. Frame sample j of the padded signal is x[j - N].
    double W = 0;
    for (auto w : window)
        W += w * w;
    const double v = 2.0 / (W * (double) N);

    // The inverse transform's 1/N rides on the synthesis window (exact: N is a power of two)
    // and the overlap normalisation is applied as each output sample is finished.
    const double R = W / (double) H;
    std::vector<double> synthesis (N);
    for (size_t i = 0; i < N; ++i)
        synthesis[i] = window[i] / (double) N;

    std::vector<double> power (bins);
    std::vector<double> gains (bins, 0.0);
    RealBuffer frame (fftw_alloc_real (N));
    ComplexBuffer spectrum (fftw_alloc_complex (bins));
    double* fr = frame.get();
    auto* sp = spectrum.get();

    // Overlap-add into a sliding accumulator one frame long: when a frame is done, its
    // first hop of samples can take no more contributions and is written out. The output
    // written so far always lies before the input the next frame reads, so x and y may be
    // the same buffer.
    std::vector<double> acc (N, 0.0);

    const size_t frames = (n + N) / H;
    for (size_t o = 0; o <= frames; ++o)
    {
        if ((o & 63) == 0 && printCancelled())
            return;
        const size_t start = o * H;
        if (start >= N && start <= n)
            windowed (x + (start - N), window.data(), fr, N);
        else
            for (size_t i = 0; i < N; ++i)
            {
                const size_t j = start + i;
                fr[i] = j >= N && j < N + n ? x[j - N] * window[i] : 0.0;
            }

        realForward (fr, sp, (int) N);
        powerOf (&sp[0][0], v, power.data(), bins);

        fn (power, gains, (int) o);
        if (gains.size() != bins)
            gains.resize (bins, 0.0);

        applyGains (&sp[0][0], gains.data(), bins);
        realInverse (sp, fr, (int) N);
        overlapAdd (fr, synthesis.data(), acc.data(), N);

        // Padded positions start .. start + H are complete; output j is padded j + N.
        const size_t first = std::max (start, N), end = std::min (start + H, N + n);
        for (size_t p = first; p < end; ++p)
            y[p - N] = acc[p - start] / R;
        std::copy (acc.begin() + (std::ptrdiff_t) H, acc.end(), acc.begin());
        std::fill (acc.end() - (std::ptrdiff_t) H, acc.end(), 0.0);
    }
}

} // namespace jrv
