/*
 * Times the toolkit's signal-processing routines and sets some of them beside outside libraries or
 * a hand-written alternative doing the same job. All inputs come from seeded Gaussian noise, so
 * every run sees the same data. The FFT benchmarks run a forward and an inverse transform per
 * iteration. Resampling is compared with soxr on ten seconds of stereo. The other benchmarks time
 * FIR design, convolution, zero-phase filtering and the STFT on their own, and every loop passes
 * its result to DoNotOptimize so the work cannot be dropped.
 */
#include "print/Dsp.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <soxr.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

namespace
{
using Complex = std::complex<double>;
constexpr double pi = 3.14159265358979323846;

// Gaussian samples scaled by 0.25; callers pass distinct seeds (1 and 2 for the resampler's
// channels), so channels differ but repeat from run to run.
std::vector<double> noise (size_t n, uint64_t seed)
{
    jrv::Rng r (seed);
    std::vector<double> v (n);
    for (auto& x : v)
        x = 0.25 * r.gaussian();
    return v;
}

// Always seeded with 1, so the three FFT benchmarks transform identical values at each size.
std::vector<Complex> complexNoise (size_t n)
{
    jrv::Rng r (1);
    std::vector<Complex> v (n);
    for (auto& c : v)
        c = Complex (r.gaussian(), r.gaussian());
    return v;
}

//==============================================================================
// Forward plus inverse transform per iteration, as the toolkit's users do.
void fftJrv (benchmark::State& state)
{
    auto a = complexNoise ((size_t) state.range (0));
    for (auto _ : state)
    {
        jrv::fft (a, false);
        jrv::fft (a, true);
        benchmark::DoNotOptimize (a.data());
    }
}

// FFTW at its best for the same job: measured plans (planned before the copy, since
// measuring overwrites the buffer), the same in-place complex data and 1/N scaling.
void fftFftw (benchmark::State& state)
{
    // The Arg is 1024, 8192 or 65536 points; the plan is built for exactly this size.
    const int n = (int) state.range (0);
    // FFTW's own allocator gives storage aligned for its SIMD kernels; passing the same pointer as
    // input and output makes both plans in-place.
    auto* buf = fftw_alloc_complex ((size_t) n);
    auto fwd = fftw_plan_dft_1d (n, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
    auto inv = fftw_plan_dft_1d (n, buf, buf, FFTW_BACKWARD, FFTW_MEASURE);
    const auto src = complexNoise ((size_t) n);
    std::memcpy (buf, src.data(), sizeof (fftw_complex) * (size_t) n);
    // FFTW's backward transform is unnormalised, so without this 1/N the buffer would grow N-fold
    // each iteration until it overflowed.
    const double scale = 1.0 / n;
    for (auto _ : state)
    {
        fftw_execute (fwd);
        fftw_execute (inv);
        for (int i = 0; i < n; ++i)
        {
            buf[i][0] *= scale;
            buf[i][1] *= scale;
        }
        benchmark::DoNotOptimize (buf);
    }
    // Plans are destroyed before the buffer they were made for is freed.
    fftw_destroy_plan (fwd);
    fftw_destroy_plan (inv);
    fftw_free (buf);
}

// A plain iterative radix-2 with a precomputed twiddle table: the alternative to
// FFTW that was measured when choosing the toolkit's transform.
void radix2 (std::vector<Complex>& a, const std::vector<Complex>& tw, bool inverse)
{
    // Bit-reversal permutation; n must be a power of two. j walks the reversed index by adding one
    // from the top bit down: for n = 8, i = 1, 2, 3 give j = 4, 2, 6. Swapping only when i < j
    // exchanges each pair once.
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    // Spelled out on doubles: std::complex arithmetic checks for infinities and NaNs and
    // makes GCC spill the halves through the stack.
    double* d = reinterpret_cast<double*> (a.data());
    const double* t = reinterpret_cast<const double*> (tw.data());
    const double sign = inverse ? -1.0 : 1.0;
    for (size_t len = 2; len <= n; len <<= 1)
    {
        // At stage len the k-th twiddle e^(-2πik/len) equals tw[k·step]; for n = 8 and len = 4,
        // step = 2 and k = 1 reads tw[2]. The largest index, (half−1)·step, stays below n/2.
        const size_t step = n / len, half = len / 2;
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < half; ++k)
            {
                // Entry m of the table sits at t[2m] and t[2m+1]; the inverse negates the
                // imaginary part to use the conjugate twiddle.
                const double wr = t[2 * k * step], wi = sign * t[2 * k * step + 1];
                double* p = d + 2 * (i + k);
                double* q = d + 2 * (i + k + half);
                // v = q·w with the complex product written out.
                const double vr = q[0] * wr - q[1] * wi, vi = q[0] * wi + q[1] * wr;
                const double ur = p[0], ui = p[1];
                // Butterfly: p becomes u+v and q becomes u−v, in place.
                p[0] = ur + vr;
                p[1] = ui + vi;
                q[0] = ur - vr;
                q[1] = ui - vi;
            }
    }
    // Only the inverse divides by n, so a forward/inverse pair gives back the input.
    if (inverse)
        for (auto& v : a)
            v /= (double) n;
}

void fftRadix2 (benchmark::State& state)
{
    const size_t n = (size_t) state.range (0);
    // Only e^(-2πik/n) for k < n/2 is needed by any stage.
    std::vector<Complex> tw (n / 2);
    for (size_t k = 0; k < n / 2; ++k)
        tw[k] = std::polar (1.0, -2.0 * pi * (double) k / (double) n);
    auto a = complexNoise (n);
    for (auto _ : state)
    {
        radix2 (a, tw, false);
        radix2 (a, tw, true);
        benchmark::DoNotOptimize (a.data());
    }
}

//==============================================================================
// Ten seconds of stereo at the source rate, both channels per iteration.
void resampleJrv (benchmark::State& state, double from, double to)
{
    // Ten seconds at the source rate, one noise stream per channel.
    const auto l = noise ((size_t) (10 * from), 1), r = noise ((size_t) (10 * from), 2);
    for (auto _ : state)
    {
        auto a = jrv::resampleTo (l, from, to);
        auto b = jrv::resampleTo (r, from, to);
        benchmark::DoNotOptimize (a.data());
        benchmark::DoNotOptimize (b.data());
    }
}

void resampleSoxr (benchmark::State& state, double from, double to)
{
    const size_t n = (size_t) (10 * from);
    const auto l = noise (n, 1), r = noise (n, 2);
    // soxr takes multi-channel audio interleaved, so the channels are merged once, outside the
    // timed loop.
    std::vector<double> interleaved (2 * n);
    for (size_t i = 0; i < n; ++i)
    {
        interleaved[2 * i] = l[i];
        interleaved[2 * i + 1] = r[i];
    }
    // Room for n·to/from frames rounded up plus 16; for 480000 frames at 48000→26040 that is
    // 260400 + 16 = 260416.
    const size_t outLen = (size_t) std::ceil (n * to / from) + 16;
    const auto io = soxr_io_spec (SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const auto q = soxr_quality_spec (SOXR_HQ, 0);
    for (auto _ : state)
    {
        // A fresh output buffer per pass, as a print needs, like resampleTo's result.
        std::vector<double> out (2 * outLen);
        size_t done = 0;
        // One call does the whole conversion, so resampler setup is timed along with the work.
        soxr_oneshot (from, to, 2, interleaved.data(), n, nullptr, out.data(), outLen, &done, &io, &q, nullptr);
        benchmark::DoNotOptimize (out.data());
    }
}

//==============================================================================
void minPhaseFirJrv (benchmark::State& state)
{
    // Returns 0 at 1 kHz, −6 at 4 kHz and +6 at 250 Hz; below 20 Hz it holds the 20 Hz value, so
    // log2 never sees zero.
    auto curve = [] (double f) { return -3.0 * std::log2 (std::max (f, 20.0) / 1000.0); };
    for (auto _ : state)
    {
        auto taps = jrv::minPhaseFir (curve, 48000, (int) state.range (0));
        benchmark::DoNotOptimize (taps.data());
    }
}

void convolveJrv (benchmark::State& state)
{
    const auto src = noise (480000, 3);
    const auto taps = noise ((size_t) state.range (0), 4);
    for (auto _ : state)
    {
        // The copy is redone each pass because convolution overwrites x; its cost is inside the
        // timing.
        auto x = src;
        jrv::convolveInPlace (x, taps);
        benchmark::DoNotOptimize (x.data());
    }
}

void filtfiltJrv (benchmark::State& state)
{
    const auto src = noise (480000, 5);
    // Designed once outside the loop, so only the forward-backward filtering is timed.
    const auto sos = jrv::butterLP ((int) state.range (0), 8000, 48000);
    for (auto _ : state)
    {
        auto x = src;
        jrv::filtfilt (sos, x);
        benchmark::DoNotOptimize (x.data());
    }
}

void stftJrv (benchmark::State& state)
{
    const auto src = noise (480000, 6);
    const jrv::Stft stft (48000);
    for (auto _ : state)
    {
        // Bins with power above 1e-6 keep gain 1 and the rest get 0.5, so the callback adds little
        // beside the transforms.
        auto y = stft.process (src, [] (const std::vector<double>& power, std::vector<double>& gains, int)
        {
            for (size_t k = 0; k < gains.size(); ++k)
                gains[k] = power[k] > 1e-6 ? 1.0 : 0.5;
        });
        benchmark::DoNotOptimize (y.data());
    }
}
} // namespace

// Every size is a power of two, which radix2's bit reversal needs.
BENCHMARK (fftJrv)->Name ("Fft/jrv")->Arg (1024)->Arg (8192)->Arg (65536);
BENCHMARK (fftFftw)->Name ("Fft/fftw")->Arg (1024)->Arg (8192)->Arg (65536);
BENCHMARK (fftRadix2)->Name ("Fft/radix2")->Arg (1024)->Arg (8192)->Arg (65536);

// Each conversion is registered for both jrv and soxr: 44.1→48 kHz, then 48 kHz→26040.
BENCHMARK_CAPTURE (resampleJrv, 48000, 44100.0, 48000.0)->Name ("Resample/jrv/48000")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (resampleSoxr, 48000, 44100.0, 48000.0)->Name ("Resample/soxr/48000")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (resampleJrv, 26040, 48000.0, 26040.0)->Name ("Resample/jrv/26040")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (resampleSoxr, 26040, 48000.0, 26040.0)->Name ("Resample/soxr/26040")->Unit (benchmark::kMillisecond);

BENCHMARK (minPhaseFirJrv)->Name ("MinPhaseFir/jrv")->Arg (2049)->Unit (benchmark::kMillisecond);
BENCHMARK (convolveJrv)->Name ("ConvolveInPlace/jrv")->Arg (1025)->Unit (benchmark::kMillisecond);
BENCHMARK (filtfiltJrv)->Name ("Filtfilt/jrv")->Arg (8)->Unit (benchmark::kMillisecond);
BENCHMARK (stftJrv)->Name ("Stft/jrv/48000")->Unit (benchmark::kMillisecond);
