#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace jrv
{

class JrvProcessor;

/** The native side of the page protocol, apart from any window: it reads every page
    message (`handle`), keeps the per-computer files the page asks for, and pushes the
    engine's state to the page (`pushState`, `sendMeta`). The editor drives it from its
    web view and its timer; `jrv serve` drives it from a browser with no editor at all.
    Message thread only. */
class DeskLink
{
public:
    /** What the link needs from whoever shows the page. */
    struct Host
    {
        /** Emits a native event to the page (dropped while the page is not visible). */
        std::function<void (const juce::String& name, const juce::var& payload)> emit;
        /** Resizes the window to this width (already clamped); may be empty. */
        std::function<void (int width)> resize;
        /** The window's current width; may be empty. */
        std::function<int()> width;
        /** Opens a file dialog for a reel; may be empty where no dialog can be shown. */
        std::function<void (int reel)> chooseFile;
    };

    /** Message thread. Takes the processor's ranged parameters in its order. */
    DeskLink (JrvProcessor& processor, Host host);

    /** Message thread. One page message (the JSON text of the native function's argument). */
    void handle (const juce::String& json);

    /** Message thread. Emits "toast" with the text. */
    void toast (const juce::String& text);

    /** Message thread. Emits "meta": range, default and kind of every parameter. */
    void sendMeta();

    /** Message thread. One push: "wave" (at most one), the take toast, "banks", "ui", "state". */
    void pushState();

    /** Message thread. When page messages moved a parameter since the last push, the page
        should see its own change without waiting out a whole tick, but pushes stay at least
        half a tick apart. Pushes now if it may and returns 0; else returns the milliseconds
        until it may (the caller's tick timer should fire then, once); -1 when nothing moved.
        After 0 the caller's tick timer starts over. */
    int pushEarly();

    /** Any thread. Packs an overview (-1..1 per point) into Base64 of signed bytes. */
    static juce::var arr (const std::vector<float>& values);

    /** Message thread. Reads a chosen audio file into a reel; toasts when it cannot be read. */
    void loadFile (int reel, const juce::File& file);

    /** Any thread. "settings.json" beside the design library. */
    static juce::File prefsFile();

    /** Any thread. The design library, one JSON file per design. */
    static juce::File designDir();

    /** Any thread. The editor width a stored or requested width opens at (600 to 2400). */
    static int clampWidth (int width) noexcept;

    /** Any thread. The desk's height for a width, 1200:980 rounded to the nearest pixel. */
    static int heightForWidth (int width) noexcept;

    /** Message thread. The open gestures, for tests. */
    int openGestures() const noexcept { return (int) gesturing.size(); }

private:
    void resend (bool ready);
    void setParam (const juce::String& id, const juce::var& value);
    void gesture (const juce::String& id, bool on);
    void setBool (juce::RangedAudioParameter* p, bool on);
    void transport (const juce::String& action);
    void trim (int reel, const juce::var& msg);
    void order (const juce::var& list);
    void song (const juce::var& steps);
    void drop (int reel, const juce::var& msg);
    void presets (const juce::String& type, const juce::var& msg);
    void prefs (const juce::var& set);
    void designs (const juce::String& type, const juce::var& msg);
    juce::var reelState (int reel, double masterTempo, bool& waveSent);
    juce::var wave (int reel) const;
    juce::var banks() const;
    juce::var presetList() const;

    JrvProcessor& processor;
    Host host;
    std::vector<juce::RangedAudioParameter*> params;
    std::vector<juce::RangedAudioParameter*> gesturing;
    std::vector<float> lastSent;
    int sentWaveVer[5] { -1, -1, -1, -1, -1 };
    int sentBanksKey = -1;
    int sentUiVer = 0;
    int sentNoticeVer = 0;   // 0: a notice posted before the editor opened is still shown
    bool takeWasOn = false;
    bool moved = false;               // a page message changed a parameter since the last push
    double lastPushMs = -1.0e9;
    juce::String sentSliceKey[5];

    JUCE_DECLARE_NON_COPYABLE (DeskLink)
};

} // namespace jrv
