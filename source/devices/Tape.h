#pragma once

/*  The open-reel tape medium, printed offline at 7.5 or 3.75 ips: record drive, a
    low-frequency saturation, a spectral saturation that squashes the highs the
    harder the tape is hit, the machine's record/playback response as a
    minimum-phase filter, and hiss. "TRASHED" dubs the result once more.

    The saturation stages and the hiss levels are shared with the cassette and cart
    media. Everything here runs on a print worker thread and allocates freely; no
    state survives a call. */

#include "print/Dsp.h"
#include "print/Print.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace jrv
{

/** Settings of hfSaturation. */
struct HfCfg
{
    double upOct = 1.0;         // width in octaves of the upward spread of detector energy
    double downOct = 1.0 / 6;   // width of the downward spread
    double offsetDb = -3;       // added to every bin's threshold
    double hfTiltDb = 0;        // extra threshold reached at 13 kHz and above
    double minHz = 500;         // bins below this do not feed the detector
    double attackMs = 2;
    double releaseMs = 40;
    double exponent = 1;        // applied to each bin gain
    /** Per-frequency threshold (dB) and slope. */
    std::function<void (double freq, double& thresholdDb, double& slope)> curve;
};

/** Worker thread. Frequency-dependent compression on a short-time spectrum: each bin's
    gain falls as the smeared, smoothed energy around it rises past its threshold.
    Returns a signal of the same length. */
std::vector<double> hfSaturation (const std::vector<double>& x, double fs, const HfCfg& cfg);

/** Worker thread. hfSaturation written over its input, without a second buffer. */
void hfSaturationInPlace (std::vector<double>& x, double fs, const HfCfg& cfg);

/** Any thread. Hiss octave levels with a lift that spares the lowest octaves: none up to
    125 Hz, rising to the full lift at 250 Hz and above. */
void hissOct (const double* base, double liftDb, double* out) noexcept;
std::array<double, 10> hissOct (const double* base, double liftDb) noexcept;

namespace tape
{

/** Worker thread. One generation of tape on one channel; returns the input length. */
std::vector<double> process (const std::vector<double>& x, double fs, double ips, double driveDb,
                             double hissDb, Rng& rng, bool flat);

/** Worker thread. The same generation written over its input. */
void processInPlace (std::vector<double>& x, double fs, double ips, double driveDb, double hissDb, Rng& rng, bool flat);

/** Worker thread. tanh saturation with a square term for even harmonics; the DC that
    term makes is removed by a 5 Hz high-pass. */
std::vector<double> lfSaturation (const std::vector<double>& x, double fs, double k, double c);

/** Worker thread. lfSaturation of x times gain, written over x. */
void lfSaturationInPlace (std::vector<double>& x, double fs, double k, double c, double gain = 1.0);

/** Any thread. Saturation threshold (dB) and slope of the tape at a frequency; the same
    wavelength on tape behaves alike, so 7.5 ips looks up half the frequency. */
void tpCurve (double freq, double ips, double& thresholdDb, double& slope) noexcept;

/** Any thread. The machine's record/playback response in dB. With flat and allowFlat the
    part above 1 kHz follows the flat curve instead. */
double eqDb (double freq, double ips, bool flat, bool allowFlat) noexcept;

/** Any thread. The tape settings of hfSaturation at a speed. */
HfCfg hfCfg (double ips);

/** Worker thread. The Reel device stage: both channels through one generation (two for
    "TRASHED"). Returns nothing (empty channels) as soon as the cancel flag (may be null)
    is seen set; printLoop then gives back the input. */
Stereo printReel (const Stereo& x, int cond, const DeviceOpts& opts, std::uint64_t seed,
                  const std::atomic<bool>* cancel = nullptr);

} // namespace tape
} // namespace jrv
