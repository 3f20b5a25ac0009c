#include "print/Print.h"
#include "print/WowGen.h"

#include "devices/Cart.h"
#include "devices/Cassette.h"
#include "devices/Sampler.h"
#include "devices/Tape.h"
#include "devices/Vinyl.h"
#include "print/Tempo.h"

#include <algorithm>
#include <cmath>

namespace jrv
{

namespace
{
    bool cancelled (const std::atomic<bool>* cancel) noexcept
    {
        return cancel != nullptr && cancel->load (std::memory_order_relaxed);
    }

    // Zero-phase low-pass of one signal into floats: forward through every section, then
    // backward, each way from zero state (filtfilt's arithmetic, sample for sample). Each
    // sample goes through the whole cascade in one step, so the forward pass needs only
    // `work` (n values, which may be `src` itself when the source is not needed again), and
    // the independent sections' recursions overlap in the processor.
    template <size_t S>
    bool zeroPhaseCascade (const Sos& filter, const double* src, float* dst, double* work, size_t n)
    {
        Biquad s[S];
        const auto start = [&]
        {
            for (size_t j = 0; j < S; ++j)
            {
                s[j] = filter.sections[j];
                s[j].reset();
            }
        };
        constexpr size_t piece = 1 << 16;

        start();
        for (size_t at = 0; at < n; at += piece)
        {
            if (printCancelled())
                return false;
            const size_t end = std::min (n, at + piece);
            for (size_t i = at; i < end; ++i)
            {
                double v = src[i];
                for (size_t j = 0; j < S; ++j)
                    v = s[j].process (v);
                work[i] = v;
            }
        }

        start();
        for (size_t at = n; at > 0;)
        {
            if (printCancelled())
                return false;
            const size_t from = at > piece ? at - piece : 0;
            for (size_t i = at; i-- > from;)
            {
                double v = work[i];
                for (size_t j = 0; j < S; ++j)
                    v = s[j].process (v);
                dst[i] = (float) v;
            }
            at = from;
        }
        return true;
    }

    bool zeroPhaseToFloat (const Sos& filter, const double* src, float* dst, double* work, size_t n)
    {
        switch (filter.sections.size())
        {
            case 4: return zeroPhaseCascade<4> (filter, src, dst, work, n);
            default:
            {
                // Any other order: the plain two-way filter on a copy.
                std::vector<double> x (src, src + n);
                filtfilt (filter, x);
                std::copy (x.begin(), x.end(), dst);
                return ! printCancelled();
            }
        }
    }

    int signOf (float v) noexcept { return (v > 0.0f) - (v < 0.0f); }

