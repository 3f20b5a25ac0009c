/*
 * Implements the test host declared in HostRig.h. The two plug-in formats and the bundle
 * descriptions found in them are built once, on the first loadPlugin, and kept in a function-local
 * pointer until unloadFormats drops them. A Renderer clears its buffer, writes any automation and
 * MIDI due inside the coming block, calls processBlock, then counts non-finite and denormal output
 * samples and advances its timeline. AudioThread runs that loop on its own thread and publishes
 * the sample count after each block. The /proc readers and EditorWindow serve the editor and
 * process-lifetime tests.
 */
#include "host/HostRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace jrv::host
{
namespace
{
// The formats live from the first load to the end of the program (after the framework is
// up, gone before it shuts down): the LV2 world is costly to build and instances share it.
struct Formats
{
    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
    std::unique_ptr<juce::PluginDescription> vst3Desc, lv2Desc;
};

std::unique_ptr<Formats>& formats()
{
    // Null until the first loadPlugin; unloadFormats resets it.
    static std::unique_ptr<Formats> f;
    return f;
}

std::unique_ptr<juce::PluginDescription> describe (juce::AudioPluginFormat& format, const juce::String& id)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, id);
    if (found.isEmpty())
        return nullptr;
    // Only the first type found is used; an ID that matches nothing gives null.
    return std::make_unique<juce::PluginDescription> (*found[0]);
}

bool isDenormal (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    // Denormal means a zero exponent with a nonzero mantissa, as in 1e-40f; plain zero has a zero
    // mantissa and is not counted.
    return (bits & 0x7f800000u) == 0 && (bits & 0x007fffffu) != 0;
}
} // namespace

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (Format format, double rate, int block)
{
    auto& f = formats();
    // Searched only once, so a bundle missing at the first load stays missing for the rest of the
    // run.
    if (f == nullptr)
    {
        f = std::make_unique<Formats>();
        f->vst3Desc = describe (f->vst3, JRV_VST3_BUNDLE);
        f->lv2.searchPathsForPlugins (juce::FileSearchPath (JRV_LV2_DIR), true, false);
        f->lv2Desc = describe (f->lv2, JRV_LV2_URI);
    }

    // The casts give both branches the common base type, so the conditional can pick between two
    // different format classes.
    auto& pluginFormat = format == Format::Vst3 ? (juce::AudioPluginFormat&) f->vst3 : (juce::AudioPluginFormat&) f->lv2;
    const auto* desc = format == Format::Vst3 ? f->vst3Desc.get() : f->lv2Desc.get();
    if (desc == nullptr)
    {
        ADD_FAILURE() << "the " << (format == Format::Vst3 ? "VST3" : "LV2") << " bundle was not found";
        return nullptr;
    }

    juce::String error;
    auto instance = pluginFormat.createInstanceFromDescription (*desc, rate, block, error);
    if (instance == nullptr)
        ADD_FAILURE() << "could not load the plug-in: " << error;
    return instance;
}

void unloadFormats()
{
    formats().reset();
}

std::vector<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& plugin)
{
    std::vector<juce::AudioProcessorParameter*> out;
    // The VST3 wrapper adds 2080 hidden, non-automatable parameters that carry MIDI
    // controllers; a host lists only the automatable ones.
    for (auto* p : plugin.getParameters())
        if (p != plugin.getBypassParameter() && p->isAutomatable())
            out.push_back (p);
    return out;
}

bool isContinuous (const juce::AudioProcessorParameter& p)
{
    // A parameter with a custom step count counts as stepped, even when it is neither discrete nor
    // boolean.
    return ! p.isDiscrete() && ! p.isBoolean()
           && p.getNumSteps() == juce::AudioProcessor::getDefaultNumParameterSteps();
}

std::vector<int> descendantProcesses()
{
    // A depth-first walk from this process. Every task directory is read because each thread's
    // children file lists only the children that thread started.
    std::vector<int> out, todo { (int) ::getpid() };
    while (! todo.empty())
    {
        const int pid = todo.back();
        todo.pop_back();
        for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
        {
            std::ifstream in (task.getChildFile ("children").getFullPathName().toStdString());
            for (int child; in >> child;)
            {
                out.push_back (child);
                todo.push_back (child);
            }
        }
    }
    return out;
}

