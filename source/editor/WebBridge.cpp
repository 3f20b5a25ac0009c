/*
 * Implements the loopback bridge on cpp-httplib, whose listener runs on its own thread. A
 * pre-routing check rejects a foreign Host (403) or a missing token (404); GET then serves
 * provider resources, with the script injected into HTML, or opens an event stream, and POST
 * "__invoke" turns a JSON batch into calls posted to the message thread. emitEvent formats
 * server-sent event text once and queues it on every open stream; each stream's connection thread
 * sleeps on a condition variable and writes what it finds. stop marks the native target dead,
 * closes all streams so their threads wake, then stops the server and joins its thread.
 */
#include "editor/WebBridge.h"

#include <juce_events/juce_events.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <algorithm>
#include <cstring>
#include <thread>

namespace jrv
{

namespace
{
// A drop of 300 MB travels as Base64 (4/3 of it) inside a JSON message; anything larger is
// refused by the server before it is read into memory.
constexpr size_t kMaxInvokeBytes = 420u * 1024u * 1024u;

// Events a slow reader may have waiting before newer ones are dropped (about 30 s of pushes).
constexpr size_t kMaxQueuedEvents = 1024;

// Installs window.__JUCE__.backend unless one exists. Calls are queued and POSTed in batches,
// event listeners are hooked onto one EventSource per name on first use, and all requests use the
// page's own directory, e.g. "/TOKEN/jrv_ui.html" gives base "/TOKEN/", so each carries the token.
const char* const kPageScript = R"JS(
(function () {
  if (window.__JUCE__ && window.__JUCE__.backend) return;
  var base = location.pathname.substring(0, location.pathname.lastIndexOf('/') + 1);
  var source = new EventSource(base + '__events');
  var listeners = {}, attached = {}, nextId = 1;
  var queue = [], busy = false, open = false;
  function attach(name) {
    if (attached[name]) return;
    attached[name] = true;
    source.addEventListener(name, function (e) {
      var value;
      try { value = JSON.parse(e.data); } catch (err) { return; }
      var set = listeners[name] || {};
      Object.keys(set).forEach(function (id) {
        try { set[id](value); } catch (err) { console.error(err); }
      });
    });
  }
  // One request at a time keeps the calls in the order they were made; calls made while
  // one is on its way go together in the next. Nothing is sent before the event stream is
  // open, so the answer to a call can never be emitted before the page can hear it.
  function flush() {
    if (busy || !open || queue.length === 0) return;
    busy = true;
    var batch = queue;
    queue = [];
    fetch(base + '__invoke', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                               body: JSON.stringify(batch) })
      .catch(function () {})
      .then(function () { busy = false; flush(); });
  }
  source.addEventListener('open', function () { open = true; flush(); });
  window.__JUCE__ = window.__JUCE__ || {};
  window.__JUCE__.backend = {
    emitEvent: function (name, payload) {
      if (name !== '__juce__invoke') return;
      queue.push(payload);
      flush();
    },
    addEventListener: function (name, fn) {
      var id = nextId++;
      (listeners[name] = listeners[name] || {})[id] = fn;
      attach(name);
      return [name, id];
    },
    removeEventListener: function (token) {
      var set = listeners[token[0]];
      if (set) delete set[token[1]];
    }
  };
})();
)JS";

/** One open event stream: what its connection thread still has to send. */
struct EventStream
{
    // Guards queue and closed; emitEvent and stop take it while holding streamsLock, the
    // connection thread takes it alone.
    std::mutex lock;
    // Signalled when an event is queued or the stream is closed.
    std::condition_variable wake;
    std::deque<std::string> queue;
    bool closed = false;
};

/** The native function as the message thread sees it; `alive` is cleared by stop(), so a
    call queued just before the bridge stops finds nothing to run. Message thread only. */
struct Target
{
    // Queued calls hold their own shared_ptr to this, so it outlives the bridge and a late call
    // only reads alive.
    juce::String name;
    WebBridge::NativeFunction function;
    bool alive = true;
};

// 16 bytes become 32 hex digits; a group size of 0 puts no spaces between them.
juce::String hexToken()
{
    // 128 bits from the system's entropy source; std::random_device reads the same source
    // where /dev/urandom cannot be opened.
    juce::uint8 bytes[16] {};
    juce::FileInputStream in (juce::File ("/dev/urandom"));
    if (! in.openedOk() || in.read (bytes, 16) != 16)
    {
        std::random_device device;
        for (auto& b : bytes)
            b = (juce::uint8) (device() & 0xff);
    }
    return juce::String::toHexString (bytes, 16, 0);
}
} // namespace

