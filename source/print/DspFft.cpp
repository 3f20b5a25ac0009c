#include "print/Dsp.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace jrv
{

namespace
{
constexpr double pi = 3.14159265358979323846;

using Complex = std::complex<double>;

/*  FFTW does the transforms. Its planner is not thread-safe while execution with the
    new-array interface is, so plans are made once per length and direction under a
    lock, kept for the life of the process, and executed on the caller's own buffer.
    Plans are estimated (never measured), so the same length always gets the same plan
    and prints stay bit-identical from run to run. */
class PlanCache
{
public:
    fftw_plan get (int n, bool inverse)
    {
        const int log2n = powerOfTwoLog (n);
        if (log2n >= 0)
        {
            auto& slot = pow2[(size_t) log2n][inverse ? 1 : 0];
            if (auto* p = slot.load (std::memory_order_acquire))
                return p;

            std::lock_guard<std::mutex> lock (planLock);
            if (auto* p = slot.load (std::memory_order_relaxed))
                return p;
            auto* p = make (n, inverse);
            slot.store (p, std::memory_order_release);
            return p;
        }

        std::lock_guard<std::mutex> lock (planLock);
        auto& p = other[{ n, inverse }];
        if (p == nullptr)
            p = make (n, inverse);
        return p;
    }

private:
    static int powerOfTwoLog (int n)
    {
        if (n <= 0 || (n & (n - 1)) != 0)
            return -1;
        int l = 0;
        while ((1 << l) < n)
            ++l;
        return l;
    }

    // Called with planLock held. In-place plan on an FFTW-aligned scratch buffer;
    // ESTIMATE never touches the buffer's contents.
    static fftw_plan make (int n, bool inverse)
    {
        auto* buf = fftw_alloc_complex ((size_t) n);
        auto* p = fftw_plan_dft_1d (n, buf, buf, inverse ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_ESTIMATE);
        fftw_free (buf);
        return p;
    }

    std::mutex planLock;
    std::array<std::array<std::atomic<fftw_plan>, 2>, 31> pow2 {};
    std::map<std::pair<int, bool>, fftw_plan> other;
};

PlanCache& plans()
{
    // Never destroyed: print threads may still run while static destructors do.
    static auto* cache = new PlanCache();
    return *cache;
}

void execute (Complex* data, int n, bool inverse)
{
    auto plan = plans().get (n, inverse);
    auto* d = reinterpret_cast<fftw_complex*> (data);

    if (fftw_alignment_of (reinterpret_cast<double*> (d)) == 0)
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
void convolveInPlace (std::vector<double>& x, const std::vector<double>& h)
{
    if (x.empty() || h.empty())
        return;

    const size_t len = x.size();
    const size_t m = h.size();
    const size_t F = std::max<size_t> (8192, 2 * nextPow2 (m));
    const size_t B = F - m + 1;

    std::vector<Complex> H (F);
    for (size_t i = 0; i < m; ++i)
        H[i] = h[i];
    fft (H, false);

    std::vector<Complex> block (F);

    // Overlap-add in place: only the tail a block leaves over its successor (m - 1
    // samples) is kept aside, so a long loop needs no second full-length buffer. The
    // tail is added before the block's own output, the order a full accumulator would
    // use. Two real blocks ride in one complex transform, one in the real and one in the
    // imaginary part: the taps are real, so the inverse transform keeps the two
    // convolutions apart and each block costs half a transform pair.
    const size_t tail = m - 1;
    std::vector<double> carry (tail, 0.0);

    auto emit = [&] (size_t u, size_t take, auto part)
    {
        for (size_t i = 0; i < take; ++i)
            x[u + i] = (i < tail ? carry[i] : 0.0) + part (block[i]);
        for (size_t i = 0; i < tail; ++i) // take + i < F because take <= B
            carry[i] = (take + i < tail ? carry[take + i] : 0.0) + part (block[take + i]);
    };

    for (size_t u = 0; u < len; u += 2 * B)
    {
        const size_t u2 = u + B;
        const size_t take1 = std::min (B, len - u);
        const size_t take2 = u2 < len ? std::min (B, len - u2) : 0;

        for (size_t i = 0; i < F; ++i)
            block[i] = Complex (i < take1 ? x[u + i] : 0.0, i < take2 ? x[u2 + i] : 0.0);

        fft (block, false);
        for (size_t k = 0; k < F; ++k)
        {
            const double br = block[k].real(), bi = block[k].imag();
            const double hr = H[k].real(), hi = H[k].imag();
            block[k] = Complex (br * hr - bi * hi, br * hi + bi * hr);
        }
        fft (block, true);

        emit (u, take1, [] (const Complex& c) { return c.real(); });
        if (take2 > 0)
            emit (u2, take2, [] (const Complex& c) { return c.imag(); });
    }
}

//==============================================================================
std::vector<double> shapedNoise (int len, double fs, const double* levels, Rng& rng)
{
    if (len <= 0)
        return {};

    // Octave levels become spectral densities (dB per Hz) on a log-frequency axis.
    std::array<double, 10> logF {}, density {};
    const double bandwidth = std::sqrt (2.0) - 1.0 / std::sqrt (2.0);
    for (size_t i = 0; i < 10; ++i)
    {
        logF[i] = std::log (OCT_CENTRES[i]);
        density[i] = levels[i] - 10.0 * std::log10 (OCT_CENTRES[i] * bandwidth);
    }

    const size_t N = nextPow2 ((size_t) len);
    std::vector<Complex> a;
    a.reserve (N);
    const double scale = std::sqrt (fs / 2.0);
    for (size_t i = 0; i < N; ++i)
        a.emplace_back (rng.gaussian() * scale, 0.0);

    fft (a, false);

    const double dbToGain = std::log (10.0) / 20.0; // sqrt (10^(D/10)) = e^(D ln10 / 20)
    for (size_t i = 0; i <= N / 2; ++i)
    {
        const double f = (double) i * fs / (double) N;
        const double q = std::log (std::max (f, 20.0));
        const double D = interp (q, logF.data(), density.data(), 10);
        const double g = std::exp (D * dbToGain);
        a[i] *= g;
        if (i > 0 && i < N / 2)
            a[N - i] *= g;
    }

    fft (a, true);

    std::vector<double> out ((size_t) len);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = a[i].real();
    return out;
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

std::vector<double> Stft::process (const std::vector<double>& x, const FrameFn& fn) const
{
    const size_t n = x.size();
    if (n == 0)
        return {};

    const size_t N = (size_t) size;
    const size_t H = (size_t) hop;
    const size_t bins = N / 2 + 1;

    // The signal is analysed as if padded by a whole frame of zeros on each side, so the
    // first and last samples are covered by as many frames as the middle and unit gains
    // give back the input. Frame sample j of the padded signal is x[j - N].
    const size_t padded = n + 2 * N;
    std::vector<double> out (padded, 0.0);

    double W = 0;
    for (auto w : window)
        W += w * w;
    const double v = 2.0 / (W * (double) N);

    std::vector<double> power (bins);
    std::vector<double> gains (bins, 0.0);
    std::vector<Complex> frame (N);

    const size_t frames = (n + N) / H;
    for (size_t o = 0; o <= frames; ++o)
    {
        const size_t start = o * H;
        for (size_t i = 0; i < N; ++i)
        {
            const size_t j = start + i;
            frame[i] = Complex (j >= N && j < N + n ? x[j - N] * window[i] : 0.0, 0.0);
        }

        fft (frame, false);
        for (size_t k = 0; k < bins; ++k)
            power[k] = (frame[k].real() * frame[k].real() + frame[k].imag() * frame[k].imag()) * v;

        fn (power, gains, (int) o);
        if (gains.size() != bins)
            gains.resize (bins, 0.0);

        for (size_t k = 0; k < bins; ++k)
        {
            frame[k] *= gains[k];
            if (k > 0 && k < N / 2)
                frame[N - k] *= gains[k];
        }
        fft (frame, true);

        for (size_t i = 0; i < N && start + i < padded; ++i)
            out[start + i] += frame[i].real() * window[i];
    }

    // The result is the middle of the output buffer, moved down in place.
    const double R = W / (double) H;
    for (size_t j = 0; j < n; ++j)
        out[j] = out[N + j] / R;
    out.resize (n);
    return out;
}

} // namespace jrv
