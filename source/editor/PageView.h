#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

namespace jrv
{

/** The desk page inside the editor: a window of the `jrv_webview` helper process (a web view
    that shows only that page), embedded with XEmbed.

    The helper lives beside the plug-in's or app's own binary. It is started with `posix_spawn`
    (nothing of the host's process is copied into it), told the page's address through a pipe
    and quits when that pipe closes, so closing the editor never waits on it for long and a
    crashed host leaves no helper behind. Message thread only. */
class PageView final : public juce::Component,
                       private juce::Timer
{
public:
    /** Message thread. Starts the helper for the page at `url`; the page appears once the
        helper has its window up. */
    explicit PageView (const juce::String& url);

    /** Message thread. Closes the helper's pipe and waits a moment for it; a helper that does
        not quit is killed. */
    ~PageView() override;

    /** Message thread. Where the helper is looked for: beside the binary holding this code. */
    static juce::File helperFile();

    /** Message thread. The helper's process id while it runs, else 0. */
    int helperProcess() const { return child; }

    /** Message thread. True once the helper's window is embedded. */
    bool isEmbedded() const { return embed != nullptr; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void timerCallback() override;
    void fail (const juce::String& why);

    int child = 0;
    int toChild = -1, fromChild = -1;
    std::string answer;
    juce::uint32 startedAt = 0;
    juce::String problem;
    std::unique_ptr<juce::XEmbedComponent> embed;
};

} // namespace jrv
