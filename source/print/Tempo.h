#pragma once

#include "print/Dsp.h"

#include <vector>

namespace jrv
{

struct Printed;

/** Most slices computeSlices can produce; its out array needs MAX_SLICES + 1 values. */
inline constexpr int MAX_SLICES = 64;

/** What the onset rhythm of a source says about its tempo: the detector's answer and the
    score of every lag it weighed, kept so the loop's length can have its say afterwards. */
struct TempoEvidence
{
    double tempo = 0;             // the best-scoring tempo (0: too short, or no lag fits)
    double best = 0;              // its score, with the mild preference for 85 to 135 BPM
    double peak = 0;              // the highest score without that preference
    double energy = 0;            // the onset curve's own energy (its score at lag 0)
    int hits = 0;                 // separate jumps of the level by HIT_RISE or more
    std::vector<double> tempos;   // every tempo weighed ...
    std::vector<double> scores;   // ... and its score, with the preference
};

/** Material has a rhythm only with at least three hits (level jumps of HIT_RISE, ln of an
    amplitude ratio: 4.3 dB, within one 5 ms block) and an onset curve whose best lag holds
    RHYTHM_PERIODICITY of its own energy. Measured on tools/make_test_loops: drum loops jump
    8 to 12 and reach 0.23 to 0.85; hiss jumps under 0.3 and reaches about 0.1; pads and
    tones jump at most once (where they start); silence never. */
inline constexpr double HIT_RISE = 0.5;
inline constexpr double RHYTHM_PERIODICITY = 0.15;

/** Share of the best score a whole-bar tempo needs to overrule a reading that is not whole
    bars. Measured on tools/make_test_loops: where the detector missed the bars, the best
    whole-bar tempo (right, or half or double) scored 0.48 to 0.99 of its reading. A lower
    share would let a loop that really is an odd number of bars be pulled onto a bar grid. */
inline constexpr double WHOLE_BAR_SHARE = 0.45;

/** Any thread. The onset rhythm of src at rate fs weighed over tempos within [lo, hi]. */
TempoEvidence analyseTempo (const Stereo& src, double fs, double lo, double hi);

/** Any thread. Tempo in BPM within [lo, hi] from the onset rhythm of src at rate fs,
    or 0 when the source is too short (under 64 blocks of 5 ms) or no lag fits. */
double detectTempo (const Stereo& src, double fs, double lo, double hi);

/** Any thread. Whether bpm makes a loop of this length 1, 2, 4, 8, 16 or 32 bars of 4/4. */
bool isWholeBars (double bpm, double seconds) noexcept;

/** Any thread. The loop's tempo from the evidence and its length: 0 for material without a
    rhythm (the caller then guesses from the length); the detector's tempo when it makes the
    loop whole bars; otherwise the best whole-bar tempo when it scores a fair share
    (WHOLE_BAR_SHARE) of the best, else the detector's tempo. */
double decideLoopTempo (const TempoEvidence& ev, double loopSeconds) noexcept;

/** Any thread. Tempo from the loop length alone, assuming whole 4/4 bars. */
double guessLoopBpm (double seconds) noexcept;

/** Any thread, no allocation (the audio thread calls it). Cuts a print into slices:
    mode 0 off, 1 transients (sens 0 ... 1), 2 quarters, 3 eighths, 4 sixteenths of bpm.
    Writes out[0] = 0, the slice starts, and out[count] = frames; returns count.
    out must hold at least MAX_SLICES + 1 values. */
int computeSlices (const Printed& p, int mode, double sens, double bpm, double* out) noexcept;

} // namespace jrv
