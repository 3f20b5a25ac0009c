// `jrv render`: plays the whole instrument without a host or an editor. Loops go into reels,
// parameters are set by their IDs, the prints are waited for, the transport starts and the
// main output is written as a 24-bit WAV. The service timer runs between blocks on the audio
// clock, so the same inputs always give the same file.
#include "Commands.h"

#include "core/Headless.h"
#include "print/Print.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <unistd.h>

#include <cmath>
#include <iostream>
#include <limits>

namespace jrv::cli
{

namespace
{
// Printed by `--help` or `-h` with exit code 0; bracketed values are the defaults.
const char* const kRenderHelp =
    "usage: jrv render [--state FILE] [--reel N FILE ...] -o OUT.wav [options]\n"
    "\n"
    "Plays the instrument headless: loads loops into reels, sets parameters, waits for the\n"
    "prints, starts the transport and writes the main output (stereo, 24-bit WAV).\n"
    "\n"
    "  --state FILE         start from a saved project (a state block or a .jrvpreset);\n"
    "                       --reel and --set then change it\n"
    "  --save-state FILE    write the project as rendered (loops, settings, banks) to FILE,\n"
    "                       so --state FILE renders the same audio again\n"
    "  --reel N FILE        load an audio file into reel N (1 ... 5); repeatable\n"
    "  -o, --output FILE    where to write the rendering (required)\n"
    "  --set ID=VALUE       set a host parameter before the transport starts; repeatable.\n"
    "                       VALUE in the parameter's units, or a choice's name (jrv params),\n"
    "                       e.g. --set mode=CHAIN --set r2_speed=1.5 --set r1_dev=CASSETTE\n"
    "  --bars N             length in bars at the tempo in force            (8)\n"
    "  --seconds S          length in seconds instead of bars\n"
    "  --rate HZ            sample rate, 8000 ... 192000                    (48000)\n"
    "  --block N            samples per audio block, 1 ... 16384             (512)\n"
    "  --preroll S          play S seconds with the transport stopped before it starts,\n"
    "                       as a host does from the moment the plug-in is added   (0)\n"
    "  --json               report tempo, length, peak and the prints on stdout\n";

// Digits only, so "1.5", "-1" and "+2" are refused before `parseNumber` checks the range.
bool parseWhole (const juce::String& text, int lo, int hi, int& out)
{
    double v = 0;
    if (! text.trim().containsOnly ("0123456789") || ! parseNumber (text, lo, hi, v))
        return false;
    out = (int) v;
    return true;
}

// `reel` is stored zero-based; the command line uses 1 ... kNumReels.
struct ReelFile
{
    int reel;
    juce::File file;
};

struct Setting
{
    juce::String id, value;
};

// Indexed by the printed key's device and condition numbers; clamped where they are used.
const char* const kDeviceNames[] { "REEL", "CASSETTE", "12-BIT 26K", "12-BIT 40K", "VINYL", "CART" };
const char* const kConditionNames[] { "MINT", "GOOD", "WORN", "TRASHED" };

juce::String jsonString (const juce::String& s) { return juce::JSON::toString (juce::var (s)); }

class Progress
{
public:
    // Active only when stderr (descriptor 2) is a terminal.
    Progress() : shown (isatty (2) != 0) {}

    void say (const juce::String& text)
    {
        // Rewrites the same line, padded to 60 characters so a shorter message covers a longer
        // one.
        if (shown)
            std::cerr << "\r" << text.paddedRight (' ', 60) << std::flush;
    }

