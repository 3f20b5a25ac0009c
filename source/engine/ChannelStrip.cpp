#include "engine/ChannelStrip.h"

#include <algorithm>
#include <cmath>

namespace jrv
{

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt2 = 1.41421356237309504880;

inline std::uint32_t xorshift32 (std::uint32_t& x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}
} // namespace

double faderGain (double x) noexcept
{
    if (x >= 1.0)
        return 1.25 * 1.25;
    const double v = std::max (0.0, x) / 0.8;
    return v * v;
}

ChannelStrip::ChannelStrip()
{
    for (auto& s : shown)
        s.store (0.0f, std::memory_order_relaxed);
}

void ChannelStrip::prepare (double rate)
{
    sampleRate = rate > 0 ? rate : 48000.0;
    ceilCoef = 1.0 - std::exp (-1.0 / (0.02 * sampleRate));
    smoothCoef = 1.0 - std::exp (-1.0 / (0.005 * sampleRate));
    smoothed = false;
    toneCoef = 1.0 - std::exp (-2.0 * kPi * 700.0 / sampleRate);

    power = 1.0;
    batteryPhase = 0.0;
    dropout = 0.0;
    splice = 0.0;
    level = 0.0;
    peak = 0.0f;
    engRatio = 0.0f;
    faderShown = 0.8f;
    gainPrev = 0.0;
    ceilSmooth = 0.0;
    toneLpL = toneLpR = 0.0;
    toneLo = toneHi = 1.0;
    batterySpeed = batteryGain = 1.0;
    for (auto& s : shown)
        s.store (0.0f, std::memory_order_relaxed);
}

void ChannelStrip::battery (const ReelParams& p, const StripChunk& c) noexcept
{
    if (! p.onBattery)
    {
        power = 1.0;
        dropout = 0.0;
        batterySpeed = batteryGain = 1.0;
        return;
    }

    const double dt = c.dt;
    // A flat battery sags the motor: it runs slow, hunts, and below a point stutters out.
    const double sag = p.charge >= 0.25 ? 0.0 : std::pow ((0.25 - p.charge) * 4.0, 1.5);
    batteryPhase += (0.5 + 0.45 * sag) * 2.0 * kPi * dt;
    const double wobble = 1.0 + (0.03 * std::sin (batteryPhase) + 0.013 * std::sin (3.1 * batteryPhase + 1.3)) * sag;

    if (p.charge <= 0)
        power = std::max (0.0, power - dt / 1.8);
    else
        power = std::min (1.0, power + dt / 0.7);

    if (sag > 0.55 && dropout <= 0 && c.noiseState != nullptr)
    {
        const std::uint32_t x = xorshift32 (*c.noiseState);
        if (2.5 * dt * sag * sag > (double) (x & 0xFFFFu) / 65536.0)
            dropout = (double) (x >> 16) / 65536.0 * 0.14 + 0.06;
    }
    dropout = std::max (0.0, dropout - dt);

    const double drive = std::pow (power, 1.4);
    batterySpeed = std::max (1e-4, (1.0 - 0.17 * sag) * wobble * drive);
    batteryGain = std::min (1.0, drive / 0.12) * (1.0 - 0.3 * sag) * (dropout > 0 ? 0.25 : 1.0);
}

void ChannelStrip::decay (double dt) noexcept
{
    peak *= 0.9f;
    level *= std::exp (-dt / 0.15);
    settle();
}

void ChannelStrip::settle() noexcept
{
    // Falling meters and followers end at exact zero instead of creeping through subnormals.
    if (peak < 1e-9f) peak = 0.0f;
    if (level < 1e-9) level = 0.0;
    if (splice < 1e-9) splice = 0.0;
}

void ChannelStrip::publish (double position) noexcept
{
    shown[0].store ((float) level, std::memory_order_relaxed);
    shown[1].store ((float) splice, std::memory_order_relaxed);
    shown[2].store ((float) position, std::memory_order_relaxed);
    shown[3].store (engRatio, std::memory_order_relaxed);
    shown[4].store (peak, std::memory_order_relaxed);
    shown[5].store (faderShown, std::memory_order_relaxed);
}

int ChannelStrip::process (ReelParams& p, const StripMods& mod, const StripChunk& c, const StripRoute& route,
                           StripUnits u) noexcept
{
    bool idle = false;
    const int result = render (p, mod, c, route, u, idle);
    if (! idle)
        mix (p, mod, c, route, u);
    return result;
}

