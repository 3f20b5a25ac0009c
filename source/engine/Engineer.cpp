/*
 * Turns a reel's engineer choice into ride settings and produces the engineer's fader ride as a
 * gain per sample. `engineerSettings` picks the LAZY, EAGER or TWITCHY preset, or the reel's own
 * values, then scales busy by the room. `EngineerGen::next` runs `controlStep` once per 5 ms
 * period: when a hold runs out, `controlStep` may flip between pushed in and pulled out, draws a
 * new hold, target and fade, then glides the level towards the target. `next` interpolates
 * linearly between the last two steps. `prepare` must run first so that the period matches the
 * sample rate.
 */
#include "engine/Engineer.h"

#include "engine/ParamRecords.h"

#include <algorithm>
#include <cmath>

namespace jrv
{

namespace
{
    // Matches `periodLen` (sampleRate / 200): at 48 kHz each step spans 240 samples.
    constexpr double stepSeconds = 0.005;

    // Fader law of the desk: unity at 0.8, +3.9 dB at the top.
    double faderLaw (double x) noexcept
    {
        if (x >= 1.0)
            return 1.25 * 1.25;
        // For example, x = 0.4 gives v = 0.5 and a gain of 0.25; the top gives 1.5625.
        const double v = std::max (0.0, x) / 0.8;
        return v * v;
    }

    //                                  busy  prob  hum  depth fade  grid bal   push
    constexpr EngSettings lazyPreset    { 0.39, 1.0, 0.3, 1.0,  2.5,  0,   0.64, 0.0 };
    constexpr EngSettings eagerPreset   { 1.0,  1.0, 0.3, 1.0,  0.8,  0,   0.64, 0.08 };
    constexpr EngSettings twitchyPreset { 4.6,  1.0, 0.2, 0.85, 0.12, 0,   0.59, 0.2 };
}

EngSettings engineerSettings (const ReelParams& p, double room) noexcept
{
    EngSettings s = lazyPreset;
    switch (p.eng)
    {
        case (int) EngMode::Eager:   s = eagerPreset; break;
        case (int) EngMode::Twitchy: s = twitchyPreset; break;
        case (int) EngMode::Custom:
            s.busy = p.e_busy;
            s.probability = p.e_prob;
            s.humanise = p.e_hum;
            s.depth = p.e_depth;
            s.fade = p.e_fade;
            s.grid = std::clamp (p.e_grid, 0, 2);
            s.balance = p.e_bal;
            s.pushes = p.e_push;
            break;
        default: break;
    }

    // A livelier room makes every engineer busier; the clamp keeps the
    // scaling between 2^-1.3 and 2^1.3.
    const double r = std::clamp (room, 0.0, 1.0);
    // Room 0 gives busy × 0.41, room 0.5 leaves it unchanged, and room 1 gives busy × 2.46.
    s.busy *= std::exp2 ((r - 0.5) * 2.6);
    return s;
}

double engineerCeilingGain (int eng, double ceil) noexcept
{
    return eng == (int) EngMode::Off ? 4.0 : faderLaw (ceil);
}

void EngineerGen::prepare (double sampleRate, std::uint64_t s)
{
    // At least 1, so the division in `next()` never divides by zero.
    periodLen = std::max (1, (int) (sampleRate / 200.0));
    seed (s);
}

void EngineerGen::seed (std::uint64_t s) noexcept
{
    rng.engine.seed (s);
    rng.normal.reset();
    started = false;
    pushedIn = false;
    holdLeft = 0;
    target = 0;
    fadeTime = 0;
    level = 0;
    pushPhase = 0;
    prevOut = 0;
    curOut = 0;
    counter = 0;
    running = false;
}

void EngineerGen::idle() noexcept
{
    started = false;
    running = false;
    counter = 0;
    holdLeft = 0;
    prevOut = 0;
    curOut = 0;
}

double EngineerGen::controlStep (const EngSettings& s, double secondsPerBeat) noexcept
{
    if (holdLeft <= 0)
    {
        // The first move after `seed` or `idle` keeps the current in/out state and only sets a
        // target.
        if (started && s.probability > rng.uniform())
            pushedIn = ! pushedIn;

        // 0.1 s plus an exponential wait; the in/out balance splits the mean.
        double u = rng.uniform();
        const double lambda = (pushedIn ? s.balance : 1.0 - s.balance) * 5.5 / std::max (0.01, s.busy);
        // Lambda is the mean of the exponential part, so a busier engineer waits less. For
        // example, balance 0.64, busy 1 and pushed in give 3.52 s; the clamp keeps log away from
        // zero.
        double hold = 0.1 - std::log (std::max (1.0 - u, 1e-300)) * std::max (0.001, lambda);

        double g = 0;
        if (secondsPerBeat > 0 && s.grid != 2)
            g = s.grid == 1 ? 4.0 * secondsPerBeat : secondsPerBeat;

        if (g > 0)
        {
            // Snaps to whole beats (grid 0) or bars of four beats (grid 1), at least one unit. For
            // example, at 0.5 s a beat, a hold of 1.3 s becomes 1.5 s.
            hold = std::max (g, g * std::round (hold / g));
            if (s.humanise > 0)
                hold += rng.gaussian() * 0.12 * g * s.humanise;
        }

        u = rng.uniform();
        // Pushed in, the target sits just under 1; pulled out, it lies between 0.6 and 1 times (1
        // - depth), so depth 1 drops to silence.
        target = pushedIn ? 1.0 - (0.3 + s.humanise) * u * 0.25
                          : (1.0 - s.depth) * (0.6 + 0.4 * u);

        fadeTime = std::exp (rng.gaussian() * 0.5 * s.humanise) * s.fade;

        if (! started)
            level = target;
        started = true;
        // Humanise jitter can shrink the hold, so it is floored at 50 ms.
        holdLeft = std::max (0.05, hold);
    }

    holdLeft -= stepSeconds;

    // Glide: about 95 % of the way in one fade time.
    const double k = fadeTime < 0.02 ? std::exp (-0.75) : std::exp (-3.0 / (fadeTime * 200.0));
    // k is applied once per step, so k^(fadeTime × 200) = e^-3 ≈ 0.05; fades under 20 ms use the
    // 20 ms factor.
    level = k * level + (1.0 - k) * target;

    double out = level;
    if (s.pushes > 0)
    {
        pushPhase += rng.gaussian() * 0.15;
        if (level > 0.3)
            out = level * (1.0 + s.pushes * std::sin (pushPhase));
    }

    // Keep a glide towards zero from trailing off into subnormals.
    if (std::abs (level) < 1e-30)
        level = 0;

    prevOut = curOut;
    // The 1.5 power bends the curve; the ceiling of 1.2 maps to about 1.31.
    curOut = std::pow (std::clamp (out, 0.0, 1.2), 1.5);
    return curOut;
}

double EngineerGen::next (const EngSettings& s, double secondsPerBeat) noexcept
{
    if (counter == 0)
    {
        if (! running)
        {
            // Fill both ends of the first interpolation segment.
            controlStep (s, secondsPerBeat);
            running = true;
        }
        controlStep (s, secondsPerBeat);
    }

    // Counter 0 yields `prevOut`, and the value nears `curOut` by the period's last sample.
    const double t = prevOut + counter * (curOut - prevOut) / periodLen;
    if (++counter >= periodLen)
        counter = 0;
    return t;
}

void EngineerGen::render (const EngSettings& s, double secondsPerBeat, double* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = next (s, secondsPerBeat);
}

} // namespace jrv
