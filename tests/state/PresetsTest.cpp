/*
 * Exercises saving, loading, listing and deleting presets through the processor, each test inside
 * a throwaway home folder. The PresetFolder fixture records HOME, points it at a fresh uuid-named
 * folder, and in TearDown restores it and deletes the folder, so presetDir always resolves beneath
 * root. Most tests save with one processor and load into another, then compare parameters, reels,
 * banks, song and UI document to see what a preset carries and what it leaves untouched.
 */
#include "state/Presets.h"
#include "state/StateFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace jrv;
using namespace jrv::test;

namespace
{
// Points the home folder (and with it the application data folder and the trash) at a fresh
// temporary folder for one test, so presets never touch the real ones.
class PresetFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A unique name: CTest runs these tests as parallel processes, and two of them picking
        // the same free name would share (and delete) each other's preset folder.
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("jrv_presets_" + juce::Uuid().toString());
        // A fatal failure here ends SetUp before HOME is changed, so the real home is never
        // replaced; TearDown then finds nothing saved to restore.
        ASSERT_TRUE (root.createDirectory());
        // Recorded before the overwrite so TearDown can put the original value back.
        keep ("HOME");
        setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        // A variable that was unset beforehand is unset again rather than set to an empty string.
        for (const auto& [name, value] : saved)
        {
            if (value.has_value())
                setenv (name.c_str(), value->c_str(), 1);
            else
                unsetenv (name.c_str());
        }
        // Runs after HOME is restored, so the real home is never the one being deleted.
        root.deleteRecursively();
    }

    void keep (const char* name)
    {
        const char* v = std::getenv (name);
        // nullopt stands for "was not set", which differs from set-but-empty.
        saved.push_back ({ name, v != nullptr ? std::optional<std::string> (v) : std::nullopt });
    }

    juce::File root;
    // Pairs of variable name and prior value, in the order keep was called.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};
} // namespace

TEST_F (PresetFolder, LivesUnderTheUsersApplicationData)
{
    // The preset folder is derived from HOME, so with HOME at root it lands at this fixed relative
    // path.
    EXPECT_EQ (JrvProcessor::presetDir(),
               root.getChildFile (".config/Application Support/Orvane JRV/Presets"));
}

// given is the typed name; filed is the file name expected on disk, and an empty filed means the
// save must be refused.
struct PresetNameCase { const char* given; const char* filed; };
// Makes gtest label each case by its typed name instead of raw struct bytes.
void PrintTo (const PresetNameCase& c, std::ostream* os) { *os << '"' << c.given << '"'; }

class PresetNames : public PresetFolder, public ::testing::WithParamInterface<PresetNameCase> {};

TEST_P (PresetNames, AreFiledUnderALegalNameOfAtMost60Characters)
{
    JrvProcessor p;
    const auto c = GetParam();
    // For example "  " has an empty filed, so savePreset must return false.
    const bool expectSaved = juce::String (c.filed).isNotEmpty();
    EXPECT_EQ (p.savePreset (c.given, false), expectSaved);
    if (! expectSaved)
    {
        // A refused save may leave the folder missing or empty, but never holding a file.
        EXPECT_FALSE (JrvProcessor::presetDir().exists() && JrvProcessor::presetDir().getNumberOfChildFiles (juce::File::findFiles) > 0);
        EXPECT_TRUE (p.currentPreset.isEmpty());
        return;
    }
    EXPECT_TRUE (JrvProcessor::presetDir().getChildFile (juce::String (c.filed) + ".jrvpreset").existsAsFile());
    EXPECT_EQ (p.currentPreset, c.filed);
    // Loading by the typed name must reach the cleaned file, e.g. "a/b:c*d?" loads "abcd".
    EXPECT_TRUE (p.loadPreset (c.given));
}

// The 70-digit name keeps its first 60 characters; illegal characters are dropped; names that
// clean down to nothing are refused.
INSTANTIATE_TEST_SUITE_P (Typed, PresetNames, ::testing::Values (
    PresetNameCase { "Dusty Keys", "Dusty Keys" },
    PresetNameCase { "0123456789012345678901234567890123456789012345678901234567890123456789",
               "012345678901234567890123456789012345678901234567890123456789" },   // 70 -> 60
    PresetNameCase { "a/b:c*d?", "abcd" },
    PresetNameCase { "  ", "" },
    PresetNameCase { "///", "" }));

TEST_F (PresetFolder, SavingWritesTheNameIntoTheUiDocument)
{
    JrvProcessor p;
    p.uiState = juce::JSON::parse (R"({"skin":"oak"})");
    // Saving stamps the name into the saver's own UI document, and a fresh processor loading the
    // file gets it back.
    ASSERT_TRUE (p.savePreset ("Night Drive", true));
    EXPECT_EQ (p.uiState["preset"].toString(), "Night Drive");

    JrvProcessor q;
    ASSERT_TRUE (q.loadPreset ("Night Drive"));
    EXPECT_EQ (q.currentPreset, "Night Drive");
    EXPECT_EQ (q.uiState["preset"].toString(), "Night Drive");
}