    ~Progress()
    {
        // Blanks the line and returns the cursor, so the terminal is left clean however the
        // function exits.
        if (shown)
            std::cerr << "\r" << juce::String().paddedRight (' ', 60) << "\r" << std::flush;
    }

private:
    bool shown;
};
} // namespace

int runRender (const juce::StringArray& args)
{
    std::vector<ReelFile> reels;
    std::vector<Setting> settings;
    juce::String output, stateIn, stateOut;
    // Rendering runs `bars` unless `seconds` is above zero.
    double bars = 8, seconds = 0, rate = 48000, preroll = 0;
    int block = 512;
    bool json = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // True when at least `count` more words follow the current one.
        auto value = [&] (int count) -> bool { return i + count < args.size(); };

        if (a == "--help" || a == "-h")
        {
            std::cout << kRenderHelp;
            return 0;
        }
        if (a == "--reel")
        {
            if (! value (2))
                return usageError ("render: --reel needs a reel number and a file");
            int reel = 0;
            if (! parseWhole (args[i + 1], 1, kNumReels, reel))
                return usageError ("render: --reel " + args[i + 1] + ": the reel must be 1 to 5");
            // A reel given twice is refused rather than letting the later file win.
            for (const auto& r : reels)
                if (r.reel == reel - 1)
                    return usageError ("render: reel " + juce::String (reel) + " is given twice");
            reels.push_back ({ reel - 1, juce::File::getCurrentWorkingDirectory().getChildFile (args[i + 2]) });
            i += 2;
        }
        else if (a == "--state" || a == "--save-state")
        {
            if (! value (1))
                return usageError ("render: " + a + " needs a file");
            (a == "--state" ? stateIn : stateOut) = args[++i];
        }
        else if (a == "-o" || a == "--output")
        {
            if (! value (1))
                return usageError ("render: " + a + " needs a file");
            output = args[++i];
        }
        else if (a == "--set")
        {
            if (! value (1) || ! args[i + 1].containsChar ('='))
                return usageError ("render: --set needs ID=VALUE");
            const auto& s = args[++i];
            settings.push_back ({ s.upToFirstOccurrenceOf ("=", false, false).trim(),
                                  s.fromFirstOccurrenceOf ("=", false, false).trim() });
        }
        else if (a == "--bars")
        {
            if (! value (1) || ! parseNumber (args[i + 1], 0.25, 1024, bars))
                return usageError ("render: --bars needs a number of bars from 0.25 to 1024");
            // `--bars` clears an earlier `--seconds`. A later `--seconds` still overrides, so the
            // last of the two given decides.
            seconds = 0;
            ++i;
        }
        else if (a == "--seconds")
        {
            if (! value (1) || ! parseNumber (args[i + 1], 0.001, 3600, seconds))
                return usageError ("render: --seconds needs a length from 0.001 to 3600");
            ++i;
        }
        else if (a == "--rate")
        {
            if (! value (1) || ! parseNumber (args[i + 1], 8000, 192000, rate))
                return usageError ("render: --rate needs a sample rate from 8000 to 192000");
            ++i;
        }
        else if (a == "--block")
        {
            if (! value (1) || ! parseWhole (args[i + 1], 1, 16384, block))
                return usageError ("render: --block needs a whole number of samples from 1 to 16384");
            ++i;
        }
        else if (a == "--preroll")
        {
            if (! value (1) || ! parseNumber (args[i + 1], 0, 3600, preroll))
                return usageError ("render: --preroll needs a length from 0 to 3600 seconds");
            ++i;
        }
        else if (a == "--json")
        {
            json = true;
        }
        else
        {
            return usageError ("render: unknown argument '" + a + "' (try jrv render --help)");
        }
    }

    if (output.isEmpty())
        return usageError ("render: no output file given (-o OUT.wav)");
    const auto outFile = juce::File::getCurrentWorkingDirectory().getChildFile (output);
    if (! outFile.getParentDirectory().isDirectory())
        return usageError ("render: the folder of '" + output + "' does not exist");

