// The page protocol against a real processor: what each page message changes, what the
// native side answers, and what the state push sends and leaves out.
#include "core/PluginProcessor.h"
#include "editor/DeskLink.h"
#include "print/Print.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace jrv;

namespace
{
// One message the link sent to the page through the Host's first callback: its name and its JSON
// payload, kept in the order they were emitted.
struct Emitted
{
    juce::String name;
    juce::var payload;
};

/** Points the user's home (and so the settings file and the design library) at a fresh
    folder for one test, so tests never touch the real one. */
class TempHome
{
public:
    // Saves HOME and XDG_CONFIG_HOME before changing them, then clears XDG_CONFIG_HOME so an outer
    // value cannot steer paths away from the fresh HOME for the test's lifetime.
    TempHome()
    {
        if (const char* h = std::getenv ("HOME"))
            old = h;
        if (const char* x = std::getenv ("XDG_CONFIG_HOME"))
            oldXdg = x;
        unsetenv ("XDG_CONFIG_HOME");
        // createTempFile only yields an unused name; createDirectory turns that name into the
        // folder, and HOME must point at it before the processor is built.
        dir = juce::File::createTempFile ("jrv-home");
        dir.createDirectory();
        setenv ("HOME", dir.getFullPathName().toRawUTF8(), 1);
    }
    // Puts HOME back and restores XDG_CONFIG_HOME only if it had a value, then deletes the
    // temporary folder with whatever settings, designs or presets the test wrote into it.
    ~TempHome()
    {
        setenv ("HOME", old.toRawUTF8(), 1);
        if (oldXdg.isNotEmpty())
            setenv ("XDG_CONFIG_HOME", oldXdg.toRawUTF8(), 1);
        dir.deleteRecursively();
    }

private:
    juce::String old, oldXdg;
    juce::File dir;
};

// Counts only gesture begin and end notifications from the processor, so a test can check that
// begins and ends pair up; the other listener callbacks do nothing.
class GestureCounter : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
    int begins = 0, ends = 0;
};

class Desk : public ::testing::Test
{
protected:
    // The Host gets four parts: the first records each emitted message into events, the second
    // stores a requested width, the third reports the current width, and the fourth is left
    // default-constructed. The lambdas capture this, which works because link is the last member
    // built.
    Desk()
        : link (processor, DeskLink::Host {
              [this] (const juce::String& n, const juce::var& v) { events.push_back ({ n, v }); },
              [this] (int w) { width = w; },
              [this] { return width; },
              {} })
    {
    }

    // Hands raw text straight to the link, so any replies are already in events when send returns.
    void send (const juce::String& json) { link.handle (json); }

    // Reads a parameter in its real units by converting its normalised value back; the id must
    // name an existing ranged parameter.
    float value (const juce::String& id)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.tree.getParameter (id));
        return p->convertFrom0to1 (p->getValue());
    }

    // Converts a real value into the normalised range and sets it with host notification, the same
    // way a host-side change arrives.
    void setValue (const juce::String& id, float v)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.tree.getParameter (id));
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }

    // Names of all emitted messages in emission order, for tests that check exactly what was sent
    // and in what sequence.
    std::vector<juce::String> names() const
    {
        std::vector<juce::String> n;
        for (const auto& e : events)
            n.push_back (e.name);
        return n;
    }

    // Every emitted message with the given name, in order.
    std::vector<Emitted> named (const juce::String& name) const
    {
        std::vector<Emitted> out;
        for (const auto& e : events)
            if (e.name == name)
                out.push_back (e);
        return out;
    }

    // Payload of the most recent "state" message, or a void var when none has been sent yet.
    juce::var lastState() const
    {
        auto s = named ("state");
        return s.empty() ? juce::var() : s.back().payload;
    }

    // Normalised values of every parameter in the processor's order, so a test can compare a full
    // before and after snapshot.
    std::vector<float> allValues()
    {
        std::vector<float> v;
        for (auto* p : processor.getParameters())
            v.push_back (p->getValue());
        return v;
    }

    // Members are built in declaration order, so HOME moves before the processor and link exist
    // and is restored only after both are gone.
    TempHome home;
    JrvProcessor processor;
    std::vector<Emitted> events;
    // Starts at 1080, which is why the resize test sees a one-pixel move to 1081 leave it
    // unchanged.
    int width = 1080;
    DeskLink link;
};

// A printed loop of a given length and tempo, as the print pipeline would publish it.
std::shared_ptr<const Printed> fakePrint (size_t frames, double bpm)
{
    // Only frames, bpm and a 512-point overview of constant ±0.5 are filled; at 48 kHz, 96000
    // frames gives the 2.0 s loop the wave test expects.
    auto p = std::make_shared<Printed>();
    p->frames = frames;
    p->bpm = bpm;
    p->waveMin.assign (512, -0.5f);
    p->waveMax.assign (512, 0.5f);
    return p;
}

// Publishes under the slot's spin lock, replacing whatever loop was latest.
void install (ReelSlot& slot, std::shared_ptr<const Printed> p)
{
    const juce::SpinLock::ScopedLockType lock (slot.lock);
    slot.latest = std::move (p);
}

