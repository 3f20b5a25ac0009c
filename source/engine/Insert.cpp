#include "engine/Insert.h"
#include "engine/InsertMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace jrv
{

namespace
{
    constexpr double pi = 3.14159265358979323846;

    int nextPow2 (int n) noexcept
    {
        int p = 1;
        while (p < n)
            p <<= 1;
        return p;
    }

    // Recursive states decaying towards zero would otherwise sink into subnormals,
    // which cost hundreds of cycles each on x86 when the host does not flush them.
    inline void flush (double& x) noexcept
    {
        if (std::abs (x) < 1e-25)
            x = 0;
    }

    inline void flush (Biquad& b) noexcept
    {
        flush (b.z1);
        flush (b.z2);
    }

    inline bool subnormal (double x) noexcept { return std::fpclassify (x) == FP_SUBNORMAL; }

    inline bool subnormal (const Biquad& b) noexcept { return subnormal (b.z1) || subnormal (b.z2); }

    // 4-point cubic (Catmull-Rom) read at a fractional index of a power-of-two ring.
    // pos must not be negative (callers add the ring length), so truncation floors.
    inline double readCubic (const float* buf, int mask, double pos) noexcept
    {
        const int i = (int) pos;
        const double f = pos - i;
        const double xm1 = buf[(i - 1) & mask];
        const double x0 = buf[i & mask];
        const double x1 = buf[(i + 1) & mask];
        const double x2 = buf[(i + 2) & mask];
        const double c1 = 0.5 * (x1 - xm1);
        const double c2 = xm1 - 2.5 * x0 + 2.0 * x1 - 0.5 * x2;
        const double c3 = 0.5 * (x2 - xm1) + 1.5 * (x0 - x1);
        return ((c3 * f + c2) * f + c1) * f + x0;
    }

    using insmath::V2;
    using insmath::maxV;
    using insmath::logCoshPair;

    // Two second-order sections run side by side, one per lane.
    struct BiquadPair
    {
        V2 b0, b1, b2, a1, a2, z1, z2;

        BiquadPair (const Biquad& x, const Biquad& y) noexcept
            : b0 { x.b0, y.b0 }, b1 { x.b1, y.b1 }, b2 { x.b2, y.b2 },
              a1 { x.a1, y.a1 }, a2 { x.a2, y.a2 }, z1 { x.z1, y.z1 }, z2 { x.z2, y.z2 } {}

        V2 process (V2 x) noexcept
        {
            const V2 y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }

        void store (Biquad& x, Biquad& y) const noexcept
        {
            x.z1 = z1[0]; x.z2 = z2[0];
            y.z1 = z1[1]; y.z2 = z2[1];
        }
    };

    // Entries mirrored past the end of the rotary's ring, so a four-tap read starting
    // anywhere in the ring runs on without wrapping.
    constexpr int ringPad = 3;

    // Longest block the rotary works through in one go.
    constexpr int maxRotaryBlock = 32;

    // Cubic reads of two interleaved rings at once: lane k reads ring k of the pairs
    // at its own fractional position (pos must not be negative).
    inline V2 readCubicPair (const double* pairs, int mask, V2 pos) noexcept
    {
        const int i0 = (int) pos[0];
        const int i1 = (int) pos[1];
        const V2 f = pos - V2 { (double) i0, (double) i1 };
        const double* p0 = pairs + 2 * ((i0 - 1) & mask);
        const double* p1 = pairs + 2 * ((i1 - 1) & mask) + 1;
        const V2 xm1 { p0[0], p1[0] };
        const V2 x0 { p0[2], p1[2] };
        const V2 x1 { p0[4], p1[4] };
        const V2 x2 { p0[6], p1[6] };
        // The Catmull-Rom coefficients, with the quadratic one built from the others.
        const V2 c1 = 0.5 * (x1 - xm1);
        const V2 c3 = 1.5 * (x0 - x1) + 0.5 * (x2 - xm1);
        const V2 c2 = (xm1 - x0) + (c1 - c3);
        return ((c3 * f + c2) * f + c1) * f + x0;
    }

    // tanh through its continued-fraction approximant where that is exact to a few
    // parts in 10^12, which covers nearly everything a filter state sees, and the
    // library function beyond.
    inline double tanhFast (double x) noexcept
    {
        if (std::abs (x) > 1.0)
            return std::tanh (x);
        const double x2 = x * x;
        return x * (135135.0 + x2 * (17325.0 + x2 * (378.0 + x2)))
                 / (135135.0 + x2 * (62370.0 + x2 * (3150.0 + 28.0 * x2)));
    }

    // The filter's integrator saturator, tanh(x) / 0.6, for a pair. The continued
    // fraction is exact to a few parts in 10^12 for |x| <= 1, where the states nearly
    // always are; its polynomials are evaluated in halves so the filter's recursion
    // through it stays short. Beyond that the library tanh takes over.
    inline V2 saturate (V2 x) noexcept
    {
        if (std::abs (x[0]) > 1.0 || std::abs (x[1]) > 1.0)
            return V2 { std::tanh (x[0]), std::tanh (x[1]) } * (1.0 / 0.6);
        const V2 x2 = x * x;
        const V2 x4 = x2 * x2;
        const V2 num = (x * (1.0 / 0.6)) * ((135135.0 + 17325.0 * x2) + x4 * (378.0 + x2));
        const V2 den = (135135.0 + 62370.0 * x2) + x4 * (3150.0 + 28.0 * x2);
        return num / den;
    }

    inline double smoothstep (double x) noexcept
    {
        x = std::clamp (x, 0.0, 1.0);
        return x * x * (3.0 - 2.0 * x);
    }

    // Coefficients of a trapezoidal state-variable filter with gain g and damping k.
    inline void svfCoefs (double g, double k, double& a1, double& a2, double& a3) noexcept
    {
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }
}

//==============================================================================
void Insert::prepare (double rate, int block, std::uint64_t seed)
{
    sampleRate = rate > 0 ? rate : 48000.0;
    maxBlock = std::max (1, block);
    scratchL.assign ((size_t) maxBlock, 0.0f);
    scratchR.assign ((size_t) maxBlock, 0.0f);
    rng = Rng (seed);

    amt = amtTarget = 0;
    amtCoef = 1.0 - std::exp (-1.0 / (0.025 * sampleRate));
    current = previous = InsType::Empty;
    xfadeLeft = 0;
    xfadeLen = (int) (0.03 * sampleRate);
    xfadeHold = (int) (0.004 * sampleRate);
    silentCount = 0;

    // Rotary: the crossover splits horn from drum; the horn's top is tamed at 9 kHz.
    {
        auto lp = butterLP (4, 800.0, sampleRate);
        auto hp = butterHP (4, 800.0, sampleRate);
        rot.lp800.s0 = lp.sections[0];
        rot.lp800.s1 = lp.sections[1];
        rot.hp800.s0 = hp.sections[0];
        rot.hp800.s1 = hp.sections[1];
        rot.lp9k = butterLP (2, 9000.0, sampleRate).sections[0];
        const int len = nextPow2 ((int) (0.004 * sampleRate) + 4);
        rot.ring.assign (2 * (size_t) (len + ringPad + 1), 0.0);
        // The crossover may run this far ahead of the reads: the longest read, 1.52 ms
        // plus its taps, must stay clear of what the block overwrites.
        rot.block = std::clamp (len - (int) (0.00152 * sampleRate) - 8, 1, maxRotaryBlock);
        rot.mask = len - 1;
        auto coef = [this] (double tau) { return 1.0 - std::exp (-1.0 / (tau * sampleRate)); };
        rot.hornUp = coef (0.55);
        rot.hornDown = coef (0.85);
        rot.drumUp = coef (2.6);
        rot.drumDown = coef (4.2);
    }

    {
        const int len = nextPow2 ((int) (0.06 * sampleRate) + 4);
        adtState.ring.assign (2 * (size_t) (len + ringPad + 1), 0.0);
        adtState.mask = len - 1;
        adtState.lpL = adtState.lpR = onePoleLP (8500.0, sampleRate);
        adtState.hpL = adtState.hpR = onePoleHP (90.0, sampleRate);
        adtState.walkCoef = 1.0 - std::exp (-2.0 * pi * 0.7 / sampleRate);
        adtState.incCos = std::cos (2.0 * pi * 0.37 / sampleRate);
        adtState.incSin = std::sin (2.0 * pi * 0.37 / sampleRate);
        adtState.fillFade = 1.0 / std::max (1.0, 0.005 * sampleRate);
    }

    stut.length = std::max (32, (int) (2.5 * sampleRate));
    stut.bufL.assign ((size_t) stut.length, 0.0f);
    stut.bufR.assign ((size_t) stut.length, 0.0f);
    stut.edge = std::max (8, (int) (0.004 * sampleRate));

    val.lpL = val.lpR = onePoleLP (15000.0, sampleRate);
    val.releaseFast = 1.0 - std::exp (-1.0 / (0.12 * sampleRate));
    val.releaseSlow = 1.0 - std::exp (-1.0 / (0.9 * sampleRate));
    // The bias makes the stage asymmetric, so music leaves a DC offset behind it; a 5 Hz
    // blocker removes it and leaves everything audible alone.
    val.dcPole = std::exp (-2.0 * pi * 5.0 / sampleRate);

    dj.glide = 1.0 - std::exp (-8.0 / (0.012 * sampleRate));

    for (int t = 1; t <= 6; ++t)
        resetType ((InsType) t);
}

void Insert::resetType (InsType type) noexcept
{
    switch (type)
    {
        case InsType::Rotary:
            rot.lp800.reset();
            rot.hp800.reset();
            rot.lp9k.reset();
            std::fill (rot.ring.begin(), rot.ring.end(), 0.0);
            rot.write = 0;
            rot.hornHz = rot.drumHz = 0;
            rot.hc = rot.dc = 1;
            rot.hs = rot.ds = 0;
            break;

        case InsType::Adt:
            std::fill (adtState.ring.begin(), adtState.ring.end(), 0.0);
            adtState.write = 0;
            adtState.lpL.reset();
            adtState.lpR.reset();
            adtState.hpL.reset();
            adtState.hpR.reset();
            adtState.walk = adtState.walkSmooth = 0;
            adtState.lfoCos = 1;
            adtState.lfoSin = 0;
            adtState.walkCounter = 0;
            adtState.filled = 0;
            break;

        case InsType::Stutter:
            std::fill (stut.bufL.begin(), stut.bufL.end(), 0.0f);
            std::fill (stut.bufR.begin(), stut.bufR.end(), 0.0f);
            stut.write = 0;
            stut.lastSixteenth = -1;
            stut.active = false;
            stut.repStart = 0;
            stut.repLen = 16;
            stut.counter = 0;
            stut.env = 0;
            stut.recorded = 0;
            break;

        case InsType::Valve:
            val.fast = val.slow = 0;
            val.gain = val.gainTarget = 1;
            val.prevA[0] = val.prevA[1] = 0;
            val.prevF[0] = val.prevF[1] = 0;
            val.lpL.reset();
            val.lpR.reset();
            val.counter = 0;
            val.coefAmount = -1;
            val.dcX[0] = val.dcX[1] = val.dcY[0] = val.dcY[1] = 0;
            break;

        case InsType::DjFilter:
            dj.logCutoff = std::log (1000.0);
            dj.ch[0] = dj.ch[1] = Svf {};
            dj.counter = 0;
            dj.coefLogCutoff = dj.coefDepth = -1;
            break;

        case InsType::Crusher:
            crush.phase = 0;
            crush.held[0] = crush.held[1] = 0;
            crush.pre[0] = crush.pre[1] = crush.post[0] = crush.post[1] = Svf {};
            crush.counter = 0;
            crush.coefAmount = -1;
            break;

        case InsType::Empty:
        default:
            break;
    }
}

//==============================================================================
void Insert::process (float* left, float* right, int n, InsType type, double amount,
                      double beatPos, double beatsPerSample) noexcept
{
    if (n <= 0 || scratchL.empty())
        return;

    if ((int) type < 0 || (int) type > 6)
        type = InsType::Empty;

    amtTarget = amount > 0 ? std::min (amount, 1.0) : 0.0;   // NaN falls to 0 too

    if (type != current)
    {
        previous = current;
        current = type;
        xfadeLeft = xfadeLen;
        silentCount = 0;
        if (type != InsType::Empty)
            resetType (type);
        if (previous == InsType::Empty)
            amt = amtTarget;
    }

    if (current == InsType::Empty && xfadeLeft <= 0)
        return;

    bool silent = true;
    for (int i = 0; i < n && silent; ++i)
        silent = left[i] == 0.0f && right[i] == 0.0f;
    silentCount = silent ? silentCount + n : 0;

    // Long silence: leave it untouched. STUTTER keeps recording so its buffer stays
    // true to what was heard.
    if (silentCount > sampleRate / 4 && current != InsType::Stutter && xfadeLeft <= 0)
        return;

    for (int off = 0; off < n;)
    {
        const int piece = xfadeLeft > 0 ? std::min (n - off, maxBlock) : n - off;
        processPiece (left + off, right + off, piece, beatPos + off * beatsPerSample, beatsPerSample);
        off += piece;
    }

    // Settle the ramp exactly so a resting amount can never decay into subnormals.
    if (std::abs (amt - amtTarget) < 1e-12)
        amt = amtTarget;
}

void Insert::processPiece (float* left, float* right, int n, double beatPos, double beatsPerSample) noexcept
{
    if (xfadeLeft <= 0)
    {
        run (current, left, right, n, beatPos, beatsPerSample);
        return;
    }

    std::copy (left, left + n, scratchL.data());
    std::copy (right, right + n, scratchR.data());

    // Both effects see the same amount ramp.
    const double amtBefore = amt;
    run (previous, scratchL.data(), scratchR.data(), n, beatPos, beatsPerSample);
    amt = amtBefore;
    run (current, left, right, n, beatPos, beatsPerSample);

    // The old effect carries on alone for a few ms so a transient at the switch is
    // not cut, then a raised-cosine fade hands over.
    const double fadeLen = (double) std::max (1, xfadeLen - xfadeHold);
    for (int j = 0; j < n; ++j)
    {
        const int e = xfadeLen - xfadeLeft;
        double w = 0;
        if (e >= xfadeHold)
            w = 0.5 - 0.5 * std::cos (pi * std::min (1.0, (e - xfadeHold) / fadeLen));
        left[j] = (float) (left[j] * w + scratchL[(size_t) j] * (1.0 - w));
        right[j] = (float) (right[j] * w + scratchR[(size_t) j] * (1.0 - w));
        if (xfadeLeft > 0)
            --xfadeLeft;
    }
}

void Insert::run (InsType type, float* left, float* right, int n,
                  double beatPos, double beatsPerSample) noexcept
{
    switch (type)
    {
        case InsType::Rotary:   rotary (left, right, n); break;
        case InsType::Adt:      adt (left, right, n); break;
        case InsType::Stutter:  stutter (left, right, n, beatPos, beatsPerSample); break;
        case InsType::Valve:    valve (left, right, n); break;
        case InsType::DjFilter: djFilter (left, right, n); break;
        case InsType::Crusher:  crusher (left, right, n); break;
        case InsType::Empty:
        default: break;
    }
}

//==============================================================================
void Insert::rotary (float* l, float* r, int n) noexcept
{
    // The horn and the drum do the same work on different settings, so they run side
    // by side as the two lanes of a pair: lane 0 the horn, lane 1 the drum. Each lane
    // does exactly the arithmetic a single rotor would.
    auto& s = rot;
    const double twoPiOverSr = 2.0 * pi / sampleRate;
    const double samplesPerMs = sampleRate / 1000.0;
    double* ring = s.ring.data();            // (horn, drum) pairs, padded by ringPad
    const int mask = s.mask;
    const int ringLen = mask + 1;

    // Crossover as pairs of sections: the horn's 800 Hz high-pass then its 9 kHz
    // low-pass, beside the drum's 800 Hz low-pass (whose third section passes through).
    Biquad passThrough;
    BiquadPair sec0 (s.hp800.s0, s.lp800.s0), sec1 (s.hp800.s1, s.lp800.s1), sec2 (s.lp9k, passThrough);

    const V2 speedBase { 0.83, 0.67 }, speedSlope { 5.87, 5.03 };
    const V2 up { s.hornUp, s.drumUp }, down { s.hornDown, s.drumDown };
    const V2 delayBase { 1.1 * samplesPerMs, 1.4 * samplesPerMs };
    const V2 delayDepth { 0.34 * samplesPerMs, 0.12 * samplesPerMs };
    const V2 levelBase { 0.62, 0.78 }, levelDepth { 0.38, 0.22 };

    V2 hz { s.hornHz, s.drumHz };
    V2 c { s.hc, s.dc }, sn { s.hs, s.ds };
    int write = s.write;
    double a = amt;

    // Two stages per short block: the crossover fills the delay lines for the whole
    // block, then the rotors read them. Reads always lie far enough behind the newest
    // sample (prepare sizes the block for that) that neither stage sees the other's
    // future, and each stage keeps its own state in registers.
    for (int base = 0; base < n; base += s.block)
    {
        const int m = std::min (s.block, n - base);

        int w = write;
        for (int i = 0; i < m; ++i)
        {
            double x = (l[base + i] + r[base + i]) * (0.5 * 1.4);
            x = x / std::sqrt (x * x + 1.0) * (1.05 / 1.4);
            const V2 split = sec2.process (sec1.process (sec0.process (V2 { x, x })));
            std::memcpy (ring + 2 * w, &split, sizeof split);
            // The first few samples are mirrored past the end, so a cubic read never
            // has to wrap inside its four taps (the other writes land in a spare slot).
            const int mirror = w < ringPad ? w + ringLen : ringLen + ringPad;
            std::memcpy (ring + 2 * mirror, &split, sizeof split);
            w = (w + 1) & mask;
        }

        V2 rotC[maxRotaryBlock], rotS[maxRotaryBlock];
        for (int i = 0; i < m; ++i)
        {
            a += (amtTarget - a) * amtCoef;

            // Rotors speed up faster than they coast down; the heavy drum lags the
            // horn. The speed-up coefficient is the larger, so rising or falling, the
            // right step is the larger of the two.
            const V2 toTarget = (speedBase + speedSlope * a) - hz;
            hz = maxV (hz + toTarget * up, hz + toTarget * down);

            // Rotate each phasor with short series for sin/cos and pull it back to
            // unit length with (3 - |n|^2) / 2, which is cheap and never drifts. The
            // rotated length |n|^2 is the old length times cw^2 + sw^2, so it is known
            // before the rotation finishes and the phasor's recursion stays short.
            const V2 om = hz * twoPiOverSr;
            const V2 cw = 1.0 - 0.5 * om * om;
            const V2 sw = om - om * om * om * (1.0 / 6.0);
            const V2 halfStretch = 0.5 * (cw * cw + sw * sw);
            const V2 g = 1.5 - halfStretch * (c * c + sn * sn);
            const V2 nc = c * cw - sn * sw;
            const V2 ns = sn * cw + c * sw;
            c = nc * g;
            sn = ns * g;
            rotC[i] = c;
            rotS[i] = sn;
        }

        // With the rotor positions known, every sample's reads are independent.
        for (int i = 0; i < m; ++i)
        {
            // Left reads each rotor at its sine's delay and weighs it by its cosine;
            // right the other way round.
            const double pos = write + ringLen;
            const V2 left = readCubicPair (ring, mask, pos - (delayBase + delayDepth * rotS[i]));
            const V2 right = readCubicPair (ring, mask, pos - (delayBase + delayDepth * rotC[i]));
            const V2 outL = left * (levelBase + levelDepth * rotC[i]);
            const V2 outR = right * (levelBase - levelDepth * rotS[i]);

            l[base + i] = (float) (1.12 * (outL[0] + outL[1]));
            r[base + i] = (float) (1.12 * (outR[0] + outR[1]));

            write = (write + 1) & mask;
        }
    }

    amt = a;
    s.hornHz = hz[0]; s.drumHz = hz[1];
    s.hc = c[0]; s.dc = c[1]; s.hs = sn[0]; s.ds = sn[1];
    s.write = write;
    sec0.store (s.hp800.s0, s.lp800.s0);
    sec1.store (s.hp800.s1, s.lp800.s1);
    sec2.store (s.lp9k, passThrough);
    flush (s.lp800.s0); flush (s.lp800.s1);
    flush (s.hp800.s0); flush (s.hp800.s1);
    flush (s.lp9k);
}

void Insert::adt (float* l, float* r, int n) noexcept
{
    // Left and right run side by side as the two lanes of a pair, each doing exactly
    // the arithmetic of its own channel.
    auto& s = adtState;
    const double samplesPerMs = sampleRate / 1000.0;
    double* ring = s.ring.data();            // (left, right) pairs, padded by ringPad
    const int mask = s.mask;
    const int ringLen = mask + 1;

    double a = amt;
    double walk = s.walk, walkSmooth = s.walkSmooth;
    double lfoC = s.lfoCos, lfoS = s.lfoSin;
    int walkCounter = s.walkCounter, write = s.write, filled = s.filled;
    BiquadPair lp (s.lpL, s.lpR), hp (s.hpL, s.hpR);
    const V2 spread { 1.0, 1.013 };          // the right copy lags a little more

    // The delay and the levels come from a serial control stage that also draws the
    // random walk; the audio stage after it makes no calls, so its values stay in
    // registers.
    constexpr int block = 32;
    double delay[block], wet[block], norm[block];

    for (int base = 0; base < n; base += block)
    {
        const int m = std::min (block, n - base);

        for (int i = 0; i < m; ++i)
        {
            a += (amtTarget - a) * amtCoef;

            // A slow random wander on top of a slow sine, like a second tape machine
            // whose speed is never quite the same as the first.
            if (walkCounter == 0)
            {
                walk += (0.9 * rng.gaussian() - walk) * 0.02;
                // Pull the LFO phasor back onto the unit circle on the same fixed
                // schedule, so the sound never depends on how the audio is chunked.
                const double g = 1.0 / std::sqrt (lfoC * lfoC + lfoS * lfoS);
                lfoC *= g;
                lfoS *= g;
            }
            walkCounter = (walkCounter + 1) & 63;
            walkSmooth += (walk - walkSmooth) * s.walkCoef;

            // The LFO phase advances as a rotating phasor; its sine is the LFO.
            const double nc = lfoC * s.incCos - lfoS * s.incSin;
            lfoS = lfoS * s.incCos + lfoC * s.incSin;
            lfoC = nc;

            const double d = 26.0 - 8.0 * a - insmath::maxD (0.0, (a - 0.8) / 0.2 * 15.0)
                           + (2.2 * a + 0.5) * (0.6 * lfoS + 0.6 * std::clamp (walkSmooth, -1.5, 1.5));
            delay[i] = insmath::maxD (0.6, d) * samplesPerMs;

            double j = 0.6 * a + 0.2;
            if (filled < ringLen)
            {
                // Lines cleared by a switch-on hold no audio yet: each copy is heard only
                // once the live input has reached its read head, fading in from there.
                filled = std::min (ringLen, filled + 1);
                const double ahead = filled - (delay[i] * spread[1] + 3.0);
                j *= smoothstep (std::clamp (ahead * s.fillFade, 0.0, 1.0));
            }
            wet[i] = j;
            norm[i] = 1.0 / (0.45 * j + 1.0);
        }

        for (int i = 0; i < m; ++i)
        {
            const V2 in { (double) l[base + i], (double) r[base + i] };
            std::memcpy (ring + 2 * write, &in, sizeof in);
            // Mirror the first few entries past the end so a cubic read never wraps.
            const int mirror = write < ringPad ? write + ringLen : ringLen + ringPad;
            std::memcpy (ring + 2 * mirror, &in, sizeof in);

            const double pos = write + ringLen;
            V2 copy = readCubicPair (ring, mask, pos - delay[i] * spread);
            copy = hp.process (lp.process (copy));

            // Each side hears mostly the other side's copy.
            const V2 crossed { copy[1], copy[0] };
            const V2 out = (in + wet[i] * (0.75 * crossed + 0.25 * copy)) * norm[i];
            l[base + i] = (float) out[0];
            r[base + i] = (float) out[1];

            write = (write + 1) & mask;
        }
    }

    s.lfoCos = lfoC;
    s.lfoSin = lfoS;

    amt = a;
    s.walk = walk;
    s.walkSmooth = walkSmooth;
    s.walkCounter = walkCounter;
    s.write = write;
    s.filled = filled;
    lp.store (s.lpL, s.lpR);
    hp.store (s.hpL, s.hpR);
    flush (s.lpL); flush (s.lpR); flush (s.hpL); flush (s.hpR);
}

void Insert::stutter (float* l, float* r, int n, double beatPos, double beatsPerSample) noexcept
{
    auto& s = stut;
    const double w = s.edge;
    const double invW = 1.0 / w;
    float* bufL = s.bufL.data();
    float* bufR = s.bufR.data();
    const int length = s.length;

    // Local copies keep the per-sample state in registers.
    double a = amt;
    double env = s.env;
    int write = s.write, counter = s.counter, repLen = s.repLen, repStart = s.repStart;
    bool active = s.active;
    long long lastSixteenth = s.lastSixteenth;
    int recorded = s.recorded;

    for (int i = 0; i < n; ++i)
    {
        a += (amtTarget - a) * amtCoef;

        const long long sixteenth = (long long) std::floor ((beatPos + i * beatsPerSample) * 4.0 + 1e-9);
        if (sixteenth != lastSixteenth)
        {
            // The first sixteenth after a reset has nothing complete behind it.
            if (lastSixteenth != -1)
            {
                const double p = a < 0.02 ? 0.0 : 0.8 * a + 0.12;
                active = p > rng.uniform();

                double sixLen = beatsPerSample > 0 ? std::round (0.25 / beatsPerSample) : (double) length;
                sixLen = std::min (sixLen, (double) length);
                const int full = std::max (16, (int) sixLen);
                int len = full;
                if (a > 0.6 && (a - 0.6) / 0.4 * 0.7 > rng.uniform())
                    len /= 2;

                repLen = std::min (len, length - 1);
                repStart = ((write - full) % length + length) % length;
                counter = 0;
                // A repeat must never reach back before the reset: a slot switched on
                // part-way through a sixteenth has not recorded a whole one yet.
                if (recorded < full)
                    active = false;
            }
            lastSixteenth = sixteenth;
        }

        const float dryL = l[i];
        const float dryR = r[i];
        bufL[write] = dryL;
        bufR[write] = dryR;
        if (++write >= length)
            write = 0;
        if (recorded < length)
            ++recorded;

        env += ((active ? 1.0 : 0.0) - env) * invW;
        if (env < 1e-30)
            env = 0;
        const double v = (3.0 - 2.0 * env) * env * env;

        double wetL = 0, wetR = 0;
        if (v > 1e-4)
        {
            int idx = repStart + counter;
            if (idx >= length)
                idx -= length;
            // Fade each loop's ends so the repeats do not click.
            const double f = smoothstep (insmath::minD (1.0, insmath::minD ((repLen - counter) * invW, counter * invW)));
            wetL = bufL[idx] * f;
            wetR = bufR[idx] * f;
        }
        // The loop counter runs even while the envelope is still opening, so the
        // repeat stays locked to the sixteenth grid.
        if (++counter >= repLen)
            counter = 0;

        l[i] = (float) (dryL * (1.0 - v) + wetL * v);
        r[i] = (float) (dryR * (1.0 - v) + wetR * v);
    }

    amt = a;
    s.env = env;
    s.write = write;
    s.counter = counter;
    s.repLen = repLen;
    s.repStart = repStart;
    s.active = active;
    s.lastSixteenth = lastSixteenth;
    s.recorded = recorded;
}

void Insert::valve (float* l, float* r, int n) noexcept
{
    auto& s = val;
    constexpr double kneeStart = 0.22387211385683395;   // 10^(-13/20): the knee's lower edge
    constexpr double dbPerLog2 = 6.0205999132796239;    // 20 log10(2)
    constexpr double log2PerDb = 0.16609640474436813;   // log2(10) / 20
    float* ch[2] { l, r };

    double a = amt;
    double fast = s.fast, slow = s.slow, gain = s.gain, gainTarget = s.gainTarget;
    double prevA[2] { s.prevA[0], s.prevA[1] };
    double prevF[2] { s.prevF[0], s.prevF[1] };
    Biquad lp[2] { s.lpL, s.lpR };
    int counter = s.counter;
    double outScale = s.makeup / s.k;
    double dcX[2] { s.dcX[0], s.dcX[1] }, dcY[2] { s.dcY[0], s.dcY[1] };

    // Work in short stages. The followers are a cheap serial recursion; the gain
    // computer's log and exp at every fourth sample do not feed back into them, so
    // they run as a separate stage whose evaluations overlap; the gain's own smoothing
    // is serial again; the saturation's log-cosh of every sample is independent
    // arithmetic; and only the output filter is serial once more.
    constexpr int block = 32;
    double xin[2][block];       // driven input per channel
    double drv[2][block];       // stage input A per channel
    double lc[2][block];        // ln cosh A
    double bias[block], scale[block], stageK[block], stageBias[block];
    double levels[block / 4 + 1], targets[block / 4 + 1];
    int levelAt[block / 4 + 1];

    for (int base = 0; base < n; base += block)
    {
        const int m = std::min (block, n - base);
        int numLevels = 0;

        for (int i = 0; i < m; ++i)
        {
            a += (amtTarget - a) * amtCoef;

            // The character only needs recomputing while the amount is moving.
            if ((counter & 7) == 0 && a != s.coefAmount)
            {
                s.coefAmount = a;
                s.drive = std::pow (10.0, 24.0 * a / 20.0);
                s.attack = 1.0 - std::exp (-1.0 / ((0.006 - 0.005 * a) * sampleRate));
                s.makeup = std::pow (10.0, (9.0 * a - 11.3 * std::sqrt (a) + 0.2) / 20.0);
                s.bias = 0.1 + 0.1 * a;
                s.k = 1.8 * a + 0.7;
                s.tanhBias = std::tanh (s.bias);
                outScale = s.makeup / s.k;
            }

            const double xL = ch[0][base + i] * s.drive;
            const double xR = ch[1][base + i] * s.drive;
            const double peak = insmath::maxD (std::abs (xL), std::abs (xR));
            // Each follower takes its faster coefficient when rising and its slower one
            // when falling. Since the rising coefficient is the larger, that choice is
            // simply the larger of the two candidate steps: a max instead of a branch
            // that would flip at random with the waveform.
            const double toPeak = peak - fast;
            fast = insmath::maxD (fast + toPeak * s.attack, fast + toPeak * s.releaseFast);
            const double toFast = fast - slow;
            slow = insmath::maxD (slow + toFast * s.releaseFast, slow + toFast * s.releaseSlow);

            if ((counter & 3) == 0)
            {
                levels[numLevels] = insmath::maxD (slow, 0.8 * fast);
                levelAt[numLevels++] = i;
            }
            counter = (counter + 1) & 7;

            xin[0][i] = xL;
            xin[1][i] = xR;
            stageK[i] = s.k;
            stageBias[i] = s.bias;
            bias[i] = s.tanhBias;
            scale[i] = outScale;
        }

        for (int j = 0; j < numLevels; ++j)
        {
            // Below the knee (over <= -5 dB) the level's log is never needed; the
            // clamp keeps it finite there, where the select discards it anyway.
            const double level = levels[j];
            const double over = dbPerLog2 * std::log2 (insmath::maxD (level, kneeStart)) + 8.0;
            const double reduction = over >= 5.0 ? 0.9 * over
                                                 : 0.9 * (over + 5.0) * (over + 5.0) / 20.0;   // soft knee
            targets[j] = level <= kneeStart ? 1.0 : std::exp2 (-reduction * log2PerDb);
        }

        for (int i = 0, j = 0; i < m; ++i)
        {
            if (j < numLevels && levelAt[j] == i)
                gainTarget = targets[j++];

            // Reducing moves by 0.05, recovering by 0.004: the smaller of the two steps.
            const double toTarget = gainTarget - gain;
            gain = insmath::minD (gain + toTarget * 0.05, gain + toTarget * 0.004);

            const double drive = gain * stageK[i];
            drv[0][i] = xin[0][i] * drive + stageBias[i];
            drv[1][i] = xin[1][i] * drive + stageBias[i];
        }

        for (int i = 0; i < m; ++i)
        {
            const V2 f = logCoshPair (V2 { drv[0][i], drv[1][i] });
            lc[0][i] = f[0];
            lc[1][i] = f[1];
        }

        // Both channels in one loop, so their smoothing filters' recursions overlap.
        float* outL = ch[0] + base;
        float* outR = ch[1] + base;
        const double pole = s.dcPole;
        for (int i = 0; i < m; ++i)
        {
            // Biased tanh stage with first-order antiderivative anti-aliasing: the
            // mean of tanh between this input and the last. Nearly equal inputs (a
            // held or silent signal) take the midpoint's tanh instead.
            const double aL = drv[0][i], aR = drv[1][i];
            const double dL = aL - prevA[0], dR = aR - prevA[1];
            const double yL = std::abs (dL) < 1e-5 ? std::tanh (0.5 * (aL + prevA[0])) : (lc[0][i] - prevF[0]) / dL;
            const double yR = std::abs (dR) < 1e-5 ? std::tanh (0.5 * (aR + prevA[1])) : (lc[1][i] - prevF[1]) / dR;
            prevA[0] = aL; prevF[0] = lc[0][i];
            prevA[1] = aR; prevF[1] = lc[1][i];
            const double fL = lp[0].process ((yL - bias[i]) * scale[i]);
            const double fR = lp[1].process ((yR - bias[i]) * scale[i]);
            dcY[0] = fL - dcX[0] + pole * dcY[0];
            dcY[1] = fR - dcX[1] + pole * dcY[1];
            dcX[0] = fL;
            dcX[1] = fR;
            outL[i] = (float) dcY[0];
            outR[i] = (float) dcY[1];
        }
    }

    amt = a;
    flush (fast);
    flush (slow);
    flush (lp[0]);
    flush (lp[1]);
    s.fast = fast; s.slow = slow; s.gain = gain; s.gainTarget = gainTarget;
    s.prevA[0] = prevA[0]; s.prevA[1] = prevA[1];
    s.prevF[0] = prevF[0]; s.prevF[1] = prevF[1];
    s.lpL = lp[0]; s.lpR = lp[1];
    s.counter = counter;
    flush (dcX[0]); flush (dcX[1]); flush (dcY[0]); flush (dcY[1]);
    s.dcX[0] = dcX[0]; s.dcX[1] = dcX[1]; s.dcY[0] = dcY[0]; s.dcY[1] = dcY[1];
}

void Insert::djFilter (float* l, float* r, int n) noexcept
{
    // Left and right run side by side as the two lanes of a pair.
    auto& s = dj;
    constexpr double ln2 = 0.69314718055994530942;
    const double logLowOpen = std::log (20000.0), logHighOpen = std::log (18.0);
    double a = amt;
    V2 ic1 { s.ch[0].ic1, s.ch[1].ic1 }, ic2 { s.ch[0].ic2, s.ch[1].ic2 };
    int counter = s.counter;

    // The next integrator inputs, 0.6 (2 v - ic), written straight in terms of the
    // states and the input so the recursion through the saturators stays short.
    double k11 = 0, k12 = 0, k1x = 0, k21 = 0, k22 = 0, k2x = 0;
    auto deriveCoefs = [&]
    {
        k11 = 1.2 * s.a1 - 0.6;  k12 = -1.2 * s.a2;        k1x = 1.2 * s.a2;
        k21 = 1.2 * s.a2;        k22 = 0.6 - 1.2 * s.a3;   k2x = 1.2 * s.a3;
    };
    deriveCoefs();

    for (int i = 0; i < n; ++i)
    {
        a += (amtTarget - a) * amtCoef;

        if ((counter & 7) == 0)
        {
            // A dead zone around the centre is flat; inside it the cutoff already
            // heads for the open end of the side the knob is on.
            const double lowSide = std::clamp ((0.485 - a) / 0.485, 0.0, 1.0);
            const double highSide = std::clamp ((a - 0.515) / 0.485, 0.0, 1.0);
            s.highPass = a >= 0.5;
            const double q = s.highPass ? highSide : lowSide;
            // The log of 18 x 2^(9.6 h) Hz or 20000 x 2^(-9.2 r) Hz, taken directly.
            const double logTarget = s.highPass ? logHighOpen + 9.6 * ln2 * highSide
                                                : logLowOpen - 9.2 * ln2 * lowSide;
            s.logCutoff += (logTarget - s.logCutoff) * s.glide;
            // Once the glide has settled and the knob rests, the filter stays as it is.
            if (s.logCutoff != s.coefLogCutoff || q != s.coefDepth)
            {
                s.coefLogCutoff = s.logCutoff;
                s.coefDepth = q;
                const double fc = std::min (0.45 * sampleRate, std::exp (s.logCutoff));
                s.g = std::tan (pi * fc / sampleRate);
                s.damping = 1.0 / (0.95 * q + 0.72);
                s.wet = std::min (1.0, 25.0 * q);
                svfCoefs (s.g, s.damping, s.a1, s.a2, s.a3);
                deriveCoefs();
            }
        }
        counter = (counter + 1) & 7;

        const V2 x { l[i], r[i] };
        const V2 v3 = x - ic2;
        const V2 v1 = s.a1 * ic1 + s.a2 * v3;
        const V2 v2 = ic2 + s.a2 * ic1 + s.a3 * v3;

        // Soft-saturated integrators keep the resonance from running away.
        const V2 arg1 = (k11 * ic1 + k1x * x) + k12 * ic2;
        const V2 arg2 = (k22 * ic2 + k2x * x) + k21 * ic1;
        ic1 = saturate (arg1);
        ic2 = saturate (arg2);

        const V2 y = s.highPass ? x - s.damping * v1 - v2 : v2;
        const V2 out = x + (y - x) * s.wet;
        l[i] = (float) out[0];
        r[i] = (float) out[1];
    }

    amt = a;
    for (int c = 0; c < 2; ++c)
    {
        s.ch[c].ic1 = ic1[c];
        s.ch[c].ic2 = ic2[c];
        flush (s.ch[c].ic1);
        flush (s.ch[c].ic2);
    }
    s.counter = counter;
}

void Insert::crusher (float* l, float* r, int n) noexcept
{
    // Left and right run side by side as the two lanes of a pair.
    auto& s = crush;
    double a = amt;
    double phase = s.phase;
    V2 held { s.held[0], s.held[1] };
    V2 pre1 { s.pre[0].ic1, s.pre[1].ic1 }, pre2 { s.pre[0].ic2, s.pre[1].ic2 };
    V2 post1 { s.post[0].ic1, s.post[1].ic1 }, post2 { s.post[0].ic2, s.post[1].ic2 };
    int counter = s.counter;
    double step = s.rate / sampleRate;

    // Round half away from zero. The held values stay within a few thousand steps,
    // so the integer conversion is exact and no library call is needed.
    auto roundAway = [] (double x) noexcept
    {
        const double t = (double) (long long) x;
        const double frac = x - t;
        return t + (double) (frac >= 0.5) - (double) (frac <= -0.5);
    };

    for (int i = 0; i < n; ++i)
    {
        a += (amtTarget - a) * amtCoef;

        // The filters only need redesigning while the amount moves.
        if ((counter & 15) == 0 && a != s.coefAmount)
        {
            s.coefAmount = a;
            s.rate = 26040.0 * std::exp2 (-2.7 * a);
            s.levels = std::exp2 (11.0 - 6.0 * a);
            const double gPre = std::tan (pi * std::min (0.45 * sampleRate, 0.6 * s.rate) / sampleRate);
            const double gPost = std::tan (pi * std::min (0.45 * sampleRate, 0.42 * s.rate) / sampleRate);
            svfCoefs (gPre, s.preK, s.preA1, s.preA2, s.preA3);
            svfCoefs (gPost, s.postK, s.postA1, s.postA2, s.postA3);
            step = s.rate / sampleRate;
        }
        counter = (counter + 1) & 15;

        const V2 x { l[i], r[i] };
        {
            const V2 v3 = x - pre2;
            const V2 v1 = s.preA1 * pre1 + s.preA2 * v3;
            const V2 v2 = pre2 + s.preA2 * pre1 + s.preA3 * v3;
            pre1 = 2.0 * v1 - pre1;
            pre2 = 2.0 * v2 - pre2;

            phase += step;
            if (phase >= 1.0)
            {
                for (int c = 0; c < 2; ++c)
                {
                    const double v = std::clamp (v2[c], -1.0, 1.0);
                    const double u1 = rng.uniform();
                    const double u2 = rng.uniform();
                    const double dither = 0.5 * (u1 - u2);
                    held[c] = roundAway (v * s.levels + dither) / s.levels;
                }
                phase -= std::floor (phase);
            }
        }

        const double mix = std::min (1.0, 5.0 * a + 0.35);
        const V2 v3 = held - post2;
        const V2 v1 = s.postA1 * post1 + s.postA2 * v3;
        const V2 v2 = post2 + s.postA2 * post1 + s.postA3 * v3;
        post1 = 2.0 * v1 - post1;
        post2 = 2.0 * v2 - post2;
        const V2 out = x + (v2 - x) * mix;
        l[i] = (float) out[0];
        r[i] = (float) out[1];
    }

    amt = a;
    s.phase = phase;
    s.counter = counter;
    for (int c = 0; c < 2; ++c)
    {
        s.held[c] = held[c];
        s.pre[c].ic1 = pre1[c]; s.pre[c].ic2 = pre2[c];
        s.post[c].ic1 = post1[c]; s.post[c].ic2 = post2[c];
        flush (s.pre[c].ic1); flush (s.pre[c].ic2);
        flush (s.post[c].ic1); flush (s.post[c].ic2);
    }
}

//==============================================================================
bool Insert::stateIsClean() const noexcept
{
    const double values[] {
        rot.hornHz, rot.drumHz, rot.hc, rot.hs, rot.dc, rot.ds,
        adtState.walk, adtState.walkSmooth,
        stut.env,
        val.fast, val.slow, val.gain, val.prevA[0], val.prevA[1], val.prevF[0], val.prevF[1],
        dj.ch[0].ic1, dj.ch[0].ic2, dj.ch[1].ic1, dj.ch[1].ic2,
        crush.held[0], crush.held[1],
        crush.pre[0].ic1, crush.pre[0].ic2, crush.pre[1].ic1, crush.pre[1].ic2,
        crush.post[0].ic1, crush.post[0].ic2, crush.post[1].ic1, crush.post[1].ic2,
        amt
    };
    for (double v : values)
        if (subnormal (v))
            return false;

    const Biquad* filters[] {
        &rot.lp800.s0, &rot.lp800.s1, &rot.hp800.s0, &rot.hp800.s1, &rot.lp9k,
        &adtState.lpL, &adtState.lpR, &adtState.hpL, &adtState.hpR,
        &val.lpL, &val.lpR
    };
    for (auto* f : filters)
        if (subnormal (*f))
            return false;
    return true;
}

} // namespace jrv
