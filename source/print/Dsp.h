#pragma once

/*  The offline signal-processing toolkit every emulated medium rests on: the stereo
    container, the seeded random source, second-order sections and their designs,
    zero-phase filtering, the FFT, minimum-phase FIR design, FFT convolution,
    rational resampling, shaped noise, a band split and a short-time Fourier
    transform with a per-frame gain callback.

    Everything here is double precision and keeps no state between calls, so any
    number of print threads may call it at once. Apart from Biquad/Sos processing
    (which real-time effects use after designing their filters in prepare), these
    routines allocate and are meant for worker threads only. */

#include <algorithm>
#include <array>
#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace jrv
{

/** Offline stereo buffer; both channels have the same length inside the pipeline.
    The sample rate travels beside it. */
struct Stereo
{
    std::vector<double> left;
    std::vector<double> right;
};

/** One second-order section in transposed direct form II (a0 divided out).
    A first-order section has b2 = a2 = 0. Default-constructed it passes audio through. */
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;

    /** Any thread (no allocation). Filters one sample. */
    inline double process (double x) noexcept
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    /** Any thread. Clears the state, keeps the coefficients. */
    void reset() noexcept { z1 = z2 = 0; }
};

/** A cascade of sections, applied in order. */
struct Sos
{
    std::vector<Biquad> sections;

    Sos() = default;

    /** Any thread. Reads `count` rows of six values (b0, b1, b2, a0, a1, a2), divides each
        row by its a0 and starts with zero state; the layout of the fixed filter tables. */
    Sos (const double* rows, int count);

    /** Any thread (no allocation). Filters one sample through every section. */
    inline double process (double x) noexcept
    {
        for (auto& s : sections)
            x = s.process (x);
        return x;
    }

    /** Any thread (no allocation). Filters n samples in place, keeping the state. */
    void process (double* x, size_t n) noexcept;

    /** Any thread (no allocation). Filters a whole vector in place, keeping the state. */
    void process (std::vector<double>& x) noexcept { process (x.data(), x.size()); }

    /** Any thread. Clears every section's state. */
    void reset() noexcept;
};

/** MT19937-64, the standard 64-bit Mersenne Twister: the same outputs as std::mt19937_64
    for the same seed, with the same interface, plus a draw of many outputs at once whose
    state update and tempering run in vector lanes. Allocation-free; not shared between
    threads. */
class Mt64
{
public:
    using result_type = std::uint64_t;
    static constexpr std::size_t stateSize = 312;
    static constexpr result_type default_seed = 5489u;

    static constexpr result_type min() noexcept { return 0; }
    static constexpr result_type max() noexcept { return ~(result_type) 0; }

    /** Any thread. */
    explicit Mt64 (result_type s = default_seed) noexcept { seed (s); }

    /** Any thread. The standard initialisation from one value. */
    void seed (result_type s) noexcept;

    /** Any thread. The next output. */
    result_type operator()() noexcept
    {
        if (pos >= stateSize)
            refill();
        return temper (state[pos++]);
    }

    /** Any thread. The next n outputs, exactly as n calls would give them. */
    void generate (result_type* out, std::size_t n) noexcept;

    /** Any thread. Skips z outputs. */
    void discard (unsigned long long z) noexcept
    {
        for (; z > 0; --z)
            (*this)();
    }

    bool operator== (const Mt64& o) const noexcept { return pos == o.pos && state == o.state; }
    bool operator!= (const Mt64& o) const noexcept { return ! (*this == o); }

private:
    static result_type temper (result_type z) noexcept
    {
        z ^= (z >> 29) & 0x5555555555555555ull;
        z ^= (z << 17) & 0x71d67fffeda60000ull;
        z ^= (z << 37) & 0xfff7eee000000000ull;
        return z ^ (z >> 43);
    }

    void refill() noexcept;

    std::array<result_type, stateSize> state {};
    std::size_t pos = stateSize;
};

/** The seeded random source of one print. Reproducible on every platform: the normal
    and uniform draws are spelled out here rather than left to the standard library,
    whose distributions differ between implementations. Not shared between threads. */
