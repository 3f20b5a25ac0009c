#pragma once

/*  Fixed data of the open-reel medium: the machine's record/playback response at
    both speeds, its correction and flat-top curves, the spectral saturation curve,
    hiss octave levels, the per-condition drive and hiss lift, the wobble table that
    every medium's speed instability reads, and the two measured tape time-offset
    trajectories. Read-only; any thread. */

namespace jrv::tables
{

/** Response grid: 31.5 * 2^(k/3), k = 0 ... 28. */
inline constexpr int TAPE_EQABS_N = 29;
extern const double TAPE_EQABS_F_75[TAPE_EQABS_N];
extern const double TAPE_EQABS_F_375[TAPE_EQABS_N];
extern const double TAPE_EQABS_DB_75[TAPE_EQABS_N];
extern const double TAPE_EQABS_DB_375[TAPE_EQABS_N];

/** Correction added on top of the response (Hz -> dB). */
extern const double TAPE_EQCORR_F_75[5];
extern const double TAPE_EQCORR_DB_75[5];
extern const double TAPE_EQCORR_F_375[3];
extern const double TAPE_EQCORR_DB_375[3];

/** Flat high-frequency curves used above 1 kHz in flat mode. */
extern const double TAPE_FLAT_F_75[3];
extern const double TAPE_FLAT_DB_75[3];
extern const double TAPE_FLAT_F_375[4];
extern const double TAPE_FLAT_DB_375[4];

/** Spectral saturation threshold (dB) and slope against frequency at 3.75 ips wavelengths. */
inline constexpr int TAPE_TP_N = 10;
extern const double TAPE_TP_F[TAPE_TP_N];
extern const double TAPE_TP_T[TAPE_TP_N];
extern const double TAPE_TP_P[TAPE_TP_N];

/** Hiss octave levels (dB) at OCT_CENTRES. */
extern const double TAPE_HISS_75[10];
extern const double TAPE_HISS_375[10];

/** Per condition ("MINT" ... "TRASHED"): extra record drive and hiss lift, dB. */
extern const double TAPE_COND_DRIVE_DB[4];
extern const double TAPE_COND_HISS_DB[4];

/** Speed-instability settings, four per row, indexed by condition within a row:
    depth scale, vinyl eccentricity, vinyl warp, per-device loop-pass factor,
    per-condition loop-pass factor, per-condition level in dB. */
extern const double WOBBLE[24];

/** Measured tape time offsets in ms at 200 values per second, seamless when read cyclically. */
inline constexpr int TAPE_TRAJ_75_N = 23665;
inline constexpr int TAPE_TRAJ_375_N = 23599;
extern const float TAPE_TRAJ_75[TAPE_TRAJ_75_N];
extern const float TAPE_TRAJ_375[TAPE_TRAJ_375_N];

} // namespace jrv::tables
