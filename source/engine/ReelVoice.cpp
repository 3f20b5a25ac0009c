/*
 * Plays one looping voice from a prepared stereo print, either as a variable-speed tape head whose
 * pitch follows its speed, or, in NAT (pitch) mode, as an overlap-add grain engine whose read rate
 * stays at the motor speed while the loop tempo moves the grain position. prepare sizes every
 * buffer for the output rate. setPrinted swaps the print and keeps the relative play place. render
 * then runs per sample through slice triggering, the motor ramp, wow, the head or grain read,
 * crossfades for jumps, mip changes, print swaps and grain restarts, and the splice dip and thump.
 * position and grainPos are in frames of the current print, and lastPos and lastStep remember the
 * head's last read so that later jumps and swaps can fade from it. render returns the first sample
 * index of the block at which a pass ended, or -1.
 */
#include "engine/ReelVoice.h"

#include "devices/TapeTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace jrv
{

namespace
{
constexpr double kPi = 3.14159265358979323846;
// Print frames are stepped at this rate: one output sample advances kLoopRate / sampleRate frames
// at speed 1, so a 96 kHz output advances 0.5 frames per sample.
constexpr double kLoopRate = 48000.0;

// The correlation search of the grain engine: candidate offsets -576 ... +576 on a 4-sample
// grid, against a template decimated by 3.
constexpr int kSearch = 576;
constexpr int kSearchStep = 4;
// The template holds every third sample, and the window is copied in three phases, so each
// candidate offset correlates against a contiguous run spaced three frames apart.
constexpr int kDecim = 3;

/** 4-point Catmull-Rom read at a fractional position, wrapping around the loop. */
inline float catmull (const float* x, std::int64_t len, double pos) noexcept
{
    // The fast path reads the four neighbours directly; the slow path wraps each index into 0 ..
    // len-1. For example, pos -0.25 with len 100 gives i = -1 and t = 0.75, and reads indices 98,
    // 99, 0, 1.
    const double fl = std::floor (pos);
    const auto i = (std::int64_t) fl;
    const double t = pos - fl;
    float p0, p1, p2, p3;
    if (i >= 1 && i + 2 < len)
    {
        p0 = x[i - 1]; p1 = x[i]; p2 = x[i + 1]; p3 = x[i + 2];
    }
    else
    {
        // C++ % keeps the sign of the dividend, so a negative remainder is shifted up by len.
        auto w = [len] (std::int64_t k) { k %= len; return k < 0 ? k + len : k; };
        p0 = x[w (i - 1)]; p1 = x[w (i)]; p2 = x[w (i + 1)]; p3 = x[w (i + 2)];
    }
    // At t = 0 this gives p1 and at t = 1 it gives p2, so the curve passes through the two middle
    // samples.
    const double a = p1;
    const double b = 0.5 * (p2 - p0);
    const double c = p0 - 2.5 * p1 + 2.0 * p2 - 0.5 * p3;
    const double d = 0.5 * (p3 - p0) + 1.5 * (p1 - p2);
    return (float) (a + t * (b + t * (c + t * d)));
}

/** Dot product in four-lane vector partial sums (the grain search's inner loop). */
inline float dot (const float* a, const float* b, int n) noexcept
{
    // GCC/Clang vector extension; memcpy loads make no alignment assumption about a or b. The two
    // accumulators and the final pairwise sum change the rounding order compared with a plain
    // scalar loop.
    typedef float V4 __attribute__ ((vector_size (16)));
    V4 acc0 = {}, acc1 = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        V4 a0, a1, b0, b1;
        std::memcpy (&a0, a + i, sizeof (V4));
        std::memcpy (&a1, a + i + 4, sizeof (V4));
        std::memcpy (&b0, b + i, sizeof (V4));
        std::memcpy (&b1, b + i + 4, sizeof (V4));
        acc0 += a0 * b0;
        acc1 += a1 * b1;
    }
    const V4 acc = acc0 + acc1;
    float s = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    // Tail of up to seven elements when n is not a multiple of 8.
    for (; i < n; ++i)
        s += a[i] * b[i];
    return s;
}

/** Catmull-Rom weights of the four neighbours at fraction t. */
struct CrWeights
{
    float w0, w1, w2, w3;
    // The same cubic as catmull, expanded per neighbour. The four weights sum to 1 for any t, so a
    // constant signal passes unchanged.
    explicit CrWeights (double t) noexcept
    {
        const double t2 = t * t, t3 = t2 * t;
        w0 = (float) (-0.5 * t + t2 - 0.5 * t3);
        w1 = (float) (1.0 - 2.5 * t2 + 1.5 * t3);
        w2 = (float) (0.5 * t + 2.0 * t2 - 1.5 * t3);
        w3 = (float) (-0.5 * t2 + 0.5 * t3);
    }
    // x must point at the neighbour before floor(pos), and x[0] .. x[3] must all be readable.
    float apply (const float* x) const noexcept { return w0 * x[0] + w1 * x[1] + w2 * x[2] + w3 * x[3]; }
};

/** Index of the loop-pass factor of a medium, or -1 for media without splice marks. */
int spliceClass (Device d) noexcept
{
    // The class offsets the WOBBLE lookup at 12 + cls in startSpliceMarks. Media that return -1
    // get no dip and no thump, and their thump level in render is 0.
    switch (d)
    {
        case Device::Reel:      return 0;
        case Device::Cassette:  return 1;
        case Device::Sampler26:
        case Device::Sampler40:
        case Device::Cart:      return 2;
        default:                return -1;
    }
}

// start and stop are ramp times in seconds; linear picks a straight-line ramp instead of the
// exponential approach.
struct Transport
{
    double start, stop;
    bool linear;
};

/** Motor times of each medium; vinyl spins down slower than it spins up, on a linear brake. */
Transport deviceTransport (Device d) noexcept
{
    switch (d)
    {
        // Times under 3 ms count as instant in render, so both sampler entries start and stop with
        // a declick fade instead of a ramp.
        case Device::Reel:      return { 1.0, 1.0, false };
        case Device::Cassette:  return { 0.45, 0.45, false };
        case Device::Sampler26:
        case Device::Sampler40: return { 0.0, 0.0, false };
        case Device::Vinyl:     return { 0.8, 1.6, true };
        case Device::Cart:      return { 0.35, 0.35, false };
    }
    // Reached only for a value outside the listed enumerators.
    return { 1.0, 1.0, false };
}
} // namespace

