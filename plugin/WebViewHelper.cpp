// jrv_webview: the process that shows the desk page inside the editor window.
//
// The editor starts it beside the plug-in (or the app), writes the page's address as one line
// on its standard input and reads back, as one line, the X window it is to embed. The helper
// shows nothing but that page: it refuses to navigate anywhere else and opens no windows of its
// own. It quits when its standard input closes, so it never outlives its editor, not even one
// that crashed. The address carries the page server's token, so it never goes on a command line.
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace
{
std::string pagePrefix;   // the page's address up to and including the token's folder

bool readLine (int fd, std::string& line)
{
    char c = 0;
    while (line.size() < 4096)
    {
        const auto n = read (fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
    return false;
}

gboolean decidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    {
        auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
        if (uri == nullptr || std::strncmp (uri, pagePrefix.c_str(), pagePrefix.size()) != 0)
        {
            webkit_policy_decision_ignore (decision);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean editorWentAway (gint, GIOCondition, gpointer)
{
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}
} // namespace

int main (int, char**)
{
    // Should the editor's process die without closing the pipe, go with it.
    prctl (PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1)
        return 1;

    std::string url;
    if (! readLine (STDIN_FILENO, url) || url.rfind ("http://127.0.0.1:", 0) != 0)
    {
        std::fprintf (stderr, "jrv_webview: expected the page's loopback address on standard input\n");
        return 2;
    }
    pagePrefix = url.substr (0, url.rfind ('/') + 1);

    // WebKit cannot draw into an X window from a Wayland backend; software drawing keeps it
    // working on virtual and remote displays.
    gdk_set_allowed_backends ("x11");
    if (! gtk_init_check (nullptr, nullptr))
    {
        std::fprintf (stderr, "jrv_webview: no X display\n");
        return 1;
    }

    auto* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* view = WEBKIT_WEB_VIEW (webkit_web_view_new_with_settings (settings));
    g_signal_connect (view, "decide-policy", G_CALLBACK (decidePolicy), nullptr);

    auto* plug = gtk_plug_new (0);
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (view));
    gtk_widget_show_all (plug);

    std::printf ("%lu\n", (unsigned long) gtk_plug_get_id (GTK_PLUG (plug)));
    std::fflush (stdout);

    g_unix_fd_add (STDIN_FILENO, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), editorWentAway, nullptr);
    webkit_web_view_load_uri (view, url.c_str());
    gtk_main();
    return 0;
}