// Returns Base64 of a 16-bit stereo 48 kHz WAV holding the same sine on both channels (0.05 rad
// per sample), or of plain text when valid is false.
juce::String wav (int frames, bool valid = true)
{
    juce::MemoryBlock data;
    if (valid)
    {
        juce::WavAudioFormat format;
        // The writer owns the stream, and the stream appends into data; w leaves scope at the end
        // of this block, which finishes the file in data before it is encoded.
        std::unique_ptr<juce::AudioFormatWriter> w (format.createWriterFor (new juce::MemoryOutputStream (data, false),
                                                                            48000, 2, 16, {}, 0));
        juce::AudioBuffer<float> b (2, frames);
        for (int i = 0; i < frames; ++i)
            b.setSample (0, i, (float) std::sin (i * 0.05)), b.setSample (1, i, (float) std::sin (i * 0.05));
        w->writeFromAudioSampleBuffer (b, 0, frames);
    }
    else
        data.append ("this is not audio at all", 24);
    return juce::Base64::toBase64 (data.getData(), data.getSize());
}
} // namespace

//==============================================================================
struct ParamCase
{
    // The JSON message to send, the parameter id to read afterwards, and its expected real value.
    const char* message;
    const char* id;
    float expected;
};

class DeskParamMessage : public Desk, public ::testing::WithParamInterface<ParamCase> {};

TEST_P (DeskParamMessage, SetsTheParameterToItsRealValue)
{
    const auto c = GetParam();
    send (c.message);
    EXPECT_NEAR (value (c.id), c.expected, 1e-4f) << c.message;
}

// Reel indices in messages are zero-based while ids are one-based, so "i":2 lands on r3_on.
// Out-of-range values end at the range limit: speed 9 becomes 4, and "fast" reads as 0, which
// bpm's lower bound turns into 40.
INSTANTIATE_TEST_SUITE_P (Messages, DeskParamMessage, ::testing::Values (
    ParamCase { R"({"t":"set","id":"bpm","v":133})", "bpm", 133.0f },
    ParamCase { R"({"t":"set","id":"r2_fader","v":0.25})", "r2_fader", 0.25f },
    ParamCase { R"({"t":"set","id":"r1_speed","v":9})", "r1_speed", 4.0f },            // beyond the range: its end
    ParamCase { R"({"t":"set","id":"bpm","v":"fast"})", "bpm", 40.0f },               // not a number reads as 0
    ParamCase { R"({"t":"keydown","i":2})", "r3_on", 1.0f },
    ParamCase { R"({"t":"keydown","i":9})", "r5_on", 1.0f },                          // reel index clamped
    ParamCase { R"({"t":"keydown"})", "r1_on", 1.0f },                                // missing reads as reel 0
    ParamCase { R"({"t":"press","i":3})", "r4_on", 1.0f },                            // engine says off: on
    ParamCase { R"({"t":"transport","a":"play"})", "run", 1.0f },
    ParamCase { R"({"t":"transport","a":"print"})", "print", 1.0f },
    ParamCase { R"({"t":"battery","i":1})", "r2_power", 1.0f }));                     // a fresh battery

TEST_F (Desk, PressTurnsOffAReelTheEngineReportsOn)
{
    // The press toggles against what the engine reports in reelOnOut, not against the parameter;
    // the engine says reel 1 is on, so r2_on goes to 0.
    setValue ("r2_on", 1.0f);
    processor.reelOnOut[1] = true;
    send (R"({"t":"press","i":1})");
    EXPECT_EQ (value ("r2_on"), 0.0f);
}

TEST_F (Desk, KeyUpReleasesTheReel)
{
    send (R"({"t":"keydown","i":4})");
    send (R"({"t":"keyup","i":4})");
    EXPECT_EQ (value ("r5_on"), 0.0f);
}

TEST_F (Desk, MessagesThatMeanNothingChangeNothing)
{
    // Each message below is malformed or refers to nothing: bad JSON, a non-object, an unknown or
    // missing type, an unknown id, an unknown action, or a battery index outside 0..4 either way.
    const auto before = allValues();
    for (const char* m : { "{not json", "[1,2,3]", R"({"t":"bogus","i":1})", R"({"i":1})",
                           R"({"t":"set","id":"nope","v":1})", R"({"t":"gesture","id":"nope","on":true})",
                           R"({"t":"transport","a":"rewind"})", R"({"t":"battery","i":7})",
                           R"({"t":"battery","i":-1})", "" })
        send (m);
    // None of them may move any parameter or produce any reply.
    EXPECT_EQ (allValues(), before);
    EXPECT_TRUE (events.empty());
}

TEST_F (Desk, BatteryOfAnOutOfRangeReelChangesNoCharge)
{
    // Unlike keydown, battery does not clamp its index: 7 leaves reel 4's charge at 0.25, while 4
    // refills it to 1.
    processor.battery[4] = 0.25f;
    send (R"({"t":"battery","i":7})");
    EXPECT_EQ (processor.battery[4].load(), 0.25f);
    send (R"({"t":"battery","i":4})");
    EXPECT_EQ (processor.battery[4].load(), 1.0f);
}

