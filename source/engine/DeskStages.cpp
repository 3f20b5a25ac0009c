#include "engine/DeskStages.h"

#include "engine/InsertMath.h"

#include <algorithm>
#include <cmath>

namespace jrv
{

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

double finiteOr (double x, double fallback) noexcept { return std::isfinite (x) ? x : fallback; }

double clamp01 (double x) noexcept { return x > 0.0 ? (x < 1.0 ? x : 1.0) : 0.0; }   // NaN -> 0

/** One-pole smoothing coefficient for a time constant in seconds. */
double smoothing (double seconds, double sampleRate) noexcept
{
    return 1.0 - std::exp (-1.0 / (seconds * sampleRate));
}

/** tanh with first-order antiderivative anti-aliasing: the mean of tanh over the step from
    the previous input, from the difference of ln cosh. Close steps fall back to tanh of
    the midpoint, where the quotient would lose its precision. */
inline double adaaTanh (double a, double& prevA, double& prevF) noexcept
{
    const double f = insmath::logCosh (a);
    const double d = a - prevA;
    const double y = std::abs (d) < 1e-5 ? std::tanh (0.5 * (a + prevA)) : (f - prevF) / d;
    prevA = a;
    prevF = f;
    return y;
}

/** The usual high shelf (shelf slope 1) with amplitude factor A at the corner f0. */
Biquad highShelf (double f0, double A, double fs)
{
    const double w = kTwoPi * f0 / fs;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) / 2.0 * std::sqrt (2.0);
    const double sa = 2.0 * std::sqrt (A) * alpha;
    const double a0 = (A + 1.0) - (A - 1.0) * cw + sa;
    Biquad b;
    b.b0 = A * ((A + 1.0) + (A - 1.0) * cw + sa) / a0;
    b.b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cw) / a0;
    b.b2 = A * ((A + 1.0) + (A - 1.0) * cw - sa) / a0;
    b.a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cw) / a0;
    b.a2 = ((A + 1.0) - (A - 1.0) * cw - sa) / a0;
    return b;
}

inline double flushTiny (double x) noexcept { return std::abs (x) < 1e-20 ? 0.0 : x; }
} // namespace

// ---- desk filter ---------------------------------------------------------------------------

void DeskFilter::reset() noexcept
{
    smoothed = 0;
    counter = 0;
    wetMix = 0;
    fresh = true;
    switchLeft = 0;
    svf.ic1[0] = svf.ic1[1] = svf.ic2[0] = svf.ic2[1] = 0;
}

void DeskFilter::design (double sampleRate) noexcept
{
    const double a = std::abs (smoothed);
    // Both ends of the knob sweep exponentially: 20 kHz down to 60 Hz, 25 Hz up to 9 kHz.
    const double cutoff = smoothed < 0.0 ? 20000.0 * std::pow (0.003, a) : 25.0 * std::pow (360.0, a);
    const double g = std::tan (kPi * std::min (0.45 * sampleRate, cutoff) / sampleRate);
    svf.k = 2.0 - 1.4 * std::min (1.0, 1.3 * a);    // more resonance away from the centre
    svf.a1 = 1.0 / (1.0 + g * (g + svf.k));
    svf.a2 = g * svf.a1;
    svf.a3 = g * svf.a2;
    svf.highPass = smoothed >= 0.0;
}

