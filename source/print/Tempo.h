#pragma once

#include "print/Dsp.h"

namespace jrv
{

struct Printed;

/** Most slices computeSlices can produce; its out array needs MAX_SLICES + 1 values. */
inline constexpr int MAX_SLICES = 64;

/** Any thread. Tempo in BPM within [lo, hi] from the onset rhythm of src at rate fs,
    or 0 when the source is too short (under 64 blocks of 5 ms) or no lag fits. */
double detectTempo (const Stereo& src, double fs, double lo, double hi);

/** Any thread. Tempo from the loop length alone, assuming whole 4/4 bars. */
double guessLoopBpm (double seconds) noexcept;

/** Any thread, no allocation (the audio thread calls it). Cuts a print into slices:
    mode 0 off, 1 transients (sens 0 ... 1), 2 quarters, 3 eighths, 4 sixteenths of bpm.
    Writes out[0] = 0, the slice starts, and out[count] = frames; returns count.
    out must hold at least MAX_SLICES + 1 values. */
int computeSlices (const Printed& p, int mode, double sens, double bpm, double* out) noexcept;

} // namespace jrv
