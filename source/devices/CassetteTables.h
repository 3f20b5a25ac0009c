#pragma once

/*  Fixed data of the cassette medium: the decks' responses per tape formulation, the
    hiss of each formulation on a hi-fi deck and of the worn portable, the per-condition
    drive, hiss lift and modulation-noise depth, and the saturation constants of the
    three formulations. Read-only; any thread. */

namespace jrv::tables
{

/** Hi-fi deck response (Hz -> dB) with ferric tape. */
inline constexpr int CASS_RESP_HIFI_I_N = 13;
extern const double CASS_RESP_F_HIFI_I[CASS_RESP_HIFI_I_N];
extern const double CASS_RESP_DB_HIFI_I[CASS_RESP_HIFI_I_N];

/** Hi-fi deck response with chrome and metal tape (the same curve). */
inline constexpr int CASS_RESP_HIFI_II_N = 12;
extern const double CASS_RESP_F_HIFI_II[CASS_RESP_HIFI_II_N];
extern const double CASS_RESP_DB_HIFI_II[CASS_RESP_HIFI_II_N];
inline constexpr int CASS_RESP_HIFI_IV_N = 12;
extern const double CASS_RESP_F_HIFI_IV[CASS_RESP_HIFI_IV_N];
extern const double CASS_RESP_DB_HIFI_IV[CASS_RESP_HIFI_IV_N];

/** The worn portable player's response, whatever the tape. */
inline constexpr int CASS_RESP_PORTABLE_N = 28;
extern const double CASS_RESP_F_PORTABLE[CASS_RESP_PORTABLE_N];
extern const double CASS_RESP_DB_PORTABLE[CASS_RESP_PORTABLE_N];

/** Hiss octave levels (dB) at OCT_CENTRES. */
extern const double CASS_HISS_HIFI_I[10];
extern const double CASS_HISS_HIFI_II[10];
extern const double CASS_HISS_HIFI_IV[10];
extern const double CASS_HISS_PORTABLE[10];

/** Per condition ("MINT" ... "TRASHED"): extra record drive (dB), hiss lift (dB) and
    the rms depth of the amplitude modulation noise (fraction of the signal). */
extern const double CASS_COND_DRIVE_DB[4];
extern const double CASS_COND_HISS_DB[4];
extern const double CASS_COND_MOD_DEPTH[4];

/** Per tape type (I, II, IV): low-frequency saturation factor and the base of the
    spectral saturation threshold (dB). */
extern const double CASS_TAPE_LF_K[3];
extern const double CASS_TAPE_SAT_DB[3];

} // namespace jrv::tables
