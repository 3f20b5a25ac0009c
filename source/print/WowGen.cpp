/*
 * Generates a medium's playback time offset in milliseconds, one value per control step at
 * controlRate, which nextSampleMs ramps between sample by sample. prepare resets every field,
 * reseeds the Rng, then picks a mode. Open reel replays a stored trajectory from a random start.
 * Cassette, cart and vinyl sum drifting sinusoids, and cassette and cart add band-passed Gaussian
 * noise. The samplers return 0. In oscillator mode the summed speed error goes through a leaky
 * integrator to become a time offset, and the noise is scaled by a reference rms that
 * noiseReference can work out ahead.
 */
#include "print/WowGen.h"

#include "devices/TapeTables.h"

#include <algorithm>
#include <cmath>

namespace jrv
{

namespace
{
constexpr double twoPi = 6.283185307179586;

using Band = std::array<Biquad, 2>;

// Splits a second-order Butterworth band-pass into at most two biquads: sections past the second
// are not copied, and a missing one is left as a default Biquad.
Band designBand (double fLow, double fHigh, double rate)
{
    const Sos design = butterBP (2, fLow, fHigh, rate);
    Band band {};
    for (size_t i = 0; i < band.size(); ++i)
        band[i] = i < design.sections.size() ? design.sections[i] : Biquad {};
    return band;
}

// prepare() runs on the audio thread when a voice takes a new print, and the filter design
// returns its sections in a heap-allocated list. The media use two fixed bands, so they are
// designed once when the program loads.
struct KnownBand { double fLow, fHigh; Band band; };
// These are built during static initialisation at 200 steps per second. noiseBand matches them by
// exact cutoff values, so callers must pass the same literals to get them.
const KnownBand kKnownBands[] {
    { 0.3, 30, designBand (0.3, 30, 200.0) },   // cassette
    { 0.3, 20, designBand (0.3, 20, 200.0) },   // cart
};
} // namespace

void WowGen::addComponent (double freq, double amp, double rate)
{
    // Components past the fixed array's capacity are ignored. Vinyl in rough condition adds five,
    // which fills it.
    if (numComponents >= (int) components.size())
        return;
    Component c;
    c.freq = freq;
    c.amp = amp;
    // The start phase is drawn from rng, which prepare reseeds before adding any component.
    c.phase = rng.uniform() * twoPi;
    c.drift = 0;
    c.rate = rate;
    components[(size_t) numComponents++] = c;
}

namespace
{
// Returns the precomputed band when both cutoffs match one exactly. Otherwise it designs into
// `designed` and returns a reference to it, which is valid only while the caller's `designed`
// lives; both callers use it before returning.
const Band& noiseBand (double fLow, double fHigh, Band& designed)
{
    static_assert (WowGen::controlRate == 200.0, "the precomputed bands assume 200 control steps per second");
    const auto known = std::find_if (std::begin (kKnownBands), std::end (kKnownBands), [&] (const KnownBand& k) {
        return k.fLow == fLow && k.fHigh == fHigh;
    });
    if (known != std::end (kKnownBands))
        return known->band;
    designed = designBand (fLow, fHigh, WowGen::controlRate);
    return designed;
}

// The noise is normalised by the rms of the same filter driven by unit Gaussian noise, so
// `amount` is the noise's own rms regardless of the band chosen. 40 000 steps of it cost
// about a millisecond, which is why prints work it out ahead (noiseReference).
double measureReference (const Band& band, std::uint64_t seed)
{
    // Works on a copy with reset state, so measuring never disturbs the caller's filter.
    auto ref = band;
    for (auto& s : ref)
        s.reset();
    // Uses its own Rng offset from seed, so measuring takes no draws from the generator's rng.
    Rng refRng (seed + 99);
    double sum = 0;
    for (int i = 0; i < 40000; ++i)
    {
        double y = refRng.gaussian();
        for (auto& s : ref)
            y = s.process (y);
        // Skips the first steps so the band's start-up transient does not count toward the rms.
        if (i >= 2001)
            sum += y * y;
    }
    // The tiny addend keeps the reference above zero, since controlStep divides by it.
    return std::sqrt (sum / 38000.0) + 1e-12;
}

// The noise band of a medium, by its cutoffs; false for media without wow noise.
bool noiseCutoffs (Device device, double& fLow, double& fHigh) noexcept
{
    fLow = 0.3;
    switch (device)
    {
        case Device::Cassette: fHigh = 30; return true;
        case Device::Cart:     fHigh = 20; return true;
        default:               return false;
    }
}
} // namespace

// Returns 0 for media without a noise band. Only cassette and cart reach setNoise, where a known
// reference is used.
double WowGen::noiseReference (Device device, std::uint64_t seed)
{
    double fLow = 0, fHigh = 0;
    if (! noiseCutoffs (device, fLow, fHigh))
        return 0.0;
    Band designed {};
    return measureReference (noiseBand (fLow, fHigh, designed), seed);
}

void WowGen::setNoise (double amount, double fLow, double fHigh, std::uint64_t seed, double knownRef)
{
    noise = amount;
    Band designed {};
    noiseFilter = noiseBand (fLow, fHigh, designed);
    // A knownRef of 0 or less means it was not worked out ahead, so the costly measurement runs
    // here.
    noiseRef = knownRef > 0 ? knownRef : measureReference (noiseFilter, seed);
}

void WowGen::prepare (Device device, int cond, const DeviceOpts& opts, double sampleRate, std::uint64_t seed,
                      double knownNoiseRef)
{
    // At 48 kHz this gives 240 samples per step. Below 200 Hz the floor gives 0, so the max keeps
    // at least one.
    samplesPerStep = std::max (1, (int) std::floor (sampleRate / controlRate));
    counter = 0;
    current = previous = 0;

    // Every field is reset before the switch, so a voice reused for a new print keeps nothing of
    // the previous medium.
    rng = Rng (seed);
    wowMode = 0;
    table = nullptr;
    tableLength = 0;
    position = 0;
    numComponents = 0;
    components = {};
    noise = 0;
    noiseFilter = {};
    noiseRef = 1;
    t = 0;
    integrator = 0;

    // The condition indexes the wobble table; conditions 2 and 3 count as rough.
    const int c = std::clamp (cond, 0, 3);
    const double P = tables::WOBBLE[c];
    depthScale = P;
    const double U = 0.01414213562373095 * P;
    const bool rough = c >= 2;

    switch (device)
    {
        case Device::Reel:
        {
            wowMode = 1;
            const bool slow = opts.ips == 3.75;
            table = slow ? tables::TAPE_TRAJ_375 : tables::TAPE_TRAJ_75;
            tableLength = slow ? tables::TAPE_TRAJ_375_N : tables::TAPE_TRAJ_75_N;
            // Starts at a random point of the trajectory. The min keeps the index inside the table
            // should the draw reach 1.
            position = std::min ((double) (tableLength - 1), std::floor (tableLength * rng.uniform()));
            break;
        }
        case Device::Cassette:
            wowMode = 2;
            if (rough)
            {
                addComponent (0.59, 0.06 * U, 0.02);
                addComponent (1.42, 0.05 * U, 0.02);
                addComponent (7.5, 0.08 * U, 0.02);
                setNoise (P * 6e-4, 0.3, 30, seed, knownNoiseRef);
            }
            else
            {
                addComponent (0.8, 0.035 * U, 0.02);
                addComponent (6.2, 0.04 * U, 0.02);
                setNoise (P * 2e-4, 0.3, 30, seed, knownNoiseRef);
            }
            break;
        case Device::Cart:
            wowMode = 2;
            if (rough)
            {
                addComponent (3, 0.06 * U, 0.03);
                addComponent (10, 0.05 * U, 0.03);
                setNoise (P * 0.0008, 0.3, 20, seed, knownNoiseRef);
            }
            else
            {
                addComponent (3.5, 0.04 * U, 0.03);
                addComponent (12, 0.03 * U, 0.03);
                setNoise (P * 0.00065, 0.3, 20, seed, knownNoiseRef);
            }
            break;
        case Device::Vinyl:
        {
            wowMode = 2;
            // Groove radius shrinks toward the label, so the same eccentricity and
            // warp are a larger share of a slower groove speed.
            const double K = 14.6 - 8.6 * opts.vpos;
            // At vpos 0, K is 14.6 and V is about 50.96; at vpos 1, K is 6 and V is about 20.94.
            // The same warp amplitude is then a larger share of the speed.
            const double V = K * twoPi * 33.33 / 60.0;
            addComponent (0.5555, tables::WOBBLE[4 + c] / 10.0 / K, 0);
            if (rough)
            {
                const double w = tables::WOBBLE[8 + c] / 10.0;
                constexpr double tan20 = 0.36397023426620234;
                addComponent (0.5555, 3.4903094381382602 * w * 0.6 * tan20 / V, 0);
                addComponent (1.111, 6.9806188762765204 * w * 0.4 * tan20 / V, 0);
                if (c == 2)
                {
                    addComponent (3, 0.0004242640687119285, 0.02);
                    addComponent (8, 0.000282842712474619, 0.02);
                }
                else
                {
                    addComponent (2, 0.001131370849898476, 0.02);
                    addComponent (6.5, 0.000848528137423857, 0.02);
                }
            }
            else
            {
                addComponent (3, 0.00016970562748477142, 0.02);
                addComponent (12, 0.00008485281374238571, 0.02);
            }
            break;
        }
        case Device::Sampler26:
        case Device::Sampler40:
        default:
            wowMode = 0;
            break;
    }

    // The first value becomes both previous and current, so the first ramp in nextSampleMs starts
    // from it rather than from 0.
    if (wowMode != 0)
    {
        current = controlStep();
        previous = current;
    }
}

double WowGen::controlStep() noexcept
{
    if (wowMode == 1)
    {
        // The modulo keeps the index inside the table, and each value is scaled by the condition's
        // depth.
        const double v = (double) table[(int) position % tableLength] * depthScale;
        position += 1;
        if (position >= tableLength)
            position -= tableLength;
        return v;
    }

    if (wowMode == 2)
    {
        t += 1.0 / controlRate;
        double s = 0;
        for (int i = 0; i < numComponents; ++i)
        {
            auto& c = components[(size_t) i];
            s += c.amp * std::sin (twoPi * c.freq * t + twoPi * c.drift + c.phase);
            if (c.rate > 0)
                c.drift += rng.gaussian() * c.rate * c.freq / controlRate;
        }
        if (noise > 0)
        {
            double y = rng.gaussian();
            for (auto& f : noiseFilter)
                y = f.process (y);
            // Dividing by noiseRef makes `noise` the rms of what is added.
            s += y / noiseRef * noise;
        }
        // The components describe the speed error; integrating it gives the time offset.
        integrator = leak * integrator - s / controlRate;
        // s is a fraction of speed, so each step adds s times 1/200 s of timing error in seconds.
        // The factor of 1000 turns that into milliseconds.
        return 1000.0 * integrator;
    }

    // Mode 0 always returns 0, so the samplers have no offset.
    return 0;
}

} // namespace jrv
