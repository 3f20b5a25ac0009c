#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace jrv
{

class JrvProcessor;

/** The editor window. For now a plain dark desk at the processor's stored width, keeping
    the desk's 1200 x 980 proportions. Message thread only. */
class JrvEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int kDeskW = 1200;
    static constexpr int kDeskH = 980;

    explicit JrvEditor (JrvProcessor& p);

    void paint (juce::Graphics& g) override;

    /** Any thread. Height for a given width at the desk's aspect ratio. */
    static int heightForWidth (int width) noexcept { return (width * kDeskH + kDeskW / 2) / kDeskW; }

private:
    JrvProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JrvEditor)
};

} // namespace jrv
