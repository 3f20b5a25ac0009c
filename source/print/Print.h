#pragma once

#include "print/Dsp.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace jrv
{

/** The playback medium a reel is printed through, in the order of the "dev" choices. */
enum class Device : int
{
    Reel = 0,
    Cassette = 1,
    Sampler26 = 2,
    Sampler40 = 3,
    Vinyl = 4,
    Cart = 5
};

/** Options of the device stages, converted from the reel's parameters. */
struct DeviceOpts
{
    double ips = 7.5;    // tape speed: 7.5 or 3.75
    int tape = -1;       // cassette tape: -1 auto, 0 type I, 1 type II, 2 type IV
    int nr = -1;         // noise reduction: -1 auto, 0 off, 1 Dolby B, 2 Dolby C
    double drive = 0;    // record drive in dB (-6 ... 12)
    double vpos = 0.5;   // groove position 0 ... 1
    int out = 3;         // 26K output 1 ... 8
};

/** Smallest rise of a 5 ms block's energy over the loudest of the ten before it (natural
    log of the power ratio: 2.0 is 8.7 dB) that can be a transient mark. The block energy of
    tape hiss or white noise never rises that far; a drum hit over silence or hiss does,
    whatever its level. */
inline constexpr double ONSET_FLOOR = 2.0;

/** Playback-rate factor each band-limited copy is filtered for. */
inline constexpr double MIP_RATE[5] = { 1.0, 1.5, 2.0, 3.0, 4.0 };
inline constexpr int NUM_MIPS = 5;

/** A printed loop at 48 kHz, ready for the engine and the editor.
    Immutable once published; shared by reference count between threads. */
struct Printed
{
    Device device = Device::Reel;
    int cond = 0;                   // as passed, before clamping
    DeviceOpts opts;
    std::uint64_t seed = 0;
    std::size_t frames = 0;
    std::array<std::vector<float>, NUM_MIPS> mipL, mipR;   // copy k low-passed for MIP_RATE[k]
    std::vector<float> revL, revR;                         // mipL[0], mipR[0] reversed
    std::vector<float> mono;                               // left + right (a sum)
    std::vector<float> monoRev;
    double bpm = 120;
    std::vector<float> waveMin, waveMax;                   // 512-column overview of (l + r) / 2
    std::vector<std::pair<float, float>> onsets;           // (position in samples, strength 0 ... 1)
    // The wow noise reference for the voice of each reel (seeded seed + reel + 5), worked
    // out with the print so that taking it on the audio thread costs nothing; 0 = not known.
    std::array<double, 5> wowNoiseRef {};
};

/** Any thread (a print worker). Resamples the source to 48 kHz, prints it through the
    device, splices it and analyses it. Null when the source is under 64 samples or
    the cancel flag (may be null) was set. Deterministic for the same arguments. */
std::shared_ptr<const Printed> buildPrinted (const Stereo& source, double sourceRate,
                                             Device device, int cond, const DeviceOpts& opts,
                                             std::uint64_t seed,
                                             const std::atomic<bool>* cancel = nullptr);

/** Any thread. The device stage at 48 kHz; returns the input length. Unknown devices
    and cancelled stages give back an unprocessed copy. */
Stereo printLoop (const Stereo& x, Device device, int cond, const DeviceOpts& opts,
                  std::uint64_t seed, const std::atomic<bool>* cancel = nullptr);

/** Any thread. Folds the tail past the loop point into the head with the splice
    crossfade of the medium, so the loop wraps without a click. */
Stereo makeLoop (const Stereo& x, Device device, const DeviceOpts& opts);

/** Any thread. Crossfade length in samples used by makeLoop (0: no crossfade). */
int spliceLength (Device device, const DeviceOpts& opts) noexcept;

} // namespace jrv
