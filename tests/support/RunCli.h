#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <sys/wait.h>

namespace jrv::test
{

/** What one run of the `jrv` tool produced. */
struct CliResult
{
    int exitCode = -1;
    juce::String out;
    juce::String err;
};

/** Runs the built `jrv` tool with the given arguments and waits for it (up to two minutes). */
inline CliResult runCli (const juce::StringArray& args)
{
    juce::StringArray cmd;
    cmd.add (JRV_CLI_PATH);
    cmd.addArray (args);

    const auto errFile = juce::File::createTempFile (".stderr");
    juce::ChildProcess child;
    CliResult r;

    // ChildProcess merges nothing by itself: stdout is read from the pipe, stderr goes to a file
    // through a shell so the two stay apart.
    juce::StringArray shell { "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"" + errFile.getFullPathName() + "\"" };
    shell.addArray (cmd);
    if (! child.start (shell, juce::ChildProcess::wantStdOut))
        return r;

    r.out = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    r.exitCode = (int) child.getExitCode();
    r.err = errFile.loadFileAsString();
    errFile.deleteFile();
    return r;
}

/** Runs `jrv` with an argument line the shell splits, so a test can quote paths inline; stdin
    is closed, stdout and stderr are captured apart. */
inline CliResult runCliLine (const juce::String& argLine)
{
    const auto outFile = juce::File::createTempFile (".stdout"), errFile = juce::File::createTempFile (".stderr");
    const auto command = juce::String ("'") + JRV_CLI_PATH + "' " + argLine
                       + " > '" + outFile.getFullPathName() + "' 2> '" + errFile.getFullPathName() + "' < /dev/null";
    const int status = std::system (command.toRawUTF8());
    CliResult r;
    r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    r.out = outFile.loadFileAsString();
    r.err = errFile.loadFileAsString();
    outFile.deleteFile();
    errFile.deleteFile();
    return r;
}

} // namespace jrv::test
