#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

namespace jrv
{

/** The web view that shows the desk page, and the safe way to let one go.

    The framework's Linux web view hands each command from its browser process (a navigation,
    a page that finished loading, a failed load) to the message thread and blocks its reader
    thread until that has run; deleting the view meanwhile waits for that thread for ever, and
    once an application has begun to quit such a command is never run at all. The browser
    process only speaks while a page loads, so a view whose page has loaded can go at once;
    one still loading is kept, hidden, until its page has settled. Message thread only. */
class PageView final : public juce::WebBrowserComponent
{
public:
    /** Message thread. */
    PageView();

    /** Message thread. Deletes the view now if its page has settled, else once it has. A view
        whose page never settles is left alone rather than risk a hang. */
    static void release (std::unique_ptr<PageView> view);

    /** Message thread. Views released but still waiting for their page. */
    static int waitingToGo();

    /** Message thread. True once the page has finished loading (or failed to). */
    bool hasSettled() const { return settled; }

    void pageFinishedLoading (const juce::String& url) override;

    /** The framework's answer to a failed load is to navigate to an error page: more commands
        from the browser process, and nothing a user of the desk could act on. */
    bool pageLoadHadNetworkError (const juce::String& error) override;

private:
    bool settled = false;
};

} // namespace jrv