//==============================================================================
TEST_F (Desk, GesturesPairUpWhateverThePageSends)
{
    // The counter is a local, so it must be removed from the processor before the test returns.
    GestureCounter count;
    processor.addListener (&count);

    // A second begin on the same id while one is open is ignored, and sets inside the open gesture
    // add no begins of their own.
    send (R"({"t":"gesture","id":"r1_fader","on":true})");
    send (R"({"t":"gesture","id":"r1_fader","on":true})");
    send (R"({"t":"set","id":"r1_fader","v":0.3})");
    send (R"({"t":"set","id":"r1_fader","v":0.4})");
    EXPECT_EQ (count.begins, 1);
    EXPECT_EQ (count.ends, 0);
    EXPECT_EQ (link.openGestures(), 1);

    // Only the first end closes the gesture; the repeated end is ignored, so begins and ends stay
    // at one each.
    send (R"({"t":"gesture","id":"r1_fader","on":false})");
    send (R"({"t":"gesture","id":"r1_fader","on":false})");
    EXPECT_EQ (count.begins, 1);
    EXPECT_EQ (count.ends, 1);
    EXPECT_EQ (link.openGestures(), 0);

    // A lone set is one undoable step of its own.
    send (R"({"t":"set","id":"r1_fader","v":0.5})");
    EXPECT_EQ (count.begins, 2);
    EXPECT_EQ (count.ends, 2);

    processor.removeListener (&count);
}

//==============================================================================
struct TransportCase
{
    // Engine-reported running and paused flags and the pause and run parameters before the action,
    // then the run and pause values expected after it.
    const char* action;
    bool active, paused, pauseParam, runParam;   // before
    float run, pause;                            // after
};

class DeskTransport : public Desk, public ::testing::WithParamInterface<TransportCase> {};

TEST_P (DeskTransport, MovesRunAndPauseAsTheEngineStands)
{
    const auto c = GetParam();
    processor.runningOut = c.active;
    processor.pausedOut = c.paused;
    setValue ("pause", c.pauseParam ? 1.0f : 0.0f);
    setValue ("run", c.runParam ? 1.0f : 0.0f);
    send (juce::String (R"({"t":"transport","a":")") + c.action + "\"}");
    EXPECT_EQ (value ("run"), c.run) << c.action;
    EXPECT_EQ (value ("pause"), c.pause) << c.action;
}

// Play always ends running and unpaused, and stop clears both. Pause does nothing while stopped
// and toggles the pause while running. Toggle starts a stopped transport, stops a running one and
// resumes a paused one.
INSTANTIATE_TEST_SUITE_P (Actions, DeskTransport, ::testing::Values (
    TransportCase { "play",   false, false, false, false, 1, 0 },
    TransportCase { "play",   true,  true,  true,  true,  1, 0 },   // resumes a pause
    TransportCase { "stop",   true,  true,  true,  true,  0, 0 },
    TransportCase { "pause",  false, false, false, false, 0, 0 },   // stopped: nothing to pause
    TransportCase { "pause",  true,  false, false, true,  1, 1 },
    TransportCase { "pause",  true,  true,  true,  true,  1, 0 },   // pause again resumes
    TransportCase { "toggle", false, false, false, false, 1, 0 },
    TransportCase { "toggle", true,  false, false, true,  0, 0 },
    TransportCase { "toggle", true,  true,  true,  true,  1, 0 })); // paused: resumes

//==============================================================================
struct OrderCase
{
    // The order as JSON text, whether the link should accept it, and the order expected when it
    // does.
    const char* list;
    bool accepted;
    int expected[5];
};

class DeskOrder : public Desk, public ::testing::WithParamInterface<OrderCase> {};

TEST_P (DeskOrder, AcceptsOnlyPermutationsOfTheFiveReels)
{
    const auto c = GetParam();
    // With a non-identity order in place, an accepted identity shows as a change; a rejected list
    // must leave reelOrder[0] at 1.
    processor.reelOrder[0] = 1, processor.reelOrder[1] = 0;   // not the identity, so an accepted identity shows
    send (juce::String (R"({"t":"order","o":)") + c.list + "}");
    // orderPending is raised only for an accepted list, which is then written to both reelOrder
    // and pendingOrder.
    EXPECT_EQ (processor.orderPending.load(), c.accepted) << c.list;
    if (c.accepted)
        for (int k = 0; k < 5; ++k)
        {
            EXPECT_EQ (processor.reelOrder[k], c.expected[k]) << c.list;
            EXPECT_EQ (processor.pendingOrder[k], c.expected[k]) << c.list;
        }
    else
        EXPECT_EQ (processor.reelOrder[0], 1) << c.list;
}

// Entries are clamped into 0..4 before the permutation check, so 9 becomes 4 and -5 becomes 0; the
// list must be exactly five numbers, and a repeat after clamping, as in -5 and 0, is rejected.
INSTANTIATE_TEST_SUITE_P (Lists, DeskOrder, ::testing::Values (
    OrderCase { "[0,1,2,3,4]", true, { 0, 1, 2, 3, 4 } },
    OrderCase { "[4,3,2,1,0]", true, { 4, 3, 2, 1, 0 } },
    OrderCase { "[9,1,2,3,0]", true, { 4, 1, 2, 3, 0 } },    // clamped, then still a permutation
    OrderCase { "[0,1,2,3,3]", false, {} },
    OrderCase { "[0,1,2,3]", false, {} },
    OrderCase { "[0,1,2,3,4,0]", false, {} },
    OrderCase { "\"01234\"", false, {} },
    OrderCase { "[-5,1,2,3,4]", true, { 0, 1, 2, 3, 4 } },   // -5 reads as 0
    OrderCase { "[-5,0,2,3,4]", false, {} }));               // ... and then repeats

//==============================================================================
struct TrimCase
{
    // Start and end as sent, and the trim stored afterwards.
    double s, e;
    float start, end;
};

