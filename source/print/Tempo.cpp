#include "print/Tempo.h"

#include "print/Print.h"

#include <algorithm>
#include <cmath>

namespace jrv
{

TempoEvidence analyseTempo (const Stereo& src, double fs, double lo, double hi)
{
    TempoEvidence ev;
    const size_t n = std::min (src.left.size(), src.right.size());
    const int blockLen = (int) std::floor (fs / 200.0);
    if (blockLen <= 0 || ! (lo > 0.0) || ! (hi >= lo))
        return ev;

    const size_t blocks = n / (size_t) blockLen;
    if (blocks < 64)
        return ev;

    // Band-limit to where kicks, snares and hats put their energy so rumble and
    // air do not smear the onset curve.
    std::vector<double> m;
    if (! appendInPieces (m, n, [&src] (size_t i) { return (src.left[i] + src.right[i]) / 2.0; }))
        return ev;
    Sos band = butterBP (2, 60.0, std::min (0.45 * fs, 9000.0), fs);
    for (size_t at = 0; at < n; at += 1 << 16)
    {
        if (printCancelled())
            return ev;
        band.process (m.data() + at, std::min<size_t> (1 << 16, n - at));
    }

    std::vector<double> o (blocks, 0.0);
    double prevLog = 0.0;
    std::vector<double> levels (blocks);
    for (size_t j = 0; j < blocks; ++j)
    {
        double sum = 0;
        const double* x = m.data() + j * (size_t) blockLen;
        for (int i = 0; i < blockLen; ++i)
            sum += x[i] * x[i];
        const double level = std::log (std::sqrt (2.0 * sum / (double) blockLen) + 1e-6);
        o[j] = j == 0 ? 0.0 : std::max (0.0, level - prevLog);
        prevLog = level;
        levels[j] = level;
    }
    // Hits: the level jumps HIT_RISE above everything in the 50 ms before it, at least
    // 50 ms after the last hit. Hiss never jumps that far, and the beating of a pad's or a
    // bass note's partials rises and falls within that window; a pad or a tone jumps once
    // at most, where it starts.
    for (size_t j = 10, last = 0; j < blocks; ++j)
    {
        double before = levels[j - 1];
        for (size_t k = 2; k <= 10; ++k)
            before = std::max (before, levels[j - k]);
        if (levels[j] - before >= HIT_RISE && (ev.hits == 0 || j >= last + 10))
        {
            ++ev.hits;
            last = j;
        }
    }
    double mean = 0;
    for (double v : o)
        mean += v;
    mean /= (double) blocks;
    for (double& v : o)
        v -= mean;
    for (double v : o)
        ev.energy += v * v;

    // Autocorrelation of the onset curve over the lags of the tempo range (200 blocks
    // per second). The usual dance-music tempos get a mild preference so a half- or
    // double-time reading does not win on a near tie.
    const long lagMin = std::max (1L, (long) std::floor (12000.0 / hi));
    const long lagMax = (long) std::ceil (12000.0 / lo);
    double best = -1e300, bestTempo = 0.0;
    for (long lag = lagMin; lag <= lagMax && lag < (long) blocks; ++lag)
    {
        const double tempo = 12000.0 / (double) lag;
        if (tempo < lo || tempo > hi)
            continue;
        double score = 0;
        for (size_t k = 0; k + (size_t) lag < blocks; ++k)
            score += o[k + (size_t) lag] * o[k];
        ev.peak = std::max (ev.peak, score);
        if (tempo >= 85.0 && tempo <= 135.0)
            score *= 1.15;
        ev.tempos.push_back (tempo);
        ev.scores.push_back (score);
        if (score > best)
        {
            best = score;
            bestTempo = tempo;
        }
    }
    ev.tempo = bestTempo;
    ev.best = best;
    return ev;
}

double detectTempo (const Stereo& src, double fs, double lo, double hi)
{
    return analyseTempo (src, fs, lo, hi).tempo;
}

bool isWholeBars (double bpm, double seconds) noexcept
{
    if (! (bpm > 0.0) || ! (seconds > 0.0))
        return false;
    // The lag grid reads tempo to about half a block in 70 to 170, under 1 %: a long loop
    // may land a beat or so off its bar count and still be that many bars.
    const double beats = seconds * bpm / 60.0;
    for (double bars : { 1.0, 2.0, 4.0, 8.0, 16.0, 32.0 })
        if (std::abs (beats - 4.0 * bars) <= std::max (0.5, 4.0 * bars * 0.008))
            return true;
    return false;
}

double decideLoopTempo (const TempoEvidence& ev, double loopSeconds) noexcept
{
    // No onset periodicity worth the name (silence, pads, steady tones, hiss): the caller's
    // length guess is a better answer than the strongest of a set of chance correlations.
    if (ev.tempo <= 0.0 || ev.hits < 3 || ! (ev.energy > 0.0) || ev.peak < RHYTHM_PERIODICITY * ev.energy)
        return 0.0;
    if (isWholeBars (ev.tempo, loopSeconds))
        return ev.tempo;

    // Users cut loops on whole bars: a reading that leaves the loop an odd number of beats
    // is a near miss, and a whole-bar reading that scores almost as well is the tempo.
    double bestBar = 0.0, bestBarScore = -1e300;
    for (size_t i = 0; i < ev.tempos.size(); ++i)
        if (ev.scores[i] > bestBarScore && isWholeBars (ev.tempos[i], loopSeconds))
        {
            bestBarScore = ev.scores[i];
            bestBar = ev.tempos[i];
        }
    if (bestBar > 0.0 && ev.best > 0.0 && bestBarScore >= WHOLE_BAR_SHARE * ev.best)
        return bestBar;
    return ev.tempo;
}

double guessLoopBpm (double seconds) noexcept
{
    if (! (seconds > 0.0))
        return 120.0;
    for (double beats : { 4.0, 8.0, 16.0, 32.0, 64.0, 128.0 })
    {
        const double t = beats * 60.0 / seconds;
        if (t >= 70.0 && t < 140.0)
            return t;
    }
    return std::clamp (240.0 / seconds, 40.0, 240.0);
}

int computeSlices (const Printed& p, int mode, double sens, double bpm, double* out) noexcept
{
    const double frames = (double) p.frames;
    out[0] = 0.0;
    int count = 1;

    if (mode == 1)
    {
        const double s = std::clamp (std::isfinite (sens) ? sens : 0.0, 0.0, 1.0);
        const double threshold = 0.85 * std::pow (1.0 - s, 1.3) + 0.03;
        for (const auto& [x, w] : p.onsets)
        {
            if (count > MAX_SLICES - 1)
                break;
            if (w >= threshold && (double) x - out[count - 1] >= 2400.0 && (double) x < frames - 2400.0)
                out[count++] = (double) x;
        }
    }
    else if (mode >= 2 && mode <= 4)
    {
        const double tempo = std::isfinite (bpm) ? std::max (1.0, bpm) : 1.0;
        const double beats = std::max (1.0, std::round (tempo * (frames / 48000.0) / 60.0));
        const double perBeat = mode == 2 ? 1.0 : (mode == 3 ? 2.0 : 4.0);
        const int n = (int) std::min ((double) MAX_SLICES, beats * perBeat);
        if (n >= 2)
        {
            for (int i = 1; i < n; ++i)
                out[i] = std::floor ((double) i * frames / (double) n);
            count = n;
        }
    }

    out[count] = frames;
    return count;
}

} // namespace jrv
