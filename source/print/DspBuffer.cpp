#include "print/Dsp.h"

#include <cstdint>

#if defined(__linux__)
 #include <sys/mman.h>
#endif

namespace jrv
{

std::vector<double> signalBuffer (size_t n)
{
    std::vector<double> v;
    v.reserve (n);

#if defined(MADV_HUGEPAGE)
    // Every fresh page costs a fault on its first touch, and a print writes tens of
    // megabytes of fresh buffers. Asked before the buffer is first written, the kernel
    // backs its whole 2 MiB stretches with huge pages, one fault each instead of 512.
    // Only the stretches inside the buffer are advised, so nothing else changes; where
    // huge pages are off the advice is simply ignored.
    constexpr uintptr_t huge = (uintptr_t) 2 << 20;
    const auto first = ((uintptr_t) v.data() + huge - 1) & ~(huge - 1);
    const auto last = ((uintptr_t) (v.data() + n)) & ~(huge - 1);
    if (last > first)
        madvise ((void*) first, (size_t) (last - first), MADV_HUGEPAGE);
#endif

    v.resize (n);
    return v;
}

} // namespace jrv
