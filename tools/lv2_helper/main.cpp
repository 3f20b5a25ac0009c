// Writes an LV2 bundle's TTL files by running JUCE's dump program on the built plug-in.
// The dump program loads the plug-in, which wants an X display: run it under Xvfb when there
// is no display. A run counts only when it ends cleanly and wrote all three TTL files; a
// crash is reported and the run repeated, never taken, so a crash on unload stays visible.
// Then the parameters' named steps are corrected (see refineSteps).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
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

/*  The framework writes each parameter as a float property, and the named steps of a switch or
    a choice as fractions of its range (0, 0.25, ... 1), while the values the plug-in reads and
    writes for a property are in the parameter's own units (a choice's index). A host offering
    "TRANSIENTS" would send 0.25 and get "OFF". So the steps are rewritten in the parameter's
    units, and switches and choices are typed as booleans and integers, which hosts show as
    switches and stepped controls (the plug-in takes booleans and integers as well as floats). */
static bool refineSteps (const std::string& path)
{
    std::ifstream in (path);
    std::stringstream text;
    text << in.rdbuf();
    if (! in)
        return false;

    static const std::regex minimum (R"(lv2:minimum ([-+0-9.eE]+))"), maximum (R"(lv2:maximum ([-+0-9.eE]+))");
    static const std::regex stepValue (R"(rdf:value ([-+0-9.eE]+) ;)");
    const std::string all = text.str();
    std::string out;
    size_t at = 0;
    while (at < all.size())
    {
        size_t end = all.find ("\n\n", at);
        end = end == std::string::npos ? all.size() : end + 2;
        std::string block = all.substr (at, end - at);
        at = end;

        std::smatch lo, hi;
        if (block.find ("\ta lv2:Parameter ;") != std::string::npos && block.find ("lv2:enumeration") != std::string::npos
            && std::regex_search (block, lo, minimum) && std::regex_search (block, hi, maximum))
        {
            const double start = std::stod (lo[1]), span = std::stod (hi[1]) - start;
            // Switches and choices run over whole numbers: their steps are whole numbers too
            // (the framework's fractions are floats, so a third times three is 0.999999).
            const bool whole = start == std::floor (start) && span == std::floor (span);
            std::string rewritten;
            auto from = block.cbegin();
            for (std::sregex_iterator it (block.cbegin(), block.cend(), stepValue), none; it != none; ++it)
            {
                const double plain = start + std::stod ((*it)[1]) * span;
                char number[32];
                std::snprintf (number, sizeof number, "%.9g", whole ? std::round (plain) : std::round (plain * 1e6) / 1e6);
                rewritten.append (from, (*it)[0].first).append ("rdf:value ").append (number).append (" ;");
                from = (*it)[0].second;
            }
            rewritten.append (from, block.cend());
            const bool isSwitch = rewritten.find ("lv2:toggled") != std::string::npos;
            const std::string floatRange = "rdfs:range atom:Float ;";
            const auto range = rewritten.find (floatRange);
            if (whole && range != std::string::npos)
                rewritten.replace (range, floatRange.size(), isSwitch ? "rdfs:range atom:Bool ;" : "rdfs:range atom:Int ;");
            block = rewritten;
        }
        out += block;
    }

    std::ofstream file (path, std::ios::trunc);
    file << out;
    return static_cast<bool> (file);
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
            if (refineSteps (files[1]))
                return 0;
            std::fprintf (stderr, "juce_lv2_helper: cannot rewrite %s\n", files[1].c_str());
            return 1;
        }

        std::fprintf (stderr, "juce_lv2_helper: attempt %d ended with code %d%s, retrying\n",
                      attempt, code, complete ? "" : " and incomplete TTL files");
    }

    std::fprintf (stderr, "juce_lv2_helper: could not write the TTL files for %s\n", plugin.c_str());
    return 1;
}