class Rng
{
public:
    /** Uniform on [0, 1): one engine output times 2^-64. */
    struct Unit
    {
        double operator() (Mt64& e) const noexcept;
    };

    /** Standard normal by the Marsaglia polar method; each accepted pair gives two
        values, the second kept for the next call. */
    struct Normal
    {
        double spare = 0;
        bool hasSpare = false;
        double operator() (Mt64& e, const Unit& unit) noexcept;
        double operator() (Mt64& e) noexcept { return (*this) (e, Unit {}); }
        void reset() noexcept { hasSpare = false; spare = 0; }
    };

    /** Any thread. Seeds the engine with seed * 0x9e3779b97f4a7c15 + 12345 (mod 2^64). */
    explicit Rng (uint64_t seed = 0);

    /** Draws a value in [0, 1). */
    double uniform() noexcept { return unit (engine); }

    /** Draws a standard normal value. */
    double gaussian() noexcept { return normal (engine, unit); }

    /** Fills out[0 .. n) with exactly the values n calls of gaussian() would return, and
        leaves the engine and the cached spare as those calls would; only faster, because
        the polar method's candidate pairs are drawn and tested in batches. */
    void gaussians (double* out, size_t n) noexcept;

    Mt64 engine;
    Normal normal;
    Unit unit;
};

/** The ten octave-band centres every noise model uses; octave levels are arrays of ten
    doubles in this order. */
inline constexpr std::array<double, 10> OCT_CENTRES { 31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000 };

/** Marks the print that runs on this thread as cancellable through flag (may be null) for
    as long as the scope lives. The toolkit's long loops look at it every few milliseconds
    and stop early, so cancelling even a ten-minute print ends at once; what they leave
    behind is unfinished and the print that set the scope throws it away. Scopes nest. */
class CancelScope
{
public:
    /** Worker thread. */
    explicit CancelScope (const std::atomic<bool>* flag) noexcept;
    ~CancelScope();

    CancelScope (const CancelScope&) = delete;
    CancelScope& operator= (const CancelScope&) = delete;

private:
    const std::atomic<bool>* previous;
};

/** Any thread. Whether the print running on this thread has been cancelled. */
bool printCancelled() noexcept;

/** Worker thread. Appends n values to v a piece at a time, value(i) giving element i of the
    n, and stops early (returning false) when the print is cancelled. Filling a fresh long
    buffer costs mostly its first-touch page faults, which a cancel could not otherwise
    interrupt. */
template <typename T, typename Value>
bool appendInPieces (std::vector<T>& v, size_t n, Value value)
{
    constexpr size_t piece = 1 << 16;
    v.reserve (v.size() + n);
    for (size_t at = 0; at < n; at += piece)
    {
        if (printCancelled())
            return false;
        const size_t end = std::min (n, at + piece);
        for (size_t i = at; i < end; ++i)
            v.push_back (value (i));
    }
    return true;
}

/** Any thread. Piecewise-linear lookup in a table of n points (xs ascending); clamps to the
    end values outside the table. For a log-frequency lookup pass logarithms. */
double interp (double x, const double* xs, const double* ys, int n) noexcept;

/** Any thread. In-place complex FFT; the forward transform is unscaled, the inverse
    divides by N. The toolkit uses powers of two; other lengths work too, only slower. */
void fft (std::vector<std::complex<double>>& a, bool inverse);

/** Any thread. How many transform plans are kept for reuse; transforms larger than the
    kept sizes plan for the call and free their plan after it. */
int fftPlansKept() noexcept;

/** Any thread. First-order bilinear low-pass / high-pass (fc clamped to 0.49 fs). */
Biquad onePoleLP (double fc, double fs);
Biquad onePoleHP (double fc, double fs);

/** Any thread. Butterworth of the given order as second-order sections, with a
    first-order section last for odd orders (fc clamped to 0.49 fs). */
Sos butterLP (int order, double fc, double fs);
Sos butterHP (int order, double fc, double fs);

/** Any thread. High-pass at fLow followed by low-pass at fHigh, each of the given order. */
Sos butterBP (int order, double fLow, double fHigh, double fs);

/** Any thread. Peaking equaliser with gain gainDb at f0. */
Biquad peakEQ (double f0, double q, double gainDb, double fs);

