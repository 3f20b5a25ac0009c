/*
 * Defines the fixed vinyl data declared in the header as constant tables that are read by index
 * and never written.
 */
#include "devices/VinylTables.h"

namespace jrv::tables
{

const double VINYL_CONDS[3][6] = {
    { -64, 0.5, 10, 6, 9000, 4000 },
    { -56, 130, -6, 6.2, 12000, 16000 },
    { -48, 65, 9.5, 5.7, 7000, 16000 },
};

const double VINYL_TABLES[3][4] = {
    { -57, 13, -72, -80 },
    { -50, 11, -60, -70 },
    { -42, 9, -52, -58 },
};

const double VINYL_NOISE_SHAPE[10] = { 14.4, 8.6, 4.5, 2.2, -1.1, 0, 0, -1, -6.2, -16.8 };

const double VINYL_RECORD_EQ[5] = {
    61.02845638278608, -106.77340925749684, 45.84215144700837, -0.40432603007625534, -0.49847539762614024
};
const double VINYL_PLAYBACK_EQ[5] = {
    0.012553474104677054, 0.0007963381187945354, -0.011757135985882518, -1.7495675884014945, 0.7511602646390837
};

// The five per-condition arrays share one index from 0 to 3, so entry k of each describes the same
// condition, and every VINYL_TABLE_ROW entry is a valid VINYL_TABLES row.
const double VINYL_WEAR[4] = { 0, 1, 1.6, 2 };
const double VINYL_TIP_WEAR[4] = { 0, 0, 0.2, 0.5 };
const bool VINYL_CONICAL[4] = { false, false, false, true };
const int VINYL_TABLE_ROW[4] = { 0, 0, 1, 2 };
const int VINYL_SCRATCHES[4] = { 0, 0, 1, 2 };

} // namespace jrv::tables
