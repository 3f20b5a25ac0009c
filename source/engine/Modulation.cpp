/*
 * Evaluates the patch bay once per processing chunk. evalMods first advances the free-running
 * sources in ModClock (two LFO phases and a random walk) by the chunk's duration. It then resets
 * every per-reel and global output to neutral and walks the cables in order, reading each source
 * and folding it into its destination. lfoValue shapes the LFO readings, and ModClock::reset puts
 * the sources back to their starting state.
 */
#include "engine/Modulation.h"

#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace jrv
{

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;

double clampTo (double x, double lo, double hi) noexcept
{
    // NaN falls to the lower bound, so a broken control value can never stick.
    return x >= lo ? (x <= hi ? x : hi) : lo;
}

// Reduces a phase to [0, 1). If the subtraction lands on exactly 1.0 (a tiny negative input such
// as -1e-20 rounds that way), or the input is NaN or infinite, the phase restarts at 0 instead.
double wrap01 (double phase) noexcept
{
    phase -= std::floor (phase);
    return phase >= 0.0 && phase < 1.0 ? phase : 0.0;
}
} // namespace

// The triangle runs from -1 at phase 0 to +1 at 0.5 and back. Shape below 0.5 crossfades sine to
// triangle with weight 2s; above 0.5 it crossfades triangle to square with weight 2(s - 0.5).
// Example: shape 0.25 at phase 0.25 gives 1 + (0 - 1) * 0.5 = 0.5. The phase is used as given, not
// wrapped.
double lfoValue (double phase, double shape) noexcept
{
    const double c = phase;
    const double s = clampTo (shape, 0.0, 1.0);
    const double tri = 1.0 - 4.0 * std::abs (c - 0.5);
    if (s < 0.5)
    {
        const double sine = std::sin (kTwoPi * c);
        return sine + (tri - sine) * 2.0 * s;
    }
    const double sq = c < 0.5 ? 1.0 : -1.0;
    return tri + (sq - tri) * 2.0 * (s - 0.5);
}

void ModClock::reset() noexcept
{
    phase1 = phase2 = walk = 0.0;
    cellPos = 0;
    for (double& f : faderFrom)
        f = 1.0;
    // Uses the same seed as the member initializer and drops the distribution's cached state, so
    // every reset replays the same random walk.
    rng.seed (0x5EED0F0CAB1E5ull);
    normal.reset();
}