struct WebBridge::Impl
{
    ResourceProvider provider;
    std::shared_ptr<Target> target;
    httplib::Server server;
    std::thread thread;
    mutable std::mutex streamsLock;
    // Shared between connection threads and emitEvent callers, always under streamsLock.
    std::vector<std::shared_ptr<EventStream>> streams;
    // Read and written on the message thread only, by start and stop.
    bool running = false;
};

WebBridge::WebBridge (ResourceProvider provider, juce::String functionName, NativeFunction function)
    : impl (std::make_unique<Impl>()), token (hexToken())
{
    impl->provider = std::move (provider);
    impl->target = std::make_shared<Target>();
    impl->target->name = std::move (functionName);
    impl->target->function = std::move (function);
}

WebBridge::~WebBridge()
{
    stop();
}

juce::String WebBridge::getResourceProviderRoot() const
{
    return "http://127.0.0.1:" + juce::String (port) + "/" + token + "/";
}

juce::String WebBridge::pageScript()
{
    return kPageScript;
}

std::string WebBridge::withPageScript (const std::string& html)
{
    // The lower-cased copy has the same length, so positions found in it index the original;
    // "<HEAD lang=x>" is matched and the script goes right after its ">".
    const std::string tag = std::string ("<script>") + kPageScript + "</script>";
    std::string lower (html.size(), ' ');
    std::transform (html.begin(), html.end(), lower.begin(), [] (char c) { return (char) std::tolower ((unsigned char) c); });

    auto at = lower.find ("<head");
    if (at != std::string::npos)
    {
        const auto close = lower.find ('>', at);
        if (close != std::string::npos)
            return html.substr (0, close + 1) + tag + html.substr (close + 1);
    }
    // A page without a head gets the script in front of everything.
    return tag + html;
}

