#pragma once

#include "print/Dsp.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace jrv
{

/** Longest source the pipeline takes, in seconds; longer files are cut. */
inline constexpr double MAX_SOURCE_SECONDS = 600.0;

/** Reads M4A (AAC, or ALAC) files through FFmpeg's libraries; Linux has no platform codec
    for them. Decodes the whole stream (at most ten minutes) when the reader opens, so a
    broken or cut-off file is refused at that point. Reading only, no writer. */
class M4aAudioFormat : public juce::AudioFormat
{
public:
    M4aAudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    /** Any thread. Null (and the stream left to the caller unless told otherwise) when
        the data is not a decodable MP4 audio stream. */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;
};

/** Message thread (at construction). Registers every loop format: WAV, AIFF, FLAC, Ogg
    Vorbis, M4A and MP3. MP3 goes last because its reader is the most willing to take
    bytes that are something else. */
void registerAudioFormats (juce::AudioFormatManager& manager);

/** Any thread. Reads channels 0 and 1 (a mono file twice) of at most ten minutes into a new
    Stereo; rateOut gets the reader's rate. Null for under 64 samples or a failed read. */
std::shared_ptr<Stereo> readAll (juce::AudioFormatReader& reader, double& rateOut);

/** Any thread. Decodes a whole file held in memory with the first registered format that
    opens it, the way a dropped loop is read. A file that ends before its own header says
    it should, or whose frames fail their checks, is refused. Null when nothing fits. */
std::shared_ptr<Stereo> decodeAudio (const juce::AudioFormatManager& manager,
                                     const void* data, size_t size, double& rateOut);

} // namespace jrv