    juce::MemoryBlock savedState;
    if (stateIn.isNotEmpty())
    {
        const auto f = juce::File::getCurrentWorkingDirectory().getChildFile (stateIn);
        // A state larger than an int can index is refused before it is loaded.
        if (! f.existsAsFile() || f.getSize() > std::numeric_limits<int>::max() || ! f.loadFileAsData (savedState))
            return usageError ("render: cannot read the state file '" + stateIn + "'");
    }
    // Resolved even when unused; it is checked and written only when `--save-state` was given.
    const auto stateFile = juce::File::getCurrentWorkingDirectory().getChildFile (stateOut);
    if (stateOut.isNotEmpty() && ! stateFile.getParentDirectory().isDirectory())
        return usageError ("render: the folder of '" + stateOut + "' does not exist");

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    Progress progress;

    // Wall time counts the print wait as well as rendering.
    const auto startTime = juce::Time::getMillisecondCounterHiRes();
    auto p = headless::makeProcessor (rate, block);

    // A saved project first: what the command line adds or sets goes on top of it.
    if (! savedState.isEmpty() && ! p->restoreState (savedState.getData(), savedState.getSize()))
        return usageError ("render: '" + stateIn + "' is not a project state or preset, or it is damaged");

    // Settings first, so every print starts with the media asked for.
    for (const auto& s : settings)
        if (auto error = headless::setParameter (*p, s.id, s.value); error.isNotEmpty())
            return usageError ("render: " + error);

    // Loads each requested reel through the headless helper; any error it returns is a usage error
    // with exit code 2.
    for (const auto& r : reels)
        if (auto error = headless::loadReel (*p, r.reel, r.file); error.isNotEmpty())
            return usageError ("render: " + error);

    progress.say ("printing " + juce::String ((int) reels.size()) + " loop(s)...");
    const auto printStart = juce::Time::getMillisecondCounterHiRes();
    // Waits up to 600 seconds for every reel's print; a timeout is exit code 1, not a usage error.
    if (! headless::waitForPrints (*p, 600.0))
    {
        std::cerr << "jrv: render: the prints did not finish within ten minutes" << std::endl;
        return 1;
    }
    const double printWait = (juce::Time::getMillisecondCounterHiRes() - printStart) / 1000.0;

    // A first loop sets the tempo as it lands; a tempo asked for on the command line wins.
    for (const auto& s : settings)
        headless::setParameter (*p, s.id, s.value);

    // A render always starts the transport from stopped, whatever a saved project held; and it
    // is saved that way, so the project opens stopped and renders again from the same point.
    headless::setParameter (*p, "run", "off");
    headless::setParameter (*p, "pause", "off");

    // Prepared once more now that every setting is in place: the reverbs take their final
    // impulse responses at once rather than on the loader thread's time.
    p->prepareToPlay (rate, block);

    // Saved before rendering, with run and pause already off, so `--state` with this file starts
    // from the same point.
    if (stateOut.isNotEmpty())
    {
        juce::MemoryBlock state;
        p->getStateInformation (state);
        if (! stateFile.replaceWithData (state.getData(), state.getSize()))
        {
            std::cerr << "jrv: render: cannot write '" << stateFile.getFullPathName() << "'" << std::endl;
            return 1;
        }
    }

    // Read after the prints, since a first loop can set the tempo.
    const double tempo = p->refs.g (gp::bpm);
    // Bars are counted as four beats. For example, 8 bars at 120 BPM is 8 × 4 × 60 / 120 = 16 s,
    // which at 48000 Hz is 768000 samples.
    const auto length = (int) std::llround ((seconds > 0 ? seconds : bars * 4.0 * 60.0 / tempo) * rate);