int ChannelStrip::render (ReelParams& p, const StripMods& mod, const StripChunk& c, const StripRoute& route,
                          StripUnits u, bool& idle) noexcept
{
    const int n = c.n;
    const double dt = c.dt;
    ReelVoice& v = u.voice;
    idle = false;

    battery (p, c);
    p.speedMul = mod.speedMul * c.transport * batterySpeed;
    // A non-finite speed would leave the voice's play head nowhere for good.
    if (! std::isfinite (p.speedMul))
        p.speedMul = 1.0;
    if (! std::isfinite (p.speed))
        p.speed = 1.0;
    if (c.reverseAll && p.dir != 2)
        p.dir = p.dir == 1 ? 0 : 1;

    // An idle key costs nothing: nothing is rendered until the key goes down again. Slice
    // notes still need the render: once to cut the slice table, and to fire a waiting slice.
    if (c.keysMode && ! route.keyHeld && ! v.on && v.motor < 1e-4 && v.pendingSlice < 0 && v.sliceCount > 0)
    {
        decay (dt);
        publish (v.position01());
        idle = true;
        return -1;
    }

    float* const L = c.workL;
    float* const R = c.workR;
    const int result = v.render (L, R, n, p, c.tempo);
    splice = result >= 0 ? 1.0 : splice * std::exp (-dt / 0.08);

    // Tone tilt around 700 Hz, +-6 dB at the ends; it only has a control while cables exist.
    // Its two gains glide (the desk's 5 ms) rather than step, so a cable that moves the tone
    // in chunk-sized steps, or the last cable being pulled out, never clicks: without cables
    // the tilt glides back to flat.
    const double tone = c.withTone ? std::clamp (mod.tone, -1.0, 1.0) : 0.0;
    if (std::abs (tone) > 0.001 || toneLo != 1.0 || toneHi != 1.0 || toneLpL != 0.0 || toneLpR != 0.0)
    {
        const double lo = std::pow (10.0, -6.0 * tone / 20.0);
        const double hi = std::pow (10.0, 6.0 * tone / 20.0);
        const double a = toneCoef, sc = smoothCoef;
        double lpL = toneLpL, lpR = toneLpR, loS = toneLo, hiS = toneHi;
        for (int i = 0; i < n; ++i)
        {
            loS += (lo - loS) * sc;
            hiS += (hi - hiS) * sc;
            const double xl = L[i], xr = R[i];
            lpL += (xl - lpL) * a;
            lpR += (xr - lpR) * a;
            L[i] = (float) (lpL * loS + (xl - lpL) * hiS);
            R[i] = (float) (lpR * loS + (xr - lpR) * hiS);
        }
        // Let a silent filter settle to exact zero, and glides that have arrived land
        // exactly, so a flat strip stops running the tilt.
        toneLpL = std::abs (lpL) < 1e-20 ? 0.0 : lpL;
        toneLpR = std::abs (lpR) < 1e-20 ? 0.0 : lpR;
        toneLo = std::abs (loS - lo) < 1e-9 ? lo : loS;
        toneHi = std::abs (hiS - hi) < 1e-9 ? hi : hiS;
    }

    return result;
}

