#include "print/AudioFiles.h"

#include <FLAC/stream_decoder.h>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace jrv
{

namespace
{
    juce::int64 maxFrames (double rate) noexcept
    {
        return (juce::int64) std::floor (rate * MAX_SOURCE_SECONDS);
    }

    //==========================================================================
    // A memory stream that remembers whether a read came back short. PCM readers read
    // exactly the bytes their header promises, so a short read means the file was cut.
    class TrackingStream : public juce::InputStream
    {
    public:
        TrackingStream (const void* data, size_t size) : inner (data, size, false) {}

        juce::int64 getTotalLength() override { return inner.getTotalLength(); }
        bool isExhausted() override { return inner.isExhausted(); }
        juce::int64 getPosition() override { return inner.getPosition(); }
        bool setPosition (juce::int64 pos) override { return inner.setPosition (pos); }

        int read (void* dest, int bytes) override
        {
            const int got = inner.read (dest, bytes);
            if (got < bytes)
                dry = true;
            return got;
        }

        bool ranDry() const noexcept { return dry; }
        void clearDry() noexcept { dry = false; }

    private:
        juce::MemoryInputStream inner;
        bool dry = false;
    };

    std::shared_ptr<Stereo> readFrames (juce::AudioFormatReader& reader, double& rateOut,
                                        const TrackingStream* exactReads)
    {
        rateOut = reader.sampleRate;
        if (! (reader.sampleRate > 0.0) || reader.numChannels < 1)
            return nullptr;

        const juce::int64 length = std::min (reader.lengthInSamples, maxFrames (reader.sampleRate));
        if (length < 64)
            return nullptr;

        auto out = std::make_shared<Stereo>();
        out->left.resize ((size_t) length);
        out->right.resize ((size_t) length);

        // Read in chunks so a long file never exists as a whole float copy beside the
        // double-precision source.
        constexpr int chunk = 16384;
        std::vector<float> left (chunk), right (chunk);
        const bool mono = reader.numChannels == 1;
        float* dest[2] = { left.data(), right.data() };

        for (juce::int64 pos = 0; pos < length;)
        {
            const int n = (int) std::min ((juce::int64) chunk, length - pos);
            if (! reader.read (dest, mono ? 1 : 2, pos, n))
                return nullptr;
            if (exactReads != nullptr && exactReads->ranDry())
                return nullptr;

            const float* r = mono ? left.data() : right.data();
            for (int i = 0; i < n; ++i)
            {
                out->left[(size_t) (pos + i)] = (double) left[(size_t) i];
                out->right[(size_t) (pos + i)] = (double) r[i];
            }
            pos += n;
        }
        return out;
    }

    //==========================================================================
    // FLAC frames carry checksums and the stream header its length; decoding once without
    // keeping the audio tells a damaged or cut-off file from a good one.
    struct FlacCheck
    {
        const juce::uint8* data = nullptr;
        size_t size = 0, pos = 0;
        FLAC__uint64 declared = 0, decoded = 0, limit = 0;
        bool error = false;
    };

    FLAC__StreamDecoderReadStatus flacRead (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* user)
    {
        auto& c = *static_cast<FlacCheck*> (user);
        const size_t n = std::min (*bytes, c.size - c.pos);
        std::memcpy (buffer, c.data + c.pos, n);
        c.pos += n;
        *bytes = n;
        return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    FLAC__StreamDecoderWriteStatus flacWrite (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* user)
    {
        auto& c = *static_cast<FlacCheck*> (user);
        c.decoded += frame->header.blocksize;
        return c.limit > 0 && c.decoded >= c.limit ? FLAC__STREAM_DECODER_WRITE_STATUS_ABORT
                                                   : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    void flacMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* user)
    {
        auto& c = *static_cast<FlacCheck*> (user);
        if (m->type == FLAC__METADATA_TYPE_STREAMINFO)
        {
            c.declared = m->data.stream_info.total_samples;
            c.limit = (FLAC__uint64) std::max (0.0, std::floor ((double) m->data.stream_info.sample_rate * MAX_SOURCE_SECONDS));
        }
    }

    void flacError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* user)
    {
        static_cast<FlacCheck*> (user)->error = true;
    }

    bool flacIntact (const void* data, size_t size)
    {
        FlacCheck c;
        c.data = static_cast<const juce::uint8*> (data);
        c.size = size;

        FLAC__StreamDecoder* dec = FLAC__stream_decoder_new();
        if (dec == nullptr)
            return false;
        bool ok = FLAC__stream_decoder_init_stream (dec, flacRead, nullptr, nullptr, nullptr, nullptr,
                                                    flacWrite, flacMetadata, flacError, &c)
                  == FLAC__STREAM_DECODER_INIT_STATUS_OK;
        if (ok)
            FLAC__stream_decoder_process_until_end_of_stream (dec);
        FLAC__stream_decoder_delete (dec);

        const bool reachedLimit = c.limit > 0 && c.decoded >= c.limit;
        return ok && ! c.error && (reachedLimit || c.declared == 0 || c.decoded >= c.declared);
    }

    // An Ogg file that was written to the end closes with a complete end-of-stream page.
    bool oggEndsCleanly (const void* data, size_t size)
    {
        const auto* b = static_cast<const juce::uint8*> (data);
        constexpr size_t longestPage = 27 + 255 + 255 * 255;
        const size_t lowest = size > longestPage ? size - longestPage : 0;
        for (size_t p = size >= 27 ? size - 27 : 0; p + 27 <= size && p >= lowest; --p)
        {
            if (std::memcmp (b + p, "OggS", 4) == 0)
            {
                const size_t segments = b[p + 26];
                if (p + 27 + segments <= size)
                {
                    size_t body = 0;
                    for (size_t s = 0; s < segments; ++s)
                        body += b[p + 27 + s];
                    if (p + 27 + segments + body == size)
                        return (b[p + 5] & 0x04) != 0;
                }
            }
            if (p == 0)
                break;
        }
        return false;
    }

    // Encoders put an "Xing"/"Info" frame first whose byte count covers the whole stream;
    // a file shorter than that was cut. Files without one cannot be checked and pass.
    bool mp3LengthPlausible (const void* data, size_t size)
    {
        const auto* b = static_cast<const juce::uint8*> (data);
        size_t start = 0;
        if (size >= 10 && std::memcmp (b, "ID3", 3) == 0)
        {
            start = 10 + (((size_t) (b[6] & 0x7f) << 21) | ((size_t) (b[7] & 0x7f) << 14)
                          | ((size_t) (b[8] & 0x7f) << 7) | (size_t) (b[9] & 0x7f));
            if ((b[5] & 0x10) != 0)
                start += 10;
        }
        if (start + 4 > size || b[start] != 0xff || (b[start + 1] & 0xe0) != 0xe0)
            return true;

        const bool mpeg1 = ((b[start + 1] >> 3) & 0x03) == 0x03;
        const bool mono = ((b[start + 3] >> 6) & 0x03) == 0x03;
        const size_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        const size_t tag = start + 4 + sideInfo;
        if (tag + 16 > size || (std::memcmp (b + tag, "Xing", 4) != 0 && std::memcmp (b + tag, "Info", 4) != 0))
            return true;

        const auto be32 = [b] (size_t at)
        {
            return ((juce::uint32) b[at] << 24) | ((juce::uint32) b[at + 1] << 16)
                 | ((juce::uint32) b[at + 2] << 8) | (juce::uint32) b[at + 3];
        };
        const juce::uint32 flags = be32 (tag + 4);
        size_t at = tag + 8;
        if ((flags & 0x1) != 0)
            at += 4;
        if ((flags & 0x2) == 0 || at + 4 > size)
            return true;
        const size_t declaredBytes = be32 (at);
        return size - start >= declaredBytes;
    }

    //==========================================================================
    // FFmpeg reads through these callbacks from the JUCE stream it is given.
    int avRead (void* opaque, uint8_t* buf, int bufSize)
    {
        auto* in = static_cast<juce::InputStream*> (opaque);
        const int n = in->read (buf, bufSize);
        return n > 0 ? n : AVERROR_EOF;
    }

    int64_t avSeek (void* opaque, int64_t offset, int whence)
    {
        auto* in = static_cast<juce::InputStream*> (opaque);
        const juce::int64 total = in->getTotalLength();
        if (whence == AVSEEK_SIZE)
            return total >= 0 ? total : -1;

        juce::int64 target;
        switch (whence & ~AVSEEK_FORCE)
        {
            case SEEK_SET: target = offset; break;
            case SEEK_CUR: target = in->getPosition() + offset; break;
            case SEEK_END: if (total < 0) return -1; target = total + offset; break;
            default: return -1;
        }
        if (target < 0 || (total >= 0 && target > total))
            return -1;
        return in->setPosition (target) ? target : -1;
    }

    struct Decoded
    {
        std::vector<float> channels[2];
        int numChannels = 0;
        double rate = 0;
    };

    // Owns the FFmpeg objects of one decode so every exit path frees them.
    struct AvSession
    {
        AVIOContext* io = nullptr;
        AVFormatContext* format = nullptr;
        AVCodecContext* codec = nullptr;
        SwrContext* swr = nullptr;
        AVPacket* packet = nullptr;
        AVFrame* frame = nullptr;

        ~AvSession()
        {
            av_frame_free (&frame);
            av_packet_free (&packet);
            swr_free (&swr);
            avcodec_free_context (&codec);
            avformat_close_input (&format);
            if (io != nullptr)
                av_freep (&io->buffer);
            avio_context_free (&io);
        }
    };

    bool decodeMp4 (juce::InputStream& in, Decoded& out)
    {
        AvSession s;
        constexpr int ioSize = 32768;
        auto* ioBuffer = static_cast<unsigned char*> (av_malloc (ioSize));
        if (ioBuffer == nullptr)
            return false;
        s.io = avio_alloc_context (ioBuffer, ioSize, 0, &in, avRead, nullptr, avSeek);
        if (s.io == nullptr)
        {
            av_free (ioBuffer);
            return false;
        }

        s.format = avformat_alloc_context();
        if (s.format == nullptr)
            return false;
        s.format->pb = s.io;
        s.format->flags |= AVFMT_FLAG_CUSTOM_IO;

        // Only the MP4 family: FFmpeg's probing would otherwise take raw streams of any kind.
        const AVInputFormat* mp4 = av_find_input_format ("mp4");
        if (mp4 == nullptr || avformat_open_input (&s.format, nullptr, mp4, nullptr) < 0)
            return false;   // the context is freed on failure
        if (avformat_find_stream_info (s.format, nullptr) < 0)
            return false;

        const AVCodec* decoder = nullptr;
        const int streamIndex = av_find_best_stream (s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (streamIndex < 0 || decoder == nullptr)
            return false;
        AVStream* stream = s.format->streams[streamIndex];

        s.codec = avcodec_alloc_context3 (decoder);
        if (s.codec == nullptr || avcodec_parameters_to_context (s.codec, stream->codecpar) < 0
            || avcodec_open2 (s.codec, decoder, nullptr) < 0)
            return false;

        const int rate = s.codec->sample_rate;
        const int inChannels = s.codec->ch_layout.nb_channels;
        if (rate <= 0 || inChannels <= 0)
            return false;
        out.rate = rate;
        out.numChannels = std::min (2, inChannels);

        if (swr_alloc_set_opts2 (&s.swr, &s.codec->ch_layout, AV_SAMPLE_FMT_FLTP, rate,
                                 &s.codec->ch_layout, s.codec->sample_fmt, rate, 0, nullptr) < 0
            || swr_init (s.swr) < 0)
            return false;

        s.packet = av_packet_alloc();
        s.frame = av_frame_alloc();
        if (s.packet == nullptr || s.frame == nullptr)
            return false;

        const size_t limit = (size_t) maxFrames (rate);
        std::vector<std::vector<float>> planes ((size_t) inChannels);
        std::vector<uint8_t*> planePtrs ((size_t) inChannels);
        bool failed = false;

        const auto drain = [&]() -> bool
        {
            for (;;)
            {
                const int r = avcodec_receive_frame (s.codec, s.frame);
                if (r == AVERROR (EAGAIN) || r == AVERROR_EOF)
                    return true;
                if (r < 0)
                    return false;

                const int n = s.frame->nb_samples;
                for (size_t c = 0; c < planes.size(); ++c)
                {
                    planes[c].resize ((size_t) n + 256);
                    planePtrs[c] = reinterpret_cast<uint8_t*> (planes[c].data());
                }
                const int got = swr_convert (s.swr, planePtrs.data(), n + 256,
                                             (const uint8_t**) s.frame->extended_data, n);
                av_frame_unref (s.frame);
                if (got < 0)
                    return false;
                for (int c = 0; c < out.numChannels; ++c)
                    out.channels[c].insert (out.channels[c].end(), planes[(size_t) c].begin(), planes[(size_t) c].begin() + got);
                if (out.channels[0].size() >= limit)
                    return true;
            }
        };

        while (! failed && out.channels[0].size() < limit)
        {
            const int r = av_read_frame (s.format, s.packet);
            if (r == AVERROR_EOF)
                break;
            if (r < 0)
            {
                failed = true;
                break;
            }
            if (s.packet->stream_index == streamIndex)
            {
                const int sent = avcodec_send_packet (s.codec, s.packet);
                if (sent < 0 && sent != AVERROR (EAGAIN))
                    failed = true;
                else if (! drain())
                    failed = true;
            }
            av_packet_unref (s.packet);
        }

        if (! failed && out.channels[0].size() < limit)
        {
            avcodec_send_packet (s.codec, nullptr);
            failed = ! drain();
        }
        if (failed)
            return false;

        for (auto& ch : out.channels)
            if (ch.size() > limit)
                ch.resize (limit);

        // A stream that stops well before the length its container states was cut off.
        const size_t got = out.channels[0].size();
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && got < limit)
        {
            const int64_t declared = av_rescale_q (stream->duration, stream->time_base, AVRational { 1, rate });
            const int64_t slack = std::max<int64_t> (2048, rate / 20);
            if ((int64_t) got + slack < declared)
                return false;
        }
        return got > 0;
    }

    class M4aReader : public juce::AudioFormatReader
    {
    public:
        M4aReader (juce::InputStream* in, Decoded&& d)
            : juce::AudioFormatReader (in, "M4A file"), decoded (std::move (d))
        {
            sampleRate = decoded.rate;
            numChannels = (unsigned int) decoded.numChannels;
            lengthInSamples = (juce::int64) decoded.channels[0].size();
            bitsPerSample = 32;
            usesFloatingPointData = true;
        }

        bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override
        {
            for (int c = 0; c < numDestChannels; ++c)
            {
                if (destChannels[c] == nullptr)
                    continue;
                auto* dest = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;
                const auto& src = decoded.channels[std::min (c, decoded.numChannels - 1)];
                for (int i = 0; i < numSamples; ++i)
                {
                    const juce::int64 at = startSampleInFile + i;
                    dest[i] = (c < decoded.numChannels && at >= 0 && at < (juce::int64) src.size())
                                  ? src[(size_t) at] : 0.0f;
                }
            }
            return true;
        }

    private:
        Decoded decoded;
    };
}

//==============================================================================
M4aAudioFormat::M4aAudioFormat()
    : juce::AudioFormat ("M4A file", juce::StringArray { ".m4a", ".mp4", ".aac" })
{
    // A file that is not MP4 is an ordinary outcome here, not something to print to
    // stderr (the command-line tool promises one line per failure).
    av_log_set_level (AV_LOG_QUIET);
}

juce::Array<int> M4aAudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000 };
}