    juce::AudioBuffer<float> out (2, length);
    {
        // The player lives only for the preroll and the main render.
        headless::Player player (*p, block);

        // Standing still first, as in a host that runs the plug-in from the moment it is
        // added: whatever depends on that idle time shows up in the rendering.
        if (const auto still = (int) std::llround (preroll * rate); still > 0)
        {
            // The idle buffer holds at most one second and is reused. For example, 2.5 s at 48000
            // Hz plays as 48000, 48000 and 24000 samples.
            juce::AudioBuffer<float> idle (2, std::min (still, (int) rate));
            for (int at = 0; at < still; at += idle.getNumSamples())
                player.render (idle, 0, std::min (idle.getNumSamples(), still - at));
        }

        // The transport starts only after the preroll.
        headless::setParameter (*p, "run", "on");
        const int step = (int) rate;   // progress once a second of audio
        // Rendered one second of audio per call so the progress line updates; the last call takes
        // the remainder.
        for (int at = 0; at < length; at += step)
        {
            progress.say ("rendering " + juce::String ((double) at / rate, 1) + " of "
                          + juce::String ((double) length / rate, 1) + " s");
            player.render (out, at, std::min (step, length - at));
        }
    }
    const double renderTime = (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0;

    juce::WavAudioFormat wav;
    // Deleted first because JUCE's file stream appends to an existing file.
    outFile.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = outFile.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (stream != nullptr)
        writer.reset (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    if (writer == nullptr)
    {
        std::cerr << "jrv: render: cannot write '" << outFile.getFullPathName() << "'" << std::endl;
        return 1;
    }
    // The writer owns the stream from here on.
    stream.release();
    if (! writer->writeFromAudioSampleBuffer (out, 0, length))
    {
        std::cerr << "jrv: render: cannot write '" << outFile.getFullPathName() << "'" << std::endl;
        return 1;
    }
    // Destroying the writer finishes and closes the file before the report is printed.
    writer.reset();

    if (json)
    {
        // Peak magnitude across both channels over the whole rendering.
        const float peak = out.getMagnitude (0, length);
        juce::StringArray prints;
        for (const auto& r : reels)
        {
            auto& slot = p->slots[r.reel];
            std::shared_ptr<const Printed> printed;
            PrintSettings key;
            {
                // The print and its settings are copied together under the slot's lock, so they
                // describe the same print.
                const juce::SpinLock::ScopedLockType lock (slot.lock);
                printed = slot.latest;
                key = slot.printedWith;
            }
            prints.add ("{\"reel\":" + juce::String (r.reel + 1)
                        + ",\"file\":" + jsonString (r.file.getFullPathName())
                        + ",\"name\":" + jsonString (slot.name)
                        + ",\"device\":" + jsonString (kDeviceNames[juce::jlimit (0, 5, key.device)])
                        + ",\"condition\":" + jsonString (kConditionNames[juce::jlimit (0, 3, key.condition)])
                        + ",\"drive\":" + juce::String (key.drive)
                        + ",\"bpm\":" + juce::String (printed != nullptr ? printed->bpm : 0.0, 3)
                        + ",\"seconds\":" + juce::String (printed != nullptr ? (double) printed->frames / 48000.0 : 0.0, 4)
                        + "}");
        }
        std::cout << "{\n"
                  << "  \"output\": " << jsonString (outFile.getFullPathName()) << ",\n"
                  << "  \"tempo\": " << juce::String (tempo, 3) << ",\n"
                  << "  \"rate\": " << juce::String (rate, 0) << ",\n"
                  << "  \"block\": " << block << ",\n"
                  << "  \"samples\": " << length << ",\n"
                  << "  \"seconds\": " << juce::String (length / rate, 4) << ",\n"
                  << "  \"peak\": " << juce::String (peak, 6) << ",\n"
                  << "  \"peakDb\": " << juce::String (juce::Decibels::gainToDecibels (peak, -200.0f), 2) << ",\n"
                  << "  \"printWaitSeconds\": " << juce::String (printWait, 3) << ",\n"
                  << "  \"wallSeconds\": " << juce::String (renderTime, 3) << ",\n"
                  << "  \"prints\": [" << prints.joinIntoString (", ") << "]\n"
                  << "}" << std::endl;
    }
    return 0;
}

} // namespace jrv::cli
