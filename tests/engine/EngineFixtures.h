#pragma once

/*  A desk around the engine for tests: the engine at 48 kHz, the snapshot records the
    processor would hand it, the main and send buses, and a recorder. Reels get hand-made
    vinyl prints (no splice marks) with an instant motor unless a test says otherwise. */

#include "engine/Engine.h"
#include "engine/ReelVoiceFixtures.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace jrv::test
{

/** What the desk produced while recording. */
struct Take
{
    std::vector<float> l, r;
    std::vector<float> sendL[3], sendR[3];
};

struct Desk
{
    static constexpr double rate = 48000.0;
    static constexpr int samplesPerBeat = 24000;   // at 120 BPM

    explicit Desk (int blockSize = 512, int mode = (int) PlayMode::Together)
        : block (blockSize), engine (std::make_unique<Engine>()), e (*engine)
    {
        e.prepare (rate, block);
        L.assign ((size_t) block, 0.0f);
        R.assign ((size_t) block, 0.0f);
        for (int b = 0; b < 3; ++b)
        {
            bufL[b].assign ((size_t) block, 0.0f);
            bufR[b].assign ((size_t) block, 0.0f);
            sL[b] = bufL[b].data();
            sR[b] = bufR[b].data();
        }
        setMode (mode);
        for (auto& p : reels)
            p.tstart = p.tstop = 0;   // instant motor: starts and stops land on their sample
    }

    /** Switches the play mode the way the processor does: through the snapshot. */
    void setMode (int mode)
    {
        g.mode = mode;
        e.applyMode (g);
    }

    void load (int reel, const std::vector<float>& wave, double bpm = 120)
    {
        e.voices[reel].setPrinted (makePrint (wave, Device::Vinyl, 0, bpm));
    }

    void loadStereo (int reel, const std::vector<float>& left, const std::vector<float>& right)
    {
        auto p = std::make_shared<Printed> (*makePrint (left, Device::Vinyl));
        for (auto& m : p->mipR)
            m = right;
        p->revR.assign (right.rbegin(), right.rend());
        e.voices[reel].setPrinted (p);
    }

    /** Runs n samples in blocks; with a take, appends what the buses carried. */
    void run (long n, Take* take = nullptr)
    {
        while (n > 0)
        {
            const int m = (int) std::min<long> (n, block);
            e.process (L.data(), R.data(), sL, sR, m, reels, g, host);
            if (take != nullptr)
            {
                take->l.insert (take->l.end(), L.begin(), L.begin() + m);
                take->r.insert (take->r.end(), R.begin(), R.begin() + m);
                for (int b = 0; b < 3; ++b)
                {
                    take->sendL[b].insert (take->sendL[b].end(), bufL[b].begin(), bufL[b].begin() + m);
                    take->sendR[b].insert (take->sendR[b].end(), bufR[b].begin(), bufR[b].begin() + m);
                }
            }
            if (host.valid && host.playing)
                host.ppq += m / rate * host.bpm / 60.0;
            n -= m;
        }
    }

    Take record (long n)
    {
        Take t;
        run (n, &t);
        return t;
    }

    int onMask() const
    {
        int m = 0;
        for (int k = 0; k < 5; ++k)
            m |= e.voices[k].on ? 1 << k : 0;
        return m;
    }

    int armedMask() const
    {
        int m = 0;
        for (int k = 0; k < 5; ++k)
            m |= e.armed[k] ? 1 << k : 0;
        return m;
    }

    int block;
    std::unique_ptr<Engine> engine;
    Engine& e;
    std::vector<float> L, R, bufL[3], bufR[3];
    float* sL[3] {};
    float* sR[3] {};
    ReelParams reels[5];
    GlobalParams g;
    HostTime host;
};

inline double meanAbs (const std::vector<float>& x, size_t from, size_t to)
{
    double s = 0;
    for (size_t i = from; i < to; ++i)
        s += std::abs ((double) x[i]);
    return s / (double) std::max<size_t> (1, to - from);
}

/** Index of the first sample in [from, size) whose magnitude exceeds a threshold, or -1. */
inline long firstAbove (const std::vector<float>& x, float threshold, size_t from = 0)
{
    for (size_t i = from; i < x.size(); ++i)
        if (std::abs (x[i]) > threshold)
            return (long) i;
    return -1;
}

/** Index of the last sample whose magnitude exceeds a threshold, or -1. */
inline long lastAbove (const std::vector<float>& x, float threshold)
{
    for (size_t i = x.size(); i-- > 0;)
        if (std::abs (x[i]) > threshold)
            return (long) i;
    return -1;
}

} // namespace jrv::test