// Fixed seed, so every voice draws the same shuffle sequence from construction.
ReelVoice::ReelVoice() : shuffleRng (0x96AF9CCB4967828AULL) {}

void ReelVoice::prepare (double newRate, int reelIndex)
{
    // A non-positive rate falls back to 48000.
    sampleRate = newRate > 0 ? newRate : 48000.0;
    rateScale = kLoopRate / sampleRate;
    index = reelIndex;

    // A 60 ms grain, rounded down to four whole hops so that exactly four grains overlap. At 44100
    // Hz, g = 2646, hop = 661 and grainLen = 2644.
    const int g = (int) (0.06 * sampleRate);
    grainLen = std::max (4, (g / 4) * 4);
    hop = std::max (1, g / 4);
    grainWin.resize ((size_t) grainLen);
    // Periodic Hann (dividing by grainLen, not grainLen - 1): copies offset by a quarter period
    // sum to exactly 2, which the 0.5 output gain in render undoes.
    for (int i = 0; i < grainLen; ++i)
        grainWin[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * kPi * i / grainLen));
    // Twice the grain length, so a grain written from ringIndex wraps at most once and never
    // overruns samples not yet read.
    ringL.assign ((size_t) (2 * grainLen), 0.0f);
    ringR.assign ((size_t) (2 * grainLen), 0.0f);
    fadeRingL.assign ((size_t) (2 * grainLen), 0.0f);
    fadeRingR.assign ((size_t) (2 * grainLen), 0.0f);
    ringIndex = 0;
    natFadeLeft = 0;
    natJump = false;
    hopLeft = 0;

    // Sized once here so the grain engine never allocates on the audio thread.
    const int m = std::max (1, (int) (hop * rateScale) / kDecim);
    templ.assign ((size_t) m, 0.0f);
    corrWin.assign ((size_t) (kDecim * (2 * kSearch / kDecim + 2 + m)), 0.0f);

    // The thump: a low knock, the impulse response of a 160 Hz low-pass.
    thump.assign ((size_t) std::max (1, (int) (0.03 * sampleRate)), 0.0f);
    {
        // The thump is the filter's response to a unit impulse, scaled so its largest magnitude is
        // 1.
        auto lp = butterLP (2, 160.0, sampleRate);
        double peak = 0;
        std::vector<double> h (thump.size());
        for (size_t i = 0; i < h.size(); ++i)
        {
            h[i] = lp.process (i == 0 ? 1.0 : 0.0);
            peak = std::max (peak, std::abs (h[i]));
        }
        for (size_t i = 0; i < h.size(); ++i)
            thump[i] = (float) (peak > 0 ? h[i] / peak : 0.0);
    }
    // -1 means no thump is sounding.
    thumpIndex = -1;
    // At least 2 samples, because the dip phase divides by dipLen - 1.
    dipLen = std::max (2, (int) (sampleRate * 0.004));
    dipCount = 0;

    // A 3 ms crossfade, at least 16 samples; the swap tail uses the same length.
    jumpLen = std::max (16, (int) (0.003 * sampleRate));
    swapLen = jumpLen;
    swapL.assign ((size_t) swapLen, 0.0f);
    swapR.assign ((size_t) swapLen, 0.0f);
    swapCount = 0;
    jumpCount = 0;

    // Wow needs the print's device, condition and seed, so without a print it is set up later in
    // setPrinted.
    if (printed != nullptr)
        prepareWow();
}

void ReelVoice::prepareWow() noexcept
{
    // Uses the print's stored wow reference for this reel index, or 0.0 when the index is outside
    // the table.
    const double knownRef = index >= 0 && index < (int) printed->wowNoiseRef.size()
                              ? printed->wowNoiseRef[(size_t) index] : 0.0;
    // The seed is offset by the reel index, so each reel's wow differs while staying repeatable
    // for a given print.
    wow.prepare (printed->device, printed->cond, printed->opts, sampleRate,
                 printed->seed + (std::uint64_t) index + 5u, knownRef);
}

std::shared_ptr<const Printed> ReelVoice::setPrinted (std::shared_ptr<const Printed> next) noexcept
{
    // Ownership of the old print is handed back to the caller through the return value.
    auto old = std::move (printed);
    const double oldFrames = old != nullptr ? (double) old->frames : 0.0;
    const double newFrames = next != nullptr ? (double) next->frames : 0.0;

    // Capture where the old head was going before the positions move to the new print.
    if (old != nullptr && oldFrames > 0 && newFrames > 0 && ! natMode)
        fillSwapTail (*old, oldFrames);
    else
        swapCount = 0;

    // Places are carried over proportionally. Position 12000 in a 48000-frame print is 0.25, which
    // becomes 6000 in a 24000-frame print. position is not clamped, so a PING position in the
    // second half (up to 2 × frames) keeps its half.
    const double posFrac = oldFrames > 0 ? position / oldFrames : 0.0;
    const double grainFrac = oldFrames > 0 ? std::clamp (grainPos / oldFrames, 0.0, 1.0) : 0.0;
    position = posFrac * newFrames;
    grainPos = grainFrac * newFrames;
    // -1 makes the next grain skip the phase search, which would otherwise compare against the old
    // print.
    grainPrevStart = -1;
    // lastPos is rescaled so the jump detector does not see the change of length as a jump.
    if (lastPos >= 0)
        lastPos = oldFrames > 0 ? lastPos / oldFrames * newFrames : -1.0;
    // Cancels any running jump crossfade, whose jumpPos points into the old print.
    jumpCount = 0;
    // A new print may reuse the old one's address, so the slice cache is dropped by hand.
    sliceKeyPrint = nullptr;

    printed = std::move (next);
    if (printed != nullptr)
        prepareWow();
    return old;
}

