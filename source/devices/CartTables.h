#pragma once

/*  Fixed data of the broadcast cartridge: the responses of a modern and an old cart
    machine, their hiss, and the wear and scrape of each condition. Read-only; any thread. */

namespace jrv::tables
{

/** Machine responses (Hz -> dB). */
inline constexpr int CART_RESP_MODERN_N = 11;
extern const double CART_RESP_F_MODERN[CART_RESP_MODERN_N];
extern const double CART_RESP_DB_MODERN[CART_RESP_MODERN_N];
inline constexpr int CART_RESP_OLD_N = 12;
extern const double CART_RESP_F_OLD[CART_RESP_OLD_N];
extern const double CART_RESP_DB_OLD[CART_RESP_OLD_N];

/** Hiss octave levels (dB) at OCT_CENTRES. */
extern const double CART_HISS_MODERN[10];
extern const double CART_HISS_OLD[10];

/** Per condition ("MINT" ... "TRASHED"): wear 0 ... 1 and the depth factor of the scrape. */
extern const double CART_WEAR[4];
extern const double CART_SCRAPE[4];

/** Per machine (modern, old): low-frequency saturation factor, high-frequency wander
    (dB per unit of wander), azimuth error base and wander (microseconds). */
extern const double CART_LF_K[2];
extern const double CART_HF_WANDER_DB[2];
extern const double CART_AZIMUTH_BASE_US[2];
extern const double CART_AZIMUTH_WANDER_US[2];

} // namespace jrv::tables
