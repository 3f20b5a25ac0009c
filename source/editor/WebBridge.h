#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace jrv
{

/** One file the page may load: its bytes and MIME type. */
struct WebResource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

/** Maps a request path ("/", "/jrv_ui.html?x=1", ...) to a resource, or nothing. */
using ResourceProvider = std::function<std::optional<WebResource> (const juce::String& path)>;

/** The link between a page and the native side: a small HTTP server on the loopback
    interface. The page is loaded from it, reaches one native function by POSTing its calls,
    and hears native events as server-sent events.

    Every path starts with a random per-bridge token, so another page or program on this
    machine cannot drive the instrument by guessing the port (404 without it); the Host
    header must name the loopback address and port, which defeats DNS rebinding (403).

    Paths under the root "http://127.0.0.1:PORT/TOKEN/":
      NAME          the resource provider (the page gets the bridge script put first in its head)
      __invoke      POST, a JSON array of calls {name, params, resultId}, run in order on the
                    message thread
      __events      GET, the event stream: "event: NAME" and "data: JSON" per event

    Construct, start and stop on the message thread; emitEvent may be called from any thread. */
class WebBridge
{
public:
    /** Runs on the message thread with the call's argument array. */
    using NativeFunction = std::function<void (const juce::Array<juce::var>& args)>;

    /** Message thread. Nothing listens until start(). */
    WebBridge (ResourceProvider provider, juce::String functionName, NativeFunction function);

    /** Message thread. Stops the server first. */
    ~WebBridge();

    /** Message thread. Binds 127.0.0.1 on the port (0: any free one) and starts serving.
        False when the port cannot be bound. */
    bool start (int port = 0);

    /** Message thread. Closes every event stream, stops the server and joins its threads;
        calls already queued for the message thread are dropped. Idempotent. */
    void stop();

    /** Any thread. The bound port, 0 before start(). */
    int getPort() const noexcept { return port; }

    /** Any thread. "http://127.0.0.1:PORT/TOKEN/"; the page's name follows it. */
    juce::String getResourceProviderRoot() const;

    /** Any thread. The 32 hex digits (128 random bits) of this bridge's token. */
    const juce::String& getToken() const noexcept { return token; }

    /** Any thread. Sends the event to every open stream. A stream whose reader has fallen
        far behind loses events instead of growing without bound. */
    void emitEvent (const juce::String& name, const juce::var& payload);

    /** Any thread. Open event streams. */
    int streamCount() const;

    /** Any thread. The script put first in the served page: `window.__JUCE__.backend`. */
    static juce::String pageScript();

    /** Any thread. The page with the bridge script put first in its head (or in front). */
    static std::string withPageScript (const std::string& html);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    juce::String token;
    int port = 0;

    JUCE_DECLARE_NON_COPYABLE (WebBridge)
};

} // namespace jrv