juce::Array<int> M4aAudioFormat::getPossibleBitDepths()
{
    return { 16, 24, 32 };
}

juce::AudioFormatReader* M4aAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                          bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    Decoded decoded;
    bool ok = false;
    try
    {
        ok = decodeMp4 (*sourceStream, decoded);
    }
    catch (const std::bad_alloc&)
    {
        ok = false;
    }

    if (! ok)
    {
        if (deleteStreamIfOpeningFails)
            delete sourceStream;
        return nullptr;
    }
    return new M4aReader (sourceStream, std::move (decoded));
}

void registerAudioFormats (juce::AudioFormatManager& manager)
{
    manager.registerFormat (new juce::WavAudioFormat(), true);
    manager.registerFormat (new juce::AiffAudioFormat(), false);
   #if JUCE_USE_FLAC
    manager.registerFormat (new juce::FlacAudioFormat(), false);
   #endif
   #if JUCE_USE_OGGVORBIS
    manager.registerFormat (new juce::OggVorbisAudioFormat(), false);
   #endif
    manager.registerFormat (new M4aAudioFormat(), false);
   #if JUCE_USE_MP3AUDIOFORMAT
    manager.registerFormat (new juce::MP3AudioFormat(), false);
   #endif
}

std::shared_ptr<Stereo> readAll (juce::AudioFormatReader& reader, double& rateOut)
{
    return readFrames (reader, rateOut, nullptr);
}

