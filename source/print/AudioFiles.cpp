#include "print/AudioFiles.h"

#include <FLAC/stream_decoder.h>

#include "print/FfmpegLibrary.h"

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

            // A NaN or infinity in a float file would become a full-scale click (or poison
            // every filter after it); it is read as silence.
            const float* r = mono ? left.data() : right.data();
            for (int i = 0; i < n; ++i)
            {
                const float a = left[(size_t) i], b = r[i];
                out->left[(size_t) (pos + i)] = std::isfinite (a) ? (double) a : 0.0;
                out->right[(size_t) (pos + i)] = std::isfinite (b) ? (double) b : 0.0;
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
    // The framework's WAV and AIFF readers size their channel layouts and scratch space
    // from the header, and read every metadata chunk into a buffer of the length the chunk
    // claims, so the header is walked before they see the file. The format must be one a
    // loop can have (channel count, sample size, rate), and every chunk but the sound data
    // must lie within the file: a chunk that claims more makes the reader allocate for the
    // claim and then loop over zeros it never read (a 55-byte file with a 4 GB sampler
    // chunk stalled it), and a marker list running past the end keeps it reading at the
    // end of the stream for ever. Returns why the file is refused, or null. Anything that
    // is not a RIFF/RF64 WAV or an AIFF passes untouched.
    const char* pcmHeaderProblem (const juce::uint8* b, size_t size)
    {
        if (size < 12)
            return nullptr;
        const auto le16 = [b] (size_t at) { return (unsigned) b[at] | ((unsigned) b[at + 1] << 8); };
        const auto le32 = [le16] (size_t at) { return (juce::uint32) le16 (at) | ((juce::uint32) le16 (at + 2) << 16); };
        const auto le64 = [le32] (size_t at) { return (juce::uint64) le32 (at) | ((juce::uint64) le32 (at + 4) << 32); };
        const auto be16 = [b] (size_t at) { return ((unsigned) b[at] << 8) | (unsigned) b[at + 1]; };
        const auto be32 = [b, be16] (size_t at) { return ((juce::uint32) be16 (at) << 16) | (juce::uint32) be16 (at + 2); };
        const auto is = [b] (size_t at, const char* tag) { return std::memcmp (b + at, tag, 4) == 0; };
        const auto sane = [] (unsigned channels, unsigned bits, double rate)
        {
            return channels >= 1 && channels <= 64 && bits >= 1 && bits <= 64
                && rate >= MIN_SOURCE_RATE && rate <= MAX_SOURCE_RATE;
        };
        const char* const badFormat = "its header is damaged (channel count, sample size or rate)";
        const char* const overrun = "its header is damaged (a chunk's length does not fit the file)";
        const char* const tooFew = "its header is damaged (a chunk claims more entries than it holds)";
        const char* const tooMany = "it holds more than 4096 markers or loops";

        // The reader turns every marker, label, note and loop into a few metadata strings,
        // reading past a chunk that holds fewer than it claims; no loop has thousands.
        constexpr juce::uint64 maxEntries = 4096;

        const bool rf64 = is (0, "RF64") || is (0, "BW64");
        const bool riff = (is (0, "RIFF") || rf64) && is (8, "WAVE");
        const bool form = is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC"));
        if (! riff && ! form)
            return nullptr;

        // The reader stops at the end its outer chunk declares; what lies beyond is never read.
        juce::uint64 end = size;
        juce::uint64 rf64DataBytes = 0;
        if (riff && ! rf64)
            end = std::min<juce::uint64> (size, 8 + (juce::uint64) le32 (4));
        if (rf64)
        {
            if (size < 20 + 28 || ! is (12, "ds64") || le32 (16) < 28)
                return nullptr;   // the reader finds no chunks to read and refuses the file
            end = std::min<juce::uint64> (size, 8 + le64 (20));
            rf64DataBytes = le64 (28);
        }
        if (form)
            end = std::min<juce::uint64> (size, 8 + (juce::uint64) be32 (4));

        for (size_t at = 12; at + 8 <= size && at < end;)
        {
            juce::uint64 length = riff ? le32 (at + 4) : be32 (at + 4);
            const size_t body = at + 8;
            const size_t left = size - body;

            if (riff && is (at, "fmt "))
            {
                if (body + 16 > size || ! sane (le16 (body + 2), le16 (body + 14), (double) le32 (body + 4)))
                    return badFormat;
            }
            if (form && is (at, "COMM"))
            {
                if (body + 18 > size)
                    return badFormat;
                // The rate is an 80-bit extended float: sign and exponent, then a 64-bit mantissa.
                const int exponent = (int) (be16 (body + 8) & 0x7fff) - 16383 - 63;
                const double mantissa = (double) be32 (body + 10) * 4294967296.0 + (double) be32 (body + 14);
                const double rate = exponent > 64 ? 1.0e300 : std::ldexp (mantissa, exponent);
                if (! sane (be16 (body), be16 (body + 6), rate))
                    return badFormat;
            }

            // The sound data of a cut-off file runs past its end: the reader stops there too,
            // and the length check after it tells the user the file is cut off.
            const bool sound = riff ? is (at, "data") : is (at, "SSND");
            if (sound)
            {
                if (rf64 && rf64DataBytes > 0)
                    length = rf64DataBytes;
                if (length > left)
                    break;
            }
            else if (length > left)
                return overrun;

            // Counted entries: the count must fit the chunk's length (each entry has a
            // smallest size) and stay below what any loop has.
            const auto counted = [&] (juce::uint64 count, juce::uint64 head, juce::uint64 smallest) -> const char*
            {
                if (count > maxEntries)
                    return tooMany;
                return length < head || count * smallest > length - head ? tooFew : nullptr;
            };
            if (form && (is (at, "MARK") || is (at, "COMT")))
                if (const char* problem = counted (length >= 2 ? be16 (body) : 1, 2, 8))
                    return problem;
            if (riff && is (at, "cue ") && length >= 4)
                if (const char* problem = counted (le32 (body), 4, 24))
                    return problem;
            if (riff && is (at, "smpl") && length >= 36 && le32 (body + 28) > maxEntries)
                return tooMany;

            // A list of cue labels is read entry by entry until its end: its last entry must
            // not run past the file (the reader would wait at the end of the stream for
            // ever), and an entry too short for its own fields makes the reader read the rest
            // of the file for each one.
            if (riff && is (at, "LIST") && length >= 4 && is (body, "adtl"))
            {
                if ((length & 1) != 0 && length == left)
                    return overrun;
                const size_t listEnd = body + (size_t) length;
                juce::uint64 entries = 0;
                for (size_t p = body + 4; p + 8 <= listEnd;)
                {
                    if (++entries > maxEntries)
                        return tooMany;
                    const juce::uint64 entry = le32 (p + 4);
                    if (((is (p, "labl") || is (p, "note")) && entry < 4) || (is (p, "ltxt") && entry < 20))
                        return overrun;
                    p += 8 + entry + (entry & 1);
                }
            }

            at = body + (size_t) length + (size_t) (length & 1);
        }
        return nullptr;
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
        explicit AvSession (const av::Api& a) : f (a) {}

        const av::Api& f;
        AVIOContext* io = nullptr;
        AVFormatContext* format = nullptr;
        AVCodecContext* codec = nullptr;
        SwrContext* swr = nullptr;
        AVPacket* packet = nullptr;
        AVFrame* frame = nullptr;

        ~AvSession()
        {
            f.av_frame_free (&frame);
            f.av_packet_free (&packet);
            f.swr_free (&swr);
            f.avcodec_free_context (&codec);
            f.avformat_close_input (&format);
            if (io != nullptr)
                f.av_freep (&io->buffer);
            f.avio_context_free (&io);
        }
    };

    // An MP3 stream has no file header: it is a run of frames, each with a sync word. A few
    // sync words occur by chance in any data, so the stream must look like MP3 to FFmpeg's
    // own prober (several consecutive frames, or a tag) before it is decoded as one.
    bool looksLikeMp3 (const av::Api& f, juce::InputStream& in)
    {
        const juce::int64 total = in.getTotalLength();
        if (total <= 0)
            return false;

        // An ID3v2 tag (cover art can make it large) is skipped by the prober; it needs a
        // little of the audio after it.
        juce::uint8 head[10] = {};
        in.setPosition (0);
        size_t window = 1 << 16;
        if (in.read (head, 10) == 10 && std::memcmp (head, "ID3", 3) == 0)
            window += 10 + (((size_t) (head[6] & 0x7f) << 21) | ((size_t) (head[7] & 0x7f) << 14)
                            | ((size_t) (head[8] & 0x7f) << 7) | (size_t) (head[9] & 0x7f));
        window = std::min (window, (size_t) total);

        std::vector<unsigned char> probe (window + AVPROBE_PADDING_SIZE, 0);
        in.setPosition (0);
        if ((size_t) in.read (probe.data(), (int) window) != window)
            return false;
        in.setPosition (0);

        AVProbeData pd {};
        pd.filename = "";
        pd.buf = probe.data();
        pd.buf_size = (int) window;
        int score = 0;
        const AVInputFormat* guess = f.av_probe_input_format2 (&pd, 1, &score);
        return guess != nullptr && std::strcmp (guess->name, "mp3") == 0 && score >= AVPROBE_SCORE_EXTENSION / 2;
    }

    const char* demuxerName (CompressedAudioFormat::Container c) noexcept
    {
        switch (c)
        {
            case CompressedAudioFormat::Container::mp4: return "mp4";
            case CompressedAudioFormat::Container::ogg: return "ogg";
            case CompressedAudioFormat::Container::mp3: return "mp3";
        }
        return "";
    }

    bool decodeCompressed (CompressedAudioFormat::Container container, juce::InputStream& in, Decoded& out)
    {
        const av::Api* api = av::api();
        if (api == nullptr)
            return false;
        const av::Api& f = *api;

        if (container == CompressedAudioFormat::Container::mp3 && ! looksLikeMp3 (f, in))
            return false;

        AvSession s (f);
        constexpr int ioSize = 32768;
        auto* ioBuffer = static_cast<unsigned char*> (f.av_malloc (ioSize));
        if (ioBuffer == nullptr)
            return false;
        s.io = f.avio_alloc_context (ioBuffer, ioSize, 0, &in, avRead, nullptr, avSeek);
        if (s.io == nullptr)
        {
            f.av_free (ioBuffer);
            return false;
        }

        s.format = f.avformat_alloc_context();
        if (s.format == nullptr)
            return false;
        s.format->pb = s.io;
        s.format->flags |= AVFMT_FLAG_CUSTOM_IO;

        // Only the one container: FFmpeg's probing would otherwise take raw streams of any kind.
        const AVInputFormat* demuxer = f.av_find_input_format (demuxerName (container));
        if (demuxer == nullptr || f.avformat_open_input (&s.format, nullptr, demuxer, nullptr) < 0)
            return false;   // the context is freed on failure
        if (f.avformat_find_stream_info (s.format, nullptr) < 0)
            return false;

        const AVCodec* decoder = nullptr;
        const int streamIndex = f.av_find_best_stream (s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (streamIndex < 0 || decoder == nullptr)
            return false;
        AVStream* stream = s.format->streams[streamIndex];

        s.codec = f.avcodec_alloc_context3 (decoder);
        if (s.codec == nullptr || f.avcodec_parameters_to_context (s.codec, stream->codecpar) < 0
            || f.avcodec_open2 (s.codec, decoder, nullptr) < 0)
            return false;

        const int rate = s.codec->sample_rate;
        const int inChannels = s.codec->ch_layout.nb_channels;
        if (rate < MIN_SOURCE_RATE || rate > MAX_SOURCE_RATE || inChannels <= 0 || inChannels > 64)
            return false;
        out.rate = rate;
        out.numChannels = std::min (2, inChannels);

        s.packet = f.av_packet_alloc();
        s.frame = f.av_frame_alloc();
        if (s.packet == nullptr || s.frame == nullptr)
            return false;

        const size_t limit = (size_t) maxFrames (rate);
        std::vector<std::vector<float>> planes;
        std::vector<uint8_t*> planePtrs;
        AVChannelLayout layout {};
        int format = -1, frameRate = 0;

        // Frames are converted to planar float. A stream may change its layout or format
        // between frames (damaged or chained files), so the converter follows the frame.
        const auto convert = [&]() -> bool
        {
            const AVFrame* fr = s.frame;
            if (fr->sample_rate != rate && fr->sample_rate != 0)
                return false;   // a rate change mid-stream is not a loop
            const int channels = fr->ch_layout.nb_channels;
            if (channels <= 0 || channels > 64 || fr->nb_samples < 0)
                return false;
            if (s.swr == nullptr || fr->format != format || channels != layout.nb_channels || fr->sample_rate != frameRate)
            {
                f.swr_free (&s.swr);
                layout = fr->ch_layout;
                format = fr->format;
                frameRate = fr->sample_rate;
                if (f.swr_alloc_set_opts2 (&s.swr, &layout, AV_SAMPLE_FMT_FLTP, rate,
                                           &layout, (AVSampleFormat) fr->format, rate, 0, nullptr) < 0
                    || f.swr_init (s.swr) < 0)
                    return false;
                planes.assign ((size_t) channels, {});
                planePtrs.assign ((size_t) channels, nullptr);
            }

            const int n = fr->nb_samples;
            for (size_t c = 0; c < planes.size(); ++c)
            {
                planes[c].resize ((size_t) n + 256);
                planePtrs[c] = reinterpret_cast<uint8_t*> (planes[c].data());
            }
            const int got = f.swr_convert (s.swr, planePtrs.data(), n + 256, (const uint8_t**) fr->extended_data, n);
            if (got < 0)
                return false;
            for (int c = 0; c < out.numChannels; ++c)
            {
                const auto& src = planes[std::min ((size_t) c, planes.size() - 1)];
                out.channels[c].insert (out.channels[c].end(), src.begin(), src.begin() + got);
            }
            return true;
        };

        const auto drain = [&]() -> bool
        {
            for (;;)
            {
                const int r = f.avcodec_receive_frame (s.codec, s.frame);
                if (r == AVERROR (EAGAIN) || r == AVERROR_EOF)
                    return true;
                if (r < 0)
                    return false;
                const bool ok = convert();
                f.av_frame_unref (s.frame);
                if (! ok)
                    return false;
                if (out.channels[0].size() >= limit)
                    return true;
            }
        };

        bool failed = false;
        while (! failed && out.channels[0].size() < limit)
        {
            const int r = f.av_read_frame (s.format, s.packet);
            if (r == AVERROR_EOF)
                break;
            if (r < 0)
            {
                failed = true;
                break;
            }
            if (s.packet->stream_index == streamIndex)
            {
                const int sent = f.avcodec_send_packet (s.codec, s.packet);
                if (sent < 0 && sent != AVERROR (EAGAIN))
                    failed = true;
                else if (! drain())
                    failed = true;
            }
            f.av_packet_unref (s.packet);
        }

        if (! failed && out.channels[0].size() < limit)
        {
            f.avcodec_send_packet (s.codec, nullptr);
            failed = ! drain();
        }
        if (failed)
            return false;

        for (auto& ch : out.channels)
            if (ch.size() > limit)
                ch.resize (limit);

        // A stream that stops well before the length its container states was cut off.
        const size_t got = out.channels[0].size();
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && got < limit
            && stream->time_base.num > 0 && stream->time_base.den > 0)
        {
            const int64_t declared = f.av_rescale_q (stream->duration, stream->time_base, AVRational { 1, rate });
            const int64_t slack = std::max<int64_t> (2048, rate / 20);
            if ((int64_t) got + slack < declared)
                return false;

            // The decoder drops the encoder's delay at the start; the padding that fills the
            // last frame is left for the container, whose edit list gives the real length.
            if (container == CompressedAudioFormat::Container::mp4 && declared > 0 && (int64_t) got > declared)
                for (auto& ch : out.channels)
                    if (! ch.empty())
                        ch.resize ((size_t) declared);
        }
        return out.channels[0].size() > 0;
    }

    class CompressedReader : public juce::AudioFormatReader
    {
    public:
        CompressedReader (juce::InputStream* in, const juce::String& name, Decoded&& d)
            : juce::AudioFormatReader (in, name), decoded (std::move (d))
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

    juce::String containerName (CompressedAudioFormat::Container c)
    {
        switch (c)
        {
            case CompressedAudioFormat::Container::mp4: return "M4A file";
            case CompressedAudioFormat::Container::ogg: return "Ogg-Vorbis file";
            case CompressedAudioFormat::Container::mp3: return "MP3 file";
        }
        return {};
    }

    juce::StringArray containerExtensions (CompressedAudioFormat::Container c)
    {
        switch (c)
        {
            case CompressedAudioFormat::Container::mp4: return { ".m4a", ".mp4", ".aac" };
            case CompressedAudioFormat::Container::ogg: return { ".ogg", ".oga" };
            case CompressedAudioFormat::Container::mp3: return { ".mp3" };
        }
        return {};
    }
}

//==============================================================================
CompressedAudioFormat::CompressedAudioFormat (Container c)
    : juce::AudioFormat (containerName (c), containerExtensions (c)), container (c)
{
}

juce::Array<int> CompressedAudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000 };
}

