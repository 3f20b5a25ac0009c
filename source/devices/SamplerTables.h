#pragma once

/*  Fixed data of the two twelve-bit samplers: their filters as rows of second-order
    sections (b0, b1, b2, a0, a1, a2), each at the rate it runs at, and the per-condition
    dither, input gain and converter error. Read-only; any thread. */

namespace jrv::tables
{

/** 26K: the elliptic anti-alias filter and an extra pole ahead of the converter (48 kHz). */
extern const double SP_IN_ELLIP_48K[4 * 6];
extern const double SP_IN_POLE_48K[1 * 6];

/** 26K: the fixed output filters of outputs 3 to 6 (208320 Hz, eight times the sample rate). */
extern const double SP_OUT3_208K[3 * 6];
extern const double SP_OUT4_208K[3 * 6];
extern const double SP_OUT5_208K[3 * 6];
extern const double SP_OUT6_208K[3 * 6];

/** 26K: the op-amp stage after the swept filter of outputs 1 and 2 (208320 Hz). */
extern const double SP_TL084_208K[1 * 6];

/** 40K: the anti-alias filter (48 kHz) and the output reconstruction filter (320 kHz). */
extern const double MPC_AA_48K[4 * 6];
extern const double MPC_OUT_320K[4 * 6];

/** Per condition ("MINT" ... "TRASHED"). */
extern const double S26_DITHER_LSB[4];     // rms dither in 12-bit steps
extern const double S40_GAIN_DB[4];        // extra input gain
extern const double S40_STEP_ERR_LSB[4];   // converter step at the zero crossing, 16-bit steps
extern const double S40_DITHER_LSB[4];     // rms dither in 12-bit steps

} // namespace jrv::tables
