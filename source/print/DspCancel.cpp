#include "print/Dsp.h"

namespace jrv
{

namespace
{
    // One print per thread: the worker that runs it is the only reader of its flag here.
    thread_local const std::atomic<bool>* currentCancel = nullptr;
}

CancelScope::CancelScope (const std::atomic<bool>* flag) noexcept
    : previous (currentCancel)
{
    currentCancel = flag != nullptr ? flag : previous;
}

CancelScope::~CancelScope()
{
    currentCancel = previous;
}

bool printCancelled() noexcept
{
    const auto* flag = currentCancel;
    return flag != nullptr && flag->load (std::memory_order_relaxed);
}

} // namespace jrv