void DeskFilter::process (float* left, float* right, int n, double amount, double sampleRate) noexcept
{
    if (n <= 0 || left == nullptr)
        return;
    const double target = std::clamp (finiteOr (amount, 0.0), -1.0, 1.0);
    const bool settling = std::abs (target) < 1e-4 && std::abs (smoothed) < 0.001;
    if (settling && wetMix <= 0.0)
    {
        if (! fresh)
            reset();
        return;
    }

    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    if (rate != coefRate)
    {
        coefRate = rate;
        coef = smoothing (0.03, rate);
        mixStep = 1.0 / (0.005 * rate);
        switchLen = std::max (1, (int) (0.005 * rate));
    }
    // Near the centre the high-pass side still sits at 25 Hz, which shifts the phase of the
    // bass: the way out to the untouched signal (and back in) is a short crossfade.
    const double mixTarget = settling ? 0.0 : 1.0;

    float* const ch[2] = { left, right };
    const int channels = right != nullptr ? 2 : 1;
    for (int i = 0; i < n; ++i)
    {
        smoothed += (target - smoothed) * coef;
        if (counter == 0)
        {
            const Svf before = svf;
            design (rate);
            if (fresh || before.highPass != svf.highPass)
            {
                // Crossing the centre swaps a 20 kHz low-pass for a 25 Hz high-pass, which
                // differ in the phase of the bass: the old side keeps running and fades out.
                if (! fresh)
                {
                    outgoing = before;
                    switchLeft = switchLen;
                }
                // Start the new response where the signal is: a low-pass at rest holds the
                // input in its low state, a high-pass (around 25 Hz here) holds nothing.
                for (int c = 0; c < channels; ++c)
                {
                    svf.ic1[c] = 0.0;
                    svf.ic2[c] = svf.highPass ? 0.0 : finiteOr (ch[c][i], 0.0);
                }
                fresh = false;
            }
        }
        counter = (counter + 1) & 15;

        if (wetMix != mixTarget)
            wetMix = mixTarget > wetMix ? std::min (mixTarget, wetMix + mixStep) : std::max (mixTarget, wetMix - mixStep);

        const double fadeOld = switchLeft > 0 ? (double) switchLeft-- / switchLen : 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const double x = finiteOr (ch[c][i], 0.0);
            double wet = svf.tick (c, x);
            if (fadeOld > 0.0)
                wet += (outgoing.tick (c, x) - wet) * fadeOld;
            ch[c][i] = (float) (wetMix >= 1.0 ? wet : x + (wet - x) * wetMix);
        }
    }
    for (int c = 0; c < 2; ++c)
    {
        svf.ic1[c] = flushTiny (svf.ic1[c]);
        svf.ic2[c] = flushTiny (svf.ic2[c]);
    }
    if (settling && wetMix <= 0.0)
        reset();
}

// ---- print stage ---------------------------------------------------------------------------

void PrintStage::prepare (double rate)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    coef = smoothing (0.03, sampleRate);
    // +6 dB of treble into the saturator and the same taken out after it, as a recorder's
    // emphasis does: the highs saturate first, the balance of the mix stays.
    preDesign = highShelf (2800.0, std::pow (10.0, 0.15), sampleRate);
    deDesign = highShelf (2800.0, std::pow (10.0, -0.15), sampleRate);
    bumpDesign = peakEQ (95.0, 0.9, 1.0, sampleRate);
    reset();
}

void PrintStage::reset() noexcept
{
    smoothed = 0;
    counter = 0;
    gain = makeUp = 1;
    bias = tanhBias = 0;
    for (int c = 0; c < 2; ++c)
    {
        pre[c] = preDesign;
        de[c] = deDesign;
        bump[c] = bumpDesign;
        pre[c].reset();
        de[c].reset();
        bump[c].reset();
        prevA[c] = prevF[c] = 0.0;
    }
}

void PrintStage::process (float* left, float* right, int n, double drive) noexcept
{
    if (n <= 0 || left == nullptr || right == nullptr)
        return;
    const double target = clamp01 (drive);
    if (target <= 0.0 && smoothed < 1e-4)
    {
        if (smoothed != 0.0 || prevA[0] != 0.0 || prevA[1] != 0.0)
            reset();
        return;
    }

    float* const ch[2] = { left, right };
    for (int i = 0; i < n; ++i)
    {
        smoothed += (target - smoothed) * coef;
        const double d = smoothed;
        if (counter == 0)
        {
            gain = std::pow (10.0, 12.0 * d / 20.0);
            makeUp = 1.0 / std::pow (gain, 0.82);
            bias = 0.06 * d;   // a little asymmetry: even harmonics, as tape has
            tanhBias = std::tanh (bias);
        }
        counter = (counter + 1) & 15;

        const double mix = std::min (1.0, 8.0 * d);
        for (int c = 0; c < 2; ++c)
        {
            const double x = finiteOr (ch[c][i], 0.0);
            const double emphasised = pre[c].process (x);
            const double y = adaaTanh (gain * emphasised + bias, prevA[c], prevF[c]);
            double w = (y - tanhBias) * makeUp;
            w = bump[c].process (de[c].process (w));
            ch[c][i] = (float) (x + (w - x) * mix);
        }
    }
}

// ---- damage --------------------------------------------------------------------------------