class DeskTrim : public Desk, public ::testing::WithParamInterface<TrimCase> {};

TEST_P (DeskTrim, ClampsAndKeepsTheLoopLongerThanNothing)
{
    const auto c = GetParam();
    // The revision must rise by exactly one for each trim, even when the values had to be clamped.
    auto& slot = processor.slots[2];
    const int before = slot.revision.load();
    send (R"({"t":"trim","i":2,"s":)" + juce::String (c.s) + R"(,"e":)" + juce::String (c.e) + "}");
    EXPECT_FLOAT_EQ (slot.trimStart, c.start);
    EXPECT_FLOAT_EQ (slot.trimEnd, c.end);
    EXPECT_EQ (slot.revision.load(), before + 1);
}

// Start is clamped into 0..1, and end is raised to at least start plus 0.001 and capped at 1. So
// 0.5 and 0.5 become 0.5 and 0.501, 0.9995 and 0.2 give an end of 1, and a start of 1 leaves both
// at 1.
INSTANTIATE_TEST_SUITE_P (Trims, DeskTrim, ::testing::Values (
    TrimCase { 0.25, 0.75, 0.25f, 0.75f },
    TrimCase { 0.5, 0.5, 0.5f, 0.501f },
    TrimCase { 0.9995, 0.2, 0.9995f, 1.0f },
    TrimCase { 1.0, 0.0, 1.0f, 1.0f },
    TrimCase { -3.0, 7.0, 0.0f, 1.0f }));

//==============================================================================
TEST_F (Desk, RenameReplacesTheNameAndRedrawsTheWave)
{
    // The name is stored as sent, and the revision rises by one so the wave is sent again.
    const int before = processor.slots[0].revision.load();
    send (R"({"t":"rename","i":0,"name":"BREAK"})");
    EXPECT_EQ (processor.slots[0].name, "BREAK");
    EXPECT_EQ (processor.slots[0].revision.load(), before + 1);
}

TEST_F (Desk, SliceQueuesANoteCommandForTheAudioThread)
{
    // An on and an off for reel 1, slice 3, are each queued as one event; the test expects them as
    // types 9 and 10.
    send (R"({"t":"slice","i":1,"k":3,"on":true})");
    send (R"({"t":"slice","i":1,"k":3,"on":false})");
    ASSERT_EQ (processor.pendingEvents(), 2);
    // The FIFO is circular, so the second event's index wraps modulo kEventCapacity.
    const auto scope = processor.eventFifo.read (2);
    const auto& a = processor.events[scope.startIndex1];
    EXPECT_EQ (a.type, 9);
    EXPECT_EQ (a.a, 1);
    EXPECT_EQ (a.b, 3);
    EXPECT_EQ (processor.events[(scope.startIndex1 + 1) % JrvProcessor::kEventCapacity].type, 10);
}

TEST_F (Desk, DetectOnAnEmptyReelReportsZero)
{
    // A reel with no loop still gets its single toast, with a one-based reel number and 0.0 BPM.
    send (R"({"t":"detect","i":3})");
    ASSERT_EQ (names(), std::vector<juce::String> { "toast" });
    EXPECT_EQ (events[0].payload.toString(), "Reel 4: 0.0 BPM");
}

//==============================================================================
TEST_F (Desk, DropLoadsAReadableFileIntoTheReel)
{
    // On success the reel's name is the file name in capitals without its extension, and no toast
    // is sent.
    send (R"({"t":"drop","i":1,"name":"beat.wav","b64":")" + wav (4800) + "\"}");
    EXPECT_NE (processor.slots[1].source, nullptr);
    EXPECT_EQ (processor.slots[1].name, "BEAT");
    EXPECT_TRUE (events.empty());
}

TEST_F (Desk, DropOfBytesNoFormatReadsSaysSo)
{
    // Bytes that decode but that no audio format reads leave the reel empty and produce one toast
    // naming the file.
    send (R"({"t":"drop","i":1,"name":"notes.txt","b64":")" + wav (0, false) + "\"}");
    EXPECT_EQ (processor.slots[1].source, nullptr);
    ASSERT_EQ (names(), std::vector<juce::String> { "toast" });
    EXPECT_EQ (events[0].payload.toString(), "Could not read notes.txt");
}

TEST_F (Desk, DropOfBrokenBase64DoesNothingAtAll)
{
    // Input that is not Base64 is dropped silently: no source, no revision change and no reply.
    const int before = processor.slots[1].revision.load();
    send (R"({"t":"drop","i":1,"name":"beat.wav","b64":"@@not base64!!"})");
    EXPECT_EQ (processor.slots[1].source, nullptr);
    EXPECT_EQ (processor.slots[1].revision.load(), before);
    EXPECT_TRUE (events.empty());
}

//==============================================================================
struct WidthCase
{
    // A stored width, the width it should clamp to, and the height expected for that width.
    int stored, width, height;
};

class EditorWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P (EditorWidth, OpensWithinItsLimitsAtTheDesksProportions)
{
    const auto c = GetParam();
    const int w = DeskLink::clampWidth (c.stored);
    EXPECT_EQ (w, c.width);
    EXPECT_EQ (DeskLink::heightForWidth (w), c.height);
}

