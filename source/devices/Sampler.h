#pragma once

/*  The two twelve-bit samplers. "12-BIT 26K" samples at 26040 Hz through an elliptic
    anti-alias filter, truncates to 12 bits with a little dither and plays out of one of
    eight outputs: two with an analogue low-pass that opens at every hit and closes over
    about 100 ms, four with fixed filters, two direct. "12-BIT 40K" soft-clips its input,
    samples at 40 kHz with 16-bit converters of which only 12 bits are kept, and
    reconstructs through its output filter.

    Both rebuild the stepped output of the converter at eight times its rate, filter it
    there as the analogue stages would, and come back to 48 kHz at the input's length.
    Everything here runs on a print worker thread and allocates freely; no state
    survives a call. */

#include "print/Dsp.h"
#include "print/Print.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace jrv::s26
{

/** Worker thread. Resamples a 48 kHz signal to rate by cubic (Catmull-Rom) reads of
    its eight-times upsampled copy; floor(n rate / 48000) samples. */
std::vector<double> sampleAt (const std::vector<double>& x, double rate);

/** Any thread. The 26K converter: v plus noise (in 12-bit steps) rounded down to a
    12-bit code, returned as the converter's output level (code 2047 is 0.99561). */
double quantise26 (double v, double noiseLsb) noexcept;

/** Any thread. The 40K converter: v plus noise (in 12-bit steps) rounded to 16 bits,
    then to 12 (both to nearest, ties to even), plus the converter's step error (16-bit
    steps) that pushes the two halves of the wave apart at the zero crossing. */
double quantise40 (double v, double noiseLsb, double stepErrLsb) noexcept;

/** Worker thread. Onsets (48 kHz sample indices) that open the swept filter: where a
    2 ms envelope jumps above 1.8 times a 50 ms one, at least 60 ms apart. Never empty. */
std::vector<std::int64_t> sweepOnsets (const std::vector<double>& x);

/** Worker thread. The "12-BIT 26K" device stage. Returns an unprocessed copy of x when
    the cancel flag (may be null) is seen set. */
Stereo printSampler26 (const Stereo& x, int cond, const DeviceOpts& opts, std::uint64_t seed,
                       const std::atomic<bool>* cancel = nullptr);

/** Worker thread. The "12-BIT 40K" device stage. */
Stereo printSampler40 (const Stereo& x, int cond, const DeviceOpts& opts, std::uint64_t seed,
                       const std::atomic<bool>* cancel = nullptr);

} // namespace jrv::s26