void Damage::prepare (double rate, std::uint64_t seed)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    rng.seed (12345ull + seed * 0x9E3779B97F4A7C15ull);
    uni.reset();
    gauss.reset();

    int len = 1;
    while (len < (int) (0.01 * sampleRate) + 4)
        len <<= 1;
    lineL.assign ((size_t) len, 0.0f);
    lineR.assign ((size_t) len, 0.0f);
    mask = len - 1;

    smoothCoef = smoothing (0.6, sampleRate);
    followCoef = smoothing (0.01, sampleRate);
    dropCoef = smoothing (0.0015, sampleRate);
    dentMixStep = 1.0 / (0.01 * sampleRate);
    humSinStep = std::sin (kTwoPi * 50.0 / sampleRate);
    humCosStep = std::cos (kTwoPi * 50.0 / sampleRate);
    popCoef = 1.0 - std::exp (-kTwoPi * 900.0 / sampleRate);

    // The dent's rattle rings at 2.8 kHz, like a loose panel.
    const double w = kTwoPi * 2800.0 / sampleRate;
    const double alpha = std::sin (w) / 5.0;
    rattleBand = Biquad {};
    rattleBand.b0 = alpha / (1.0 + alpha);
    rattleBand.b1 = 0.0;
    rattleBand.b2 = -rattleBand.b0;
    rattleBand.a1 = -2.0 * std::cos (w) / (1.0 + alpha);
    rattleBand.a2 = (1.0 - alpha) / (1.0 + alpha);

    for (double& a : amt)
        a = 0.0;
    running = false;
    clearState();
}

void Damage::clearState() noexcept
{
    std::fill (lineL.begin(), lineL.end(), 0.0f);
    std::fill (lineR.begin(), lineR.end(), 0.0f);
    writePos = 0;
    warblePhase = warbleSin = warbleStep = walk = walkTarget = walkStep = 0;
    warbleCounter = 0;
    walkCounter = 0;
    follower = 0;
    rattleBand.reset();
    dentMix = 0;
    dropLeft = 0;
    dropDepth = 1;
    dropHitsL = dropHitsR = false;
    dropGainL = dropGainR = 1;
    chopPhase = 0;
    for (int c = 0; c < 2; ++c)
        burnLp1[c] = burnLp2[c] = burnPrevA[c] = burnPrevF[c] = 0;
    burnCounter = 0;
    popState = popLp = 0;
    popRight = 1;
    humSin = 0;
    humCos = 1;
    dropClock = exponential();
    popClock = exponential();
    drift1 = drift2 = 0;
    driftCounter = 0;
}

double Damage::readCubic (const std::vector<float>& line, double delay) const noexcept
{
    // 4-point Catmull-Rom at a fractional distance behind the sample just written.
    const double d = std::clamp (delay, 2.0, (double) (mask - 3));
    const double pos = (double) writePos - d + (double) (mask + 1);
    const int i = (int) pos;
    const double f = pos - i;
    const double y0 = line[(size_t) ((i - 1) & mask)];
    const double y1 = line[(size_t) (i & mask)];
    const double y2 = line[(size_t) ((i + 1) & mask)];
    const double y3 = line[(size_t) ((i + 2) & mask)];
    const double c1 = 0.5 * (y2 - y0);
    const double c2 = y0 - 2.5 * y1 + 2.0 * y2 - 0.5 * y3;
    const double c3 = 0.5 * (y3 - y0) + 1.5 * (y1 - y2);
    return ((c3 * f + c2) * f + c1) * f + y1;
}

