#pragma once

/*  The vinyl medium, worked out physically: the music is cut as groove velocity through
    the recording pre-emphasis with the cutter's high-frequency limiter, traced by a
    stylus of finite radius at the groove's radius on a 33 1/3 rpm disc (the inner
    grooves move slower under the stylus, so its tip traces their curves less truly),
    then played back through scanning loss, the cartridge's resonance, crosstalk and the
    de-emphasis. Surface noise, rumble, low-frequency noise, hum and clicks follow the
    condition. Left and right are cut together as lateral and vertical groove motion.

    Everything here runs on a print worker thread and allocates freely; no state
    survives a call. */

#include "devices/VinylTables.h"
#include "print/Dsp.h"
#include "print/Print.h"

#include <atomic>
#include <cstdint>

namespace jrv::vinyl
{

/** Groove velocity (cm/s) per unit of sample value. */
extern const double CM_PER_UNIT;
/** Lateral tracing factor, sqrt(8/3). */
inline constexpr double K_LAT = 1.632993161855452;

inline constexpr const auto& CONDS = tables::VINYL_CONDS;
inline constexpr const auto& TABLES = tables::VINYL_TABLES;
inline constexpr const auto& NOISE_SHAPE = tables::VINYL_NOISE_SHAPE;

/** Any thread. Groove speed under the stylus (cm/s) at groove position vpos (0 outer edge,
    1 innermost). */
double grooveSpeed (double vpos) noexcept;

/** Any thread. The recording pre-emphasis and the playback de-emphasis at 48 kHz, each
    normalised to unit gain at 1 kHz; state clear. */
Biquad recordEq();
Biquad playbackEq();

/** Worker thread. The whole vinyl print of a stereo source; returns the source's length,
    or nothing when the cancel flag (may be null) or the print's cancel is seen set. */
Stereo process (const Stereo& x, double wear, double vpos, double tipWear, bool conical, int tableRow,
                int scratches, Rng& rng, const std::atomic<bool>* cancel = nullptr);

/** Worker thread. The Vinyl device stage: process with the condition's settings and
    Rng (seed). */
Stereo printVinyl (const Stereo& x, int cond, const DeviceOpts& opts, std::uint64_t seed,
                   const std::atomic<bool>* cancel = nullptr);

} // namespace jrv::vinyl
