/*
 * A stereo tape echo: each channel writes into a ring of doubles and reads it back a glided,
 * wobbling delay earlier with four-point Catmull-Rom interpolation. The value read is the output,
 * and is also fed back with the input through a head-bump peak, a tape low-pass, a 40 Hz high-pass
 * and tanh saturation before being written. prepare() must run first, since process() does nothing
 * while the rings are empty. design() runs again whenever the tape speed or varispeed moves by
 * more than 1e-4, and keeps the filter state.
 */
#include "engine/TapeEcho.h"

#include "devices/TapeTables.h"

#include <algorithm>
#include <cmath>

namespace jrv
{

namespace
{
struct Speed
{
    double headBump;     // Hz
    double tapeLowPass;  // Hz
    double delay;        // seconds at vari 1
    const float* traj;
    int trajLength;
};

// Any speed below 5 ips takes the slow set; everything else takes the fast one.
const Speed& speedFor (double ips) noexcept
{
    static const Speed fast { 130, 12000, 0.1636, tables::TAPE_TRAJ_75, tables::TAPE_TRAJ_75_N };
    static const Speed slow { 70, 7000, 0.3235, tables::TAPE_TRAJ_375, tables::TAPE_TRAJ_375_N };
    return ips < 5.0 ? slow : fast;
}

/** Second-order Butterworth low-pass as one section. Designed here rather than through
    butterLP because a varispeed move redesigns it on the audio thread, and the
    cascade's section vector would allocate. */
Biquad butterLowPass2 (double fc, double fs) noexcept
{
    // Keeps the cutoff below Nyquist so the sine and cosine terms stay well defined.
    fc = std::min (fc, 0.49 * fs);
    const double w = 6.283185307179586 * fc / fs;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) * 0.7071067811865476;   // cos(pi/4): Q = 1/sqrt(2)
    const double a0 = 1 + alpha;
    Biquad b;
    b.b0 = b.b2 = (1 - cw) / 2 / a0;
    b.b1 = (1 - cw) / a0;
    b.a1 = -2 * cw / a0;
    b.a2 = (1 - alpha) / a0;
    return b;
}

inline double catmullRom (double p0, double p1, double p2, double p3, double t) noexcept
{
    return p1 + 0.5 * t * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)));
}

// Below about -300 dB nothing is audible; clearing such values lets silence settle to
// exact zeros instead of decaying through the slow denormal range.
constexpr double tiny = 1e-15;

inline void cleanState (Biquad& b) noexcept
{
    if (std::abs (b.z1) < tiny && std::abs (b.z2) < tiny)
        b.reset();
}
} // namespace

void TapeEcho::prepare (double rate, std::uint64_t seed)
{
    sampleRate = rate;
    rng = Rng (seed);
    // 1.4 s covers the slow delay at the lowest varispeed (0.3235 / 0.5 = 0.647 s) with room left
    // for wobble.
    const size_t len = (size_t) (1.4 * sampleRate) + 16;
    for (auto& c : chans)
    {
        c.line.assign (len, 0.0);
        c.write = 0;
        c.smoothed = 0;
        // The clamp keeps a draw of exactly 1 inside the index range; process() wraps any start
        // that lies past a shorter table.
        c.trajPos = std::min (23664.0, std::floor (rng.uniform() * 23665.0));
        c.peak = c.lowPass = c.highPass = Biquad {};
    }
    // -1 matches no real setting, so the first process() designs the filters.
    designedIps = -1;
    designedVari = -1;
}

void TapeEcho::design (double ips, double vari) noexcept
{
    const Speed& sp = speedFor (ips);
    for (auto& c : chans)
    {
        // Keep the running state so a speed change bends the repeats instead of clicking.
        const Biquad oldPeak = c.peak, oldLow = c.lowPass, oldHigh = c.highPass;
        // The head bump and the tape loss rise with varispeed, and the low-pass is capped at 0.45
        // of the rate.
        c.peak = peakEQ (sp.headBump * vari, 1.0, 1.0, sampleRate);
        c.lowPass = butterLowPass2 (std::min (0.45 * sampleRate, sp.tapeLowPass * vari), sampleRate);
        c.highPass = onePoleHP (40.0, sampleRate);
        c.peak.z1 = oldPeak.z1;   c.peak.z2 = oldPeak.z2;
        c.lowPass.z1 = oldLow.z1; c.lowPass.z2 = oldLow.z2;
        c.highPass.z1 = oldHigh.z1; c.highPass.z2 = oldHigh.z2;
    }
    designedIps = ips;
    designedVari = vari;
}

