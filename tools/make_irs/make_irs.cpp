// Synthesises the desk's two reverb impulse responses and writes them as 24-bit stereo FLAC
// at 48 kHz: resources/ir_plate.flac and resources/ir_chamber.flac.
//
//   plate    a steel plate: dense from the first sample (no early reflections, no pre-delay),
//            bright, the two pickups decorrelated, decaying with a T60 of 5.0 s.
//   chamber  a small tiled echo chamber: a cluster of discrete early reflections off hard
//            walls in the first 35 ms, then a diffuse tail that builds up over 20 ms and
//            decays with a T60 of 2.6 s; darker than the plate, with warm low mids.
//
// Both tails are Gaussian noise under an exponential envelope. The colouring filters are
// time-invariant and short, so they do not change the decay rate: the envelope alone sets
// the T60, and the service timer's decay reshaping (which multiplies by a further
// exponential) stays exact. Every random draw comes from the seeded MT19937-64 of the print
// toolkit, so the same program always writes the same bytes.
//
// usage: make_irs [OUT_DIR]   (default: resources/ beside the repository root)

#include "print/Dsp.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr double kLn1000 = 6.907755278982137;   // ln(10^3): 60 dB of amplitude

using Channel = std::vector<double>;

// Exponential amplitude decay reaching -60 dB after t60 seconds.
double envelope (double t, double t60) { return std::exp (-kLn1000 * t / t60); }

// A short raised-cosine fade over the last `samples` so the file does not end in a step.
void fadeEnd (Channel& x, int samples)
{
    const int n = (int) x.size();
    for (int i = 0; i < samples && i < n; ++i)
        x[(size_t) (n - 1 - i)] *= 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * i / samples);
}

void filter (jrv::Biquad f, Channel& x)
{
    for (auto& v : x)
        v = f.process (v);
}

Channel plateChannel (jrv::Rng& rng, double seconds)
{
    const auto n = (size_t) (seconds * kRate);
    Channel x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = rng.gaussian() * envelope ((double) i / kRate, 5.0);

    // A plate has little below its lowest modes and a lively, sizzling top.
    filter (jrv::onePoleHP (90.0, kRate), x);
    filter (jrv::peakEQ (6500.0, 0.7, 4.0, kRate), x);
    filter (jrv::peakEQ (180.0, 0.8, -3.0, kRate), x);

    // The first millisecond rises from zero: the plate is struck, not switched on.
    for (size_t i = 0; i < 48 && i < n; ++i)
        x[i] *= (double) i / 48.0;

    fadeEnd (x, 2400);
    return x;
}

// Early reflections of a small room with hard walls: a handful of image sources whose delays
// follow the room's dimensions (about 3.1 x 2.4 x 2.2 m, sound at 343 m/s). The two channels
// are two microphones 40 cm apart, so each reflection arrives at a slightly different time
// and level in each.
void addEarlyReflections (Channel& x, int channel, jrv::Rng& rng)
{
    const double dims[3] { 3.1, 2.4, 2.2 };
    const double micOffset = channel == 0 ? -0.2 : 0.2;

    for (int ix = -2; ix <= 2; ++ix)
        for (int iy = -2; iy <= 2; ++iy)
            for (int iz = -1; iz <= 1; ++iz)
            {
                const int order = std::abs (ix) + std::abs (iy) + std::abs (iz);
                if (order == 0 || order > 3)
                    continue;

                const double dx = ix * dims[0] + micOffset * (ix % 2 == 0 ? 1.0 : -1.0);
                const double dy = iy * dims[1] + 0.7;
                const double dz = iz * dims[2] + 0.3;
                const double distance = std::sqrt (dx * dx + dy * dy + dz * dz);
                const double delay = distance / 343.0;

                // Tiles reflect most of the sound; each bounce keeps about 80 %, and the
                // spherical spreading falls with distance.
                const double gain = std::pow (0.8, order) * 1.2 / (1.0 + distance)
                                    * (rng.uniform() < 0.5 ? -1.0 : 1.0);
                const auto at = (size_t) (delay * kRate);
                if (at + 1 < x.size())
                {
                    // Split between two samples so the arrival time is not rounded away.
                    const double frac = delay * kRate - (double) at;
                    x[at] += gain * (1.0 - frac);
                    x[at + 1] += gain * frac;
                }
            }
}

Channel chamberChannel (int channel, jrv::Rng& rng, double seconds)
{
    const auto n = (size_t) (seconds * kRate);
    Channel x (n);

    // The diffuse tail builds up over the first 20 ms, after the first reflections.
    const double onset = 0.004, build = 0.020;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / kRate;
        const double rise = t < onset ? 0.0 : std::min (1.0, (t - onset) / build);
        x[i] = 0.35 * rng.gaussian() * rise * envelope (t, 2.6);
    }

    addEarlyReflections (x, channel, rng);

    // Warm: low mids lifted, the top rolled off by the absorption of air and plaster.
    filter (jrv::onePoleHP (70.0, kRate), x);
    filter (jrv::peakEQ (280.0, 0.9, 4.0, kRate), x);
    filter (jrv::onePoleLP (5200.0, kRate), x);

    fadeEnd (x, 2400);
    return x;
}

bool writeFlac (const juce::File& file, const Channel& left, const Channel& right)
{
    double peak = 0;
    for (size_t i = 0; i < left.size(); ++i)
        peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });
    const double scale = peak > 0 ? 0.5 / peak : 1.0;   // the reverb normalises its energy itself

    juce::AudioBuffer<float> buffer (2, (int) left.size());
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        buffer.setSample (0, i, (float) (left[(size_t) i] * scale));
        buffer.setSample (1, i, (float) (right[(size_t) i] * scale));
    }

    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), kRate, 2, 24, {}, 5));
    if (writer == nullptr)
        return false;
    stream.release();   // the writer owns it now
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}
} // namespace

int main (int argc, char** argv)
{
    const auto dir = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                              : juce::File (JRV_SOURCE_DIR).getChildFile ("resources");
    if (! dir.createDirectory())
    {
        std::fprintf (stderr, "make_irs: cannot create %s\n", dir.getFullPathName().toRawUTF8());
        return 1;
    }

    jrv::Rng plateRng (0x5A7E);
    const auto plateL = plateChannel (plateRng, 6.0);
    const auto plateR = plateChannel (plateRng, 6.0);

    jrv::Rng chamberRng (0xC4A3);
    const auto chamberL = chamberChannel (0, chamberRng, 4.0);
    const auto chamberR = chamberChannel (1, chamberRng, 4.0);

    const auto plate = dir.getChildFile ("ir_plate.flac");
    const auto chamber = dir.getChildFile ("ir_chamber.flac");
    if (! writeFlac (plate, plateL, plateR) || ! writeFlac (chamber, chamberL, chamberR))
    {
        std::fprintf (stderr, "make_irs: cannot write into %s\n", dir.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("%s (%lld bytes)\n%s (%lld bytes)\n",
                 plate.getFullPathName().toRawUTF8(), (long long) plate.getSize(),
                 chamber.getFullPathName().toRawUTF8(), (long long) chamber.getSize());
    return 0;
}
