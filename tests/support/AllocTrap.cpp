#include "support/AllocTrap.h"
#include "support/HeapMeter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace
{
// Plain thread-local integers live in the executable's static TLS block: touching them
// never allocates, so they are safe inside malloc itself.
thread_local int tlArmed = 0;
thread_local long tlAllocs = 0;
thread_local long tlFrees = 0;

inline void noteAlloc() noexcept { if (tlArmed) ++tlAllocs; }
inline void noteFree (const volatile void* p) noexcept { if (tlArmed && p != nullptr) ++tlFrees; }
} // namespace

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define JRV_SANITIZER_OWNS_MALLOC 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define JRV_SANITIZER_OWNS_MALLOC 1
#endif

#if JRV_SANITIZER_OWNS_MALLOC

// A sanitizer owns malloc and must not be replaced; it reports every allocation and free
// to hooks instead (realloc to a new block shows as both).
#if __has_include(<sanitizer/allocator_interface.h>)
 #include <sanitizer/allocator_interface.h>
#else
// GCC's sanitizer runtimes export the function but GCC installs no header declaring it;
// this is the declaration of the runtime's public interface.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t),
                                                          void (*) (const volatile void*));
#endif
#include <cstdio>

namespace
{
void mallocHook (const volatile void*, size_t) { noteAlloc(); }
void freeHook (const volatile void* p) { noteFree (p); }

// Installed before main; the runtime holds only a few hook pairs and returns 0 when it has
// no room. A trap that silently counted nothing would pass every allocation test, so the
// test program stops instead.
[[maybe_unused]] const bool hooksInstalled = []
{
    if (__sanitizer_install_malloc_and_free_hooks (mallocHook, freeHook) != 0)
        return true;
    std::fputs ("AllocTrap: the sanitizer refused the allocation hooks\n", stderr);
    std::abort();
}();
} // namespace

#else

// glibc's own entry points, so the replacements below can forward without recursion.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void __libc_free (void*);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" size_t malloc_usable_size (void*);

namespace
{
// Live heap bytes of the whole process, as the allocator sizes each block.
std::atomic<long long> gLive { 0 }, gPeak { 0 };

void* counted (void* p) noexcept
{
    if (p != nullptr)
    {
        const auto size = (long long) malloc_usable_size (p);
        const long long now = gLive.fetch_add (size, std::memory_order_relaxed) + size;
        long long high = gPeak.load (std::memory_order_relaxed);
        while (now > high && ! gPeak.compare_exchange_weak (high, now, std::memory_order_relaxed)) {}
    }
    return p;
}

void uncount (void* p) noexcept
{
    if (p != nullptr)
        gLive.fetch_sub ((long long) malloc_usable_size (p), std::memory_order_relaxed);
}

void* alignedAlloc (size_t align, size_t n)
{
    noteAlloc();
    return counted (__libc_memalign (align < sizeof (void*) ? sizeof (void*) : align, n));
}
} // namespace

extern "C"
{
void* malloc (size_t n) { noteAlloc(); return counted (__libc_malloc (n)); }
void* calloc (size_t a, size_t b) { noteAlloc(); return counted (__libc_calloc (a, b)); }
void* realloc (void* p, size_t n)
{
    noteAlloc();
    if (p != nullptr)
        noteFree (p);
    // The old block's size is gone once realloc returns; a failed realloc keeps it.
    const long long before = p != nullptr ? (long long) malloc_usable_size (p) : 0;
    void* q = __libc_realloc (p, n);
    if (q != nullptr || n == 0)
    {
        gLive.fetch_sub (before, std::memory_order_relaxed);
        counted (q);
    }
    return q;
}
void free (void* p) { noteFree (p); uncount (p); __libc_free (p); }
void* memalign (size_t align, size_t n) { return alignedAlloc (align, n); }
void* aligned_alloc (size_t align, size_t n) { return alignedAlloc (align, n); }
int posix_memalign (void** out, size_t align, size_t n)
{
    void* p = alignedAlloc (align, n);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
}

void* operator new (size_t n) { if (void* p = malloc (n ? n : 1)) return p; throw std::bad_alloc(); }
void* operator new[] (size_t n) { return operator new (n); }
void* operator new (size_t n, const std::nothrow_t&) noexcept { return malloc (n ? n : 1); }
void* operator new[] (size_t n, const std::nothrow_t&) noexcept { return malloc (n ? n : 1); }
void* operator new (size_t n, std::align_val_t a) { if (void* p = alignedAlloc ((size_t) a, n ? n : 1)) return p; throw std::bad_alloc(); }
void* operator new[] (size_t n, std::align_val_t a) { return operator new (n, a); }
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, size_t) noexcept { free (p); }
void operator delete[] (void* p, size_t) noexcept { free (p); }
void operator delete (void* p, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { free (p); }

#endif

namespace jrv::test
{
namespace heap
{
#if JRV_SANITIZER_OWNS_MALLOC
bool available() noexcept { return false; }
long long live() noexcept { return 0; }
long long peak() noexcept { return 0; }
void resetPeak() noexcept {}
#else
bool available() noexcept { return true; }
long long live() noexcept { return gLive.load(); }
long long peak() noexcept { return gPeak.load(); }
void resetPeak() noexcept { gPeak.store (gLive.load()); }
#endif
} // namespace heap

AllocTrap::AllocTrap() noexcept : startAllocs (tlAllocs), startFrees (tlFrees) { ++tlArmed; }
AllocTrap::~AllocTrap() { --tlArmed; }
long AllocTrap::allocations() const noexcept { return tlAllocs - startAllocs; }
long AllocTrap::frees() const noexcept { return tlFrees - startFrees; }
} // namespace jrv::test
