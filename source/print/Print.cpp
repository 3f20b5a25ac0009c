#include "print/Print.h"

#include "devices/Tape.h"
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

    std::vector<float> toFloat (const std::vector<double>& x)
    {
        std::vector<float> out (x.size());
        std::transform (x.begin(), x.end(), out.begin(), [] (double v) { return (float) v; });
        return out;
    }

    std::vector<float> reversed (const std::vector<float>& x)
    {
        return std::vector<float> (x.rbegin(), x.rend());
    }

    int signOf (float v) noexcept { return (v > 0.0f) - (v < 0.0f); }

    // Transient marks from the rise of log block energy. Blocks of 5 ms; a mark is a local
    // maximum of the flux within +-10 blocks (50 ms) that reaches 4 % of the loop's largest
    // rise, moved back a block and then to a zero crossing so slices start without a click.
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

Stereo makeLoop (const Stereo& x, Device device, const DeviceOpts& opts)
{
    const size_t b = (size_t) spliceLength (device, opts);
    const size_t n = x.left.size();
    if (b == 0 || n < 2 * b)
        return x;

    Stereo out;
    out.left.assign (x.left.begin(), x.left.begin() + (std::ptrdiff_t) (n - b));
    out.right.assign (x.right.begin(), x.right.begin() + (std::ptrdiff_t) (n - b));

    const double step = (M_PI / 2.0) / (double) (b - 1);
    for (size_t i = 0; i < b; ++i)
    {
        const double s = std::sin ((double) i * step);
        const double w = s * s;
        out.left[i]  = x.left[i]  * w + x.left[n - b + i]  * (1.0 - w);
        out.right[i] = x.right[i] * w + x.right[n - b + i] * (1.0 - w);
    }
    return out;
}

Stereo printLoop (const Stereo& x, Device device, int cond, const DeviceOpts& opts,
                  std::uint64_t seed, const std::atomic<bool>* cancel)
{
    cond = std::clamp (cond, 0, 3);
    (void) opts; (void) seed; (void) cancel;

    switch (device)
    {
        case Device::Reel:
            return tape::printReel (x, cond, opts, seed, cancel);
        // Each medium's stage dispatches here as it lands.
        default:
            return x;
    }
}

std::shared_ptr<const Printed> buildPrinted (const Stereo& source, double sourceRate,
                                             Device device, int cond, const DeviceOpts& opts,
                                             std::uint64_t seed, const std::atomic<bool>* cancel)
{
    Stereo work;
    if (std::abs (sourceRate - 48000.0) > 0.5)
    {
        work.left = resampleTo (source.left, sourceRate, 48000.0);
        work.right = resampleTo (source.right, sourceRate, 48000.0);
    }
    else
    {
        work = source;
    }

    if (work.left.size() < 64 || work.right.size() != work.left.size())
        return nullptr;

    // The tempo comes from the clean source: the media's noise and wow would only blur
    // the onset rhythm the detector listens for.
    const double detected = detectTempo (work, 48000.0, 70.0, 180.0);

    Stereo loop;
    {
        Stereo printed = printLoop (work, device, cond, opts, seed, cancel);
        work = Stereo();
        loop = makeLoop (printed, device, opts);
    }

    if (cancelled (cancel))
        return nullptr;

    auto p = std::make_shared<Printed>();
    p->device = device;
    p->cond = cond;
    p->opts = opts;
    p->seed = seed;
    p->frames = loop.left.size();
    const size_t frames = p->frames;

    p->mipL[0] = toFloat (loop.left);
    p->mipR[0] = toFloat (loop.right);
    {
        std::vector<double> channel;
        for (int k = 1; k < NUM_MIPS; ++k)
        {
            if (cancelled (cancel))
                return nullptr;
            const Sos lp = butterLP (8, 21600.0 / MIP_RATE[k], 48000.0);
            channel = loop.left;
            filtfilt (lp, channel);
            p->mipL[(size_t) k] = toFloat (channel);
            channel = loop.right;
            filtfilt (lp, channel);
            p->mipR[(size_t) k] = toFloat (channel);
        }
    }

    p->revL = reversed (p->mipL[0]);
    p->revR = reversed (p->mipR[0]);
    p->mono.resize (frames);
    for (size_t i = 0; i < frames; ++i)
        p->mono[i] = (float) (loop.left[i] + loop.right[i]);
    p->monoRev = reversed (p->mono);

    // Snap the tempo so the loop holds a whole number of beats: a loop that drifts
    // against its own grid would never line up with the other reels.
    const double seconds = (double) frames / 48000.0;
    const double t = detected > 0.0 ? detected : guessLoopBpm (seconds);
    const double beats = std::round (seconds * t / 60.0);
    p->bpm = beats >= 1.0 ? beats * 60.0 / seconds : t;

    p->onsets = findOnsets (p->mono);

    p->waveMin.assign (512, 0.0f);
    p->waveMax.assign (512, 0.0f);
    for (size_t i = 0; i < frames; ++i)
    {
        const size_t c = i * 512 / frames;
        const float v = (float) ((loop.left[i] + loop.right[i]) / 2.0);
        p->waveMin[c] = std::min (p->waveMin[c], v);
        p->waveMax[c] = std::max (p->waveMax[c], v);
    }

    return p;
}

} // namespace jrv