// Widths clamp into 600..2400. Every case fits a height of width × 49 / 60 rounded to the nearest
// pixel: 601 gives 490.8, so 491, and 1000 gives 816.67, so 817.
INSTANTIATE_TEST_SUITE_P (Widths, EditorWidth, ::testing::Values (
    WidthCase { 0, 600, 490 },
    WidthCase { 5000, 2400, 1960 },
    WidthCase { 1080, 1080, 882 },
    WidthCase { 601, 601, 491 },      // 490.8 rounds up
    WidthCase { 1000, 1000, 817 }));  // 816.67

// A change of one pixel from the current width is ignored and two is applied; anything else is
// clamped to 600..2400 before it reaches the Host.
TEST_F (Desk, ResizeIgnoresAOnePixelMoveAndClampsTheRest)
{
    send (R"({"t":"resize","w":1081})");
    EXPECT_EQ (width, 1080);
    send (R"({"t":"resize","w":1082})");
    EXPECT_EQ (width, 1082);
    send (R"({"t":"resize","w":99999})");
    EXPECT_EQ (width, 2400);
    send (R"({"t":"resize","w":10})");
    EXPECT_EQ (width, 600);
}

//==============================================================================
TEST_F (Desk, DesignsWithBlankNamesAreNotSavedButTheListStillComes)
{
    // The name is blank once trimmed, so nothing is saved, yet the "designs" reply still comes,
    // with an empty list.
    send (R"({"t":"designSave","name":"   ","design":{"dents":[1]}})");
    ASSERT_EQ (names(), std::vector<juce::String> { "designs" });
    EXPECT_EQ (events[0].payload.size(), 0);
    // Passes whether the library folder was never made or exists but holds no files.
    EXPECT_FALSE (DeskLink::designDir().exists() && DeskLink::designDir().getNumberOfChildFiles (juce::File::findFiles) > 0);
}

