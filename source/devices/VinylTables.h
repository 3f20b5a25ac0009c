#pragma once

/*  Fixed data of the vinyl medium: the surface, click and rumble figures the condition
    moves between, the surface noise's spectrum, and the recording pre-emphasis and
    playback de-emphasis at 48 kHz. Read-only; any thread. */

namespace jrv::tables
{

/** Rows interpolated by wear; columns: surface noise dB, random clicks per second, click
    level dB, click level spread dB, click band-pass top Hz, click low-pass Hz. */
extern const double VINYL_CONDS[3][6];

/** Rows by condition; columns: rumble dB, rumble frequency Hz, low-frequency noise dB,
    mains hum dB (all relative to the reference level). */
extern const double VINYL_TABLES[3][4];

/** Surface noise octave levels (dB) at OCT_CENTRES. */
extern const double VINYL_NOISE_SHAPE[10];

/** The cutting pre-emphasis and the playback de-emphasis as sections (b0, b1, b2, a1, a2),
    each to be normalised by its gain at 1 kHz. */
extern const double VINYL_RECORD_EQ[5];
extern const double VINYL_PLAYBACK_EQ[5];

/** Per condition ("MINT" ... "TRASHED"): wear (position between the VINYL_CONDS rows),
    stylus tip wear (radius factor - 1), conical stylus, VINYL_TABLES row, scratches. */
extern const double VINYL_WEAR[4];
extern const double VINYL_TIP_WEAR[4];
extern const bool VINYL_CONICAL[4];
extern const int VINYL_TABLE_ROW[4];
extern const int VINYL_SCRATCHES[4];

} // namespace jrv::tables