void ReelVoice::fillSwapTail (const Printed& old, double oldFrames) noexcept
{
    // Fills swapL/R with the next swapLen samples the old head would have read, continuing from
    // lastPos at lastStep frames per sample; render fades from these into the new print.
    swapCount = 0;
    if (lastPos < 0 || swapLen <= 0 || std::abs (motor) < 1e-6)
        return;
    const auto& l = old.mipL[(size_t) mipCur];
    const auto& r = old.mipR[(size_t) mipCur];
    const auto len = (std::int64_t) l.size();
    // The tail is read at the current mip level, so that level must span exactly the old frame
    // count.
    if (len <= 0 || (double) len != oldFrames)
        return;
    for (int k = 0; k < swapLen; ++k)
    {
        const double pos = lastPos + (k + 1) * lastStep;
        swapL[(size_t) k] = catmull (l.data(), len, pos);
        swapR[(size_t) k] = catmull (r.data(), len, pos);
    }
    swapCount = swapLen;
}

double ReelVoice::position01() const noexcept
{
    if (printed == nullptr || printed->frames == 0)
        return 0.0;
    const double f = (double) printed->frames;
    double v;
    // In NAT reverse, grainPos counts into the reversed material, so the forward place is f -
    // grainPos.
    if (natMode)
        v = (reversed ? f - grainPos : grainPos) / f;
    else if (dir == 2)
    {
        // PING runs position over 0 .. 2f and folds the second half back: with f = 100, position
        // 150 reads as 50, giving 0.5.
        double g = std::fmod (position, 2.0 * f);
        if (g < 0) g += 2.0 * f;
        v = (g < f ? g : 2.0 * f - g) / f;
    }
    else
    {
        double g = std::fmod (position, f);
        if (g < 0) g += f;
        v = g / f;
    }
    return std::clamp (v, 0.0, 1.0);
}

void ReelVoice::rewind (int direction) noexcept
{
    if (printed == nullptr || printed->frames == 0)
    {
        position = 0;
        return;
    }
    // Reverse starts one sample below the end, because a reverse read at frames would wrap
    // straight to 0.
    position = direction == 1 ? (double) printed->frames - 1.0 : 0.0;
    grainPos = 0;
    grainPrevStart = -1;
    gateLeft = -1;
    reversed = direction == 1;
    passCount = 0;
    // In NAT mode the next rendered sample rebuilds the grains at the new place.
    natJump = natMode;
    // The next rendered sample reads the top itself, so a loop started on a bar line has
    // its first sample on that line.
    lead = 0;
    leadSet = true;
    // A head that was not moving has nothing to crossfade from.
    if (std::abs (motor) < 1e-6)
        lastPos = -1;
}

void ReelVoice::startSpliceMarks() noexcept
{
    // Requires a non-null print. Starts a splice dip and a thump whose depth is the product of two
    // table factors, one for the medium's class and one for its condition clamped to 0..3.
    const int cls = spliceClass (printed->device);
    if (cls < 0)
        return;
    const int c = std::clamp (printed->cond, 0, 3);
    dipDepth = tables::WOBBLE[12 + cls] * tables::WOBBLE[16 + c];
    dipCount = dipLen;
    thumpIndex = 0;
}

void ReelVoice::newPass (const ReelParams& p) noexcept
{
    // Always resets the order to identity, so a pass without shuffle plays the slices in place.
    const int n = sliceCount;
    shuffled = false;
    for (int j = 0; j < n; ++j)
    {
        perm[j] = j;
        rev[j] = false;
    }
    // For each slot, with probability p.shuffle, swaps it with a slot drawn uniformly; then flags
    // each slot for reversed play with probability p.shufrev.
    if (n > 1 && p.chop != 0 && (p.shuffle > 0 || p.shufrev > 0))
    {
        for (int j = 0; j < n; ++j)
        {
            const double u = uniform (shuffleRng);
            if (p.shuffle > u)
            {
                const double u2 = uniform (shuffleRng);
                // std::min guards against n * u2 landing exactly on n.
                std::swap (perm[j], perm[std::min ((int) std::floor (n * u2), n - 1)]);
            }
        }
        for (int j = 0; j < n; ++j)
            rev[j] = p.shufrev > uniform (shuffleRng);
        // cum holds the start of each slot in played order, as prefix sums of the permuted slice
        // lengths. Bounds {0, 100, 300} with perm {1, 0} give cum {0, 200, 300}.
        cum[0] = 0;
        for (int j = 0; j < n; ++j)
        {
            cum[j + 1] = cum[j] + bounds[perm[j] + 1] - bounds[perm[j]];
            // shuffled becomes true only if some slot moved or is reversed, so an identity draw
            // keeps the plain read path.
            shuffled = shuffled || perm[j] != j || rev[j];
        }
        // The slot layout changed, so the cached slot hint in render is no longer valid.
        sliceHint = 0;
    }
    else
    {
        std::copy (bounds, bounds + n + 1, cum);
    }
}

void ReelVoice::fireSlice (const ReelParams& p, double rate) noexcept
{
    // The engine queues the note itself: it is mapped onto the slice table only here, after
    // render has cut the table of the print now playing (which may have arrived this block).
    const int note = pendingSlice;
    pendingSlice = -1;
    sliceTrigger = false;
    if (printed == nullptr || note < 0 || sliceCount <= 0)
        return;
    const int s = note % sliceCount;

    double start = bounds[s], end = bounds[s + 1];
    // Shuffled places exist only in VARI; NAT plays the slices in order.
    if (shuffled && ! natMode)
        for (int h = 0; h < sliceCount; ++h)
            if (perm[h] == s)
            {
                // With shuffle on, the note plays slice s at the slot where the permutation put
                // it, using that slot's span in cum.
                start = cum[h];
                end = cum[h + 1];
                break;
            }

    const double f = (double) printed->frames;
    if (natMode)
    {
        // The reversed material runs from the end, so a slice that starts at start in forward
        // material starts at f - end in it.
        grainPos = reversed ? f - end : start;
        grainPrevStart = -1;
        natJump = true;
    }
    else
        position = p.dir == 1 ? end - 1.0 : start;
    rptOn = false;
    leadSet = false;

    // In mode 0 the trigger only moves the head, and the voice plays on past the slice. Otherwise
    // a gate of the slice length (in frames) stops it, and oneShot forces an instant start and
    // stop.
    if (sliceMode == 0)
        on = true;
    else
    {
        gateLeft = end - start;
        oneShot = true;
        if (! on)
        {
            on = true;
            // A voice that was off jumps straight to running speed; declick 0 starts the 3 ms
            // fade-in in render.
            motor = natMode ? 1.0 : rate;
            declick = 0;
        }
    }
}

