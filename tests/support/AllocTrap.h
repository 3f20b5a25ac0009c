#pragma once

/*  Counts heap traffic on the calling thread while an AllocTrap is alive. The test binary
    replaces operator new/delete and the malloc family, so nothing that allocates or frees
    (std containers, shared_ptr releases, framework strings) slips past. Under a sanitizer,
    which owns malloc, it counts through the sanitizer's allocation hooks instead. */

namespace jrv::test
{

class AllocTrap
{
public:
    AllocTrap() noexcept;
    ~AllocTrap();

    /** Allocations (new, malloc, calloc, realloc, aligned forms) seen on this thread. */
    long allocations() const noexcept;

    /** Frees (delete, free, realloc to a new block) seen on this thread. */
    long frees() const noexcept;

    /** Both together: any heap traffic at all. */
    long count() const noexcept { return allocations() + frees(); }

    AllocTrap (const AllocTrap&) = delete;
    AllocTrap& operator= (const AllocTrap&) = delete;

private:
    long startAllocs, startFrees;
};

} // namespace jrv::test
