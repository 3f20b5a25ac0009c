#pragma once

/*  The whole process's live heap bytes and their high-water mark, as the test binary's
    allocator counts them (every malloc, new and aligned form, on every thread). Lets a
    test see how much a piece of work held at its worst without relying on resident
    memory, which depends on what the machine and the allocator did with freed pages.
    Under a sanitizer, which owns malloc, nothing is counted and available() is false. */

namespace jrv::test::heap
{

/** Any thread. Whether this build counts heap bytes. */
bool available() noexcept;

/** Any thread. Bytes allocated and not yet freed. */
long long live() noexcept;

/** Any thread. The most that was live since the last resetPeak(). */
long long peak() noexcept;

/** Any thread. Starts the high-water mark again from the bytes live now. */
void resetPeak() noexcept;

} // namespace jrv::test::heap
