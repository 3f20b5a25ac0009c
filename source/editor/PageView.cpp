/*
 * Shows the desk page by running a helper process and embedding the window it reports. The
 * constructor spawns the helper with pipes on its stdin and stdout, writes the URL as one line,
 * makes its own read end non-blocking and polls it every 20 ms until a decimal window id and
 * newline arrive; that id becomes an XEmbedComponent. Any failure only stores a message, which
 * paint draws instead of the page. The destructor closes both pipes, waits about half a second for
 * the helper to exit and kills it otherwise.
 */
#include "editor/PageView.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn so the helper runs with this process's environment.
extern char** environ;

namespace jrv
{

namespace
{
constexpr const char* kHelperName = "jrv_webview";
constexpr juce::uint32 kStartLimitMs = 30000;   // WebKit's first start on a busy machine is slow

// Writes to a pipe whose reader may already be gone without letting SIGPIPE end the process
// (inside a plug-in the signal's disposition is the host's, not ours to change).
bool writeAll (int fd, const char* data, size_t size)
{
    // SIGPIPE is blocked for this thread only, so a write to a closed pipe fails with an error
    // instead of raising the signal's disposition.
    sigset_t pipeOnly, before;
    sigemptyset (&pipeOnly);
    sigaddset (&pipeOnly, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &pipeOnly, &before);
    bool ok = true;
    while (size > 0)
    {
        const auto n = ::write (fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write is treated as failure too, so the loop cannot spin forever without
        // progress.
        if (n <= 0)
        {
            ok = false;
            break;
        }
        data += n;
        size -= (size_t) n;
    }
    // A failed write to a broken pipe leaves SIGPIPE pending on this thread; a zero-timeout
    // sigtimedwait takes it so it is not delivered when the old mask comes back. On other errors
    // nothing is pending and the call returns at once.
    if (! ok)
    {
        const timespec none {};
        sigtimedwait (&pipeOnly, nullptr, &none);   // take the signal this write raised
    }
    pthread_sigmask (SIG_SETMASK, &before, nullptr);
    return ok;
}

// Resets to -1, so calling it twice (failure path, then destructor) closes nothing twice.
void closeFd (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}
} // namespace

juce::File PageView::helperFile()
{
    return juce::File::getSpecialLocation (juce::File::currentApplicationFile).getSiblingFile (kHelperName);
}

PageView::PageView (const juce::String& url)
{
    setOpaque (true);
    const auto helper = helperFile();
    if (! helper.existsAsFile())
    {
        fail ("The desk page cannot be shown: " + juce::String (kHelperName) + " is missing beside "
              + juce::File::getSpecialLocation (juce::File::currentApplicationFile).getFileName() + ".");
        return;
    }

    int in[2], out[2];
    // O_CLOEXEC keeps these ends out of any other exec; the dup2 actions give the helper stdin and
    // stdout without that flag, so those two survive the exec.
    if (pipe2 (in, O_CLOEXEC) != 0)
    {
        fail ("The desk page cannot be shown: no pipe.");
        return;
    }
    if (pipe2 (out, O_CLOEXEC) != 0)
    {
        ::close (in[0]);
        ::close (in[1]);
        fail ("The desk page cannot be shown: no pipe.");
        return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO);
    const auto path = helper.getFullPathName().toStdString();
    char* argv[] = { const_cast<char*> (path.c_str()), nullptr };
    pid_t pid = 0;
    const int err = posix_spawn (&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (in[0]);
    ::close (out[1]);
    toChild = in[1];
    fromChild = out[0];
    if (err != 0)
    {
        closeFd (toChild);
        closeFd (fromChild);
        fail ("The desk page cannot be shown: " + juce::String (kHelperName) + " did not start ("
              + juce::String (std::strerror (err)) + ").");
        return;
    }
    // Set only after a successful spawn, so the destructor never waits on or kills pid 0.
    child = (int) pid;

    const auto line = url.toStdString() + "\n";
    // The result is not checked here; if the helper is already gone, the next read returns 0 and
    // reports that it quit.
    writeAll (toChild, line.data(), line.size());
    fcntl (fromChild, F_SETFL, fcntl (fromChild, F_GETFL) | O_NONBLOCK);
    startedAt = juce::Time::getMillisecondCounter();
    startTimer (20);
}

PageView::~PageView()
{
    stopTimer();
    embed.reset();
    closeFd (toChild);   // the helper quits when its input closes
    closeFd (fromChild);
    if (child > 0)
    {
        int status = 0;
        // 50 tries 10 ms apart, about 500 ms, then SIGKILL and a blocking waitpid, which reaps the
        // process so no zombie remains.
        for (int k = 0; k < 50; ++k)
        {
            if (waitpid (child, &status, WNOHANG) == child)
                return;
            juce::Thread::sleep (10);
        }
        kill (child, SIGKILL);
        waitpid (child, &status, 0);
    }
}

void PageView::fail (const juce::String& why)
{
    problem = why;
    repaint();
}

void PageView::timerCallback()
{
    char buf[64];
    for (;;)
    {
        // Drains everything available; 0 means the helper closed its stdout, while EAGAIN,
        // EWOULDBLOCK or EINTR just end this tick's reading.
        const auto n = ::read (fromChild, buf, sizeof (buf));
        if (n > 0)
        {
            answer.append (buf, (size_t) n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        {
            stopTimer();
            fail ("The desk page cannot be shown: " + juce::String (kHelperName) + " quit.");
            return;
        }
        break;
    }

    const auto nl = answer.find ('\n');
    if (nl == std::string::npos)
    {
        // Unsigned subtraction stays correct across the counter's wraparound; more than 32 bytes
        // with no newline cannot be a window id.
        if (juce::Time::getMillisecondCounter() - startedAt > kStartLimitMs || answer.size() > 32)
        {
            stopTimer();
            fail ("The desk page cannot be shown: " + juce::String (kHelperName) + " did not answer.");
        }
        return;
    }

    stopTimer();
    // Only the digits before the first newline count, e.g. "4194311\n" gives 4194311; a non-number
    // parses as 0 and fails below.
    const auto window = std::strtoul (answer.substr (0, nl).c_str(), nullptr, 10);
    if (window == 0)
    {
        fail ("The desk page cannot be shown: " + juce::String (kHelperName) + " gave no window.");
        return;
    }
    embed = std::make_unique<juce::XEmbedComponent> ((unsigned long) window);
    addAndMakeVisible (*embed);
    resized();
}

void PageView::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF111111));
    if (problem.isNotEmpty())
    {
        g.setColour (juce::Colours::lightgrey);
        g.setFont (15.0f);
        g.drawFittedText (problem, getLocalBounds().reduced (24), juce::Justification::centred, 4);
    }
}

void PageView::resized()
{
    if (embed != nullptr)
        embed->setBounds (getLocalBounds());
}

} // namespace jrv