TEST_F (PresetFolder, SettingsOnlyPresetLeavesLoopsBanksAndSongAlone)
{
    JrvProcessor a;
    setPlain (a, "bpm", 101.0f);
    setPlain (a, "r3_pan", -0.5f);
    // The false flag asks for a settings-only preset, checked on disk below.
    ASSERT_TRUE (a.savePreset ("Settings", false));

    // The file holds the settings-only block: no reels, banks, batteries or extra sources.
    juce::MemoryBlock file;
    ASSERT_TRUE (JrvProcessor::presetDir().getChildFile ("Settings.jrvpreset").loadFileAsData (file));
    const auto v = splitBlock (file);
    // -1 marks that the extra-sources section is absent, not merely empty.
    EXPECT_EQ (v.extraCount, -1);
    for (const auto& r : v.live)
        EXPECT_EQ (r.getSize(), 0u);
    const auto doc = juce::XmlDocument::parse (v.xml);
    ASSERT_NE (doc, nullptr);
    EXPECT_EQ (doc->getStringAttribute ("loops"), "0");
    EXPECT_FALSE (doc->hasAttribute ("batt"));
    // Only the settings element is present, with no reel or bank elements.
    EXPECT_EQ (doc->getNumChildElements(), 1);

    JrvProcessor p;
    makeProject (p);
    // Snapshots taken before the load so the assertions can show loops, names, banks and song
    // survived it.
    const auto source0 = p.slots[0].source;
    const auto bankSource = p.banks[1].reels[1].source;
    const auto song = p.getSong();
    ASSERT_TRUE (p.loadPreset ("Settings"));

    EXPECT_FLOAT_EQ (plainOf (p, "bpm"), 101.0f);
    EXPECT_FLOAT_EQ (plainOf (p, "r3_pan"), -0.5f);
    EXPECT_EQ (p.slots[0].source, source0);
    EXPECT_EQ (p.slots[0].name, "KICK");
    EXPECT_EQ (p.banks[1].reels[1].source, bankSource);
    EXPECT_EQ (p.banks[1].name, "VERSE");
    EXPECT_EQ (p.getSong(), song);
}

TEST_F (PresetFolder, PresetWithLoopsEmptiesTheReelsItHasNoAudioFor)
{
    JrvProcessor a;
    a.applySource (0, tone (2000, 0.01, 0.5), 44100, "one.wav");
    ASSERT_TRUE (a.savePreset ("One Loop", true));

    JrvProcessor p;
    p.applySource (0, tone (900, 0.02, 0.5), 48000, "old0.wav");
    p.applySource (3, tone (900, 0.02, 0.5), 48000, "old3.wav");
    ASSERT_TRUE (p.loadPreset ("One Loop"));

    ASSERT_NE (p.slots[0].source, nullptr);
    // The preset's 2000-sample loop replaces slot 0's 900-sample one.
    EXPECT_EQ (p.slots[0].source->left.size(), 2000u);
    EXPECT_EQ (p.slots[3].source, nullptr);
    // Slot 3 had a loop but the preset has none for it, so the reel is emptied and marked fresh.
    EXPECT_TRUE (p.slots[3].fresh);   // the voice lets go of the old loop too
}

TEST_F (PresetFolder, LoadingKeepsTheDesksLookAndSize)
{
    JrvProcessor a;
    a.uiState = juce::JSON::parse (R"({"skin":"walnut","design":{"decals":[1]},"cables":[]})");
    a.editorW = 900;
    ASSERT_TRUE (a.savePreset ("Look", false));

    // A desk with its own design and skin keeps both.
    JrvProcessor p;
    p.uiState = juce::JSON::parse (R"({"skin":"oak","design":{"decals":[2,3]}})");
    p.editorW = 1400;
    ASSERT_TRUE (p.loadPreset ("Look"));
    EXPECT_EQ (p.uiState["skin"].toString(), "oak");
    EXPECT_EQ (p.uiState["design"]["decals"].size(), 2);
    EXPECT_EQ (p.uiState["preset"].toString(), "Look");
    // The editor width is desk state, so the preset's 900 does not replace 1400.
    EXPECT_EQ (p.editorW.load(), 1400);

    // A desk without them loses the preset's design but takes its skin.
    JrvProcessor q;
    ASSERT_TRUE (q.loadPreset ("Look"));
    // The preset's design is never copied in, even onto a desk that has none.
    EXPECT_FALSE (q.uiState.hasProperty ("design"));
    EXPECT_EQ (q.uiState["skin"].toString(), "walnut");
    EXPECT_EQ (q.currentPreset, "Look");
}