void ChannelStrip::mix (const ReelParams& p, const StripMods& mod, const StripChunk& c, const StripRoute& route,
                        StripUnits u) noexcept
{
    const int n = c.n;
    const double dt = c.dt;
    ReelVoice& v = u.voice;
    float* const L = c.workL;
    float* const R = c.workR;

    u.insA.process (L, R, n, (InsType) std::clamp (p.insA, 0, 6), p.insA_amt + mod.amtA, c.beatPos, c.beatsPerSample);
    u.insB.process (L, R, n, (InsType) std::clamp (p.insB, 0, 6), p.insB_amt + mod.amtB, c.beatPos, c.beatsPerSample);

    if (c.chainMode && ! route.mixed)
    {
        decay (dt);
        publish (v.position01());
        return;
    }

    // Gains: the fader, the engineer's ride capped by the ceiling, and the chunk's ramps.
    const double faderOpen = faderGain (p.fader);
    const double fader = (p.mute || (c.anySolo && ! p.solo)) ? 0.0 : faderOpen;
    const double ceilTarget = engineerCeilingGain (p.eng, p.ceil);

    const bool engOn = p.eng != (int) EngMode::Off && v.on;
    const double* ride = c.engWork;
    if (engOn)
        u.engineer.render (engineerSettings (p, std::max (0.0, c.room)), 60.0 / std::max (1e-6, c.tempo),
                           c.engWork, n);
    else
        u.engineer.idle();

    const double target = c.stopFade * c.stopFade * mod.faderMul * batteryGain * batteryGain;

    // A freshly prepared strip starts at its resting gains: gliding up from silence would make
    // the first notes depend on how long the strip ran, transport stopped, before they came
    // (a host runs it from the moment the plug-in is added, a rendering does not). The voice
    // starts from a standing motor, so nothing steps.
    if (! smoothed)
    {
        ceilSmooth = ceilTarget;
        gainPrev = target;
    }
    const double g0 = gainPrev;
    const double gStep = (target - g0) / n;
    gainPrev = target;

    const double panPos = std::max (-1.0, p.pan + mod.pan);
    const double angle = panPos < 1.0 ? (panPos + 1.0) * kPi / 4.0 : kPi / 2.0;
    const double panL = std::cos (angle) * kSqrt2;
    const double panR = std::sin (angle) * kSqrt2;

    const double s1 = std::clamp (p.send1 + mod.send, 0.0, 1.0);
    const double s2 = std::clamp (p.send2 + mod.send, 0.0, 1.0);
    const double s3 = std::max (0.9 * c.throwAmt, std::clamp (p.send3 + mod.send, 0.0, 1.0));

    const bool ownMono = route.ownL != nullptr && route.ownR == nullptr;
    float* const dL = route.ownL != nullptr ? (ownMono ? nullptr : route.ownL) : c.mainL;
    float* const dR = route.ownL != nullptr ? (ownMono ? nullptr : route.ownR) : c.mainR;
    float* const c1L = c.sendL[0]; float* const c1R = c.sendR[0];
    float* const c2L = c.sendL[1]; float* const c2R = c.sendR[1];
    float* const c3L = c.sendL[2]; float* const c3R = c.sendR[2];
    const bool tap = route.tapL != nullptr && route.tapR != nullptr;
    const bool mono = p.mono;
    const double xfStart = route.xfadeStart;
    const double xfStep = route.xfadeStep;
    const int xfAt = route.xfadeAt;
    const double cc = ceilCoef;

    // The desk gain, pan and sends glide to their law's value over a few milliseconds, so
    // a mute, a solo, a fader jump or the engineer switching off never steps the signal.
    if (! smoothed)
    {
        deskS = fader == 0.0 ? 0.0 : std::min (ceilSmooth, fader * (engOn ? ride[0] : 1.0));
        panLS = panL; panRS = panR;
        send1S = s1; send2S = s2; send3S = s3;
        smoothed = true;
    }
    const double sc = smoothCoef;
    double desk = deskS, pLS = panLS, pRS = panRS, e1 = send1S, e2 = send2S, e3 = send3S;

    double ceilS = ceilSmooth;
    double sumSq = 0.0;
    double pk = 0.0;
    for (int j = 0; j < n; ++j)
    {
        ceilS += (ceilTarget - ceilS) * cc;
        const double t = engOn ? ride[j] : 1.0;
        const double xf = xfStep == 0.0 ? xfStart
                                        : std::clamp (xfStart + std::max (0, j + 1 - xfAt) * xfStep, 0.0, 1.0);
        const double law = fader == 0.0 ? 0.0 : std::min (ceilS, fader * t);
        desk += (law - desk) * sc;
        pLS += (panL - pLS) * sc;
        pRS += (panR - pRS) * sc;
        e1 += (s1 - e1) * sc;
        e2 += (s2 - e2) * sc;
        e3 += (s3 - e3) * sc;
        const double g = (g0 + (j + 1) * gStep) * desk * xf;

        double l = L[j] * g, r = R[j] * g;
        if (tap)
        {
            route.tapL[j] = (float) l;
            route.tapR[j] = (float) r;
        }
        sumSq += l * l + r * r;
        if (ownMono)
            route.ownL[j] += (float) (0.5 * (l + r));
        if (mono)
            l = r = 0.5 * (l + r);

        const double pl = l * pLS, pr = r * pRS;
        if (dL != nullptr)
        {
            dL[j] += (float) pl;
            dR[j] += (float) pr;
        }
        c1L[j] += (float) (pl * e1); c1R[j] += (float) (pr * e1);
        c2L[j] += (float) (pl * e2); c2R[j] += (float) (pr * e2);
        c3L[j] += (float) (pl * e3); c3R[j] += (float) (pr * e3);
        pk = std::max (pk, std::max (std::abs (pl), std::abs (pr)));
    }
    ceilSmooth = ceilS;

    // Settle exactly on the law once the glide is inaudibly close, so resting gains are
    // the law's own values and a silenced reel reaches exact zero.
    auto settleOn = [] (double& x, double target) { if (std::abs (x - target) < 1e-9) x = target; };
    const double lawEnd = fader == 0.0 ? 0.0 : std::min (ceilS, fader * (engOn ? ride[n - 1] : 1.0));
    settleOn (desk, lawEnd);
    settleOn (pLS, panL);
    settleOn (pRS, panR);
    settleOn (e1, s1);
    settleOn (e2, s2);
    settleOn (e3, s3);
    deskS = desk; panLS = pLS; panRS = pRS; send1S = e1; send2S = e2; send3S = e3;

    // A non-finite sample must not hold a meter for good: it reads as a full-scale chunk.
    if (! std::isfinite (sumSq))
        sumSq = 2.0 * n;
    peak = std::max (0.85f * peak, std::isfinite (pk) ? (float) pk : 1.0f);
    const double z = std::clamp ((10.0 * std::log10 (sumSq / (2.0 * n) + 1e-12) + 48.0) / 42.0, 0.0, 1.0);
    const double tau = z > level ? 0.005 : 0.15;
    level += (1.0 - std::exp (-dt / tau)) * (z - level);

    settle();

    const double lastRide = engOn ? ride[n - 1] : 1.0;
    const double held = std::min (ceilS, faderOpen * lastRide);
    engRatio = (float) (held / std::max (1e-9, faderOpen));
    faderShown = (float) std::clamp (0.8 * std::sqrt (std::max (0.0, mod.faderMul * held)), 0.0, 1.0);

    publish (v.position01());
}

} // namespace jrv
