/*
 * Checks the two embedded FLAC impulse responses, plate and chamber, and reshapeDecay, which moves
 * a response to a new decay time. Helpers decode the resources with readFlac and measure the decay
 * from the Schroeder energy curve, the left-right correlation and the energy per channel. The
 * tests expect native decays within 10 percent, different onsets for the two rooms, both responses
 * held by the processor, and reshaped responses that meet their target decay and length with unit
 * energy.
 */
#include "core/ImpulseResponse.h"
#include "core/PluginProcessor.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

using namespace jrv;

namespace
{
// Decay time from the Schroeder backward integral of the energy of all channels: the time the
// curve takes from -5 to -35 dB, doubled (T30).
double schroederT60 (const juce::AudioBuffer<float>& ir, double rate = 48000)
{
    const int n = ir.getNumSamples();
    // edc[i] holds the energy of all channels from sample i to the end, and the extra entry edc[n]
    // = 0 lets the backward sum start without a special case.
    std::vector<double> edc ((size_t) n + 1, 0.0);
    for (int i = n - 1; i >= 0; --i)
    {
        double e = 0;
        for (int ch = 0; ch < ir.getNumChannels(); ++ch)
            e += (double) ir.getSample (ch, i) * ir.getSample (ch, i);
        edc[(size_t) i] = edc[(size_t) i + 1] + e;
    }
    auto crossing = [&] (double db) {
        // The first sample whose remaining energy falls below this fraction of the total marks the
        // crossing. A curve that never drops that far returns the full length.
        const double level = edc[0] * std::pow (10.0, db / 10.0);
        for (int i = 0; i < n; ++i)
            if (edc[(size_t) i] < level)
                return i / rate;
        return n / rate;
    };
    // The span from -5 to -35 dB is 30 dB, so doubling it gives the time for 60 dB: crossings at
    // 0.1 s and 1.4 s give 2.6 s.
    return 2.0 * (crossing (-35.0) - crossing (-5.0));
}

double correlation (const juce::AudioBuffer<float>& ir)
{
    double lr = 0, ll = 0, rr = 0;
    for (int i = 0; i < ir.getNumSamples(); ++i)
    {
        const double l = ir.getSample (0, i), r = ir.getSample (1, i);
        lr += l * r;
        ll += l * l;
        rr += r * r;
    }
    // Zero-lag correlation normalised by both channels' energies, lying between -1 and 1, where
    // identical channels give 1.
    return lr / std::sqrt (ll * rr);
}

juce::AudioBuffer<float> embedded (const char* data, int size)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return readFlac (data, (size_t) size, formats);
}

double energyPerChannel (const juce::AudioBuffer<float>& b)
{
    double e = 0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            e += (double) b.getSample (ch, i) * b.getSample (ch, i);
    // Dividing by the channel count means a result of 1 is unit energy in each channel.
    return e / b.getNumChannels();
}
} // namespace

struct IrCase
{
    std::string name;
    const char* data;
    int size;
    double t60;
};

class EmbeddedImpulseResponse : public ::testing::TestWithParam<IrCase> {};

TEST_P (EmbeddedImpulseResponse, IsStereoWithItsNativeDecayAndDecorrelatedChannels)
{
    const auto c = GetParam();
    const auto ir = embedded (c.data, c.size);
    ASSERT_EQ (ir.getNumChannels(), 2);
    EXPECT_NEAR (schroederT60 (ir), c.t60, c.t60 * 0.10);
    EXPECT_LT (std::abs (correlation (ir)), 0.3);   // two pickups, not one copied
    EXPECT_LE (ir.getMagnitude (0, ir.getNumSamples()), 1.0f);
}

INSTANTIATE_TEST_SUITE_P (Resources, EmbeddedImpulseResponse, ::testing::Values (
    IrCase { "Plate", BinaryData::ir_plate_flac, BinaryData::ir_plate_flacSize, 5.0 },
    IrCase { "Chamber", BinaryData::ir_chamber_flac, BinaryData::ir_chamber_flacSize, 2.6 }),
    [] (const auto& info) { return info.param.name; });