bool WebBridge::start (int wantedPort)
{
    // A second start keeps the current port and binds nothing.
    if (impl->running)
        return true;

    auto& server = impl->server;
    const auto prefix = "/" + token.toStdString();

    // Every request: the Host must be ours, the path must carry the token. Bodies are not
    // read before these checks pass.
    server.set_pre_routing_handler ([this, prefix] (const httplib::Request& req, httplib::Response& res) {
        const auto host = req.get_header_value ("Host");
        const auto portText = std::to_string (port);
        if (host != "127.0.0.1:" + portText && host != "localhost:" + portText)
        {
            res.status = 403;
            return httplib::Server::HandlerResponse::Handled;
        }
        const auto& path = req.path;
        // Accepts "/TOKEN" and "/TOKEN/..." but not "/TOKENx", so a longer string beginning with
        // the token never passes.
        const bool tokenOk = path.compare (0, prefix.size(), prefix) == 0
                          && (path.size() == prefix.size() || path[prefix.size()] == '/');
        if (! tokenOk)
        {
            res.status = 404;
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Get (".*", [this, prefix] (const httplib::Request& req, httplib::Response& res) {
        // "/TOKEN" alone leaves an empty rest, which is handed to the provider as "/".
        auto rest = req.path.substr (prefix.size());
        if (rest == "/__events")
        {
            // Registered before the response starts, so events emitted from now on are queued for
            // this reader.
            auto stream = std::make_shared<EventStream>();
            {
                std::lock_guard<std::mutex> l (impl->streamsLock);
                impl->streams.push_back (stream);
            }
            res.set_header ("Cache-Control", "no-cache");
            res.set_chunked_content_provider ("text/event-stream",
                [stream, first = true] (size_t, httplib::DataSink& sink) mutable {
                    std::deque<std::string> ready;
                    {
                        std::unique_lock<std::mutex> l (stream->lock);
                        if (! first)
                            stream->wake.wait_for (l, std::chrono::seconds (2),
                                                   [&] { return stream->closed || ! stream->queue.empty(); });
                        if (stream->closed)
                        {
                            l.unlock();
                            sink.done();
                            return true;
                        }
                        ready.swap (stream->queue);
                    }
                    if (first || ready.empty())
                    {
                        // A comment line: opens the stream at once and finds dead readers.
                        first = false;
                        if (! sink.write (": \n\n", 4))
                            return false;
                    }
                    for (const auto& e : ready)
                        if (! sink.write (e.data(), e.size()))
                            return false;
                    return true;
                },
                [this, stream] (bool) {
                    std::lock_guard<std::mutex> l (impl->streamsLock);
                    auto& s = impl->streams;
                    s.erase (std::remove (s.begin(), s.end(), stream), s.end());
                });
            return;
        }

        const auto resource = impl->provider (juce::String::fromUTF8 (rest.empty() ? "/" : rest.c_str()));
        if (! resource)
        {
            res.status = 404;
            return;
        }
        std::string body (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());
        // Only HTML gets the bridge script; other types go out byte for byte.
        if (resource->mimeType == "text/html")
            body = withPageScript (body);
        res.set_header ("Cache-Control", "no-store");
        res.set_content (std::move (body), resource->mimeType.toStdString());
    });

    // Captures the shared Target instead of this, so calls posted to the message thread never
    // touch the bridge itself.
    server.Post (".*", [prefix, target = impl->target] (const httplib::Request& req, httplib::Response& res) {
        if (req.path.substr (prefix.size()) != "/__invoke")
        {
            res.status = 404;
            return;
        }
        const auto calls = juce::JSON::parse (juce::String::fromUTF8 (req.body.data(), (int) req.body.size()));
        // A body that is not a JSON array, or calls naming another function, run nothing, yet the
        // answer is 204 either way; non-array params give an empty argument list.
        if (auto* list = calls.getArray())
        {
            for (const auto& call : *list)
            {
                if (call.getProperty ("name", {}).toString() != target->name)
                    continue;
                juce::Array<juce::var> args;
                if (auto* params = call.getProperty ("params", {}).getArray())
                    args = *params;
                // Posted one after another from this one request, so they run in order.
                juce::MessageManager::callAsync ([target, args] {
                    if (target->alive)
                        target->function (args);
                });
            }
        }
        res.status = 204;
    });

    // The limit stops oversized bodies before they are read; idle keep-alive connections close
    // after 1 s and a stalled read gives up after 5 s.
    server.set_payload_max_length (kMaxInvokeBytes);
    server.set_keep_alive_timeout (1);
    server.set_read_timeout (5);
    server.set_tcp_nodelay (true);

    if (wantedPort > 0)
    {
        if (! server.bind_to_port ("127.0.0.1", wantedPort))
            return false;
        port = wantedPort;
    }
    else
    {
        // 0 or less means no free port could be bound; the port is reset to 0 so getPort and
        // pageUrl report that.
        port = server.bind_to_any_port ("127.0.0.1");
        if (port <= 0)
        {
            port = 0;
            return false;
        }
    }

    impl->running = true;
    // listen_after_bind blocks on this thread until server.stop.
    impl->thread = std::thread ([this] { impl->server.listen_after_bind(); });

    // stop() only reaches a server that is already running: wait for it, so a bridge stopped
    // at once cannot leave a server behind that was still on its way up.
    for (int k = 0; k < 2000 && ! impl->server.is_running(); ++k)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return true;
}

void WebBridge::stop()
{
    // Cleared even when the bridge never started, so calls already queued are dropped in every
    // case.
    impl->target->alive = false;
    if (! impl->running)
        return;
    impl->running = false;

    {
        // Closing the streams first wakes connection threads that would otherwise sleep up to 2 s
        // in wait_for, letting them finish before the join below. The lock order, streamsLock then
        // each stream's lock, matches emitEvent.
        std::lock_guard<std::mutex> l (impl->streamsLock);
        for (auto& s : impl->streams)
        {
            std::lock_guard<std::mutex> sl (s->lock);
            s->closed = true;
            s->wake.notify_all();
        }
    }
    impl->server.stop();
    if (impl->thread.joinable())
        impl->thread.join();
}

void WebBridge::emitEvent (const juce::String& name, const juce::var& payload)
{
    // JSON is written on one line, since a newline inside it would end the "data:" field early.
    const auto text = "event: " + name.toStdString() + "\ndata: "
                    + juce::JSON::toString (payload, true).toStdString() + "\n\n";

    std::lock_guard<std::mutex> l (impl->streamsLock);
    for (auto& s : impl->streams)
    {
        std::lock_guard<std::mutex> sl (s->lock);
        // A full queue drops this newest event for that reader only; 1024 events at 33 ms apart is
        // about 34 s of pushes.
        if (s->closed || s->queue.size() >= kMaxQueuedEvents)
            continue;
        s->queue.push_back (text);
        s->wake.notify_one();
    }
}

int WebBridge::streamCount() const
{
    std::lock_guard<std::mutex> l (impl->streamsLock);
    return (int) impl->streams.size();
}

} // namespace jrv
