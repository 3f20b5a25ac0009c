#pragma once

#include "editor/DeskLink.h"
#include "editor/WebBridge.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

namespace jrv
{

class JrvProcessor;
class PageView;

/** The editor window: one web view showing the desk page, served by a loopback bridge of
    its own, kept at the desk's 1200:980 proportions. Page messages go to `handle`, the
    engine's state goes to the page thirty times a second. Message thread only. */
class JrvEditor : public juce::AudioProcessorEditor,
                  private juce::Timer
{
public:
    static constexpr int kDeskW = 1200;
    static constexpr int kDeskH = 980;
    static constexpr int kPushMs = 33;   // about thirty pushes a second

    /** Message thread. Starts the bridge, opens the page and the 33 ms push timer. */
    explicit JrvEditor (JrvProcessor& p);

    /** Message thread. Stops the timer, lets the web view go and stops the bridge (closing the
        page's streams). */
    ~JrvEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    /** Message thread. One page message (JSON text). */
    void handle (const juce::String& json) { link.handle (json); }

    /** Message thread. Emits "toast". */
    void toast (const juce::String& text) { link.toast (text); }

    /** Message thread. Emits "meta". */
    void sendMeta() { link.sendMeta(); }

    /** Message thread. One push of the engine's state. */
    void pushState() { link.pushState(); }

    /** Any thread. The overview packing of the "wave" event. */
    static juce::var arr (const std::vector<float>& v) { return DeskLink::arr (v); }

    /** Any thread. Files the page keeps per computer. */
    static juce::File prefsFile() { return DeskLink::prefsFile(); }
    static juce::File designDir() { return DeskLink::designDir(); }

    /** Any thread. Height for a given width at the desk's aspect ratio. */
    static int heightForWidth (int width) noexcept { return DeskLink::heightForWidth (width); }

    /** Message thread. The page's address (with its token); empty when the bridge could not start. */
    juce::String pageUrl() const;

private:
    void timerCallback() override;

    /** Message thread. Events reach the page only while the web view is on screen. */
    void emitEventIfBrowserIsVisible (const juce::String& name, const juce::var& payload);

    void chooseFile (int reel);

    /** Message thread. Creates the web view and opens the page the first time the editor shows. */
    void openPageOnceShown();

    JrvProcessor& processor;
    bool ready = false;
    WebBridge bridge;
    DeskLink link;
    std::unique_ptr<PageView> web;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::ComponentBoundsConstrainer constrainer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JrvEditor)
};

} // namespace jrv
