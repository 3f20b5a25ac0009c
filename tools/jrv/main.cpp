// The jrv command-line tool: the instrument's library without a host.
#include "Commands.h"
#include "core/Headless.h"

#include <iostream>

namespace
{
// Printed to standard output only for the help command; the version number it shows also appears
// as a literal in the --version branch, so the two must be changed together.
const char* const kHelp =
    "jrv 0.9.0 - Orvane JRV on the command line\n"
    "\n"
    "usage:\n"
    "  jrv params [--json]            list the 306 host parameters in host order\n"
    "  jrv print IN -o OUT.wav [...]  print a loop through a reel's medium (jrv print --help)\n"
    "  jrv render --reel N FILE -o OUT.wav [...]\n"
    "                                 play the instrument headless (jrv render --help)\n"
    "  jrv serve [--port N] [--reel N FILE ...] [--state FILE] [--no-device]\n"
    "                                 run the instrument headless and serve its desk to a\n"
    "                                 browser; prints the page's address first, Ctrl-C stops\n"
    "  jrv soak --reel N FILE [...]   play an hour under random use, checking output and memory\n"
    "  jrv --help                     this text\n"
    "  jrv --version                  the version\n";
}

namespace jrv::cli
{
// Writes the message to standard error after the tool's name and returns 2, the exit code every
// argument error in main produces.
int usageError (const juce::String& message)
{
    std::cerr << "jrv: " << message << std::endl;
    return 2;
}

// Accepts the text only when the headless parser reads it and the value lies in lo..hi inclusive;
// on failure out is left untouched, so callers can preset a default. For example, "5" with lo 1
// and hi 4 returns false.
bool parseNumber (const juce::String& text, double lo, double hi, double& out)
{
    double v = 0;
    if (! jrv::headless::parseNumber (text, v) || v < lo || v > hi)
        return false;
    out = v;
    return true;
}
} // namespace jrv::cli

int main (int argc, char** argv)
{
    // argv[0], the program name, is skipped, and each argument is decoded as UTF-8.
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty())
        return jrv::cli::usageError ("no command given (try jrv --help)");

    // The command is removed from the list so each run function receives only its own arguments.
    const auto command = args[0];
    args.remove (0);

    // Three spellings select help, and any extra argument is rejected rather than ignored.
    if (command == "--help" || command == "-h" || command == "help")
    {
        if (! args.isEmpty())
            return jrv::cli::usageError ("--help takes no arguments");
        std::cout << kHelp;
        return 0;
    }
    if (command == "--version")
    {
        if (! args.isEmpty())
            return jrv::cli::usageError ("--version takes no arguments");
        std::cout << "0.9.0" << std::endl;
        return 0;
    }
    if (command == "params")
        return jrv::cli::runParams (args);
    if (command == "print")
        return jrv::cli::runPrint (args);
    if (command == "render")
        return jrv::cli::runRender (args);
    if (command == "soak")
        return jrv::cli::runSoak (args);
    if (command == "serve")
        return jrv::cli::runServe (args);

    // Anything unmatched, including an unknown option in command position, ends here with exit
    // code 2.
    return jrv::cli::usageError ("unknown command '" + command + "' (try jrv --help)");
}