void Damage::process (float* left, float* right, int n, double dent, double burn, double smoke, double spill) noexcept
{
    if (n <= 0 || left == nullptr || right == nullptr || lineL.empty())
        return;
    const double target[4] = { clamp01 (dent), clamp01 (burn), clamp01 (smoke), clamp01 (spill) };

    // Untouched while nothing is drawn and the last damage has died away, including the
    // tails that must not be cut off (the dent's crossfade, a dropout, a ringing pop).
    const bool noneWanted = target[0] <= 0.0 && target[1] <= 0.0 && target[2] <= 0.0 && target[3] <= 0.0;
    if (noneWanted && amt[0] + amt[1] + amt[2] + amt[3] < 1e-4 && dentMix <= 0.0 && dropLeft == 0
        && std::abs (dropGainL - 1.0) < 1e-6 && std::abs (dropGainR - 1.0) < 1e-6 && popState == 0.0 && popLp == 0.0)
    {
        if (running)
        {
            for (double& a : amt)
                a = 0.0;
            clearState();
            running = false;
        }
        return;
    }
    running = true;

    const double sr = sampleRate;
    for (int i = 0; i < n; ++i)
    {
        for (int j = 0; j < 4; ++j)
            amt[j] += (target[j] - amt[j]) * smoothCoef;
        const double D = amt[0], B = amt[1], K = amt[2], S = amt[3];

        double l = finiteOr (left[i], 0.0);
        double r = finiteOr (right[i], 0.0);

        // 3. Dent: a warped capstan. The delay wobbles around 1.5 ms at about a hertz,
        // slightly wider on the right; loud passages shake a rattle at 2.8 kHz.
        lineL[(size_t) writePos] = (float) l;
        lineR[(size_t) writePos] = (float) r;
        const double dentTarget = D > 1e-4 ? 1.0 : 0.0;
        if (dentMix != dentTarget)
            dentMix = dentTarget > dentMix ? std::min (1.0, dentMix + dentMixStep) : std::max (0.0, dentMix - dentMixStep);
        if (dentMix > 0.0)
        {
            // The warble is slow: its sine is taken every 16 samples and followed in straight
            // lines between.
            if (warbleCounter == 0)
            {
                warblePhase += 16.0 * (0.55 + 0.4 * D) * kTwoPi / sr;
                if (warblePhase >= kTwoPi)
                    warblePhase -= kTwoPi;
                warbleStep = (std::sin (warblePhase) - warbleSin) / 16.0;
            }
            warbleCounter = (warbleCounter + 1) & 15;
            warbleSin += warbleStep;
            if (++walkCounter >= 32)
            {
                // The walk takes a step every 32 samples; the delay glides along it, since a
                // jump of a fraction of a sample would crackle on the treble.
                walkCounter = 0;
                walkTarget += (0.8 * normal() - walkTarget) * 0.01;
                walkStep = (walkTarget - walk) / 32.0;
            }
            walk += walkStep;
            const double delay = ((0.9 * warbleSin + 0.6 * walk) * D + 1.5) * 0.001 * sr;
            const double dl = readCubic (lineL, std::max (1.0, delay));
            const double dr = readCubic (lineR, std::max (1.0, 1.003 * delay));
            follower += (std::max (std::abs (dl), std::abs (dr)) - follower) * followCoef;
            const double sum = dl + dr;
            const double shake = std::max (0.0, follower - 0.12) * (double) ((sum > 0.0) - (sum < 0.0));
            const double rattle = rattleBand.process (shake);
            const double wl = dl + D * 0.35 * rattle;
            const double wr = dr + D * 0.3 * rattle;
            l += (wl - l) * dentMix;
            r += (wr - r) * dentMix;
        }
        writePos = (writePos + 1) & mask;

        // 4. Dropouts: the tape lifts off the head, one channel or both, for a few
        // milliseconds to a fifth of a second; a spill makes the contact stutter and crackle.
        // Events come from exponential clocks: the hazard of each sample (its probability)
        // is taken off a unit-mean exponential draw, and the event falls where it runs out.
        // The same odds per sample as a draw per sample, with one draw per event.
        const double rate = 0.6 * D + 1.4 * S;
        if (dropLeft == 0 && (dropClock -= rate / sr) <= 0.0)
        {
            dropClock = exponential();
            const double len = ((0.15 * S + 0.05) * uniform() + 0.006) * sr;
            dropLeft = std::max (1, (int) len);
            dropDepth = 0.5 * uniform();
            dropHitsL = dropHitsR = true;
            if (D < S && uniform() < 0.6)
            {
                if (uniform() < 0.5)
                    dropHitsR = false;
                else
                    dropHitsL = false;
            }
        }
        double targetL = 1.0, targetR = 1.0, crackle = 0.0;
        if (dropLeft > 0)
        {
            --dropLeft;
            double t = dropDepth;
            if (S > 1e-4)
            {
                chopPhase += (35.0 + 40.0 * S) / sr;
                chopPhase -= std::floor (chopPhase);
                if (chopPhase >= 0.5)   // the negative half of the chopping sine
                    t *= 0.2;
                if (uniform() < 0.02)
                    crackle = (S + D) * (uniform() - 0.5) * 0.25;
            }
            targetL = dropHitsL ? t : 1.0;
            targetR = dropHitsR ? t : 1.0;
        }
        dropGainL += (targetL - dropGainL) * dropCoef;
        dropGainR += (targetR - dropGainR) * dropCoef;
        if (dropLeft == 0)
        {
            if (std::abs (dropGainL - 1.0) < 1e-9) dropGainL = 1.0;
            if (std::abs (dropGainR - 1.0) < 1e-9) dropGainR = 1.0;
        }
        l *= dropGainL;
        r *= dropGainR;
        if (dropHitsL) l += crackle;
        if (dropHitsR) r += crackle;

        // 5. Burn: scorched heads lose their treble and saturate.
        if (B > 1e-4)
        {
            if (burnCounter == 0)
            {
                const double f = 20000.0 * std::exp2 (-2.8 * B);
                burnCoef = 1.0 - std::exp (-kTwoPi * f / sr);
                burnK = 5.0 * B + 1.0;
                burnBias = 0.15 * B;
                burnTanhBias = std::tanh (burnBias);
                burnMix = std::min (1.0, 2.5 * B);
            }
            burnCounter = (burnCounter + 1) & 15;
            double* const io[2] = { &l, &r };
            for (int c = 0; c < 2; ++c)
            {
                const double dry = *io[c];
                burnLp1[c] += (dry - burnLp1[c]) * burnCoef;
                burnLp2[c] += (burnLp1[c] - burnLp2[c]) * burnCoef;
                const double y = adaaTanh (burnK * burnLp2[c] + burnBias, burnPrevA[c], burnPrevF[c]);
                const double wet = (y - burnTanhBias) / burnK * (1.0 + 0.35 * B);
                *io[c] = dry + burnMix * (wet - dry);
            }
        }
        else
        {
            burnCounter = 0;
        }

        // 6. Smoke: pops, each a decaying click with its top end only, a little softer on
        // the right. A pop that rings when the smoke clears is allowed to finish.
        if (K > 1e-4 && (popClock -= (40.0 * K + 6.0) / sr) <= 0.0)
        {
            popClock = exponential();
            popState += (0.1 * K * uniform() + 0.02) * (uniform() - 0.5);
            popRight = 0.7 + 0.3 * uniform();
        }
        if (popState != 0.0 || popLp != 0.0)
        {
            popState *= 0.93;
            popLp += (popState - popLp) * popCoef;
            const double pop = popState - popLp;
            l += pop;
            r += pop * popRight;
            if (std::abs (popState) < 1e-12 && std::abs (popLp) < 1e-12)
                popState = popLp = 0.0;
        }

        // 7. Spill: a ground loop's buzz at 50 Hz, rich in harmonics, and a slow drift of
        // the balance.
        if (S > 1e-4)
        {
            // The fundamental as a turning phasor; its length is trimmed back to one with the
            // drifts below.
            const double s1 = humSin * humCosStep + humCos * humSinStep;
            const double c1 = humCos * humCosStep - humSin * humSinStep;
            humSin = s1;
            humCos = c1;
            // Harmonics by angle addition from the fundamental.
            double s = s1, c = c1;
            double h[8];
            h[1] = s1;
            for (int m = 2; m <= 7; ++m)
            {
                const double sn = s * c1 + c * s1;
                c = c * c1 - s * s1;
                s = sn;
                h[m] = s;
            }
            const double buzz = h[1] + h[2] / 5.0 + h[3] / 3.0 + h[4] / 10.0 + h[5] / 5.0 + h[6] / 15.0 + h[7] / 7.0;
            if (++driftCounter >= 64)
            {
                driftCounter = 0;
                const double trim = 1.5 - 0.5 * (humSin * humSin + humCos * humCos);
                humSin *= trim;
                humCos *= trim;
                drift1 += (0.5 * normal() - drift1) * 0.004;
                drift2 += (0.6 * normal() - drift2) * 0.0015;
            }
            const double level = (0.01 * std::abs (drift1) + 0.006) * S;
            const double p = std::clamp (drift2 * S, -0.5, 0.5);
            l = (l + level * buzz) * (1.0 - p);
            r = (r + 0.9 * level * buzz) * (1.0 + p);
        }

        left[i] = (float) l;
        right[i] = (float) r;
    }
    follower = flushTiny (follower);
    rattleBand.z1 = flushTiny (rattleBand.z1);
    rattleBand.z2 = flushTiny (rattleBand.z2);
    for (int c = 0; c < 2; ++c)
    {
        burnLp1[c] = flushTiny (burnLp1[c]);
        burnLp2[c] = flushTiny (burnLp2[c]);
    }
}

} // namespace jrv