void ReelVoice::readStereo (double pos, float& l, float& r) noexcept
{
    // Requires a non-null print whose mip levels all span pr.frames.
    const Printed& pr = *printed;
    const auto len = (std::int64_t) pr.frames;
    const double fl = std::floor (pos);
    const auto k = (std::int64_t) fl - 1;
    const float* cl = pr.mipL[(size_t) mipCur].data();
    const float* cr = pr.mipR[(size_t) mipCur].data();
    const float* ol = pr.mipL[(size_t) mipPrev].data();
    const float* orr = pr.mipR[(size_t) mipPrev].data();
    // While mipXfade is below 1, the previous mip level is mixed in, with weight 1 - mipXfade, so
    // level changes do not click.
    const bool blend = mipXfade < 1.0;

    // k is the first of the four neighbours; the direct read is used only when all four lie inside
    // the print.
    if (k >= 0 && k + 3 < len)
    {
        const CrWeights cw (pos - fl);
        l = cw.apply (cl + k);
        r = cw.apply (cr + k);
        if (blend)
        {
            const auto w = (float) mipXfade;
            l = w * l + (1.0f - w) * cw.apply (ol + k);
            r = w * r + (1.0f - w) * cw.apply (orr + k);
        }
        return;
    }

    // Near either end, the wrapping read joins the loop's end to its start.
    l = catmull (cl, len, pos);
    r = catmull (cr, len, pos);
    if (blend)
    {
        const auto w = (float) mipXfade;
        l = w * l + (1.0f - w) * catmull (ol, len, pos);
        r = w * r + (1.0f - w) * catmull (orr, len, pos);
    }
}

void ReelVoice::restartGrains (double grainRate, double speed, double wowDelay) noexcept
{
    // Whatever the rings hold belongs to the old place. While it is heard it fades out
    // over the jump crossfade; the new place starts at once.
    const bool audible = declick > 0 && motor >= 1e-4;
    if (audible)
    {
        // Swapping makes the old overlap-add content the fade source, and render mixes it out over
        // jumpLen samples.
        std::swap (ringL, fadeRingL);
        std::swap (ringR, fadeRingR);
        natFadeLeft = jumpLen;
    }
    else
        natFadeLeft = 0;
    std::fill (ringL.begin(), ringL.end(), 0.0f);
    std::fill (ringR.begin(), ringR.end(), 0.0f);
    if (! audible)
    {
        std::fill (fadeRingL.begin(), fadeRingL.end(), 0.0f);
        std::fill (fadeRingR.begin(), fadeRingR.end(), 0.0f);
    }

    // A fresh grain starts at this sample. The three before it, which a running engine
    // would already have started a hop, two and three hops ago, are added from where
    // they would be by now, so the new place sounds at full level from the first sample
    // instead of swelling in over a grain's rise.
    const Printed& pr = *printed;
    const auto len = (std::int64_t) pr.frames;
    // Grains always read the unfiltered level 0, or its reversed copy.
    const float* srcL = reversed ? pr.revL.data() : pr.mipL[0].data();
    const float* srcR = reversed ? pr.revR.data() : pr.mipR[0].data();
    const double s = std::max (0.0, speed);
    const double inc = rateScale * s;
    // advance is how far grainPos moves per hop, so earlier grains started m × advance frames
    // before the current place; the read step inc keeps the natural pitch.
    const double advance = grainRate * speed * hop * rateScale;
    const double c = std::round (grainPos);
    const int ringLen = (int) ringL.size();
    // Only each earlier grain's remaining part is written, grainLen - m × hop samples starting at
    // its window offset m × hop: with grainLen = 4 × hop that is three, two and one hops for m =
    // 1, 2, 3.
    for (int m = 1; m <= 3; ++m)
    {
        const int skip = m * hop;
        const double start = c - m * advance - wowDelay;
        for (int i = 0; i + skip < grainLen; ++i)
        {
            const double pos = start + (i + skip) * inc;
            const float w = grainWin[(size_t) (i + skip)];
            int at = ringIndex + i;
            // ringIndex + i stays below 2 × ringLen, so one subtraction is enough.
            if (at >= ringLen)
                at -= ringLen;
            ringL[(size_t) at] += w * catmull (srcL, len, pos);
            ringR[(size_t) at] += w * catmull (srcR, len, pos);
        }
    }
    // hopLeft 0 makes render call natGrain on this same sample, which adds the fresh grain at
    // ringIndex.
    hopLeft = 0;
}

