// Writes an LV2 bundle's TTL files by running JUCE's dump program on the built plug-in.
// The dump program loads the plug-in, which wants an X display: run it under Xvfb when there
// is no display. A run counts only when it ends cleanly and wrote all three TTL files; a
// crash is reported and the run repeated, never taken, so a crash on unload stays visible.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static bool nonEmptyFile (const std::string& path)
{
    struct stat st {};
    return ::stat (path.c_str(), &st) == 0 && S_ISREG (st.st_mode) && st.st_size > 0;
}

static std::string quote (const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += (c == '\'') ? std::string ("'\\''") : std::string (1, c);
    return out + "'";
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: juce_lv2_helper PLUGIN.so\n");
        return 2;
    }

    const std::string plugin = argv[1];
    const auto slash = plugin.find_last_of ('/');
    const std::string dir = slash == std::string::npos ? std::string (".") : plugin.substr (0, slash);
    const std::string files[] = { dir + "/manifest.ttl", dir + "/dsp.ttl", dir + "/ui.ttl" };

    const bool haveDisplay = std::getenv ("DISPLAY") != nullptr && *std::getenv ("DISPLAY") != 0;
    const bool haveXvfb = ::access ("/usr/bin/xvfb-run", X_OK) == 0;
    std::string cmd = quote (JRV_LV2_DUMP) + " " + quote (plugin);
    if (! haveDisplay && haveXvfb)
        cmd = "xvfb-run -a " + cmd;

    for (int attempt = 1; attempt <= 6; ++attempt)
    {
        for (const auto& f : files)
            ::unlink (f.c_str());

        const int status = std::system (cmd.c_str());
        const int code = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        const bool complete = nonEmptyFile (files[0]) && nonEmptyFile (files[1]) && nonEmptyFile (files[2]);

        if (complete && code == 0)
            return 0;

        std::fprintf (stderr, "juce_lv2_helper: attempt %d ended with code %d%s, retrying\n",
                      attempt, code, complete ? "" : " and incomplete TTL files");
    }

    std::fprintf (stderr, "juce_lv2_helper: could not write the TTL files for %s\n", plugin.c_str());
    return 1;
}
