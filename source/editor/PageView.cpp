#include "editor/PageView.h"

#include <vector>

namespace jrv
{

namespace
{
// Views waiting for their page to settle before they are deleted. At shutdown whatever still
// waits is let go of without deleting it: its reader thread may be blocked on a command the
// ending message loop will never run, and the process is about to end anyway.
class WaitingViews final : public juce::DeletedAtShutdown,
                           private juce::Timer
{
public:
    ~WaitingViews() override
    {
        for (auto& v : views)
            v.release();
        clearSingletonInstance();
    }

    void add (std::unique_ptr<PageView> view)
    {
        views.push_back (std::move (view));
        startTimer (50);
    }

    int size() const { return (int) views.size(); }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (WaitingViews)

private:
    void timerCallback() override
    {
        for (auto it = views.begin(); it != views.end();)
            it = (*it)->hasSettled() ? views.erase (it) : it + 1;
        if (views.empty())
            stopTimer();
    }

    std::vector<std::unique_ptr<PageView>> views;
};

JUCE_IMPLEMENT_SINGLETON (WaitingViews)
} // namespace

PageView::PageView()
    : WebBrowserComponent (Options{}.withKeepPageLoadedWhenBrowserIsHidden())
{
}

void PageView::release (std::unique_ptr<PageView> view)
{
    if (view == nullptr)
        return;
    view->setVisible (false);
    if (auto* parent = view->getParentComponent())
        parent->removeChildComponent (view.get());
    if (view->hasSettled())
        view.reset();
    else
        WaitingViews::getInstance()->add (std::move (view));
}

int PageView::waitingToGo()
{
    auto* w = WaitingViews::getInstanceWithoutCreating();
    return w != nullptr ? w->size() : 0;
}

void PageView::pageFinishedLoading (const juce::String&)
{
    settled = true;
}

bool PageView::pageLoadHadNetworkError (const juce::String&)
{
    return false;
}

} // namespace jrv