TEST_F (Desk, DesignNamesStayInsideTheLibrary)
{
    // The name tries to climb out of the library and has surrounding spaces, while the second name
    // is 60 characters long; both must be saved as files directly inside the library.
    send (R"({"t":"designSave","name":"  ../../escape/me  ","design":{"burns":2}})");
    send (R"({"t":"designSave","name":")" + juce::String::repeatedString ("x", 60) + R"(","design":{}})");
    const auto dir = DeskLink::designDir();
    // The search is recursive, so it would also count a file that ended up in a subfolder.
    const auto files = dir.findChildFiles (juce::File::findFiles, true, "*");
    ASSERT_EQ (files.size(), 2);
    for (const auto& f : files)
    {
        EXPECT_EQ (f.getParentDirectory(), dir);
        EXPECT_LE (f.getFileNameWithoutExtension().length(), 40);
    }
    // Nothing appeared beside the library either.
    EXPECT_EQ (dir.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*").size(), 0);

    // The last list sent must hold both designs, one of them still carrying burns 2.
    auto list = named ("designs").back().payload;
    ASSERT_EQ (list.size(), 2);
    bool found = false;
    for (int k = 0; k < list.size(); ++k)
        if ((int) list[k]["design"]["burns"] == 2)
            found = true;
    EXPECT_TRUE (found);
}

TEST_F (Desk, SavingADesignUnderAnExistingNameReplacesIt)
{
    // Saving under the same name overwrites the file, so the list keeps one entry holding the
    // newer design.
    send (R"({"t":"designSave","name":"Bar","design":{"v":1}})");
    send (R"({"t":"designSave","name":"Bar","design":{"v":2}})");
    events.clear();
    send (R"({"t":"designList"})");
    const auto list = events.at (0).payload;
    ASSERT_EQ (list.size(), 1);
    EXPECT_EQ (list[0]["name"].toString(), "Bar");
    EXPECT_EQ ((int) list[0]["design"]["v"], 2);
}

TEST_F (Desk, PrefsMergeIntoTheSettingsFileAndComeBackOnReady)
{
    // The settings file starts as a JSON array, which the first prefs message must replace with an
    // object.
    DeskLink::prefsFile().getParentDirectory().createDirectory();
    DeskLink::prefsFile().replaceWithText ("[\"not an object\"]");
    // Each set merges into what is stored: zoom 3 replaces 2, tourDone stays, and a set that is
    // not an object changes nothing. The file is written on a single line.
    send (R"({"t":"prefs","set":{"tourDone":true,"zoom":2}})");
    send (R"({"t":"prefs","set":{"zoom":3}})");
    send (R"({"t":"prefs","set":"nonsense"})");

    const auto saved = juce::JSON::parse (DeskLink::prefsFile());
    EXPECT_TRUE ((bool) saved["tourDone"]);
    EXPECT_EQ ((int) saved["zoom"], 3);
    EXPECT_FALSE (DeskLink::prefsFile().loadFileAsString().containsChar ('\n'));

    // Ready sends the merged prefs exactly once.
    send (R"({"t":"ready"})");
    const auto prefs = named ("prefs");
    ASSERT_EQ (prefs.size(), 1u);
    EXPECT_EQ ((int) prefs[0].payload["zoom"], 3);
}

//==============================================================================
TEST_F (Desk, ReadyResendsEverythingInOrder)
{
    // Ready sends these six messages in this order; its state holds every parameter, and its one
    // wave is reel 0.
    send (R"({"t":"ready"})");
    EXPECT_EQ (names(), (std::vector<juce::String> { "meta", "ui", "prefs", "wave", "banks", "state" }));

    const auto state = lastState();
    ASSERT_TRUE (state["p"].isObject());
    EXPECT_EQ (state["p"].getDynamicObject()->getProperties().size(), kNumParams);
    EXPECT_EQ ((int) named ("wave")[0].payload["i"], 0);
}

TEST_F (Desk, WavesFollowOneReelPerTickAfterReady)
{
    // After ready, each tick sends the next reel's wave. Ready covered reel 0 and ticks 1 to 4
    // cover reels 1 to 4, so ticks 5 and 6 add none: five waves. State goes out on every tick: 1 +
    // 6 = 7.
    send (R"({"t":"ready"})");
    for (int tick = 1; tick < 7; ++tick)
        link.pushState();

    const auto waves = named ("wave");
    ASSERT_EQ (waves.size(), 5u);
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ ((int) waves[(size_t) r].payload["i"], r);
    EXPECT_EQ (named ("state").size(), 7u);   // one per tick, waves or not
}

TEST_F (Desk, AQuietTickSendsNoParametersAndNoSlices)
{
    // After ready, every reel's state includes "sl", even a reel with no slice layout.
    install (processor.slots[0], fakePrint (96000, 120));
    send (R"({"t":"ready"})");
    EXPECT_TRUE (lastState()["reels"][0].hasProperty ("sl"));   // after ready: even an empty layout

    // With nothing changed, the next tick omits "p" and every "sl".
    link.pushState();
    const auto s = lastState();
    EXPECT_FALSE (s.hasProperty ("p"));
    for (int r = 0; r < 5; ++r)
        EXPECT_FALSE (s["reels"][r].hasProperty ("sl")) << r;

    // Only the changed parameter appears in "p".
    setValue ("bpm", 90);
    link.pushState();
    const auto p = lastState()["p"];
    ASSERT_TRUE (p.isObject());
    EXPECT_EQ (p.getDynamicObject()->getProperties().size(), 1);
    EXPECT_EQ ((double) p["bpm"], 90.0);
}

struct RatioCase
{
    // Reel 2's sync switch, own tempo and speed, whether the host clock is on, host and master
    // tempi, then the expected ratio and reported tempo.
    bool sync;
    float lbpm, speed;
    double printBpm;        // 0: no printed loop
    bool hostClock;
    double hostBpm, masterBpm;
    double ratio, bpm;
};

class DeskReelRatio : public Desk, public ::testing::WithParamInterface<RatioCase> {};

TEST_P (DeskReelRatio, PlaysAtTheSpeedTimesTheSyncRatio)
{
    // Reel 2 gets its parameters and, when printBpm is above 0, a 4 s printed loop; its length in
    // seconds is then 4 divided by the ratio, and 0 without a loop.
    const auto c = GetParam();
    setValue ("r2_sync", c.sync ? 1.0f : 0.0f);
    setValue ("r2_lbpm", c.lbpm);
    setValue ("r2_speed", c.speed);
    setValue ("clock", c.hostClock ? 1.0f : 0.0f);
    setValue ("bpm", (float) c.masterBpm);
    processor.hostBpm = c.hostBpm;
    const size_t frames = 4 * 48000;
    if (c.printBpm > 0)
        install (processor.slots[1], fakePrint (frames, c.printBpm));

    link.pushState();
    const auto reel = lastState()["reels"][1];
    EXPECT_NEAR ((double) reel["ratio"], c.ratio, 1e-5);
    EXPECT_NEAR ((double) reel["bpm"], c.bpm, 1e-4);
    const double secs = c.printBpm > 0 ? 4.0 / c.ratio : 0.0;
    EXPECT_NEAR ((double) reel["secs"], secs, 1e-4);
}

// The cases fit ratio = speed × master / reel tempo, with the reel tempo taken from lbpm when it
// is not 0 and from the print otherwise: 1.0 × 120 / 100 = 1.2, and 120 / 80 = 1.5. With no tempo,
// or sync off, the ratio is the speed. The host clock replaces the master tempo (150 / 100 = 1.5)
// unless the host gives 0.
INSTANTIATE_TEST_SUITE_P (Reels, DeskReelRatio, ::testing::Values (
    RatioCase { true,  0,   1.0f, 100, false, 0,   120, 1.2,   100 },
    RatioCase { true,  0,   1.5f, 100, false, 0,   120, 1.8,   100 },
    RatioCase { true,  80,  1.0f, 100, false, 0,   120, 1.5,   80 },    // the reel's own tempo wins
    RatioCase { true,  0,   0.5f, 0,   false, 0,   120, 0.5,   0 },     // no tempo at all: the speed
    RatioCase { false, 0,   2.0f, 100, false, 0,   120, 2.0,   100 },
    RatioCase { true,  0,   1.0f, 100, true,  150, 120, 1.5,   100 },   // host tempo
    RatioCase { true,  0,   1.0f, 100, true,  0,   120, 1.2,   100 })); // host gives none: the bpm parameter

TEST_F (Desk, SlicesAreSentOnlyWhenTheLayoutChanges)
{
    install (processor.slots[3], fakePrint (4 * 48000, 120));
    setValue ("r4_chop", 2);   // quarters of 120 BPM over 4 s: 8 slices
    link.pushState();
    // Each entry is a slice start as a fraction of the loop: k / 8.
    auto sl = lastState()["reels"][3]["sl"];
    ASSERT_EQ (sl.size(), 8);
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR ((double) sl[k], k / 8.0, 1e-6);

    // An unchanged layout is not sent again.
    link.pushState();
    EXPECT_FALSE (lastState()["reels"][3].hasProperty ("sl"));

    // Chop 0 clears the layout, which is still sent once as an empty list.
    setValue ("r4_chop", 0);
    link.pushState();
    EXPECT_EQ (lastState()["reels"][3]["sl"].size(), 0);
}

TEST_F (Desk, WaveCarriesTheOverviewsOfSourceAndLoop)
{
    // The drop sets the source and its file name; the installed print supplies the loop overview,
    // loopSecs (96000 / 48000 = 2.0) and bpm.
    send (R"({"t":"drop","i":0,"name":"a.wav","b64":")" + wav (4800) + "\"}");
    install (processor.slots[0], fakePrint (96000, 123.5));
    link.pushState();
    const auto w = named ("wave").at (0).payload;
    // The wave carries the slot's revision, and the file name exactly as it was dropped, not in
    // capitals.
    EXPECT_EQ ((int) w["ver"], processor.slots[0].revision.load());
    EXPECT_EQ (w["file"].toString(), "a.wav");
    EXPECT_EQ (w["src"]["min"].toString().length() % 4, 0);
    juce::MemoryOutputStream loopMax;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (loopMax, w["loop"]["max"].toString()));
    ASSERT_EQ (loopMax.getDataSize(), 512u);
    EXPECT_EQ (static_cast<const juce::int8*> (loopMax.getData())[0], 64);   // 0.5 x 127 = 63.5 rounds away
    EXPECT_DOUBLE_EQ ((double) w["loopSecs"], 2.0);
    EXPECT_DOUBLE_EQ ((double) w["bpm"], 123.5);

    // The next push must not send reel 0's wave again while its revision is unchanged.
    link.pushState();
    int reel0 = 0;
    for (const auto& e : named ("wave"))
        reel0 += (int) e.payload["i"] == 0 ? 1 : 0;
    EXPECT_EQ (reel0, 1) << "reel 0 unchanged: not sent again";
}

