#pragma once

#include <juce_core/juce_core.h>

/*  Subcommands of the `jrv` tool. Each takes the words after its name and returns the
    process exit code: 0 done, 2 bad input (one line on stderr), 1 any other failure. */

namespace jrv::cli
{

/** `jrv params [--json]`: the host parameters in host order. */
int runParams (const juce::StringArray& args);

/** `jrv print IN -o OUT.wav [options]`: prints a loop file the way a reel does. */
int runPrint (const juce::StringArray& args);

/** `jrv render --reel N FILE ... -o OUT.wav [options]`: plays the instrument headless. */
int runRender (const juce::StringArray& args);
/** `jrv serve [--port N] [--reel N FILE ...] [--state FILE] [--no-device]`: runs the
    instrument headless and serves the desk page to a browser on this machine; the page's
    address is the first line of standard output. Serves until Ctrl-C. */
int runServe (const juce::StringArray& args);

/** `jrv soak --reel N FILE ... [--minutes M]`: plays for a long time under random use and
    checks the output and the memory. */
int runSoak (const juce::StringArray& args);

/** A number as `jrv` reads it from an argument, within lo ... hi; false leaves `out` as it was. */
bool parseNumber (const juce::String& text, double lo, double hi, double& out);

/** One line on stderr prefixed with the tool's name; returns 2 for bad input. */
int usageError (const juce::String& message);

} // namespace jrv::cli
