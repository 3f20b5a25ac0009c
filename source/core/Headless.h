#pragma once

/*  The processor without a host or an editor: what `jrv render`, `jrv serve` and the tests
    need to play the instrument offline. The caller owns the message thread (it is the one
    calling these); the audio blocks run on it too, one after another. */

#include "core/PluginProcessor.h"

#include <memory>

namespace jrv::headless
{

/** Message thread. A processor with no editor, prepared for the rate and block size, with
    its 50 ms timer stopped: the caller runs the service ticks. */
std::unique_ptr<JrvProcessor> makeProcessor (double sampleRate, int blockSize);

/** Message thread. Reads an audio file into reel 0-4 as a dropped file would be read.
    Returns an error text (empty when it worked); on error nothing changes. */
juce::String loadReel (JrvProcessor& p, int reel, const juce::File& file);

/** Message thread. Sets a host parameter by its ID from text: a number in the parameter's
    own units (floats and ints), a choice's name or index, or on/off for switches.
    Returns an error text (empty when it worked); on error nothing changes. */
juce::String setParameter (JrvProcessor& p, const juce::String& id, const juce::String& value);

/** Any thread. A whole, finite number in plain decimal or exponent notation (no names, no
    trailing characters), as typed on a command line; false leaves `out` as it was. */
bool parseNumber (const juce::String& text, double& out);

/** Message thread. Whether every reel holding a loop has its current print in place
    (published and matching its settings) with no print running. */
bool printsSettled (const JrvProcessor& p);

/** Message thread. Whether every bank reel away from the live bank holding a loop has its
    current print, with no bank print running. */
bool bankPrintsSettled (const JrvProcessor& p);

/** Message thread. Runs service ticks (every 5 ms of wall time) until the prints have
    settled, then one more tick so a first loop can set the tempo. False on timeout. */
bool waitForPrints (JrvProcessor& p, double timeoutSeconds);

/** Plays a prepared processor block by block and runs a service tick every 50 ms of audio,
    as the message thread would between callbacks; the tick clock follows the audio, so a
    render does not depend on how fast the machine is. Message thread. */
class Player
{
public:
    Player (JrvProcessor& processor, int blockSize);
    ~Player();

    /** Renders n samples of the main output (stereo) into out at offset `at`. */
    void render (juce::AudioBuffer<float>& out, int at, int n);

    /** Seconds of audio played so far. */
    double seconds() const noexcept;

private:
    JrvProcessor& p;
    int block;
    juce::AudioBuffer<float> io;
    juce::MidiBuffer midi;
    juce::int64 played = 0;
    juce::int64 nextTick = 0;
    double clockBase = 0;
};

} // namespace jrv::headless
