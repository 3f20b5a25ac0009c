// Loads the built VST3 and LV2 bundles through the framework's own hosting, the way a DAW
// does, and drives them from the threads a DAW uses: an audio thread, the message thread, a
// background thread that saves and restores, and automation writers. Runs under Xvfb so the
// editor can open.
#include "host/HostRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <thread>

namespace jrv::host
{
namespace
{
constexpr double kRates[] = { 44100.0, 48000.0, 96000.0 };
constexpr int kBlocks[] = { 1, 17, 64, 512, 4096 };

class EachFormat : public ::testing::TestWithParam<Format> {};

std::string formatName (const ::testing::TestParamInfo<Format>& info)
{
    return info.param == Format::Vst3 ? "Vst3" : "Lv2";
}

// --- buses and layouts --------------------------------------------------------------------

TEST_P (EachFormat, OffersStereoMainFiveReelOutputsAndASidechain)
{
    auto plugin = loadPlugin (GetParam(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    const auto layout = plugin->getBusesLayout();
    ASSERT_EQ (layout.outputBuses.size(), 6);
    for (const auto& set : layout.outputBuses)
        EXPECT_EQ (set, juce::AudioChannelSet::stereo());
    ASSERT_EQ (layout.inputBuses.size(), 2);
    EXPECT_EQ (plugin->getBus (true, 1)->getLastEnabledLayout(), juce::AudioChannelSet::stereo());

    auto mono = layout;
    mono.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (mono));
}

TEST (Vst3Layout, AcceptsDisabledReelOutputsAndSidechainAndStillRenders)
{
    auto plugin = loadPlugin (Format::Vst3, 48000.0, 256);
    ASSERT_NE (plugin, nullptr);

    auto trimmed = plugin->getBusesLayout();
    for (int bus = 1; bus < trimmed.outputBuses.size(); ++bus)
        trimmed.outputBuses.getReference (bus) = juce::AudioChannelSet::disabled();
    for (auto& in : trimmed.inputBuses)
        in = juce::AudioChannelSet::disabled();

    ASSERT_TRUE (plugin->checkBusesLayoutSupported (trimmed));
    ASSERT_TRUE (plugin->setBusesLayout (trimmed));
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 0);

    plugin->prepareToPlay (48000.0, 256);
    Renderer r (*plugin, 256, 11);
    r.run (48000);
    EXPECT_TRUE (r.stats.clean()) << r.stats.describe();
    plugin->releaseResources();
}

// --- metadata -----------------------------------------------------------------------------

TEST_P (EachFormat, DescribesItselfAsTheInstrumentWithItsParameters)
{
    auto plugin = loadPlugin (GetParam(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    const auto desc = plugin->getPluginDescription();
    EXPECT_EQ (desc.name, "Orvane JRV");
    EXPECT_EQ (desc.manufacturerName, "Orvane");
    EXPECT_TRUE (desc.isInstrument);
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_EQ (plugin->getLatencySamples(), 0);

    const auto own = ownParameters (*plugin);
    EXPECT_EQ (own.size(), 306u);

    std::set<juce::String> names;
    for (auto* p : own)
    {
        const auto name = p->getName (100);
        EXPECT_TRUE (name.isNotEmpty());
        EXPECT_TRUE (names.insert (name).second) << "duplicate parameter name " << name;
        EXPECT_GE (p->getDefaultValue(), 0.0f) << name;
        EXPECT_LE (p->getDefaultValue(), 1.0f) << name;
        EXPECT_TRUE (p->getText (p->getDefaultValue(), 100).isNotEmpty()) << name;
    }
}

// The two wrappers are built from one processor, so a user moving a project between formats
// must find the same parameters, and the same default steps (each wrapper lists them in its own order).
TEST (BothFormats, ExposeTheSameParametersWithTheSameDefaults)
{
    auto vst3 = loadPlugin (Format::Vst3, 48000.0, 512);
    auto lv2 = loadPlugin (Format::Lv2, 48000.0, 512);
    ASSERT_NE (vst3, nullptr);
    ASSERT_NE (lv2, nullptr);

    std::map<juce::String, float> lv2Values;
    for (auto* p : ownParameters (*lv2))
        lv2Values[p->getName (100)] = p->getValue();

    const auto own = ownParameters (*vst3);
    ASSERT_EQ (own.size(), lv2Values.size());
    for (auto* p : own)
    {
        const auto it = lv2Values.find (p->getName (100));
        ASSERT_NE (it, lv2Values.end()) << p->getName (100) << " is missing from the LV2";
        // An LV2 parameter travels as a plain value and the host maps it linearly, so only
        // the steps of a choice or a switch line up with the VST3's normalised values.
        if (! isContinuous (*p))
            EXPECT_NEAR (p->getValue(), it->second, 1e-6) << p->getName (100);
    }
}

// --- rendering at every rate and block size, with automation ------------------------------

struct RenderCase { Format format; double rate; int block; };

class RatesAndBlocks : public ::testing::TestWithParam<RenderCase> {};

TEST_P (RatesAndBlocks, RandomAutomationEvery32SamplesKeepsTheOutputFiniteAndNormal)
{
    const auto c = GetParam();
    auto plugin = loadPlugin (c.format, c.rate, c.block);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (c.rate, c.block);

    Renderer r (*plugin, c.block, (int) c.rate + c.block);
    r.automateEvery = 32;
    r.notes = true;
    r.sidechainNoise = true;
    r.run ((int) (c.rate * 0.75));

    EXPECT_TRUE (r.stats.clean()) << r.stats.describe();
    EXPECT_GT (r.stats.automationWrites, (long) (c.rate * 0.75 / 32) - 2);
    plugin->releaseResources();
}

std::vector<RenderCase> renderCases()
{
    std::vector<RenderCase> out;
    for (auto f : { Format::Vst3, Format::Lv2 })
        for (auto rate : kRates)
            for (auto block : kBlocks)
                out.push_back ({ f, rate, block });
    return out;
}

INSTANTIATE_TEST_SUITE_P (Host, RatesAndBlocks, ::testing::ValuesIn (renderCases()),
                          [] (const auto& info) {
                              const auto& c = info.param;
                              return std::string (c.format == Format::Vst3 ? "Vst3" : "Lv2") + "_"
                                     + std::to_string ((int) c.rate) + "_" + std::to_string (c.block);
                          });

// --- lifecycle ----------------------------------------------------------------------------

TEST_P (EachFormat, PrepareWithoutReleaseAndRateChangesKeepRendering)
{
    auto plugin = loadPlugin (GetParam(), 44100.0, 64);
    ASSERT_NE (plugin, nullptr);

    // Hosts re-prepare without a release in between, and change the rate and the block
    // size on the fly; every combination must render straight away.
    const std::pair<double, int> steps[] = { { 44100.0, 64 }, { 44100.0, 64 }, { 96000.0, 4096 },
                                             { 48000.0, 17 }, { 44100.0, 1 }, { 96000.0, 512 } };
    int seed = 5;
    for (auto [rate, block] : steps)
    {
        plugin->prepareToPlay (rate, block);
        Renderer r (*plugin, block, seed++);
        r.automateEvery = 32;
        r.notes = true;
        r.run ((int) (rate / 8));
        EXPECT_TRUE (r.stats.clean()) << rate << " Hz, block " << block << ": " << r.stats.describe();
    }
    plugin->releaseResources();
}

// --- state --------------------------------------------------------------------------------

// A host hands parameter changes to the plug-in with its blocks and hears the plug-in's own
// changes (a reel button following its engine, every 50 ms by the service timer) with the
// blocks after them. An instance has settled when its parameters stop moving.
std::vector<float> valuesOf (juce::AudioPluginInstance& plugin)
{
    std::vector<float> out;
    for (auto* p : ownParameters (plugin))
        out.push_back (p->getValue());
    return out;
}

void settle (juce::AudioPluginInstance& plugin, int seed)
{
    auto before = valuesOf (plugin);
    for (int round = 0; round < 12; ++round)
    {
        pumpMessages (250);
        Renderer (plugin, 512, seed + round).run (1024);
        auto now = valuesOf (plugin);
        if (round > 0 && now == before)
            return;
        before = std::move (now);
    }
}

std::unique_ptr<juce::AudioPluginInstance> playedWithRandomSettings (Format format, int seed)
{
    auto a = loadPlugin (format, 48000.0, 512);
    if (a == nullptr)
        return nullptr;
    a->prepareToPlay (48000.0, 512);
    juce::Random rng (seed);
    for (auto* p : ownParameters (*a))
        if (rng.nextInt (3) == 0)
            p->setValue (rng.nextFloat());
    Renderer (*a, 512, seed).run (2048);
    settle (*a, seed);
    return a;
}

// The host's copy of a value it wrote itself may sit a float step off the value the plug-in
// took (no wrapper sends a host's own write back), so a continuous value is compared to that
// step; a choice, a switch or a whole number must be the same step.
void expectSameParameters (juce::AudioPluginInstance& a, juce::AudioPluginInstance& b)
{
    const auto pa = ownParameters (a);
    const auto pb = ownParameters (b);
    ASSERT_EQ (pa.size(), pb.size());
    for (size_t i = 0; i < pa.size(); ++i)
    {
        ASSERT_EQ (pa[i]->getName (100), pb[i]->getName (100));
        if (isContinuous (*pa[i]))
            EXPECT_NEAR (pa[i]->getValue(), pb[i]->getValue(), 1e-6) << pa[i]->getName (100);
        else
            EXPECT_EQ (pa[i]->getText (pa[i]->getValue(), 100), pb[i]->getText (pb[i]->getValue(), 100))
                << pa[i]->getName (100);
    }
}

TEST_P (EachFormat, StateRestoredIntoAFreshInstanceSavesTheSameBytesAndRecallsEveryParameter)
{
    auto a = playedWithRandomSettings (GetParam(), 77);
    ASSERT_NE (a, nullptr);
    juce::MemoryBlock saved;
    a->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    // Saved again before any block runs, and again after the restore has played and settled.
    auto b = loadPlugin (GetParam(), 48000.0, 512);
    ASSERT_NE (b, nullptr);
    b->prepareToPlay (48000.0, 512);
    b->setStateInformation (saved.getData(), (int) saved.getSize());
    pumpMessages (200);
    juce::MemoryBlock again;
    b->getStateInformation (again);
    EXPECT_EQ (again, saved) << "sizes " << saved.getSize() << " and " << again.getSize();

    settle (*b, 5);
    expectSameParameters (*a, *b);
    b->getStateInformation (again);
    EXPECT_EQ (again, saved) << "after playing, sizes " << saved.getSize() << " and " << again.getSize();
    a->releaseResources();
    b->releaseResources();
}

// The same round trip from a host's worker thread while the editor is open on the message
// thread (its page pushes and the service timer run meanwhile).
TEST_P (EachFormat, StateRoundTripFromABackgroundThreadWithTheEditorOpenIsExact)
{
    auto a = playedWithRandomSettings (GetParam(), 91);
    ASSERT_NE (a, nullptr);
    juce::MemoryBlock saved;
    a->getStateInformation (saved);

    auto b = loadPlugin (GetParam(), 48000.0, 512);
    ASSERT_NE (b, nullptr);
    b->prepareToPlay (48000.0, 512);
    EditorWindow editor (*b);
    EXPECT_TRUE (editor.isOpen());
    pumpMessages (300);

    juce::MemoryBlock again;
    std::atomic<bool> done { false };
    std::thread worker ([&] {
        b->setStateInformation (saved.getData(), (int) saved.getSize());
        b->getStateInformation (again);
        done = true;
    });
    while (! done.load())
        pumpMessages (10);
    worker.join();
    EXPECT_EQ (again, saved) << "sizes " << saved.getSize() << " and " << again.getSize();

    settle (*b, 9);
    expectSameParameters (*a, *b);
    editor.close();
    pumpMessages (50);
    a->releaseResources();
    b->releaseResources();
}

// A host saves and reloads its project from a worker thread while the transport runs:
// nothing may crash and the audio must stay clean. (With the editor open as well, see below.)
void saveAndRestoreFromABackgroundThread (Format format, bool withEditor)
{
    auto plugin = loadPlugin (format, 48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 256);

    juce::MemoryBlock reference;
    plugin->getStateInformation (reference);

    AudioThread audio (*plugin, 256, 21);
    std::unique_ptr<EditorWindow> editor;
    if (withEditor)
        editor = std::make_unique<EditorWindow> (*plugin);
    pumpMessages (100);

    // The project moves while it plays (the batteries drain), so saves differ from one
    // another; each must still be a whole block the instance can take back at once.
    std::atomic<int> emptySaves { 0 }, rounds { 0 };
    std::thread saver ([&] {
        for (int i = 0; i < 20; ++i)
        {
            juce::MemoryBlock m;
            plugin->getStateInformation (m);
            if (m.getSize() < reference.getSize() / 2)
                ++emptySaves;
            plugin->setStateInformation (i % 2 == 0 ? reference.getData() : m.getData(),
                                         (int) (i % 2 == 0 ? reference.getSize() : m.getSize()));
            ++rounds;
        }
    });
    while (rounds.load() < 20)
        pumpMessages (10);
    saver.join();
    pumpMessages (100);

    editor.reset();
    audio.stop();
    EXPECT_EQ (emptySaves.load(), 0);
    EXPECT_TRUE (audio.stats().clean()) << audio.stats().describe();
    EXPECT_GT (audio.stats().samples, 0);
    plugin->releaseResources();
}

TEST_P (EachFormat, SavesAndRestoresFromABackgroundThreadWhileAudioRuns)
{
    saveAndRestoreFromABackgroundThread (GetParam(), false);
}

TEST_P (EachFormat, SavesAndRestoresFromABackgroundThreadWithTheEditorOpen)
{
    saveAndRestoreFromABackgroundThread (GetParam(), true);
}

// --- threads ------------------------------------------------------------------------------

// Two automation writers at once (a control surface and the host's automation) while the
// audio runs: every parameter ends on the last value written to it.
TEST_P (EachFormat, ParameterWritesFromTwoThreadsAtOnceLandAndKeepAudioClean)
{
    auto plugin = loadPlugin (GetParam(), 48000.0, 128);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 128);
    // Bank switches and the song recall the reels' settings, and a finished print sets its
    // reel's loop tempo: the writers leave those alone so that the last value written is the
    // one that must remain.
    auto params = ownParameters (*plugin);
    params.erase (std::remove_if (params.begin(), params.end(), [] (auto* p) {
                      const auto name = p->getName (100);
                      return name.startsWith ("Bank") || name.startsWith ("Song") || name.endsWith ("loop tempo");
                  }), params.end());

    AudioThread audio (*plugin, 128, 31);
    std::vector<float> last (params.size(), -1.0f);
    auto writer = [&] (size_t parity, int seed) {
        juce::Random rng (seed);
        for (int i = 0; i < 20000; ++i)
        {
            const size_t k = (size_t) rng.nextInt ((int) params.size() / 2) * 2 + parity;
            if (k >= params.size())
                continue;
            const float v = rng.nextFloat();
            params[k]->setValue (v);
            last[k] = v;
        }
    };
    std::thread t1 (writer, 0, 1), t2 (writer, 1, 2);
    while (! audio.hasRendered (48000))
        pumpMessages (10);
    t1.join();
    t2.join();
    pumpMessages (200);
    audio.stop();

    EXPECT_TRUE (audio.stats().clean()) << audio.stats().describe();
    for (size_t k = 0; k < params.size(); ++k)
        if (last[k] >= 0.0f && isContinuous (*params[k]))
            EXPECT_NEAR (params[k]->getValue(), last[k], 1e-6) << params[k]->getName (100);
    plugin->releaseResources();
}

// The editor's page runs in a browser process the framework forks from the host, with helper
// processes of its own. Opening and closing it quickly, while the page is still loading, must
// neither hang the host nor crash it, and must leave none of those processes behind.
TEST_P (EachFormat, EditorOpensAndClosesRepeatedlyWhileAudioRunsAndLeavesNoProcessBehind)
{
    auto plugin = loadPlugin (GetParam(), 48000.0, 64);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 64);
    AudioThread audio (*plugin, 64, 41);

    std::set<int> started;
    for (int i = 0; i < 4; ++i)
    {
        EditorWindow editor (*plugin);
        EXPECT_TRUE (editor.isOpen());
        EXPECT_GT (editor.width(), 0);
        pumpMessages (i % 2 == 0 ? 50 : 600);   // closed while loading, and once loaded
        for (int pid : descendantProcesses())
            started.insert (pid);
    }
    EXPECT_FALSE (started.empty()) << "the editor started no browser process";

    std::vector<int> left;
    for (int wait = 0; wait < 50; ++wait)
    {
        left.clear();
        for (int pid : started)
            if (processRuns (pid))
                left.push_back (pid);
        if (left.empty())
            break;
        pumpMessages (100);
    }
    EXPECT_TRUE (left.empty()) << left.size() << " browser processes outlived their editor";
    audio.stop();
    EXPECT_TRUE (audio.stats().clean()) << audio.stats().describe();
    EXPECT_GT (audio.stats().samples, 0);
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Host, EachFormat, ::testing::Values (Format::Vst3, Format::Lv2), formatName);

} // namespace
} // namespace jrv::host