TEST_F (PresetFolder, UnreadableShortOrForeignFilesChangeNothing)
{
    JrvProcessor a;
    a.applySource (2, tone (1000, 0.01, 0.5), 44100, "keep.wav");
    ASSERT_TRUE (a.savePreset ("Good", true));
    juce::MemoryBlock good;
    ASSERT_TRUE (JrvProcessor::presetDir().getChildFile ("Good.jrvpreset").loadFileAsData (good));

    const auto dir = JrvProcessor::presetDir();
    // Five bytes of header alone, a WAV-like text, a preset truncated by 10 bytes, and a directory
    // with a preset name.
    dir.getChildFile ("Short.jrvpreset").replaceWithData ("JRV1\0", 5);
    dir.getChildFile ("Foreign.jrvpreset").replaceWithText ("RIFF....WAVEfmt ");
    dir.getChildFile ("Cut.jrvpreset").replaceWithData (good.getData(), good.getSize() - 10);
    dir.getChildFile ("Folder.jrvpreset").createDirectory();

    JrvProcessor p;
    makeProject (p);
    p.currentPreset = "Mine";
    // One full snapshot compared after every failed load, including a missing file and an empty
    // name.
    const auto before = stateOf (p);
    for (const char* name : { "Short", "Foreign", "Cut", "Folder", "Missing", "" })
    {
        EXPECT_FALSE (p.loadPreset (name)) << name;
        // A failed load must leave both state and currentPreset untouched.
        EXPECT_TRUE (stateOf (p) == before) << name;
        EXPECT_EQ (p.currentPreset, "Mine");
    }
}

TEST_F (PresetFolder, ListingReadsOnlyEachFilesHead)
{
    JrvProcessor p;
    p.applySource (0, tone (50000, 0.01, 0.5), 44100, "long.wav");
    ASSERT_TRUE (p.savePreset ("B With Loops", true));
    ASSERT_TRUE (p.savePreset ("A Settings", false));
    // A foreign .jrvpreset is still listed, while the .txt file is skipped.
    JrvProcessor::presetDir().getChildFile ("C Foreign.jrvpreset").replaceWithText ("not a preset");
    JrvProcessor::presetDir().getChildFile ("notes.txt").replaceWithText ("x");

    const auto list = listPresets (JrvProcessor::presetDir());
    ASSERT_EQ (list.size(), 3u);
    // Entries come back sorted by name, not by save order.
    EXPECT_EQ (list[0].name, "A Settings");
    EXPECT_FALSE (list[0].loops);
    EXPECT_EQ (list[1].name, "B With Loops");
    EXPECT_TRUE (list[1].loops);
    // kilobytes is the file size divided by 1024 and truncated; the 50000-sample loop pushes it
    // past 10.
    EXPECT_EQ (list[1].kilobytes,
               (int) (JrvProcessor::presetDir().getChildFile ("B With Loops.jrvpreset").getSize() / 1024));
    EXPECT_GT (list[1].kilobytes, 10);
    EXPECT_EQ (list[2].name, "C Foreign");
    // A head that cannot be read is reported as having loops.
    EXPECT_TRUE (list[2].loops);
    // A missing folder gives an empty list rather than failing.
    EXPECT_TRUE (listPresets (root.getChildFile ("nowhere")).empty());
}

TEST_F (PresetFolder, DeletingMovesToTheTrashOrRemovesWhereThereIsNone)
{
    JrvProcessor p;
    ASSERT_TRUE (p.savePreset ("First", false));
    ASSERT_TRUE (p.savePreset ("Second", false));
    const auto dir = JrvProcessor::presetDir();

    // No trash folder: the file is removed.
    EXPECT_TRUE (p.deletePreset ("First"));
    EXPECT_FALSE (dir.getChildFile ("First.jrvpreset").exists());

    const auto trash = root.getChildFile (".local/share/Trash/files");
    // Creating the trash folder makes the next delete move the file there instead.
    ASSERT_TRUE (trash.createDirectory());
    EXPECT_TRUE (p.deletePreset ("Second"));
    EXPECT_FALSE (dir.getChildFile ("Second.jrvpreset").exists());
    EXPECT_TRUE (trash.getChildFile ("Second.jrvpreset").existsAsFile());

    // Deleting an already deleted name, an empty name or a directory fails, and the directory
    // stays.
    EXPECT_FALSE (p.deletePreset ("Second"));
    EXPECT_FALSE (p.deletePreset (""));
    dir.getChildFile ("Folder.jrvpreset").createDirectory();
    EXPECT_FALSE (p.deletePreset ("Folder"));
    EXPECT_TRUE (dir.getChildFile ("Folder.jrvpreset").isDirectory());
}
