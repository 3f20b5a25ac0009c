// The loopback bridge over real sockets: who gets in, what the page is served with, the order
// of calls, the event stream and a clean stop.
#include "editor/PageResources.h"
#include "editor/WebBridge.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace juce
{
// Declared here so pumpMessages can run queued messages one at a time; the loop there treats a
// false return as an empty queue and sleeps 2 ms before trying again.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using namespace jrv;

namespace
{
// Runs whatever the message thread has queued (this thread is the message thread).
void pumpMessages (int forMs = 200)
{
    // The loop always runs for the whole forMs, even once the queue is empty, so calls that server
    // threads post a little later still get dispatched before the test checks them.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) forMs;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

std::optional<WebResource> tinyPage (const juce::String& path)
{
    // Any other path yields nullopt, which the bridge answers with 404, as the missing.js case
    // below expects.
    if (path != "/" && path != "/page.html")
        return std::nullopt;
    // The upper-case <HEAD> tag is what the injection test searches for; the bridge script must
    // start right after it.
    const std::string html = "<!DOCTYPE html><html><HEAD><title>t</title></HEAD><body>hi</body></html>";
    WebResource r;
    r.data.resize (html.size());
    std::memcpy (r.data.data(), html.data(), html.size());
    r.mimeType = "text/html";
    return r;
}

class Bridge : public ::testing::Test
{
protected:
    Bridge()
        : bridge (tinyPage, "jrv", [this] (const juce::Array<juce::var>& args) {
              calls.add (args.isEmpty() ? juce::String ("<none>") : args[0].toString());
              // Latches false: once any call runs off the message thread, the flag stays false for
              // the rest of the test.
              onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
          })
    {
        // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used inside a
        // constructor.
        EXPECT_TRUE (bridge.start());
        client = std::make_unique<httplib::Client> ("127.0.0.1", bridge.getPort());
    }

    // For example, path ("__invoke") gives "/<token>/__invoke", so every request in these tests
    // carries the token as its first path segment.
    std::string path (const std::string& rest) const { return "/" + bridge.getToken().toStdString() + "/" + rest; }

    int post (const std::string& body)
    {
        auto r = client->Post (path ("__invoke").c_str(), body, "application/json");
        // -1 means no response arrived at all, and it cannot be mistaken for any HTTP status.
        return r ? r->status : -1;
    }

    WebBridge bridge;
    juce::StringArray calls;
    bool onMessageThread = true;
    std::unique_ptr<httplib::Client> client;
};
} // namespace

TEST_F (Bridge, ListensOnLoopbackWithALongRandomToken)
{
    EXPECT_GT (bridge.getPort(), 0);
    // 32 hex digits, so the token carries 16 random bytes.
    EXPECT_EQ (bridge.getToken().length(), 32);
    EXPECT_TRUE (bridge.getToken().containsOnly ("0123456789abcdef"));
    EXPECT_EQ (bridge.getResourceProviderRoot(),
               "http://127.0.0.1:" + juce::String (bridge.getPort()) + "/" + bridge.getToken() + "/");

    // This bridge is never started, and its token is only checked to differ from the running
    // one's.
    WebBridge other (tinyPage, "jrv", {});
    EXPECT_NE (other.getToken(), bridge.getToken());
}

TEST_F (Bridge, RefusesRequestsWithoutTheTokenOrFromAForeignHost)
{
    struct Case { std::string path; std::string host; int status; };
    const std::string port = std::to_string (bridge.getPort());
    const std::string token = bridge.getToken().toStdString();
    const Case cases[] = {
        { "/" + token + "/page.html", "127.0.0.1:" + port, 200 },
        { "/" + token + "/", "localhost:" + port, 200 },
        { "/page.html", "127.0.0.1:" + port, 404 },
        { "/" + token.substr (0, 31) + "/page.html", "127.0.0.1:" + port, 404 },
        { "/" + token + "x/page.html", "127.0.0.1:" + port, 404 },
        { "/" + token + "/missing.js", "127.0.0.1:" + port, 404 },
        { "/" + token + "/page.html", "evil.example:" + port, 403 },     // DNS rebinding
        { "/" + token + "/page.html", "127.0.0.1:1", 403 },
        { "/" + token + "/page.html", "127.0.0.1", 403 },
    };
    for (const auto& c : cases)
    {
        auto r = client->Get (c.path.c_str(), httplib::Headers { { "Host", c.host } });
        ASSERT_TRUE (r) << c.path;
        EXPECT_EQ (r->status, c.status) << c.path << " Host: " << c.host;
        // No answer carries a CORS header, not even the successful ones.
        EXPECT_FALSE (r->has_header ("Access-Control-Allow-Origin"));
    }

    // Calls without the token never reach the native function.
    auto r = client->Post ("/__invoke", R"([{"name":"jrv","params":["x"],"resultId":0}])", "application/json");
    ASSERT_TRUE (r);
    EXPECT_EQ (r->status, 404);
    // Pumping gives a wrongly queued call the chance to run before the check.
    pumpMessages (50);
    EXPECT_TRUE (calls.isEmpty());
}

TEST_F (Bridge, PutsTheBridgeScriptFirstInThePagesHead)
{
    auto r = client->Get (path ("page.html").c_str());
    ASSERT_TRUE (r);
    EXPECT_EQ (r->get_header_value ("Content-Type"), "text/html");
    const auto head = r->body.find ("<HEAD>");
    const auto script = r->body.find ("<script>");
    ASSERT_NE (script, std::string::npos);
    // 6 is the length of "<HEAD>", so the script begins straight after the tag.
    EXPECT_EQ (script, head + 6);
    EXPECT_NE (r->body.find ("window.__JUCE__.backend"), std::string::npos);
    EXPECT_NE (r->body.find ("<title>t</title>"), std::string::npos);

    // With no head tag in the text, the script goes at position 0.
    EXPECT_EQ (WebBridge::withPageScript ("no tags").rfind ("<script>", 0), 0u);
}

TEST_F (Bridge, RunsCallsOnTheMessageThreadInTheOrderTheyWereMade)
{
    // Every body gets 204, even malformed ones; the callback results are checked only after
    // pumping.
    EXPECT_EQ (post (R"([{"name":"jrv","params":["a"],"resultId":1},{"name":"jrv","params":["b"],"resultId":2}])"), 204);
    EXPECT_EQ (post (R"([{"name":"other","params":["skipped"],"resultId":3},{"name":"jrv","params":[],"resultId":4}])"), 204);
    // Only the first argument is recorded, so this call adds "c".
    EXPECT_EQ (post (R"([{"name":"jrv","params":["c", 5],"resultId":5}])"), 204);
    EXPECT_EQ (post ("not json at all"), 204);
    // A bare object that is not in a list runs nothing, just as the text that is not JSON does.
    EXPECT_EQ (post (R"({"name":"jrv","params":["not in a list"]})"), 204);
    EXPECT_TRUE (calls.isEmpty());   // nothing runs on the server's threads

    pumpMessages();
    EXPECT_EQ (calls, juce::StringArray ({ "a", "b", "<none>", "c" }));
    EXPECT_TRUE (onMessageThread);
}

TEST_F (Bridge, CallsQueuedBeforeStopAreDropped)
{
    EXPECT_EQ (post (R"([{"name":"jrv","params":["late"],"resultId":1}])"), 204);
    // stop discards the call that is still waiting on the message queue, so pumping afterwards
    // runs nothing.
    bridge.stop();
    pumpMessages (50);
    EXPECT_TRUE (calls.isEmpty());
}

TEST_F (Bridge, StreamsEventsAndClosesTheStreamsOnStop)
{
    // The reader's thread appends while this one watches: the text is shared under a lock.
    std::mutex receivedLock;
    std::string received;
    // Returns a copy taken under the lock, so the polling loop never reads the string while the
    // reader appends to it.
    auto receivedSoFar = [&] { const std::lock_guard<std::mutex> l (receivedLock); return received; };
    std::atomic<bool> ended { false };
    std::thread reader ([&] {
        httplib::Client c ("127.0.0.1", bridge.getPort());
        // 10 s read timeout: if stop failed to close the stream, the join would wait that long,
        // and the 3000 ms bound below would fail.
        c.set_read_timeout (10);
        c.Get (path ("__events").c_str(), [&] (const char* data, size_t n) {
            const std::lock_guard<std::mutex> l (receivedLock);
            received.append (data, n);
            // Returning true keeps httplib reading until the server closes the stream.
            return true;
        });
        ended = true;
    });

    // Polls for up to 200 × 5 ms = 1 s for the reader's connection to register as a stream.
    for (int k = 0; k < 200 && bridge.streamCount() == 0; ++k)
        juce::Thread::sleep (5);
    ASSERT_EQ (bridge.streamCount(), 1);

    auto payload = juce::var (new juce::DynamicObject());
    payload.getDynamicObject()->setProperty ("text", "two\nlines");
    bridge.emitEvent ("state", payload);
    bridge.emitEvent ("toast", "Saved");
    for (int k = 0; k < 200 && receivedSoFar().find ("Saved") == std::string::npos; ++k)
        juce::Thread::sleep (5);

    const auto started = std::chrono::steady_clock::now();
    bridge.stop();
    reader.join();
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_TRUE (ended);
    EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (took).count(), 3000);
    // The newline inside the payload is escaped in the JSON, so each event's data field stays on a
    // single line, and a blank line ends the event.
    EXPECT_NE (received.find ("event: state\ndata: {\"text\": \"two\\nlines\"}\n\n"), std::string::npos) << received;
    EXPECT_NE (received.find ("event: toast\ndata: \"Saved\"\n\n"), std::string::npos) << received;
    EXPECT_EQ (bridge.streamCount(), 0);
}

TEST_F (Bridge, AStoppedBridgeNoLongerAnswers)
{
    const int port = bridge.getPort();
    bridge.stop();
    bridge.stop();   // twice is harmless
    httplib::Client c ("127.0.0.1", port);
    // A 1 s connection timeout keeps the refused connection from stalling the test.
    c.set_connection_timeout (1);
    EXPECT_FALSE (c.Get (path ("page.html").c_str()));
}

//==============================================================================
struct ResourceCase
{
    const char* path;
    // When found is false, mime is never compared.
    bool found;
    const char* mime;
};

class PageResourceLookup : public ::testing::TestWithParam<ResourceCase> {};

TEST_P (PageResourceLookup, ServesOnlyTheEmbeddedFiles)
{
    const auto c = GetParam();
    const auto r = pageResource (c.path);
    ASSERT_EQ (r.has_value(), c.found) << c.path;
    if (r)
        EXPECT_EQ (r->mimeType, c.mime) << c.path;
}

// A query string after the path is ignored, and both "" and "/" give the page. Names with "..", a
// subdirectory or an underscore in place of the dot are refused.
INSTANTIATE_TEST_SUITE_P (Paths, PageResourceLookup, ::testing::Values (
    ResourceCase { "/", true, "text/html" },
    ResourceCase { "", true, "text/html" },
    ResourceCase { "/jrv_ui.html", true, "text/html" },
    ResourceCase { "/jrv_ui.html?v=3&x=1", true, "text/html" },
    ResourceCase { "/?debug", true, "text/html" },
    ResourceCase { "/ir_plate.flac", true, "application/octet-stream" },
    ResourceCase { "/ir_chamber.flac", true, "application/octet-stream" },
    ResourceCase { "/jrv.js", false, "" },
    ResourceCase { "/jrv_ui_html", false, "" },                 // the resource's name is not a path
    ResourceCase { "/../jrv_ui.html", false, "" },
    ResourceCase { "/sub/jrv_ui.html", false, "" }));

TEST (PageResourceLookup, ServesTheImpulseResponsesWhole)
{
    // JRV_SOURCE_DIR comes from the build, so this reads the same files from the source tree.
    const juce::File resources (JRV_SOURCE_DIR "/resources");
    for (const char* name : { "ir_plate.flac", "ir_chamber.flac" })
    {
        juce::MemoryBlock onDisk;
        ASSERT_TRUE (resources.getChildFile (name).loadFileAsData (onDisk));
        const auto served = pageResource (juce::String ("/") + name);
        ASSERT_TRUE (served);
        ASSERT_EQ (served->data.size(), onDisk.getSize()) << name;
        EXPECT_EQ (std::memcmp (served->data.data(), onDisk.getData(), onDisk.getSize()), 0) << name;
    }
    const auto page = pageResource ("/jrv_ui.html");
    // Only the first 200 bytes are examined, or fewer if the page is shorter.
    const std::string head (reinterpret_cast<const char*> (page->data.data()), std::min<size_t> (page->data.size(), 200));
    // Lowercasing first makes the doctype match case-insensitive.
    EXPECT_NE (juce::String (head).toLowerCase().indexOf ("<!doctype html"), -1);
}

TEST (PageResourceLookup, NamesTheTypeByTheEnding)
{
    // Only the last extension decides the type: "a.html.bak" and a bare "html" with no dot both
    // fall back to application/octet-stream.
    const std::pair<const char*, const char*> cases[] = {
        { "a.html", "text/html" }, { "a.js", "text/javascript" }, { "a.css", "text/css" },
        { "a.woff2", "font/woff2" }, { "a.svg", "image/svg+xml" }, { "a.png", "image/png" },
        { "a.flac", "application/octet-stream" }, { "a.html.bak", "application/octet-stream" },
        { "html", "application/octet-stream" },
    };
    for (const auto& [name, mime] : cases)
        EXPECT_EQ (mimeTypeFor (name), mime) << name;
}