bool ReelVoice::natGrain (double grainRate, double speed, double wowDelay) noexcept
{
    const Printed& pr = *printed;
    const auto len = (std::int64_t) pr.frames;
    const double f = (double) pr.frames;
    const float* srcL = reversed ? pr.revL.data() : pr.mipL[0].data();
    const float* srcR = reversed ? pr.revR.data() : pr.mipR[0].data();
    const float* mono = reversed ? pr.monoRev.data() : pr.mono.data();
    // Source frames covered by one hop at speed 1.
    const double hopSrc = hop * rateScale;

    const double s = std::max (0.0, speed);
    const double c = std::round (grainPos);
    double start = c;

    // Line the new grain up with where the previous one was heading, so overlapping grains
    // add in phase instead of beating against each other.
    if (s > 0.05 && grainPrevStart >= 0)
    {
        const int m = (int) templ.size();
        // The template is the mono signal where the previous grain would be one hop later, sampled
        // every kDecim frames at that grain's speed.
        const double t0 = grainPrevStart + grainPrevSpeed * hopSrc;
        for (int i = 0; i < m; ++i)
            templ[(size_t) i] = catmull (mono, len, t0 + kDecim * i * grainPrevSpeed);

        // Copy the search window once, split into its three phases: each candidate then
        // correlates against a contiguous run.
        const int phaseLen = (int) corrWin.size() / kDecim;
        const auto base = (std::int64_t) c - kSearch;
        for (int r = 0; r < kDecim; ++r)
        {
            float* dst = corrWin.data() + (size_t) r * (size_t) phaseLen;
            // Phase r holds mono[base + r + kDecim × j], wrapped into the print.
            std::int64_t k = (base + r) % len;
            if (k < 0) k += len;
            for (int j = 0; j < phaseLen; ++j)
            {
                dst[j] = mono[k];
                k += kDecim;
                while (k >= len) k -= len;
            }
        }

        float best = 0;
        int bestOff = 0;
        bool have = false;
        for (int off = -kSearch; off <= kSearch; off += kSearchStep)
        {
            const int b = off + kSearch;
            // Candidate off reads phase b % kDecim from index b / kDecim, which is mono[c + off +
            // kDecim × j]. For off = -572, b = 4 gives phase 1 at index 1, which is mono[c - 572].
            const float* run = corrWin.data() + (size_t) (b % kDecim) * (size_t) phaseLen + b / kDecim;
            const float sum = dot (templ.data(), run, m);
            // The raw dot product decides, without normalisation; on a tie the lowest offset is
            // kept.
            if (! have || sum > best)
            {
                best = sum;
                bestOff = off;
                have = true;
            }
        }
        start = c + bestOff;
    }

    // Overlap-add the grain. The interpolation weights are shared by both channels; at the
    // nominal speed every read has the same fraction, so they are computed once.
    const int ringLen = (int) ringL.size();
    const double inc = rateScale * s;
    const double p0 = start - wowDelay;
    const double pEnd = p0 + (grainLen - 1) * inc;
    // inside holds when every four-point read of the grain lies within the print without wrapping.
    const bool inside = p0 >= 1.0 && pEnd + 3.0 < f;
    // first is the part that fits before the ring end. With ringLen 5760, ringIndex 4000 and
    // grainLen 2880, 1760 samples go from ringIndex and 1120 from the ring start; when the grain
    // fits, the second run is empty.
    const int first = std::min (grainLen, ringLen - ringIndex);
    // Two runs: up to the end of the ring, then on from its start.
    float* outL[2] = { ringL.data() + ringIndex, ringL.data() };
    float* outR[2] = { ringR.data() + ringIndex, ringR.data() };
    const int segStart[2] = { 0, first };
    const int segEnd[2] = { first, grainLen };
    const float* win = grainWin.data();

    if (inside && std::abs (inc - 1.0) < 1e-9)
    {
        const double fl = std::floor (p0);
        const CrWeights cw (p0 - fl);
        for (int seg = 0; seg < 2; ++seg)
        {
            const int a = segStart[seg], count = segEnd[seg] - a;
            float* ol = outL[seg];
            float* orr = outR[seg];
            const float* w = win + a;
            // Each output j reads neighbours from floor(p0) - 1 + a + j, because the step is
            // exactly one frame.
            const float* xl = srcL + (std::int64_t) fl - 1 + a;
            const float* xr = srcR + (std::int64_t) fl - 1 + a;
            for (int j = 0; j < count; ++j)
            {
                ol[j] += w[j] * (cw.w0 * xl[j] + cw.w1 * xl[j + 1] + cw.w2 * xl[j + 2] + cw.w3 * xl[j + 3]);
                orr[j] += w[j] * (cw.w0 * xr[j] + cw.w1 * xr[j + 1] + cw.w2 * xr[j + 2] + cw.w3 * xr[j + 3]);
            }
        }
    }
    else
    {
        for (int seg = 0; seg < 2; ++seg)
        {
            const int a = segStart[seg], count = segEnd[seg] - a;
            float* ol = outL[seg];
            float* orr = outR[seg];
            for (int j = 0; j < count; ++j)
            {
                const double pos = p0 + (a + j) * inc;
                const float w = win[a + j];
                if (inside)
                {
                    const double fl = std::floor (pos);
                    const CrWeights cw (pos - fl);
                    const auto k = (std::int64_t) fl - 1;
                    ol[j] += w * cw.apply (srcL + k);
                    orr[j] += w * cw.apply (srcR + k);
                }
                else
                {
                    // Near the loop point the reads wrap round.
                    ol[j] += w * catmull (srcL, len, pos);
                    orr[j] += w * catmull (srcR, len, pos);
                }
            }
        }
    }

    grainPrevStart = start;
    // A nearly stopped grain leaves speed 1 for the next template's spacing.
    grainPrevSpeed = s > 0.05 ? s : 1.0;

    // grainPos moves by the loop rate while grains read at the motor speed, so tempo changes leave
    // pitch unchanged. It returns true only when grainPos wraps past the end.
    grainPos += grainRate * speed * hopSrc;
    if (grainPos < f)
        return false;
    if (dir == 2)
    {
        // PING in NAT mode turns round by swapping to the reversed material.
        while (grainPos >= f)
        {
            grainPos -= f;
            ++passCount;
            reversed = ! reversed;
        }
        // The material changed direction, so the next grain must not align against the old one.
        grainPrevStart = -1;
    }
    else
    {
        // Splice marks sound at a NAT wrap only outside PING.
        startSpliceMarks();
        while (grainPos >= f)
        {
            grainPos -= f;
            ++passCount;
        }
    }
    return true;
}

