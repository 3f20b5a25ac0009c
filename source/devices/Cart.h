#pragma once

/*  The broadcast tape cartridge: an endless loop of tape at 7.5 ips on a modern
    ("MINT", "GOOD") or an old ("WORN", "TRASHED") cart machine. The tape saturates as
    open reel does; the worn loop's contact with the head comes and goes, so the high
    band wanders slowly and drops out now and then; a worn cart scrapes; the machine
    hisses; and the two tracks drift a few microseconds apart as the azimuth wanders.

    Everything here runs on a print worker thread and allocates freely; no state
    survives a call. */

#include "print/Dsp.h"
#include "print/Print.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace jrv::cart
{

/** Worker thread. n samples at 48 kHz of a slow control noise band-limited to lo ... hi
    Hz: made at 200 values per second, filtered both ways, scaled to unit standard
    deviation (its mean kept) and interpolated linearly. */
std::vector<double> slowNoise (int n, double lo, double hi, Rng& rng);

/** Worker thread. The Cart device stage; one random source for the whole print. Returns
    nothing once the print's cancel is seen set (the caller checks its flag after it). */
Stereo printCart (const Stereo& x, int cond, const DeviceOpts& opts, std::uint64_t seed);

} // namespace jrv::cart
