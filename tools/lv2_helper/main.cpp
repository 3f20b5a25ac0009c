// Writes an LV2 bundle's TTL files by running JUCE's dump program on the built plug-in.
// The dump program loads the plug-in, which wants an X display: run it under Xvfb when there
// is no display. A run counts only when it ends cleanly and wrote all three TTL files; a
// crash is reported and the run repeated, never taken, so a crash on unload stays visible.
//
// The dump program gives each choice, switch and whole-number parameter a plain range (a
// choice of four runs from 0 to 3, as the plug-in sends and takes its values) but writes the
// steps' values normalised (0, 1/3, 2/3, 1). A host then labels a value with another step's
// name, and a step a user picks from the host's list lands on another step in the plug-in.
// The steps are rewritten in the range's own units.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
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

// The number after `key` on the line, if the line holds the key.
static bool numberAfter (const std::string& line, const std::string& key, double& out)
{
    const auto at = line.find (key);
    if (at == std::string::npos)
        return false;
    out = std::strtod (line.c_str() + at + key.size(), nullptr);
    return true;
}

static std::string plainNumber (double v)
{
    char text[64];
    if (v == std::floor (v) && std::fabs (v) < 1e9)
        std::snprintf (text, sizeof text, "%.0f", v);
    else
        std::snprintf (text, sizeof text, "%.9g", v);
    return text;
}

// Rewrites every parameter's scale point values from 0..1 into its lv2:minimum..lv2:maximum.
static bool plainScalePoints (const std::string& path)
{
    std::ifstream in (path);
    if (! in)
        return false;
    std::vector<std::string> lines;
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    in.close();

    // A parameter's block runs from one blank line to the next.
    size_t start = 0;
    while (start < lines.size())
    {
        size_t end = start;
        while (end < lines.size() && ! lines[end].empty())
            ++end;

        double lo = 0, hi = 1, v = 0;
        bool haveLo = false, haveHi = false;
        std::vector<size_t> values;
        for (size_t i = start; i < end; ++i)
        {
            haveLo = numberAfter (lines[i], "lv2:minimum ", lo) || haveLo;
            haveHi = numberAfter (lines[i], "lv2:maximum ", hi) || haveHi;
            if (numberAfter (lines[i], "rdf:value ", v))
                values.push_back (i);
        }
        if (haveLo && haveHi && values.size() >= 2)
            for (size_t k = 0; k < values.size(); ++k)
            {
                auto& line = lines[values[k]];
                const auto at = line.find ("rdf:value ");
                const double plain = lo + (hi - lo) * (double) k / (double) (values.size() - 1);
                line = line.substr (0, at) + "rdf:value " + plainNumber (plain) + " ;";
            }
        start = end + 1;
    }

    std::ofstream out (path, std::ios::trunc);
    for (const auto& line : lines)
        out << line << "\n";
    return (bool) out;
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
        {
            if (plainScalePoints (files[1]))
                return 0;
            std::fprintf (stderr, "juce_lv2_helper: could not rewrite %s\n", files[1].c_str());
            return 1;
        }

        std::fprintf (stderr, "juce_lv2_helper: attempt %d ended with code %d%s, retrying\n",
                      attempt, code, complete ? "" : " and incomplete TTL files");
    }

    std::fprintf (stderr, "juce_lv2_helper: could not write the TTL files for %s\n", plugin.c_str());
    return 1;
}