bool processRuns (int pid)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    if (! std::getline (in, line))
        return false;
    const auto close = line.rfind (')');
    // The command name in the second field is in parentheses and may hold spaces or ')', so the
    // state letter is read two places after the last ')': in "12 (a b) S …" that is 'S'. A reaped
    // process has no stat file and gives false.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

std::string Stats::describe() const
{
    std::ostringstream s;
    s << samples << " samples, " << nonFinite << " not finite, " << denormals << " denormal, peak " << peak;
    return s.str();
}

Renderer::Renderer (juce::AudioPluginInstance& p, int blockSize, int seed)
    : plugin (p), params (ownParameters (p)), block (blockSize), rng (seed),
      buffer (juce::jmax (1, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), blockSize)
{
    midi.ensureSize (256);
}

void Renderer::run (int samples)
{
    // Rounds up to whole blocks: 1000 samples at block 512 renders 1024.
    for (int done = 0; done < samples; done += block)
        renderBlock();
}

void Renderer::renderBlock()
{
    // Each block starts from silence, so last block's output never reaches the inputs.
    buffer.clear();
    if (sidechainNoise)
        for (int ch = 0; ch < plugin.getTotalNumInputChannels(); ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, (rng.nextFloat() * 2.0f - 1.0f) * 0.25f);

    // A host hands automation over per block; every write due inside the block goes in
    // before it, one every automateEvery samples of the timeline.
    if (automateEvery > 0)
        for (; nextAutomation < position + block; nextAutomation += automateEvery)
        {
            // At 32 samples per write, a 512-sample block takes 16 writes; a 17-sample block takes
            // one or none, as the schedule falls.
            params[(size_t) rng.nextInt ((int) params.size())]->setValue (rng.nextFloat());
            ++stats.automationWrites;
        }

    midi.clear();
    if (notes)
        for (; nextNote < position + block; nextNote += 2000 + rng.nextInt (6000))
        {
            // Notes come 2000 to 7999 samples apart, so at most one falls in a block up to 2000
            // samples; the offset is clamped into the block.
            const int at = (int) juce::jlimit<juce::int64> (0, block - 1, nextNote - position);
            // The held note is released at the same offset before the next starts, so only one
            // note sounds at a time.
            if (heldNote >= 0)
                midi.addEvent (juce::MidiMessage::noteOff (1, heldNote), at);
            heldNote = 36 + rng.nextInt (48);
            midi.addEvent (juce::MidiMessage::noteOn (1, heldNote, (juce::uint8) (1 + rng.nextInt (127))), at);
            if (rng.nextInt (4) == 0)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, rng.nextInt (128)), at);
        }

    plugin.processBlock (buffer, midi);

    for (int ch = 0; ch < plugin.getTotalNumOutputChannels(); ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        for (int i = 0; i < block; ++i)
        {
            if (! std::isfinite (x[i]))
                ++stats.nonFinite;
            else
            {
                stats.denormals += isDenormal (x[i]) ? 1 : 0;
                stats.peak = std::max (stats.peak, std::abs (x[i]));
            }
        }
    }
    // Counts frames per channel, not samples across all channels.
    stats.samples += block;
    position += block;
}

AudioThread::AudioThread (juce::AudioPluginInstance& plugin, int block, int seed)
    : renderer (plugin, block, seed)
{
    renderer.notes = true;
    renderer.sidechainNoise = true;
    // The renderer's flags are set before the thread starts. Only rendered is shared while it
    // runs; stats are read after stop has joined.
    thread = std::thread ([this] {
        while (running.load())
        {
            renderer.renderBlock();
            rendered.store (renderer.stats.samples);
            std::this_thread::yield();
        }
    });
}

void AudioThread::stop()
{
    running.store (false);
    // After the first join the thread is no longer joinable, so the destructor can call stop again
    // after an explicit stop.
    if (thread.joinable())
        thread.join();
}

EditorWindow::EditorWindow (juce::AudioPluginInstance& plugin)
    : editor (plugin.createEditorIfNeeded())
{
    if (editor == nullptr)
    {
        ADD_FAILURE() << "the plug-in offered no editor";
        return;
    }
    editor->setTopLeftPosition (20, 20);
    editor->addToDesktop (0);
    editor->setVisible (true);
}

void EditorWindow::close()
{
    editor.reset();
}

} // namespace jrv::host
