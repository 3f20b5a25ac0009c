#include "print/FfmpegLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

namespace jrv::av
{

namespace
{
    std::atomic<bool> opened { false };

    void* openLibrary (const char* base, int major)
    {
        const auto name = std::string ("lib") + base + ".so." + std::to_string (major);
        // Local symbols: a host that carries its own FFmpeg keeps its own.
        return dlopen (name.c_str(), RTLD_NOW | RTLD_LOCAL);
    }

    const Api* load()
    {
        void* avutil = openLibrary ("avutil", LIBAVUTIL_VERSION_MAJOR);
        void* swresample = openLibrary ("swresample", LIBSWRESAMPLE_VERSION_MAJOR);
        void* avcodec = openLibrary ("avcodec", LIBAVCODEC_VERSION_MAJOR);
        void* avformat = openLibrary ("avformat", LIBAVFORMAT_VERSION_MAJOR);
        if (avutil == nullptr || swresample == nullptr || avcodec == nullptr || avformat == nullptr)
            return nullptr;

        // Kept for the life of the process: decoders on other threads may hold its functions.
        static Api table;
        bool complete = true;
#define JRV_AV_RESOLVE(lib, name)                                                     \
        table.name = reinterpret_cast<decltype (table.name)> (dlsym (lib, #name));    \
        complete = complete && table.name != nullptr;
        JRV_AV_FUNCTIONS (JRV_AV_RESOLVE)
#undef JRV_AV_RESOLVE
        if (! complete)
            return nullptr;

        // A file that is not the expected container is an ordinary outcome here, not something
        // to print to stderr (the command-line tool promises one line per failure).
        table.av_log_set_level (AV_LOG_QUIET);
        opened.store (true);
        return &table;
    }
}

const Api* api()
{
    static const Api* table = load();
    return table;
}

bool loaded() noexcept
{
    return opened.load();
}

} // namespace jrv::av
