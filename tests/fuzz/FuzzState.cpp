// libFuzzer target: any bytes offered as the host's saved state. Nothing may crash, and a block
// the processor accepts must give back a state that it accepts again.
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& p = jrv::fuzz::processor();
    if (p.restoreState (data, size))
    {
        juce::MemoryBlock again;
        p.getStateInformation (again);
        if (! p.restoreState (again.getData(), again.getSize()))
            __builtin_trap();
    }
    return 0;
}
