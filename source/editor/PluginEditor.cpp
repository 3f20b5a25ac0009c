#include "editor/PluginEditor.h"
#include "core/PluginProcessor.h"

namespace jrv
{

JrvEditor::JrvEditor (JrvProcessor& p)
    : AudioProcessorEditor (p), processor (p)
{
    setOpaque (true);
    const int w = processor.editorW.load();
    setSize (w, heightForWidth (w));
}

void JrvEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF111111));
}

} // namespace jrv
