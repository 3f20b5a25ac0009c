/*
 * Ties the editor window to the page: a WebBridge serves pageResource, calls to the "jrv" function
 * arrive on the message thread and go to DeskLink under the processor's projectLock, and DeskLink
 * reaches back through a Host of four callbacks (emit, resize, width, file chooser). One timer
 * pushes engine state every kPushMs and also opens the PageView the first time the editor is on
 * screen. The bridge is started in the constructor and stopped last in the destructor.
 */
#include "editor/PluginEditor.h"

#include "core/PluginProcessor.h"
#include "editor/PageResources.h"
#include "editor/PageView.h"

namespace jrv
{

JrvEditor::JrvEditor (JrvProcessor& p)
    : AudioProcessorEditor (p),
      processor (p),
      bridge (pageResource, "jrv",
              [this] (const juce::Array<juce::var>& args) {
                  const juce::ScopedLock lock (processor.projectLock);
                  if (! args.isEmpty())
                      handle (args[0].toString());
                  // Negative leaves the timer as it is; 0 restarts the regular 33 ms period; a
                  // positive value brings the next push that many ms sooner, and timerCallback
                  // then goes back to 33 ms.
                  const int wait = link.pushEarly();
                  if (wait >= 0)
                      startTimer (wait == 0 ? kPushMs : wait);
              }),
      link (p, DeskLink::Host {
                   [this] (const juce::String& name, const juce::var& payload) { emitEventIfBrowserIsVisible (name, payload); },
                   [this] (int w) { setSize (w, heightForWidth (w)); },
                   [this] { return getWidth(); },
                   [this] (int reel) { chooseFile (reel); } })
{
    setOpaque (true);

    bridge.start();

    setResizable (true, false);
    // The limits keep the ratio: 600 wide gives 600 * 980 / 1200 = 490, and 2400 gives 1960.
    constrainer.setSizeLimits (600, 490, 2400, 1960);
    constrainer.setFixedAspectRatio ((double) kDeskW / (double) kDeskH);
    setConstrainer (&constrainer);

    // Reopening the editor restores the width last stored by resized, clamped.
    const int w = DeskLink::clampWidth (processor.editorW.load());
    setSize (w, heightForWidth (w));

    // Until here resized stores nothing, so sizes set while the editor is being built cannot
    // overwrite the saved width before it has been read.
    ready = true;
    startTimer (kPushMs);
}

JrvEditor::~JrvEditor()
{
    // The timer stops first so no push runs mid-teardown; the chooser and the page view go before
    // the bridge they may call into.
    stopTimer();
    chooser.reset();
    web.reset();
    // The server's threads must be gone before anything they call into is.
    bridge.stop();
}

juce::String JrvEditor::pageUrl() const
{
    return bridge.getPort() > 0 ? bridge.getResourceProviderRoot() + "jrv_ui.html" : juce::String();
}

void JrvEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF111111));
}

void JrvEditor::openPageOnceShown()
{
    // The web view lives in a child process of its own. An editor that a tool creates only
    // to ask it questions (the LV2 bundle writer does) is never shown and never needs one.
    if (web != nullptr || ! isShowing() || bridge.getPort() == 0)
        return;
    // Only reached once per editor, since web stays set after this.
    web = std::make_unique<PageView> (pageUrl());
    addAndMakeVisible (*web);
    web->setBounds (getLocalBounds());
}

void JrvEditor::visibilityChanged()
{
    openPageOnceShown();
}

void JrvEditor::parentHierarchyChanged()
{
    openPageOnceShown();
}

void JrvEditor::resized()
{
    if (web != nullptr)
        web->setBounds (getLocalBounds());
    if (ready)
        processor.editorW.store (getWidth());
}

void JrvEditor::timerCallback()
{
    // Also tried on every tick, in case the editor became visible without either hierarchy
    // callback finding it showing.
    openPageOnceShown();
    const juce::ScopedLock lock (processor.projectLock);
    pushState();
    if (getTimerInterval() != kPushMs)   // an early push's one short wait is over
        startTimer (kPushMs);
}

void JrvEditor::emitEventIfBrowserIsVisible (const juce::String& name, const juce::var& payload)
{
    // Events are dropped, not queued, while the page view is missing or off screen.
    if (web != nullptr && web->isShowing())
        bridge.emitEvent (name, payload);
}

void JrvEditor::chooseFile (int reel)
{
    // Reels are counted from 0 inside, shown from 1 in the title; the chooser is kept in a member
    // so the async dialog stays alive.
    chooser = std::make_unique<juce::FileChooser> ("Load a loop into reel " + juce::String (reel + 1),
                                                   juce::File(), "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg;*.m4a", true);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this, reel] (const juce::FileChooser& fc) {
                              const juce::ScopedLock lock (processor.projectLock);
                              link.loadFile (reel, fc.getResult());
                          });
}

} // namespace jrv