std::shared_ptr<Stereo> decodeAudio (const juce::AudioFormatManager& manager,
                                     const void* data, size_t size, double& rateOut)
{
    if (data == nullptr || size == 0)
        return nullptr;

    // A manager set up with only the framework's basic set still reads M4A loops. MP3 is
    // asked last whatever the manager's order: its reader hunts for frame sync words and
    // can take a few stray ones inside another format's data for a (very short) MP3.
    std::vector<juce::AudioFormat*> order, mp3;
    bool hasM4a = false;
    for (int i = 0; i < manager.getNumKnownFormats(); ++i)
    {
        auto* f = manager.getKnownFormat (i);
       #if JUCE_USE_MP3AUDIOFORMAT
        if (dynamic_cast<juce::MP3AudioFormat*> (f) != nullptr)
        {
            mp3.push_back (f);
            continue;
        }
       #endif
        order.push_back (f);
        hasM4a = hasM4a || dynamic_cast<M4aAudioFormat*> (f) != nullptr;
    }
    M4aAudioFormat fallback;
    if (! hasM4a)
        order.push_back (&fallback);
    order.insert (order.end(), mp3.begin(), mp3.end());

    auto stream = std::make_unique<TrackingStream> (data, size);
    for (auto* format : order)
    {
        stream->setPosition (0);
        stream->clearDry();

        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.get(), false));
        if (reader == nullptr)
            continue;
        auto* tracker = stream.release();   // the reader owns it now

        const bool pcm = dynamic_cast<juce::WavAudioFormat*> (format) != nullptr
                      || dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr;
       #if JUCE_USE_FLAC
        if (dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr && ! flacIntact (data, size))
            return nullptr;
       #endif
       #if JUCE_USE_OGGVORBIS
        if (dynamic_cast<juce::OggVorbisAudioFormat*> (format) != nullptr && ! oggEndsCleanly (data, size))
            return nullptr;
       #endif
       #if JUCE_USE_MP3AUDIOFORMAT
        if (dynamic_cast<juce::MP3AudioFormat*> (format) != nullptr && ! mp3LengthPlausible (data, size))
            return nullptr;
       #endif

        tracker->clearDry();
        try
        {
            return readFrames (*reader, rateOut, pcm ? tracker : nullptr);
        }
        catch (const std::bad_alloc&)
        {
            return nullptr;
        }
    }
    return nullptr;
}

} // namespace jrv
