/*
 * Defines the cart constants declared in CartTables.h: paired frequency and dB response points for
 * each machine, octave hiss levels, and per-condition and per-machine factors.
 */
#include "devices/CartTables.h"

namespace jrv::tables
{

// Ascending frequencies, paired index by index with the dB row below; both lengths must equal
// CART_RESP_MODERN_N.
const double CART_RESP_F_MODERN[CART_RESP_MODERN_N] = { 20, 40, 60, 100, 160, 300, 10000, 12500, 15000, 18000, 22000 };
const double CART_RESP_DB_MODERN[CART_RESP_MODERN_N] = { -10, -3, -1, 1.5, 0.5, 0, 0, -1, -2, -6, -14 };

const double CART_RESP_F_OLD[CART_RESP_OLD_N] = { 20, 40, 50, 100, 160, 300, 8000, 10000, 12000, 15000, 18000, 22000 };
const double CART_RESP_DB_OLD[CART_RESP_OLD_N] = { -14, -5, -2, 2, 0.5, 0, 0, -1, -2, -6, -14, -24 };

const double CART_HISS_MODERN[10] = {
    -74.13404435, -73.03404435, -71.53404435, -71.33404435, -78.13404435,
    -80.73404435, -80.13404435, -78.33404435, -75.93404435, -73.43404435
};
// Each octave is the modern level raised by 2.25 dB.
const double CART_HISS_OLD[10] = {
    -71.88404435, -70.78404435, -69.28404435, -69.08404435, -75.88404435,
    -78.48404435, -77.88404435, -76.08404435, -73.68404435, -71.18404435
};

const double CART_WEAR[4] = { 0, 0.2, 0.6, 1.0 };
// Zero for "MINT" and "GOOD", so only the worn conditions scrape.
const double CART_SCRAPE[4] = { 0, 0, 0.4, 0.9 };

// Index 0 is the modern machine, 1 the old.
const double CART_LF_K[2] = { 1.2933366248176292, 1.7582902131376688 };
const double CART_HF_WANDER_DB[2] = { 0.7, 1.2 };
const double CART_AZIMUTH_BASE_US[2] = { 6, 10 };
const double CART_AZIMUTH_WANDER_US[2] = { 12, 14 };

} // namespace jrv::tables