    // Transient marks from the rise of log block energy. Blocks of 5 ms; a mark is a local
    // maximum of the flux within +-10 blocks (50 ms) that reaches 4 % of the loop's largest
    // rise, moved back a block and then to a zero crossing so slices start without a click.
    // The largest rise of hiss or silence is still a rise, so a mark must also jump
    // ONSET_FLOOR above every block of the 50 ms before it: a hit at any level does; noise,
    // and the recovery of noise from a short dropout, never do.
    std::vector<std::pair<float, float>> findOnsets (const std::vector<float>& mono)
    {
        constexpr size_t block = 240;
        std::vector<std::pair<float, float>> onsets;
        const size_t frames = mono.size();
        if (frames < block)
            return onsets;

        const size_t h = frames / block;
        std::vector<double> e (h), d (h, 0.0);
        for (size_t j = 0; j < h; ++j)
        {
            double sum = 0;
            for (size_t i = j * block; i < (j + 1) * block; ++i)
                sum += (double) mono[i] * (double) mono[i];
            e[j] = std::log (sum / (double) block + 1e-9);
        }
        if (h >= 2)
            d[1] = std::max (0.0, e[1] - e[0]);
        for (size_t j = 2; j < h; ++j)
            d[j] = std::max (0.0, e[j] - std::max (e[j - 1], e[j - 2]));

        double peak = 1e-9;
        for (double v : d)
            peak = std::max (peak, v);

        if (h < 3)
            return onsets;

        for (size_t l = 1; l <= h - 2; ++l)
        {
            if (d[l] < 0.04 * peak)
                continue;
            double before = e[l - 1];
            for (size_t m = 2; m <= 10 && m <= l; ++m)
                before = std::max (before, e[l - m]);
            if (e[l] - before < ONSET_FLOOR)
                continue;

            bool isPeak = true;
            for (size_t m = 1; m <= 10 && isPeak; ++m)
            {
                if (l >= m && d[l - m] > d[l])
                    isPeak = false;
                if (l + m < h && d[l + m] > d[l])
                    isPeak = false;
            }
            if (! isPeak)
                continue;

            const size_t start = block * l >= block ? block * l - block : 0;
            const size_t floor = block * l >= 336 ? block * l - 336 : 0;
            size_t pos = start;
            for (size_t i = start; i > floor; --i)
            {
                if (signOf (mono[i - 1]) != signOf (mono[i]))
                {
                    pos = i;
                    break;
                }
            }
            onsets.emplace_back ((float) pos, (float) (d[l] / peak));
        }
        return onsets;
    }
}

int spliceLength (Device device, const DeviceOpts& opts) noexcept
{
    switch (device)
    {
        case Device::Reel:
        {
            // The time 2 mm of tape (a diagonal splice) takes to pass the head.
            if (! (opts.ips > 0.0))
                return 0;
            const double samples = 0.002 / (opts.ips * 0.1905 / 7.5) * 48000.0;
            if (! (samples < 1.0e9))
                return 0;
            const int b = (int) std::floor (samples);
            return b <= 1 ? 0 : b;
        }
        case Device::Cassette: return 605;
        case Device::Vinyl:    return 240;
        case Device::Cart:     return 480;
        case Device::Sampler26:
        case Device::Sampler40:
        default:               return 0;
    }
}

namespace
{
    // The splice done in place: the head is faded in over the tail that follows the loop
    // point, then the tail is cut off. The tail lies beyond the head when n >= 2b, so
    // nothing is read after it was overwritten.
    void spliceInPlace (Stereo& x, Device device, const DeviceOpts& opts)
    {
        const size_t b = (size_t) spliceLength (device, opts);
        const size_t n = x.left.size();
        if (b == 0 || n < 2 * b || x.right.size() != n)
            return;

        const double step = (M_PI / 2.0) / (double) (b - 1);
        for (size_t i = 0; i < b; ++i)
        {
            const double s = std::sin ((double) i * step);
            const double w = s * s;
            x.left[i]  = x.left[i]  * w + x.left[n - b + i]  * (1.0 - w);
            x.right[i] = x.right[i] * w + x.right[n - b + i] * (1.0 - w);
        }
        x.left.resize (n - b);
        x.right.resize (n - b);
    }
}

Stereo makeLoop (const Stereo& x, Device device, const DeviceOpts& opts)
{
    Stereo out = x;
    spliceInPlace (out, device, opts);
    return out;
}

namespace
{
// The device stage. A cancelled stage may stop where it is and give back nothing: copying
// a long input only to throw the copy away would hold up the cancel.
Stereo runStage (const Stereo& x, Device device, int cond, const DeviceOpts& opts,
                 std::uint64_t seed, const std::atomic<bool>* cancel)
{
    cond = std::clamp (cond, 0, 3);

    switch (device)
    {
        case Device::Reel:
            return tape::printReel (x, cond, opts, seed, cancel);
        case Device::Cassette:
            return cass::printCassette (x, cond, opts, seed, cancel);
        case Device::Sampler26:
            return s26::printSampler26 (x, cond, opts, seed, cancel);
        case Device::Sampler40:
            return s26::printSampler40 (x, cond, opts, seed, cancel);
        case Device::Vinyl:
            return vinyl::printVinyl (x, cond, opts, seed, cancel);
        case Device::Cart:
            return cart::printCart (x, cond, opts, seed);
        // Each medium's stage dispatches here as it lands.
        default:
            return x;
    }
}
} // namespace

Stereo printLoop (const Stereo& x, Device device, int cond, const DeviceOpts& opts,
                  std::uint64_t seed, const std::atomic<bool>* cancel)
{
    Stereo y = runStage (x, device, cond, opts, seed, cancel);
    if (cancelled (cancel) && y.left.size() != x.left.size())
        return x;
    return y;
}

std::shared_ptr<const Printed> buildPrinted (const Stereo& source, double sourceRate,
                                             Device device, int cond, const DeviceOpts& opts,
                                             std::uint64_t seed, const std::atomic<bool>* cancel)
{
    // A rate the resampler cannot form a ratio from (zero, negative, not a number, or
    // rounding to zero) has no meaningful print.
    if (! (sourceRate >= 0.5 && sourceRate < 1.0e7))
        return nullptr;

    // The toolkit's long loops watch the flag too, so a cancel ends even a long print at once.
    const CancelScope scope (cancel);

    // Only a source at another rate needs a working copy; a 48 kHz one is read in place.
    Stereo resampled;
    const Stereo* work = &source;
    if (std::abs (sourceRate - 48000.0) > 0.5)
    {
        resampled.left = resampleTo (source.left, sourceRate, 48000.0);
        resampled.right = resampleTo (source.right, sourceRate, 48000.0);
        work = &resampled;
    }

    if (work->left.size() < 64 || work->right.size() != work->left.size())
        return nullptr;

    // The tempo comes from the clean source: the media's noise and wow would only blur
    // the onset rhythm the detector listens for.
    const TempoEvidence evidence = analyseTempo (*work, 48000.0, 70.0, 180.0);

    Stereo loop = runStage (*work, device, cond, opts, seed, cancel);
    resampled = Stereo();
    spliceInPlace (loop, device, opts);

    // A stage must give back two channels of equal length; anything else is not a loop
    // the engine could play safely.
    if (cancelled (cancel) || loop.left.empty() || loop.left.size() != loop.right.size())
        return nullptr;

    auto p = std::make_shared<Printed>();
    p->device = device;
    p->cond = cond;
    p->opts = opts;
    p->seed = seed;
    p->frames = loop.left.size();
    const size_t frames = p->frames;

    // Every long buffer is filled a piece at a time so a cancel lands within one piece.
    const auto copyOf = [] (std::vector<float>& to, const std::vector<double>& from)
    {
        return appendInPieces (to, from.size(), [&from] (size_t i) { return (float) from[i]; });
    };
    const auto reversedOf = [] (std::vector<float>& to, const std::vector<float>& from)
    {
        const size_t n = from.size();
        return appendInPieces (to, n, [&from, n] (size_t i) { return from[n - 1 - i]; });
    };
    // Everything read from the loop's doubles other than the filtered copies comes first,
    // so each channel of the loop can be let go as soon as its last copy is made: the
    // print then grows into the memory the loop gave back.
    if (! copyOf (p->mipL[0], loop.left) || ! copyOf (p->mipR[0], loop.right)
        || ! appendInPieces (p->mono, frames, [&loop] (size_t i) { return (float) (loop.left[i] + loop.right[i]); }))
        return nullptr;

    p->waveMin.assign (512, 0.0f);
    p->waveMax.assign (512, 0.0f);
    for (size_t i = 0; i < frames; ++i)
    {
        const size_t c = i * 512 / frames;
        const float v = (float) ((loop.left[i] + loop.right[i]) / 2.0);
        p->waveMin[c] = std::min (p->waveMin[c], v);
        p->waveMax[c] = std::max (p->waveMax[c], v);
    }

    {
        // One copy at a time through one working buffer, which the last copy of each
        // channel does without: its forward pass runs in the loop channel itself.
        std::vector<double> work;
        const auto zero = [] (size_t) { return 0.0f; };
        for (int ch = 0; ch < 2; ++ch)
        {
            auto& x = ch == 0 ? loop.left : loop.right;
            auto& mips = ch == 0 ? p->mipL : p->mipR;
            for (size_t level = 1; level < (size_t) NUM_MIPS; ++level)
            {
                const bool lastOfChannel = level + 1 == (size_t) NUM_MIPS;
                if (! lastOfChannel && work.size() != frames && ! appendInPieces (work, frames, [] (size_t) { return 0.0; }))
                    return nullptr;
                if (! appendInPieces (mips[level], frames, zero))
                    return nullptr;
                const Sos lowPass = butterLP (8, 21600.0 / MIP_RATE[level], 48000.0);
                if (! zeroPhaseToFloat (lowPass, x.data(), mips[level].data(), lastOfChannel ? x.data() : work.data(), frames))
                    return nullptr;
            }
            std::vector<double>().swap (x);
        }
    }

    if (cancelled (cancel) || ! reversedOf (p->revL, p->mipL[0]) || ! reversedOf (p->revR, p->mipR[0])
        || ! reversedOf (p->monoRev, p->mono))
        return nullptr;

    // Snap the tempo so the loop holds a whole number of beats: a loop that drifts
    // against its own grid would never line up with the other reels.
    const double seconds = (double) frames / 48000.0;
    const double detected = decideLoopTempo (evidence, seconds);
    const double t = detected > 0.0 ? detected : guessLoopBpm (seconds);
    const double beats = std::round (seconds * t / 60.0);
    p->bpm = beats >= 1.0 ? beats * 60.0 / seconds : t;

    p->onsets = findOnsets (p->mono);
    for (size_t reel = 0; reel < p->wowNoiseRef.size(); ++reel)
        p->wowNoiseRef[reel] = WowGen::noiseReference (device, seed + reel + 5u);

    return p;
}

} // namespace jrv
