#pragma once

/*  A small plug-in host for the tests: loads the built bundles with the framework's VST3 and
    LV2 hosting, renders blocks with automation and MIDI while checking every output sample,
    runs an audio thread beside the message thread and opens the editor on the desktop. */

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace jrv::host
{

enum class Format { Vst3, Lv2 };

/** Message thread. Loads a fresh instance of the built plug-in; null (with the reason printed) on failure. */
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (Format format, double rate, int block);

/** Message thread. The plug-in's own parameters, without what a wrapper adds (bypass, MIDI controllers). */
std::vector<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& plugin);

/** Any thread. True for a parameter with a continuous range. */
bool isContinuous (const juce::AudioProcessorParameter& p);

/** Any thread. Every process started by this one, and by those, as far as they still run. */
std::vector<int> descendantProcesses();

/** Any thread. True while the process runs (a zombie no longer does). */
bool processRuns (int pid);

/** Message thread. Dispatches messages (the plug-ins' timers and repaints) for a while. */
void pumpMessages (int milliseconds);

/** What came out: bad samples are counted, never expected. */
struct Stats
{
    long samples = 0;
    long nonFinite = 0;
    long denormals = 0;
    float peak = 0.0f;
    long automationWrites = 0;

    bool clean() const noexcept { return nonFinite == 0 && denormals == 0; }
    std::string describe() const;
};

/** Renders blocks of a fixed size into a prepared plug-in. Runs on whichever thread calls it. */
class Renderer
{
public:
    Renderer (juce::AudioPluginInstance& plugin, int block, int seed);

    int automateEvery = 0;        // samples between random parameter writes, 0 = none
    bool notes = false;           // play random MIDI notes
    bool sidechainNoise = false;  // feed noise into every input channel

    Stats stats;

    void run (int samples);
    void renderBlock();

private:
    juce::AudioPluginInstance& plugin;
    std::vector<juce::AudioProcessorParameter*> params;
    int block;
    juce::Random rng;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::int64 position = 0, nextAutomation = 0, nextNote = 0;
    int heldNote = -1;
};

/** An audio thread that renders into the plug-in until stopped. */
class AudioThread
{
public:
    AudioThread (juce::AudioPluginInstance& plugin, int block, int seed);
    ~AudioThread() { stop(); }

    void stop();
    bool hasRendered (long samples) const noexcept { return rendered.load() >= samples; }

    /** After stop(). */
    const Stats& stats() const noexcept { return renderer.stats; }

private:
    Renderer renderer;
    std::atomic<bool> running { true };
    std::atomic<long> rendered { 0 };
    std::thread thread;
};

/** The plug-in's editor on the desktop (Xvfb in CI), as a host shows it. Message thread. */
class EditorWindow
{
public:
    explicit EditorWindow (juce::AudioPluginInstance& plugin);
    ~EditorWindow() { close(); }

    bool isOpen() const noexcept { return editor != nullptr && editor->isOnDesktop(); }
    int width() const noexcept { return editor != nullptr ? editor->getWidth() : 0; }
    void close();

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

} // namespace jrv::host
