#include "editor/PluginEditor.h"

#include "core/PluginProcessor.h"
#include "editor/PageResources.h"

#include <atomic>
#include <cstdlib>

#if JUCE_LINUX
 #include <dlfcn.h>
 #include <pthread.h>
 #include <signal.h>
 #include <sys/prctl.h>
 #include <unistd.h>
#endif

namespace juce
{
// The framework's own step of its message loop (the one its modal loops use).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace jrv
{

namespace
{
#if JUCE_LINUX
// The framework's Linux web view forks its browser process from the host and runs the browser
// in that copy of the host (only a standalone app starts itself afresh). Three things follow.
//
// The host loads the browser libraries to check for them, and their threads start in the host;
// the framework unloads the libraries when its last instance goes, and those threads then wake
// in unmapped code and take the host down. Loaded once for good here, they stay.
//
// The copy carries the host's exit handlers and static destructors, which wait for threads and
// locks that do not exist in it: the browser process leaves without them. And it must not
// outlive a host that crashed or was killed.
std::atomic<bool> forkingWebView { false };
pid_t webViewParent = 0;

void inForkedChild()
{
    if (! forkingWebView.load())
        return;
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != webViewParent)
        _exit (0);
    std::atexit ([] { std::_Exit (0); });
}

void prepareBrowserProcess()
{
    static const bool once = [] {
        for (auto* lib : { "libgtk-3.so", "libwebkit2gtk-4.0.so" })
            dlopen (lib, RTLD_LAZY | RTLD_GLOBAL | RTLD_NODELETE);
        pthread_atfork (nullptr, nullptr, inForkedChild);
        return true;
    }();
    juce::ignoreUnused (once);
    webViewParent = getpid();
}
#else
std::atomic<bool> forkingWebView { false };
void prepareBrowserProcess() {}
#endif

// Runs what the message queue holds, for at most the given time.
void runQueuedMessages (int milliseconds)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    for (int k = 0; k < 1000 && juce::Time::getMillisecondCounter() < until; ++k)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
}
} // namespace

// The framework's Linux web view hands each report of its browser process (a load about to
// start, a load finished or failed) to the message thread and blocks its reader thread until
// that has run; deleting the view meanwhile waits for that thread for ever. The browser process
// reports only while a page loads (its own blank page at start, then the desk), so the view
// counts the loads it has heard begin and end, and is deleted only once none is under way.
class JrvEditor::DeskWebView : public juce::WebBrowserComponent
{
public:
    DeskWebView()
        : juce::WebBrowserComponent (juce::WebBrowserComponent::Options{}.withKeepPageLoadedWhenBrowserIsHidden())
    {
    }

    /** Message thread. True once the desk page has loaded (or failed to) and no load runs. */
    bool isQuiet() const noexcept { return deskLoadEnded && begun <= ended; }

    /** Message thread. Runs the message queue until the view is quiet, for at most the given time. */
    void waitUntilQuiet (int milliseconds)
    {
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (! isQuiet() && juce::Time::getMillisecondCounter() < until)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (5);
        // A report the reader had in hand just as the last one ran.
        runQueuedMessages (20);
    }

    void openDesk (const juce::String& url)
    {
        deskUrl = url;
        goToURL (url);
    }

    bool pageAboutToLoad (const juce::String&) override
    {
        ++begun;
        return true;
    }

    void pageFinishedLoading (const juce::String& url) override
    {
        ++ended;
        if (deskUrl.isNotEmpty() && url.startsWith (deskUrl))
            deskLoadEnded = true;
    }

    bool pageLoadHadNetworkError (const juce::String&) override
    {
        // The framework would load an error page of its own instead: one more load to wait
        // for, and the desk gone. The page reports what failed to the bridge itself.
        ++ended;
        if (deskUrl.isNotEmpty())
            deskLoadEnded = true;
        return false;
    }

private:
    juce::String deskUrl;
    int begun = 0, ended = 0;
    bool deskLoadEnded = false;
};

JrvEditor::JrvEditor (JrvProcessor& p)
    : AudioProcessorEditor (p),
      processor (p),
      bridge (pageResource, "jrv",
              [this] (const juce::Array<juce::var>& args) {
                  const juce::ScopedLock lock (processor.projectLock);
                  if (! args.isEmpty())
                      handle (args[0].toString());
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
    constrainer.setSizeLimits (600, 490, 2400, 1960);
    constrainer.setFixedAspectRatio ((double) kDeskW / (double) kDeskH);
    setConstrainer (&constrainer);

    const int w = DeskLink::clampWidth (processor.editorW.load());
    setSize (w, heightForWidth (w));

    ready = true;
    startTimer (kPushMs);
}

JrvEditor::~JrvEditor()
{
    stopTimer();
    chooser.reset();
    if (web != nullptr)
    {
        web->setVisible (false);
        web->waitUntilQuiet (5000);
        stopTimer();   // a page message run meanwhile may have asked for an early push
        web.reset();
    }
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
    prepareBrowserProcess();
    forkingWebView = true;
    web = std::make_unique<DeskWebView>();
    forkingWebView = false;
    addAndMakeVisible (*web);
    web->setBounds (getLocalBounds());
    web->openDesk (pageUrl());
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
    openPageOnceShown();
    const juce::ScopedLock lock (processor.projectLock);
    pushState();
    if (getTimerInterval() != kPushMs)   // an early push's one short wait is over
        startTimer (kPushMs);
}

void JrvEditor::emitEventIfBrowserIsVisible (const juce::String& name, const juce::var& payload)
{
    if (web != nullptr && web->isShowing())
        bridge.emitEvent (name, payload);
}

void JrvEditor::chooseFile (int reel)
{
    chooser = std::make_unique<juce::FileChooser> ("Load a loop into reel " + juce::String (reel + 1),
                                                   juce::File(), "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg;*.m4a", true);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this, reel] (const juce::FileChooser& fc) {
                              const juce::ScopedLock lock (processor.projectLock);
                              link.loadFile (reel, fc.getResult());
                          });
}

} // namespace jrv