void TapeEcho::process (const float* inL, const float* inR, float* outL, float* outR, int n,
                        const EchoParams& p) noexcept
{
    if (n <= 0 || chans[0].line.empty())
        return;

    // A non-finite setting would enter the filters and the delay glide and stay there.
    const double v = std::isfinite (p.vari) ? std::clamp (p.vari, 0.5, 2.0) : 1.0;
    if (std::abs (p.ips - designedIps) > 1e-4 || std::abs (v - designedVari) > 1e-4)
        design (p.ips, v);

    const Speed& sp = speedFor (p.ips);
    // At 48 kHz the fast speed at vari 1 gives 0.1636 x 48000 = 7852.8 samples; at vari 2 it gives
    // 3926.4.
    const double target = sp.delay / v * sampleRate;
    // One-pole glide with a 150 ms time constant, so a speed change bends the pitch of the
    // repeats.
    const double glide = 1.0 - std::exp (-1.0 / (0.15 * sampleRate));
    // Feedback may go up to 1.2; above unity the tanh stage bounds the loop gain.
    const double fb = std::isfinite (p.feedback) ? std::min (std::max (p.feedback, 0.0), 1.2) : 0.4;
    // One trajectory unit, scaled by the wobble amount, moves the delay by one millisecond's worth
    // of samples.
    const double wobbleScale = (std::isfinite (p.wobble) ? p.wobble : 1.0) * 0.001 * sampleRate;
    // The trajectory advances 200 entries per second at any sample rate.
    const double trajStep = 200.0 / sampleRate;
    const double trajLen = (double) sp.trajLength;

    for (int ch = 0; ch < 2; ++ch)
    {
        Channel& c = chans[(size_t) ch];
        const float* in = ch == 0 ? inL : inR;
        float* out = ch == 0 ? outL : outR;
        double* line = c.line.data();
        const size_t len = c.line.size();
        const double maxDelay = (double) len - 4.0;
        // Zero only before the first block, so the delay starts at its target instead of gliding
        // up from nothing.
        if (c.smoothed == 0)
            c.smoothed = target;
        if (c.trajPos >= trajLen)
            c.trajPos = std::fmod (c.trajPos, trajLen);

        for (int i = 0; i < n; ++i)
        {
            const double x = std::isfinite (in[i]) ? in[i] : 0.0;
            c.smoothed += (target - c.smoothed) * glide;

            const int i0 = (int) c.trajPos;
            // The last entry interpolates towards the first, so the trajectory loops.
            const int i1 = i0 + 1 < sp.trajLength ? i0 + 1 : 0;
            const double frac = c.trajPos - i0;
            const double wob = sp.traj[i0] + (sp.traj[i1] - sp.traj[i0]) * frac;
            c.trajPos += trajStep;
            if (c.trajPos >= trajLen)
                c.trajPos -= trajLen;

            // Capping at len - 4 keeps all four interpolation taps on samples that have already
            // been written.
            const double delay = std::min (wob * wobbleScale + c.smoothed, maxDelay);

            double rp = (double) c.write - delay;
            if (rp < 0)
                rp += (double) len;
            const size_t j1 = (size_t) rp;
            const double t = rp - (double) j1;
            // The neighbours of j1 wrap around the ring in both directions.
            const size_t j0 = j1 == 0 ? len - 1 : j1 - 1;
            const size_t j2 = j1 + 1 < len ? j1 + 1 : j1 + 1 - len;
            const size_t j3 = j2 + 1 < len ? j2 + 1 : j2 + 1 - len;
            const double y = catmullRom (line[j0], line[j1], line[j2], line[j3], t);

            double s = y * fb + x;
            s = c.peak.process (s);
            s = c.lowPass.process (s);
            s = c.highPass.process (s);
            // Unity slope near zero, and never above 1.25 in magnitude.
            double w = std::tanh (0.8 * s) / 0.8;
            if (std::abs (w) < tiny)
                w = 0;
            line[c.write] = w;
            if (++c.write >= len)
                c.write = 0;

            // Only the delayed signal is written out; the dry input is not mixed in.
            out[i] = (float) y;
        }

        // Cleared once per block rather than once per sample.
        cleanState (c.peak);
        cleanState (c.lowPass);
        cleanState (c.highPass);
    }
}

} // namespace jrv