// Each point is scaled by 127, rounded away from zero and clamped to ±127: 0.004 gives 0.508, so
// 1, and 2.0 gives 127.
TEST (DeskArr, PacksEachPointIntoOneSignedByte)
{
    // bytes 127, -127 (129), 1, 127: Base64 "f4EBfw=="
    EXPECT_EQ (DeskLink::arr ({ 1.0f, -1.0f, 0.004f, 2.0f }).toString(), "f4EBfw==");
    // -3 clamps to -127, while 0 and NaN both give 0: bytes 0x81 00 00. No points give an empty
    // string.
    EXPECT_EQ (DeskLink::arr ({ -3.0f, 0.0f, std::nanf ("") }).toString(), "gQAA");
    EXPECT_EQ (DeskLink::arr ({}).toString(), "");
}

TEST_F (Desk, MetaDescribesEveryParameter)
{
    // One entry per parameter plus _version.
    link.sendMeta();
    const auto meta = events.at (0).payload;
    EXPECT_EQ (meta["_version"].toString(), "0.9.0");
    EXPECT_EQ (meta.getDynamicObject()->getProperties().size(), kNumParams + 1);

    // bpm runs from 40 to 240 with default 120 and has no "int" flag; mode has 6 choices and run
    // is marked as int.
    EXPECT_EQ ((double) meta["bpm"]["lo"], 40.0);
    EXPECT_EQ ((double) meta["bpm"]["hi"], 240.0);
    EXPECT_EQ ((double) meta["bpm"]["def"], 120.0);
    EXPECT_FALSE (meta["bpm"].hasProperty ("int"));
    EXPECT_EQ ((int) meta["mode"]["n"], 6);
    EXPECT_TRUE ((bool) meta["run"]["int"]);
    EXPECT_DOUBLE_EQ ((double) meta["r1_speed"]["def"], 1.0);
    // Centred on 1 in 0.25 ... 4: ((1 - 0.25) / 3.75)^skew = 0.5.
    EXPECT_NEAR ((double) meta["r1_speed"]["skew"], std::log (0.5) / std::log (0.2), 1e-5);
    // A skew of 1 means the fader is linear.
    EXPECT_EQ ((double) meta["r1_fader"]["skew"], 1.0);
}

TEST_F (Desk, ATakeThatLeftAFileIsAnnouncedOnce)
{
    // A temporary file holding four bytes stands in for the take, and takeFile points at it.
    const auto take = juce::File::createTempFile (".wav");
    take.replaceWithText ("RIFF");
    processor.takeFile = take.getFullPathName();

    auto wavFormat = std::make_unique<juce::WavAudioFormat>();
    processor.takeWriter.reset();
    link.pushState();                     // not recording
    // Recording: a writer exists.
    juce::MemoryBlock sink;
    // The writer's stream fills sink, and the ThreadedWriter takes ownership of the writer through
    // release.
    std::unique_ptr<juce::AudioFormatWriter> writer (wavFormat->createWriterFor (new juce::MemoryOutputStream (sink, false), 48000, 2, 16, {}, 0));
    processor.takeWriter = std::make_unique<juce::AudioFormatWriter::ThreadedWriter> (writer.release(), processor.takeThread, 4096);
    link.pushState();
    // Dropping the writer while the file exists ends the take; it is reset here while sink is
    // still alive.
    processor.takeWriter.reset();
    // The push after recording stops sends the one toast, and the push after it sends none.
    link.pushState();
    link.pushState();

    const auto toasts = named ("toast");
    ASSERT_EQ (toasts.size(), 1u);
    EXPECT_EQ (toasts[0].payload.toString(), "Saved " + take.getFileName() + " in Music/Orvane JRV");
    EXPECT_TRUE ((bool) lastState()["take"]["file"]);
    take.deleteFile();
}