int ReelVoice::render (float* left, float* right, int n, const ReelParams& p, double tempo) noexcept
{
    // Returns the first sample index at which a pass ended, or -1. The output is cleared first, so
    // every early return yields silence.
    if (n <= 0)
        return -1;
    std::fill (left, left + n, 0.0f);
    std::fill (right, right + n, 0.0f);
    if (printed == nullptr || printed->frames == 0 || ringL.empty())   // no loop, or not prepared
        return -1;

    const Printed& pr = *printed;
    const double frames = (double) pr.frames;

    // Rate: the loop follows the desk tempo when synced, times the reel's own speed.
    const double loopTempo = p.lbpm > 0 ? p.lbpm : pr.bpm;
    // Synced, desk tempo 120 over a loop tempo of 100 at speed 1 gives rate 1.2.
    const double ratio = (p.sync && loopTempo > 0) ? tempo / loopTempo : 1.0;
    const double rate = std::clamp (ratio * p.speed, 0.05, 8.0);

    // Motor times and curve: the reel's custom transport, else its medium's.
    const Transport dev = deviceTransport (pr.device);
    // A negative reel value means the medium's own transport is used.
    const double tStart = p.tstart >= 0 ? p.tstart : dev.start;
    const double tStop = p.tstop >= 0 ? p.tstop : dev.stop;
    const bool linear = p.tcurve >= 0 ? p.tcurve == 1 : dev.linear;
    // One-shots always start and stop instantly, whatever the medium.
    const bool instantStart = tStart < 0.003 || oneShot;
    const bool instantStop = tStop < 0.003 || oneShot;
    const double startRamp = std::max (1e-4, tStart) * sampleRate;
    const double stopRamp = std::max (1e-4, tStop) * sampleRate;
    // The exponential ramp covers about 95 % of the way (1 - e^-3) in one ramp time. The linear
    // ramp adds 1 / ramp per sample, so a change of size rate takes rate × ramp time.
    const double kStart = std::exp (-3.0 / startRamp);
    const double kStop = std::exp (-3.0 / stopRamp);
    const double declickStep = 1.0 / (0.003 * sampleRate);

    // Direction: REV and FWD set the material; PING keeps whichever half it is on.
    const int newDir = std::clamp (p.dir, 0, 2);
    if (newDir != dir)
    {
        // Switching to PING leaves reversed as it was, so PING carries on from whichever material
        // is playing.
        if (newDir == 1) reversed = true;
        if (newDir == 0) reversed = false;
        dir = newDir;
    }

    // Pitch mode: carry the play position across, in the coordinates of the material.
    if (p.pitch != natMode)
    {
        if (p.pitch)
        {
            // Entering NAT maps the VARI position onto grainPos in the material that will be read.
            double g = std::fmod (std::max (0.0, position), frames);
            if (dir == 2)
            {
                // The back half of a VARI PING pass plays backwards from the far end: in
                // NAT that is the reversed material, at the same distance into it.
                const double folded = std::fmod (std::max (0.0, position), 2.0 * frames);
                // With f = 100 and position 130, folded is 130, so the head is on the reversed
                // material 30 frames in.
                reversed = folded >= frames;
                g = reversed ? folded - frames : folded;
            }
            else if (reversed)
                g = std::fmod (frames - g, frames);
            grainPos = g;
            grainPrevStart = -1;
        }
        else if (dir == 2)
            position = reversed ? frames + grainPos : grainPos;
        else
            position = reversed ? frames - grainPos : grainPos;
        natMode = p.pitch;
    }

    // Slice table, rebuilt when the print, chop settings or loop tempo change.
    if (sliceKeyPrint != printed.get() || sliceKeyChop != p.chop || sliceKeySens != p.csens
        || sliceKeyTempo != loopTempo)
    {
        sliceKeyPrint = printed.get();
        sliceKeyChop = p.chop;
        sliceKeySens = p.csens;
        sliceKeyTempo = loopTempo;
        if (p.chop == 0)
        {
            bounds[0] = 0;
            bounds[1] = frames;
            sliceCount = 1;
        }
        else
            sliceCount = computeSlices (pr, p.chop, p.csens, loopTempo, bounds);
        // A slice computation that yields nothing leaves the voice silent.
        if (sliceCount <= 0)
            return -1;
        for (int j = 0; j < sliceCount; ++j)
        {
            perm[j] = j;
            rev[j] = false;
        }
        std::copy (bounds, bounds + sliceCount + 1, cum);
        shuffled = false;
        sliceHint = 0;
    }
    if (sliceCount <= 0)
        return -1;
    const int n_s = sliceCount;
    // Builds the first shuffled order before anything has played; after that newPass runs at each
    // pass end.
    if (p.chop != 0 && n_s > 1 && ! shuffled && (p.shuffle > 0 || p.shufrev > 0)
        && passCount == 0 && lastPos < 0)
        newPass (p);

    jumpLen = std::max (16, (int) (0.003 * sampleRate));

    // Beat repeat grabs the grid cell under the play head when it is switched on.
    if (p.rpt)
    {
        // Repeat captures its cell only in VARI, outside PING, and only while the head moves.
        if (! rptOn && ! p.pitch && dir != 2 && std::abs (motor) > 0.001)
        {
            const int d = std::clamp (p.rdiv, 0, 4);
            // rdiv 0..4 gives 2, 1, 1/2, 1/4 and 1/8 beats; at tempo 120, rdiv 1 is 0.5 s. A tempo
            // below 1 counts 60 s per beat.
            const double beats = 2.0 / std::pow (2.0, d);
            const double seconds = beats * (tempo < 1 ? 60.0 : 60.0 / tempo);
            rptLen = std::max<std::int64_t> (16, (std::int64_t) (sampleRate * seconds));
            // rptLen is the cell in output samples, and rptSpan its length in print frames at the
            // current motor speed.
            rptSpan = seconds * kLoopRate * std::abs (motor);
            const double st = lastPos >= 0 ? lastPos : std::fmod (std::max (0.0, position), frames);
            // Snaps down to the grid: span 24000 with the head at 50000 starts the cell at 48000.
            rptStart = std::floor (st / rptSpan) * rptSpan;
            rptOffset = 0;
            rptCount = 0;
            rptNo = 0;
            rptPitch = 1;
            rptGain = 1;
            rptOn = true;
        }
    }
    else
        rptOn = false;

    const int cls = spliceClass (pr.device);
    const int cond = std::clamp (pr.cond, 0, 3);
    // The table value is a dB level offset by -14 dB, turned into a linear gain; media without
    // splice marks get no thump.
    const double thumpLevel = cls >= 0 ? std::pow (10.0, (tables::WOBBLE[20 + cond] - 14.0) / 20.0) : 0.0;
    const int ringLen = (int) ringL.size();

    int result = -1;
    // mark keeps only the first pass of the block.
    auto mark = [&result] (int i) { if (result < 0) result = i; };

    for (int i = 0; i < n; ++i)
    {
        if (pendingSlice >= 0)
        {
            // Fires when the count was 1 or less before decrementing, so sliceDelay 3 fires on the
            // third sample.
            const int was = sliceDelay--;
            if (was <= 1)
                fireSlice (p, rate);
        }

        // In NAT the motor runs at 1 and the loop rate goes to the grain position instead.
        const double running = natMode ? 1.0 : rate;
        const double target = on ? running : 0.0;

        if (linear)
        {
            if (target > motor)
                motor = std::min (target, motor + 1.0 / startRamp);
            else if (target < motor)
                motor = std::max (target, motor - 1.0 / stopRamp);
        }
        else
        {
            // The start coefficient applies whenever the target's magnitude exceeds the motor's.
            const double k = std::abs (target) > std::abs (motor) ? kStart : kStop;
            motor = motor * k + (1.0 - k) * target;
        }

        // Instant media: the motor jumps, and a 3 ms gain fade hides the step.
        if (instantStart && target > 0 && declick < 1)
        {
            if (declick == 0)
                motor = target;
            declick = std::min (1.0, declick + declickStep);
        }
        if (instantStart && target > motor && declick > 0)
            motor = target;
        if (instantStop && target == 0)
        {
            if (declick > 0)
            {
                declick = std::max (0.0, declick - declickStep);
                // An instant stop holds full speed while the level fades and only then stops the
                // motor, so the sound does not slow down.
                motor = declick > 0 ? running : 0.0;
            }
            else
                motor = 0;
        }
        // With ramped edges there is no fade, so declick sits at 1 and only instant edges are
        // faded.
        if ((! instantStart && (! instantStop || target > 0)) || (instantStart && ! instantStop && target == 0))
            declick = 1;

        // Wow in milliseconds converted to print frames; reads are scaled later by min(1, motor),
        // so a stopped head does not wobble.
        const double delay = wow.nextSampleMs() * 0.001 * kLoopRate;

        // A one-shot ends once its gate has closed and the fade-out has finished, which restores
        // the normal transport times.
        if (oneShot && ! on && declick <= 0)
        {
            oneShot = false;
            gateLeft = -1;
        }

        float outL = 0, outR = 0;
        if (natMode)
        {
            leadSet = false;         // the grain engine starts a restart its own way
            if (natJump)
            {
                natJump = false;
                restartGrains (p.speedMul * rate, motor, std::min (1.0, motor) * delay);
            }
            if (hopLeft < 1)
            {
                if (natGrain (p.speedMul * rate, motor, std::min (1.0, motor) * delay))
                {
                    if (result < 0)
                        passLeadSamples = 0;
                    mark (i);
                }
                hopLeft = hop;
            }
            hopLeft -= 1;
            if (gateLeft >= 0)
            {
                // The gate counts source frames as grainPos advances.
                gateLeft -= rateScale * rate * p.speedMul * motor;
                if (gateLeft < 0)
                    on = false;
            }
            float rl = ringL[(size_t) ringIndex];
            float rr = ringR[(size_t) ringIndex];
            // Each slot is cleared after it is read, so it is empty when the ring comes round and
            // grains add into it again.
            ringL[(size_t) ringIndex] = 0;
            ringR[(size_t) ringIndex] = 0;
            if (natFadeLeft > 0)
            {
                // The place played before a restart fades out under the new one.
                const auto w = (float) natFadeLeft / (float) jumpLen;
                rl = (1.0f - w) * rl + w * fadeRingL[(size_t) ringIndex];
                rr = (1.0f - w) * rr + w * fadeRingR[(size_t) ringIndex];
                --natFadeLeft;
            }
            fadeRingL[(size_t) ringIndex] = 0;
            fadeRingR[(size_t) ringIndex] = 0;
            if (++ringIndex >= ringLen)
                ringIndex = 0;
            if (motor >= 1e-4)
            {
                // Four Hann grains overlap at every instant and sum to 2.
                const auto g = (float) (0.5 * std::min (1.0, 4.0 * motor));
                outL = rl * g;
                outR = rr * g;
            }
        }
        else
        {
            if (std::abs (motor) < 1e-6)
                continue;

            // Frames per output sample.
            const double step = motor * rateScale * p.speedMul;
            double move = step;
            if (leadSet)
            {
                // Started part-way through this sample (a rewind, a chain hand-over).
                move = step * lead;
                leadSet = false;
            }
            double readPos;
            bool pass = false;
            if (dir == 1)
            {
                position -= move;
                if (position < 0)
                {
                    while (position < 0)
                        position += frames;
                    pass = true;
                    // Measured from the reversed top a rewind starts on, one sample below
                    // the loop's end, so the next reel picks up exactly this place.
                    if (result < 0)
                        passLeadSamples = step > 0 ? (frames - 1.0 - position) / step : 0.0;
                }
                readPos = position;
            }
            else if (dir == 2)
            {
                // PING counts a pass both when it turns round at frames and when it wraps at 2 ×
                // frames; it calls neither newPass nor startSpliceMarks.
                double g = position + move;
                if (g >= 2.0 * frames)
                {
                    while (g >= 2.0 * frames)
                        g -= 2.0 * frames;
                    ++passCount;
                    if (result < 0)
                        passLeadSamples = step > 0 ? g / step : 0.0;
                    mark (i);
                }
                else if (position < frames && g >= frames)
                {
                    ++passCount;
                    if (result < 0)
                        passLeadSamples = step > 0 ? (g - frames) / step : 0.0;
                    mark (i);
                }
                position = g;
                readPos = g < frames ? g : 2.0 * frames - g;
            }
            else
            {
                position += move;
                if (position >= frames)
                {
                    while (position >= frames)
                        position -= frames;
                    pass = true;
                    if (result < 0)
                        passLeadSamples = step > 0 ? position / step : 0.0;
                }
                readPos = position;
            }

            if (pass)
            {
                ++passCount;
                mark (i);
                startSpliceMarks();
                newPass (p);
            }

            // Shuffled slices: find which permuted slot the tape is in and read its source slice.
            if (dir != 2 && shuffled && n_s > 1)
            {
                double g = std::fmod (readPos, frames);
                if (g < 0) g += frames;
                int h = sliceHint;
                // The slot from the previous sample is tried first; otherwise a binary search
                // finds the last slot whose start is at or before g.
                if (! (h >= 0 && h < n_s && cum[h] <= g && g < cum[h + 1]))
                {
                    int lo = 0, hi = n_s - 1;
                    while (lo < hi)
                    {
                        const int mid = (lo + hi + 1) / 2;
                        if (cum[mid] <= g) lo = mid;
                        else hi = mid - 1;
                    }
                    h = lo;
                    sliceHint = h;
                }
                const int s = perm[h];
                const double sl = bounds[s + 1] - bounds[s] - 1.0;
                const double o = g - cum[h];
                // A reversed slot reads from the slice's end. The offset is clamped to the slice
                // length minus one, so reads stay in the slice: start 1000, length 500 and offset
                // 10 reversed read 1489.
                readPos = bounds[s] + (rev[h] ? std::max (0.0, sl - o) : std::min (sl, o));
            }

            if (rptOn)
            {
                // Repeat overrides the read place. rptOffset grows by rptPitch × step, so each
                // later repeat plays slower and lower when rpitch is positive, and quieter by
                // rdecay dB per repeat.
                readPos = std::fmod (rptStart + rptOffset, frames);
                rptOffset += rptPitch * step;
                if (++rptCount >= rptLen)
                {
                    rptCount = 0;
                    rptOffset = 0;
                    ++rptNo;
                    rptPitch = std::pow (2.0, -p.rpitch * rptNo / 12.0);
                    rptGain = std::pow (10.0, -rptNo * p.rdecay / 20.0);
                }
            }
            // A one-pole smoother (0.002 per sample) removes the steps between repeat gains.
            rptGainSmooth += ((rptOn ? rptGain : 1.0) - rptGainSmooth) * 0.002;

            if (gateLeft >= 0)
            {
                gateLeft -= step;
                if (gateLeft < 0)
                    on = false;
            }

            if (lastPos >= 0)
            {
                double d = readPos - lastPos;
                // The distance is wrapped to the shortest way round the loop, so crossing the loop
                // point is not taken as a jump.
                if (d > frames * 0.5) d -= frames;
                else if (d <= -frames * 0.5) d += frames;
                // A move larger than 4 × max(1, step) + 2 frames (6 at speed 1) is a jump: the old
                // head then continues from lastPos at lastStep, and the two are faded over jumpLen
                // samples.
                if (std::abs (d) > 4.0 * std::max (1.0, step) + 2.0)
                {
                    jumpPos = lastPos;
                    jumpStep = lastStep;
                    jumpCount = jumpLen;
                }
                else
                    lastStep = d;
            }
            lastPos = readPos;

            // Faster playback reads a copy filtered for that rate, so it does not alias.
            const int k = step <= 1.1 ? 0 : step <= 1.65 ? 1 : step <= 2.2 ? 2 : step <= 3.3 ? 3 : 4;
            if (k != mipCur && mipXfade >= 1.0)
            {
                mipPrev = mipCur;
                mipCur = k;
                mipXfade = 0;
            }

            const double wowOff = delay * std::min (1.0, motor);
            readStereo (readPos - wowOff, outL, outR);

            if (jumpCount > 0)
            {
                jumpPos += jumpStep;
                float jl, jr;
                readStereo (jumpPos - wowOff, jl, jr);
                const auto w = (float) jumpCount / (float) jumpLen;
                outL = (1.0f - w) * outL + w * jl;
                outR = (1.0f - w) * outR + w * jr;
                --jumpCount;
            }
            if (mipXfade < 1.0)
                mipXfade += 1.0 / 256.0;
            if (swapCount > 0)
            {
                // The swap tail is played from its first sample with weight falling from 1, so the
                // old print hands over to the new one.
                const auto w = (float) swapCount / (float) swapLen;
                const auto j = (size_t) (swapLen - swapCount);
                outL = (1.0f - w) * outL + w * swapL[j];
                outR = (1.0f - w) * outR + w * swapR[j];
                --swapCount;
            }

            // Below a motor speed of 0.25, the output fades in step with the motor.
            const auto g = (float) (rptGainSmooth * std::min (1.0, 4.0 * motor));
            outL *= g;
            outR *= g;
        }

        const auto dc = (float) std::min (1.0, declick);
        outL *= dc;
        outR *= dc;

        if (dipCount > 0)
        {
            // A raised cosine across dipLen samples: the gain falls to 1 - dipDepth at the middle
            // and returns to 1.
            const double ph = (dipLen - dipCount) * 2.0 * kPi / (dipLen - 1);
            const auto gd = (float) (1.0 - (0.5 - 0.5 * std::cos (ph)) * dipDepth);
            outL *= gd;
            outR *= gd;
            --dipCount;
        }
        if (thumpIndex >= 0)
        {
            const auto t = (float) (thump[(size_t) thumpIndex] * thumpLevel);
            outL += t;
            outR += t;
            if (++thumpIndex >= (int) thump.size())
                thumpIndex = -1;
        }

        left[i] = outL;
        right[i] = outR;
    }
    return result;
}

} // namespace jrv
