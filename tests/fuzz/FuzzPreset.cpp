// libFuzzer target: any bytes as a preset file, loaded by name and listed with the others.
// The preset folder lives under a temporary home made for the run.
#include "FuzzSupport.h"
#include "state/Presets.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    char home[] = "/tmp/jrv_fuzz_presetXXXXXX";
    if (mkdtemp (home) == nullptr)
        std::abort();
    setenv ("HOME", home, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& p = jrv::fuzz::processor();
    const auto folder = jrv::JrvProcessor::presetDir();
    folder.createDirectory();
    folder.getChildFile ("fuzz.jrvpreset").replaceWithData (data, size);
    p.loadPreset ("fuzz");
    jrv::listPresets (folder);
    return 0;
}