TEST_F (Desk, APageChangeIsPushedAtOnceButNotFasterThanHalfATick)
{
    // pushEarly returns -1 when nothing is waiting, 0 when it has just pushed, and otherwise the
    // wait in milliseconds before a push is allowed.
    link.pushState();
    EXPECT_EQ (link.pushEarly(), -1);                // nothing moved
    // The 20 ms sleeps let the time since the last push clear the wait.
    juce::Thread::sleep (20);
    send (R"({"t":"designList"})");
    EXPECT_EQ (link.pushEarly(), -1);                // moved nothing either

    send (R"({"t":"set","id":"bpm","v":101})");
    const auto states = named ("state").size();
    ASSERT_EQ (link.pushEarly(), 0);
    ASSERT_EQ (named ("state").size(), states + 1);
    EXPECT_EQ ((double) lastState()["p"]["bpm"], 101.0);

    // A change right after a push is held back, with a wait of 1 to 16 ms, and no state is sent.
    send (R"({"t":"set","id":"bpm","v":102})");
    const int wait = link.pushEarly();               // the last push was just now: not yet
    EXPECT_GE (wait, 1);
    EXPECT_LE (wait, 16);
    EXPECT_EQ (named ("state").size(), states + 1);
    juce::Thread::sleep (20);
    EXPECT_EQ (link.pushEarly(), 0);
    EXPECT_EQ ((double) lastState()["p"]["bpm"], 102.0);
}

//==============================================================================
TEST_F (Desk, PresetRepliesListTheFolderAndSayWhatHappened)
{
    // The second save reuses the name, so the folder still holds one Night Bus file, the one saved
    // with loops.
    send (R"({"t":"presetSave","name":"Night Bus","loops":false})");
    send (R"({"t":"presetSave","name":"Night Bus","loops":true})");   // the same name: replaced
    // A file with the preset extension but no preset inside is still listed, and counted as having
    // loops.
    JrvProcessor::presetDir().getChildFile ("Alien.jrvpreset").replaceWithText ("no magic here");

    events.clear();
    send (R"({"t":"presetList"})");
    ASSERT_EQ (names(), std::vector<juce::String> { "presets" });
    const auto reply = events[0].payload;
    EXPECT_EQ (reply["did"].toString(), "presetList");
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (reply["name"].toString(), "");
    // A list reply has no name of its own, and "current" is the preset last saved.
    EXPECT_EQ (reply["current"].toString(), "Night Bus");
    ASSERT_EQ (reply["list"].size(), 2);
    EXPECT_EQ (reply["list"][0]["name"].toString(), "Alien");
    EXPECT_TRUE ((bool) reply["list"][0]["loops"]);               // not a preset file: counted as with loops
    EXPECT_EQ (reply["list"][1]["name"].toString(), "Night Bus");
    EXPECT_TRUE ((bool) reply["list"][1]["loops"]);
}

TEST_F (Desk, LoadingAPresetResendsTheDeskThenReplies)
{
    // Saving at 97, then moving to 150 and pushing, means the link has already sent 150 before the
    // load.
    setValue ("bpm", 97);
    send (R"({"t":"presetSave","name":"Slow","loops":false})");
    setValue ("bpm", 150);
    link.pushState();
    events.clear();

    send (R"({"t":"presetLoad","name":"Slow"})");
    // A load resends meta, ui, wave and state, then replies, but sends no prefs or banks; its
    // state carries every parameter again.
    EXPECT_EQ (names(), (std::vector<juce::String> { "meta", "ui", "wave", "state", "presets" }));
    EXPECT_NEAR (value ("bpm"), 97.0f, 1e-4f);
    EXPECT_EQ (lastState()["p"].getDynamicObject()->getProperties().size(), kNumParams);   // every value again
    const auto reply = named ("presets")[0].payload;
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (reply["did"].toString(), "presetLoad");
    EXPECT_EQ (reply["name"].toString(), "Slow");
}

TEST_F (Desk, PresetFailuresAreRepliedWithOkFalse)
{
    // Loading or deleting a preset that does not exist and saving under a blank name each get one
    // "presets" reply with ok false.
    for (const char* m : { R"({"t":"presetLoad","name":"Nowhere"})", R"({"t":"presetDelete","name":"Nowhere"})",
                           R"({"t":"presetSave","name":"   ","loops":true})" })
    {
        events.clear();
        send (m);
        ASSERT_EQ (names(), std::vector<juce::String> { "presets" }) << m;
        EXPECT_FALSE ((bool) events[0].payload["ok"]) << m;
    }

    // Deleting the only saved preset succeeds, and the reply's list is empty.
    send (R"({"t":"presetSave","name":"Gone","loops":false})");
    events.clear();
    send (R"({"t":"presetDelete","name":"Gone"})");
    EXPECT_TRUE ((bool) events.at (0).payload["ok"]);
    EXPECT_EQ (events[0].payload["list"].size(), 0);
}
