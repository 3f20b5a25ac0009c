#pragma once

/*  Driving a lone reel voice the way the engine does: prepared at 48 kHz, fed a print,
    rendered block by block. */

#include "engine/ReelVoice.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace jrv::test
{

inline ReelVoice preparedVoice (std::shared_ptr<const Printed> print)
{
    ReelVoice v;
    v.prepare (48000, 0);
    v.setPrinted (std::move (print));
    return v;
}

/** Renders n samples at 120 BPM in blocks of the given size; returns the left channel. */
inline std::vector<float> play (ReelVoice& v, const ReelParams& p, int n, int block = 64)
{
    std::vector<float> l ((size_t) n), r ((size_t) n);
    for (int at = 0; at < n; at += block)
        v.render (l.data() + at, r.data() + at, std::min (block, n - at), p, 120);
    return l;
}

} // namespace jrv::test
