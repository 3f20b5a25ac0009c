// The entry point every plug-in format and the standalone wrapper call to create the processor.
#include "core/PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new jrv::JrvProcessor();
}
