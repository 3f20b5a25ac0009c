#pragma once

#include "print/Dsp.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace jrv
{

/** Longest source the pipeline takes, in seconds; longer files are cut. */
inline constexpr double MAX_SOURCE_SECONDS = 600.0;

/** Lowest and highest sample rates a loop file may have; anything else is a damaged header. */
inline constexpr double MIN_SOURCE_RATE = 1000.0;
inline constexpr double MAX_SOURCE_RATE = 384000.0;

/** Reads the compressed loop formats (M4A with AAC or ALAC, Ogg Vorbis, MP3) through FFmpeg's
    decoders, which are fuzzed continuously upstream and drop the encoder's delay and padding,
    so a loop cut on its bar comes back at its own length. Decodes the whole stream (at most
    ten minutes) when the reader opens, so a broken or cut-off file is refused at that point.
    FFmpeg's libraries are opened on the first file. Reading only, no writer. */
class CompressedAudioFormat : public juce::AudioFormat
{
public:
    enum class Container { mp4, ogg, mp3 };

    explicit CompressedAudioFormat (Container container);

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    /** Any thread. Null (and the stream left to the caller unless told otherwise) when
        the data is not a decodable stream of this container. */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;

    Container getContainer() const noexcept { return container; }

private:
    Container container;
};

/** M4A files (AAC or ALAC); Linux has no platform codec for them. */
class M4aAudioFormat : public CompressedAudioFormat
{
public:
    M4aAudioFormat() : CompressedAudioFormat (Container::mp4) {}
};

/** Message thread (at construction). Registers every loop format: WAV, AIFF, FLAC, Ogg
    Vorbis, M4A and MP3 (the last three through FFmpeg). MP3 goes last because its stream
    has no header of its own and a few stray sync words inside other data look like one. */
void registerAudioFormats (juce::AudioFormatManager& manager);

/** Any thread. Reads channels 0 and 1 (a mono file twice) of at most ten minutes into a new
    Stereo; rateOut gets the reader's rate. Null for under 64 samples or a failed read.
    Samples that are not finite numbers become zeros. */
std::shared_ptr<Stereo> readAll (juce::AudioFormatReader& reader, double& rateOut);

/** Any thread. Decodes a whole file held in memory with the first registered format that
    opens it, the way a dropped loop is read. The framework's Ogg and MP3 readers are never
    used (damaged files crash or overrun them); the FFmpeg-backed ones stand in. A header
    whose channel count, rate or claimed length the file cannot back, a file that ends
    before its header says it should, or frames that fail their checks are refused before
    anything is allocated for them. Null when nothing fits; `reason` (may be null) then
    gets a short description for the user. */
std::shared_ptr<Stereo> decodeAudio (const juce::AudioFormatManager& manager,
                                     const void* data, size_t size, double& rateOut,
                                     juce::String* reason = nullptr);

} // namespace jrv
