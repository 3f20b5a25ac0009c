// The host test program: the framework runs on the main thread, which becomes the message
// thread the plug-ins' editors and timers live on.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

namespace jrv::host { void unloadFormats(); }

namespace
{
// A host application owns the X error handling; the framework installs its handlers only
// when it is the application itself. Without one, Xlib's default handler ends the process
// on the first harmless error (a window property whose atom no window manager has made).
int ignoreXError (Display*, XErrorEvent*) { return 0; }
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    XInitThreads();
    XSetErrorHandler (ignoreXError);

    juce::ScopedJuceInitialiser_GUI framework;
    const int result = RUN_ALL_TESTS();
    jrv::host::unloadFormats();
    return result;
}