juce::Array<int> CompressedAudioFormat::getPossibleBitDepths()
{
    return { 16, 24, 32 };
}

juce::AudioFormatReader* CompressedAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                                 bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    Decoded decoded;
    bool ok = false;
    try
    {
        ok = decodeCompressed (container, *sourceStream, decoded);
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
    return new CompressedReader (sourceStream, getFormatName(), std::move (decoded));
}

void registerAudioFormats (juce::AudioFormatManager& manager)
{
    manager.registerFormat (new juce::WavAudioFormat(), true);
    manager.registerFormat (new juce::AiffAudioFormat(), false);
   #if JUCE_USE_FLAC
    manager.registerFormat (new juce::FlacAudioFormat(), false);
   #endif
    manager.registerFormat (new CompressedAudioFormat (CompressedAudioFormat::Container::ogg), false);
    manager.registerFormat (new M4aAudioFormat(), false);
    manager.registerFormat (new CompressedAudioFormat (CompressedAudioFormat::Container::mp3), false);
}

std::shared_ptr<Stereo> readAll (juce::AudioFormatReader& reader, double& rateOut)
{
    return readFrames (reader, rateOut, nullptr);
}

std::shared_ptr<Stereo> decodeAudio (const juce::AudioFormatManager& manager,
                                     const void* data, size_t size, double& rateOut,
                                     juce::String* reason)
{
    const auto refuse = [reason] (const char* why) -> std::shared_ptr<Stereo>
    {
        if (reason != nullptr)
            *reason = why;
        return nullptr;
    };
    if (data == nullptr || size == 0)
        return refuse ("the file is empty");
    if (const char* problem = pcmHeaderProblem (static_cast<const juce::uint8*> (data), size))
        return refuse (problem);

    // The framework's Ogg and MP3 readers stand aside for the FFmpeg-backed ones whatever
    // the manager holds, and a manager set up with only the framework's basic set still
    // reads M4A. MP3 is asked last: its stream has no header of its own.
    CompressedAudioFormat ogg (CompressedAudioFormat::Container::ogg), m4a (CompressedAudioFormat::Container::mp4),
                          mp3 (CompressedAudioFormat::Container::mp3);
    std::vector<juce::AudioFormat*> order;
    for (int i = 0; i < manager.getNumKnownFormats(); ++i)
    {
        auto* f = manager.getKnownFormat (i);
        if (dynamic_cast<CompressedAudioFormat*> (f) != nullptr)
            continue;
       #if JUCE_USE_OGGVORBIS
        if (dynamic_cast<juce::OggVorbisAudioFormat*> (f) != nullptr)
            continue;
       #endif
       #if JUCE_USE_MP3AUDIOFORMAT
        if (dynamic_cast<juce::MP3AudioFormat*> (f) != nullptr)
            continue;
       #endif
        order.push_back (f);
    }
    order.insert (order.end(), { &ogg, &m4a, &mp3 });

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
        bool flac = false;
       #if JUCE_USE_FLAC
        flac = dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr;
       #endif

        // Everything a header says is checked against the bytes that are really there
        // before a buffer is sized from it: a few hundred bytes can claim gigabytes.
        if (! (reader->sampleRate >= MIN_SOURCE_RATE && reader->sampleRate <= MAX_SOURCE_RATE))
            return refuse ("its sample rate is outside 1 to 384 kHz");
        if (reader->numChannels < 1 || reader->numChannels > 64)
            return refuse ("it has no channels or more than 64");
        if (pcm)
        {
            // The framework's PCM readers stall on frames wider than their scratch buffer,
            // which 64 channels of 64-bit samples never reach.
            const int bits = (int) reader->bitsPerSample;
            if (bits < 8 || bits > 64 || bits % 8 != 0)
                return refuse ("its sample format is not one this reads");
            const auto frameBytes = (juce::int64) reader->numChannels * (bits / 8);
            const juce::int64 kept = std::min (reader->lengthInSamples, maxFrames (reader->sampleRate));
            if (kept < 0 || kept > (juce::int64) size / frameBytes)
                return refuse ("it is cut off: its header claims more audio than the file holds");
        }
        if (flac && ! flacIntact (data, size))
            return refuse ("it is damaged or cut off");
        if (dynamic_cast<CompressedAudioFormat*> (format) == &ogg && ! oggEndsCleanly (data, size))
            return refuse ("it is cut off");
        if (dynamic_cast<CompressedAudioFormat*> (format) == &mp3 && ! mp3LengthPlausible (data, size))
            return refuse ("it is cut off");

        tracker->clearDry();
        try
        {
            auto out = readFrames (*reader, rateOut, pcm ? tracker : nullptr);
            return out != nullptr ? out : refuse ("it is damaged, cut off or under 64 samples long");
        }
        catch (const std::bad_alloc&)
        {
            return refuse ("there is not enough memory to read it");
        }
    }
    return refuse ("it is not audio in a format this reads (WAV, AIFF, FLAC, Ogg Vorbis, MP3, M4A)");
}

} // namespace jrv