/** Worker thread. Zero-phase forward-backward filtering in place; no edge padding, so the
    ends carry the filters' start-up transients. */
void filtfilt (Sos sos, std::vector<double>& x);

/** Worker thread. Minimum-phase FIR of floor((n+1)/2) taps whose magnitude follows
    magDb(frequency in Hz), the tail faded out. */
std::vector<double> minPhaseFir (const std::function<double (double)>& magDb, double fs, int n);

/** Worker thread. Causal FFT convolution of x with h, trimmed to the length of x (no delay
    compensation). Does nothing if either is empty. */
void convolveInPlace (std::vector<double>& x, const std::vector<double>& h);

/** Worker thread. Rational resampling by up/down with a centred Kaiser-windowed sinc
    (no delay); returns ceil(up * n / down) samples, or a copy if up equals down. */
std::vector<double> resamplePoly (const std::vector<double>& x, int up, int down, double beta);

/** Worker thread. resamplePoly of a signal of `length` samples that is never held whole:
    produce (into, from, count) writes samples from ... from + count - 1 and is called with
    ascending, contiguous ranges. Returns the first `keep` outputs (fewer if the signal has
    fewer), the same values resamplePoly would give for them. */
std::vector<double> resamplePolyOf (size_t length, const std::function<void (double*, size_t, size_t)>& produce,
                                    int up, int down, double beta, size_t keep);

/** Worker thread. Outputs first ... first + count - 1 of resamplePoly of a signal of
    `length` samples, of which x holds those from xFrom on: as many as those outputs read. */
void resamplePolyRange (const double* x, size_t xFrom, size_t length, int up, int down, double beta,
                        size_t first, size_t count, double* out);

/** Worker thread. resamplePoly with the reduced integer ratio of the two rates and beta 5. */
std::vector<double> resampleTo (const std::vector<double>& x, double fromRate, double toRate);

/** Worker thread. Gaussian noise of len samples whose spectrum follows the ten octave
    levels in dB at OCT_CENTRES. Draws the next power of two >= len values from rng. */
std::vector<double> shapedNoise (int len, double fs, const double* levels, Rng& rng);
std::vector<double> shapedNoise (int len, double fs, const std::array<double, 10>& levels, Rng& rng);

/** Worker thread. The same noise in work[0 .. len), work being resized to the next power of
    two >= len plus 2 (the room the transform needs), so repeated calls can share one buffer. */
void shapedNoiseInto (std::vector<double>& work, int len, double fs, const double* levels, Rng& rng);

/** Worker thread. Fourth-order Linkwitz-Riley split; low and high get the length of x
    and sum to an all-pass of x. */
void lr4Split (const std::vector<double>& x, double fc, double fs,
               std::vector<double>& low, std::vector<double>& high);

/** Worker thread. The same split with the high band left in x, for long signals whose
    copy would cost more than the split. */
void lr4SplitInPlace (std::vector<double>& x, double fc, double fs, std::vector<double>& low);

/** Short-time Fourier transform settings for one sample rate: frames of about 23 ms,
    hop a quarter frame, square-root Hann window for analysis and synthesis. */
struct Stft
{
    /** Called once per frame with (power spectrum, gains, frame index). Power and gains
        have size/2 + 1 values; the gains persist from frame to frame, starting at 0. */
    using FrameFn = std::function<void (const std::vector<double>& power, std::vector<double>& gains, int frame)>;

    /** Any thread. Frame length 2^round(log2(0.0232 fs)). */
    explicit Stft (double fs);

    /** Worker thread. Analyses x, applies the gains fn chooses per frame and resynthesises
        by overlap-add; unit gains reproduce x, ends included. */
    std::vector<double> process (const std::vector<double>& x, const FrameFn& fn) const;

    /** Worker thread. The same as process, writing the result over x (no second buffer). */
    void processInPlace (std::vector<double>& x, const FrameFn& fn) const;

    int size = 0;
    int hop = 0;
    std::vector<double> window;
    std::vector<double> freqs;
    double rate = 0;

private:
    void run (const double* x, double* y, size_t n, const FrameFn& fn) const;
};

} // namespace jrv