TEST (EmbeddedImpulseResponse, ThePlateIsDenseFromTheStartAndTheChamberBuildsUp)
{
    const auto plate = embedded (BinaryData::ir_plate_flac, BinaryData::ir_plate_flacSize);
    const auto chamber = embedded (BinaryData::ir_chamber_flac, BinaryData::ir_chamber_flacSize);
    // RMS of channel 0 only. At 48 kHz, 48 samples are 1 ms, so these windows are 1 to 2 ms and 10
    // to 20 ms.
    auto level = [] (const juce::AudioBuffer<float>& b, int from, int to) { return b.getRMSLevel (0, from, to - from); };

    // Within the first 2 ms the plate is already near its loudest; the chamber's diffuse
    // field has not yet arrived (only its first reflections).
    EXPECT_GT (level (plate, 48, 96), 0.5f * level (plate, 480, 960));
    EXPECT_LT (level (chamber, 48, 96), 0.5f * level (chamber, 1440, 1920));
}

TEST (EmbeddedImpulseResponse, TheProcessorReadsBothAtConstruction)
{
    JrvProcessor p;
    EXPECT_EQ (p.plateIr.getNumChannels(), 2);
    EXPECT_EQ (p.chamberIr.getNumChannels(), 2);
    // At 48 kHz, 5 s and 3 s are 240000 and 144000 samples.
    EXPECT_GT (p.plateIr.getNumSamples(), 5 * 48000);
    EXPECT_GT (p.chamberIr.getNumSamples(), 3 * 48000);
}

struct ReshapeCase
{
    std::string name;
    bool plate;
    double target;
    int length;       // samples, -1 = the native length
};

class ReshapeDecay : public ::testing::TestWithParam<ReshapeCase> {};

TEST_P (ReshapeDecay, MovesTheDecayTimeCutsShortTailsAndKeepsUnitEnergy)
{
    const auto c = GetParam();
    const auto ir = c.plate ? embedded (BinaryData::ir_plate_flac, BinaryData::ir_plate_flacSize)
                            : embedded (BinaryData::ir_chamber_flac, BinaryData::ir_chamber_flacSize);
    const auto out = reshapeDecay (ir, c.plate ? 5.0 : 2.6, c.target);

    ASSERT_EQ (out.getNumChannels(), 2);
    EXPECT_NEAR (out.getNumSamples(), c.length < 0 ? ir.getNumSamples() : c.length, 1);
    EXPECT_NEAR (schroederT60 (out), c.target, c.target * 0.10);
    EXPECT_NEAR (energyPerChannel (out), 1.0, 1e-3);
}

// The same rule gives the other cut lengths: a 2.5 s plate runs (2.5 x 1.495 + 0.3) s = 4.0375 s,
// which is 193800 samples, and a 1.3 s chamber runs 2.2435 s, which is 107688 samples. The chamber
// targets are its native 2.6 s times 1.2 and times 0.5.
INSTANTIATE_TEST_SUITE_P (Reverbs, ReshapeDecay, ::testing::Values (
    // 0.8 s: (0.8 x 1.3 x 1.15 + 0.3) s = 1.496 s of samples
    ReshapeCase { "PlateAtPointEightSecondsIsCut", true, 0.8, 71808 },
    ReshapeCase { "PlateAtTwoAndAHalfSecondsIsCut", true, 2.5, 193800 },
    ReshapeCase { "PlateAtItsOwnDecayKeepsItsLength", true, 5.0, -1 },
    ReshapeCase { "ChamberAtSizeOnePointTwoIsLengthened", false, 3.12, -1 },
    ReshapeCase { "ChamberAtSizePointFive", false, 1.3, 107688 }),
    [] (const auto& info) { return info.param.name; });

TEST (ReshapeDecayEdge, AnEmptyResponseStaysEmpty)
{
    const juce::AudioBuffer<float> none;
    const auto out = reshapeDecay (none, 5.0, 1.0);
    EXPECT_EQ (out.getNumSamples(), 0);
}
