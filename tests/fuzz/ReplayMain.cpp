// Runs a libFuzzer target's function over files and folders of inputs without the fuzzer, so
// the ordinary build replays each target's seeds and the regression inputs among them.
//   <target>_replay PATH...   (exit 0 when every input ran; a target traps on a broken promise)
#include <juce_core/juce_core.h>

#include <cstdint>
#include <iostream>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

int main (int argc, char** argv)
{
    int inputs = 0;
    for (int i = 1; i < argc; ++i)
    {
        const juce::File path (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));
        auto files = path.isDirectory() ? path.findChildFiles (juce::File::findFiles, false) : juce::Array<juce::File> { path };
        files.sort();
        for (const auto& f : files)
        {
            juce::MemoryBlock data;
            if (! f.loadFileAsData (data))
            {
                std::cerr << "cannot read " << f.getFullPathName() << std::endl;
                return 2;
            }
            LLVMFuzzerTestOneInput (static_cast<const std::uint8_t*> (data.getData()), data.getSize());
            ++inputs;
        }
    }
    std::cout << inputs << " inputs ran" << std::endl;
    return inputs > 0 ? 0 : 2;
}
