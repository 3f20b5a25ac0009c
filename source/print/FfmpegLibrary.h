#pragma once

/*  FFmpeg's libraries, opened on the first compressed file rather than at start-up: they
    pull in dozens of codec libraries that a session with only WAV loops never needs, and
    loading them all costs a noticeable moment before any work starts. The headers are the
    ones the program was built with; the libraries are opened by the same major versions. */

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace jrv::av
{

#define JRV_AV_FUNCTIONS(X)                                                                      \
    X (avutil, av_malloc) X (avutil, av_free) X (avutil, av_freep) X (avutil, av_log_set_level)  \
    X (avutil, av_rescale_q) X (avutil, av_frame_alloc) X (avutil, av_frame_free)                 \
    X (avutil, av_frame_unref)                                                                    \
    X (swresample, swr_alloc_set_opts2) X (swresample, swr_init) X (swresample, swr_free)        \
    X (swresample, swr_convert)                                                                   \
    X (avcodec, avcodec_alloc_context3) X (avcodec, avcodec_parameters_to_context)               \
    X (avcodec, avcodec_open2) X (avcodec, avcodec_free_context) X (avcodec, avcodec_send_packet) \
    X (avcodec, avcodec_receive_frame) X (avcodec, av_packet_alloc) X (avcodec, av_packet_free)  \
    X (avcodec, av_packet_unref)                                                                  \
    X (avformat, avio_alloc_context) X (avformat, avio_context_free)                              \
    X (avformat, avformat_alloc_context) X (avformat, av_find_input_format)                      \
    X (avformat, avformat_open_input) X (avformat, avformat_find_stream_info)                    \
    X (avformat, av_find_best_stream) X (avformat, avformat_close_input)                         \
    X (avformat, av_probe_input_format2) X (avformat, av_read_frame)

/** The FFmpeg functions the decoders call, resolved from the opened libraries. */
struct Api
{
#define JRV_AV_MEMBER(lib, name) decltype (&::name) name = nullptr;
    JRV_AV_FUNCTIONS (JRV_AV_MEMBER)
#undef JRV_AV_MEMBER
};

/** Any thread. Opens the libraries on the first call (once, whichever thread gets there
    first) and returns their functions; null when they cannot be opened, and then every
    compressed file is refused as unreadable. */
const Api* api();

/** Any thread. Whether the libraries have been opened in this process. */
bool loaded() noexcept;

} // namespace jrv::av