void Engine::evalMods (const GlobalParams& g, int n, double* speedMul, double* faderMul, double* tone,
                       double* pan, double* send, double* verb) noexcept
{
    // A negative n counts as zero and leaves the sources where they are.
    const double dt = std::max (0, n) / sampleRate;

    // 1-2. The free-running sources move once per chunk, cables or not in use.
    ModClock& mc = modClock;
    mc.phase1 = wrap01 (mc.phase1 + clampTo (g.lfo1_rate, 0.0, 40.0) * dt);
    mc.phase2 = wrap01 (mc.phase2 + clampTo (g.lfo2_rate, 0.0, 40.0) * dt);
    {
        // An Ornstein-Uhlenbeck walk: pulled back toward 0 at the rate, kicked by noise
        // scaled so its spread does not depend on the chunk length.
        const double r = clampTo (g.rnd_rate, 0.01, 20.0);
        const double wander = 0.3 + 0.7 * clampTo (g.rnd_wander, 0.0, 1.0);
        const double z = mc.normal (mc.rng);
        // The clamp holds the walk in the bipolar -1..1 range the cables read, even if a large
        // step would overshoot.
        mc.walk = clampTo (mc.walk - mc.walk * r * dt + wander * z * std::sqrt (2.0 * r * dt), -1.0, 1.0);
    }

    // 3. Neutral outputs.
    for (int k = 0; k < numReels; ++k)
    {
        speedMul[k] = 1.0;
        faderMul[k] = 1.0;
        tone[k] = pan[k] = send[k] = 0.0;
        // The amount buses and the drive are rebuilt here on every call, so a removed cable stops
        // acting from the next chunk.
        modBus.amtA[k] = modBus.amtB[k] = 0.0;
    }
    verb[0] = verb[1] = verb[2] = 0.0;
    modBus.drive = 0.0;

    const double lfo1 = lfoValue (mc.phase1, g.lfo1_shape);
    const double lfo2 = lfoValue (mc.phase2, g.lfo2_shape);

    // 4. Each cable in order; multipliers compound and offsets add up.
    const int count = std::clamp (cableCount, 0, maxCables);
    for (int i = 0; i < count; ++i)
    {
        const Cable& cb = cables[i];
        const int s = clampReel (cb.srcReel);
        const int d = clampReel (cb.dstReel);

        double w = 0.0;
        bool bipolar = false;
        switch ((ModSource) cb.srcKind)
        {
            case ModSource::Env:    w = strips[s].level; break;
            case ModSource::Splice: w = strips[s].splice; break;
            case ModSource::Pos:    w = voices[s].position01(); break;
            case ModSource::Eng:    w = clampTo (strips[s].engRatio, 0.0, 1.0); break;
            case ModSource::Lfo1:   w = lfo1; bipolar = true; break;
            case ModSource::Lfo2:   w = lfo2; bipolar = true; break;
            case ModSource::Rnd:    w = mc.walk; bipolar = true; break;
            case ModSource::Vel:    w = g.velocity; break;
            case ModSource::ModW:   w = g.modWheel; break;
            case ModSource::Gate:   w = g.gate; break;
            case ModSource::Daw:    w = g.sidechain; break;
            case ModSource::Audio:
            // Audio sources, and any unknown kind, carry no per-chunk value, so the whole cable is
            // skipped.
            default:                continue;
        }
        if (! std::isfinite (w))
            w = 0.0;

        // These are four views of one reading. An LFO at w = -0.6 with amount 0.5 gives u = 0.2, b
        // = -0.3, h = 0 and k = -0.15. A unipolar w = 0.6 with amount 0.5 gives u = 0.6, b = 0.1,
        // h = 0.3 and k = 0.3.
        const double a = clampTo (cb.amount, 0.0, 1.0);
        const double u = bipolar ? (w + 1.0) * 0.5 : w;               // 0..1 view
        const double b = (bipolar ? w : 2.0 * w - 1.0) * a;           // -1..1 view
        const double h = a * (bipolar && w < 0.0 ? 0.0 : w);          // positive half only
        const double k = a * (bipolar ? w * 0.5 : w);

        switch ((ModDest) cb.dstKind)
        {
            // A full-amount bipolar source at -1 halves the speed and at +1 doubles it; several
            // cables to one reel multiply.
            case ModDest::Speed:
                speedMul[d] *= std::exp2 (w * a);   // one octave per unit at full amount
                break;
            case ModDest::Fader:
                switch ((ModVerb) cb.mode)
                {
                    // Below full amount the gate is blended toward unity: at u = 0.14 the knee
                    // gives 0.5, and amount 0.5 turns that into 0.75.
                    case ModVerb::Gate:
                        // Closed below 0.08, fully open from 0.20: a noise gate's knee.
                        faderMul[d] *= clampTo ((u - 0.08) / 0.12, 0.0, 1.0) * a + (1.0 - a);
                        break;
                    case ModVerb::Duck:
                        // A full-amount duck at u = 1 silences the fader.
                        faderMul[d] *= 1.0 - a * u;
                        break;
                    case ModVerb::Mod:
                        if (bipolar)
                        {
                            // A bipolar source swings the fader around unity within 0..2; at full
                            // amount, w = -1 leaves 0.1.
                            faderMul[d] *= clampTo (0.9 * a * w + 1.0, 0.0, 2.0);
                            break;
                        }
                        faderMul[d] *= a * u + (1.0 - a);
                        break;
                    // Every other verb scales the fader from unity toward u in proportion to the
                    // amount.
                    default:
                        faderMul[d] *= a * u + (1.0 - a);
                        break;
                }
                break;
            case ModDest::Tone:
                // Carve only cuts, by the 0..1 view; every other verb moves the tone both ways.
                if ((ModVerb) cb.mode == ModVerb::Carve)
                    tone[d] -= a * u;
                else
                    tone[d] += b;
                break;
            case ModDest::Pan:     pan[d] += b; break;
            case ModDest::Send:    send[d] += h; break;
            case ModDest::AmtA:    modBus.amtA[d] += k; break;
            case ModDest::AmtB:    modBus.amtB[d] += k; break;
            case ModDest::Chamber: verb[0] += h; break;
            case ModDest::Plate:   verb[1] += h; break;
            case ModDest::Echo:    verb[2] += h; break;
            case ModDest::Drive:   modBus.drive += h; break;
            // Rec takes no per-chunk value here.
            case ModDest::Rec:
            default:               break;
        }
    }
}

} // namespace jrv
