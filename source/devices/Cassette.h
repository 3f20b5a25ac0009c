#pragma once

/*  The compact-cassette medium: a hi-fi deck ("MINT", "GOOD") or a worn portable
    ("WORN", "TRASHED") with ferric, chrome or metal tape, optional Dolby B or C
    companding around the tape, the open-reel saturation stages tuned to cassette
    wavelengths, the deck's response, amplitude modulation noise and hiss.

    The companders work on the short-time spectrum: a level detector per bin (energy
    smeared over neighbouring bins, fast attack, slow release) decides how much a high
    shelf lifts quiet content before the tape and how much the decoder takes back
    after it, taking the tape's hiss down with it.

    Everything here runs on a print worker thread and allocates freely; no state
    survives a call. */

#include "devices/Tape.h"
#include "print/Dsp.h"
#include "print/Print.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace jrv::cass
{

/** Noise-reduction choices once "AUTO" is resolved. */
enum Nr : int { NrOff = 0, NrB = 1, NrC = 2 };

/** Any thread. The tape type (0 I, 1 II, 2 IV) a print uses: "AUTO" (-1) is chrome on a
    mint deck and ferric otherwise. */
int effectiveTape (int tape, int cond) noexcept;

/** Any thread. The noise reduction a print uses: "AUTO" (-1) is Dolby B on a mint deck
    and off otherwise. */
int effectiveNr (int nr, int cond) noexcept;

/** Any thread. True for the worn portable player ("WORN", "TRASHED"). */
bool isPortable (int cond) noexcept;

/** The level detector of one compander stage on an Stft's bins: energy spread 0.3 octave
    upwards and 2 octaves downwards over the bins from 200 Hz, followed with a 1 ms attack
    and a 60 ms release. One instance per detector and channel. Worker thread. */
class NrBand
{
public:
    explicit NrBand (const Stft& stft);

    /** Worker thread, no allocation. Feeds one frame's power spectrum and writes each
        bin's level in dB (N/2 + 1 values each). */
    void level (const double* power, double* levelsDb) noexcept;

private:
    int bins = 0;
    std::vector<double> up, down, up2, down2, mask, fwd, bwd, smooth;
    bool first = true;
    double attack = 0, release = 0;
};

/** Any thread. The compander's boost in dB at detector level levelDb for a bin whose
    shelf shape is s (0 ... 1). r = NrB: one stage up to 10.4 dB; NrC: two stages up to
    21.4 dB. */
double boostDb (double levelDb, double s, int r) noexcept;

/** Worker thread. Per bin of stft, how far up the compander's first-order high shelf the
    bin sits: 0 at DC rising towards 1 (corner 1500 Hz for B, 800 Hz for C). */
std::vector<double> shelfShape (const Stft& stft, int r);

/** Any thread. The high-frequency cut (dB, up to -8) applied before Dolby C encoding
    and taken back after decoding. */
double skewDb (double freq) noexcept;

/** Worker thread. The Dolby encoder on one channel at 48 kHz, in place; nothing for NrOff. */
void nrEncode (std::vector<double>& u, int r);

/** Worker thread. The Dolby decoder on one channel at 48 kHz, in place; nothing for NrOff. */
void nrDecode (std::vector<double>& u, int r);

/** Any thread. Saturation threshold (dB) and slope of a tape type at a frequency. */
void satCurve (int tapeType, double freq, double& thresholdDb, double& slope) noexcept;

/** Any thread. The cassette settings of hfSaturation for a tape type. */
HfCfg hfCfg (int tapeType);

/** Worker thread. The tape itself on one driven channel at 48 kHz, in place: saturation,
    deck response, modulation noise (depth from cond) and hiss (lift from cond). Draws the
    modulation noise and then the hiss from rng. */
void process (std::vector<double>& u, int tapeType, int cond, Rng& rng);

/** Worker thread. The Cassette device stage: both channels encoded, taped and decoded.
    Returns nothing when the cancel flag (may be null) or the print's cancel is seen set. */
Stereo printCassette (const Stereo& x, int cond, const DeviceOpts& opts, std::uint64_t seed,
                      const std::atomic<bool>* cancel = nullptr);

} // namespace jrv::cass
