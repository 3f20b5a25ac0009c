/*
 * Tests the bank and song features of JrvProcessor by driving its public members directly:
 * renaming banks, storing and looking up song steps, clearing, copying reels and banks between
 * stored banks and the active (live) bank, finishing a bank switch the audio thread has captured,
 * and the per-bank plans the audio thread reads. The active bank starts as bank 0; its loops live
 * in the slots and parameters, not in its bank record. Helpers build ramp audio, bare prints,
 * cable documents and fully filled banks. After most operations, expectPlansMatchBanks checks that
 * every plan still mirrors its bank.
 */
#include "core/PluginProcessor.h"
#include "print/Print.h"
#include "state/Banks.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace jrv;

namespace
{
// Left rises from 0 toward scale without reaching it and right mirrors it below zero, so the two
// channels and reels of different lengths are told apart. For example, n = 4 gives left 0, 0.25,
// 0.5, 0.75; n = 0 gives empty channels.
std::shared_ptr<Stereo> ramp (size_t n, double scale = 1.0)
{
    auto s = std::make_shared<Stereo>();
    for (size_t i = 0; i < n; ++i)
    {
        s->left.push_back (scale * (double) i / (double) n);
        s->right.push_back (-scale * (double) i / (double) n);
    }
    return s;
}

// A print carrying only a tempo; each call makes a new shared object, so tests can compare prints
// by pointer identity.
std::shared_ptr<const Printed> print (double bpm)
{
    auto p = std::make_shared<Printed>();
    p->bpm = bpm;
    return p;
}

// Converts the plain value to the 0..1 range first, because setValueNotifyingHost takes a
// normalised value; the notification lets the processor see the change as it would a host edit.
void setPlain (JrvProcessor& p, int reel, int pos, float plain)
{
    auto* param = p.reelParamObjects[reel][pos];
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// Reads back through the processor's refs rather than the parameter object, so a check sees the
// value the processor itself reads.
float plain (JrvProcessor& p, int reel, int pos) { return p.refs.r (reel, pos); }

// One cable document the parser accepts: "Duck" from reel `from`'s level into reel `to`'s fader.
juce::var cableDoc (int from, int to, double amt)
{
    // The var built from this object and the returned array hold it by reference count, so nothing
    // here deletes it. Reels are numbered from 1 in the endpoint strings: from = 0 gives "r1.env".
    // The amount is in percent; 80 comes back as 0.8 in a plan's cable.
    auto* c = new juce::DynamicObject();
    c->setProperty ("id", 1);
    c->setProperty ("from", "r" + juce::String (from + 1) + ".env");
    c->setProperty ("to", "r" + juce::String (to + 1) + ".fader");
    c->setProperty ("verb", "Duck");
    c->setProperty ("amt", amt);
    juce::Array<juce::var> list;
    list.add (juce::var (c));
    return list;
}

// A stored bank with audio, a print, settings, on flags and a cable.
Bank filledBank (const juce::String& name, float valueBase)
{
    // Every reel gets distinct data: a ramp of 100 + r samples, source id 1000 + r, a print at 100
    // + r BPM whose printedWith id matches its source. Every setting is valueBase. Even reels are
    // on. Tests check the trim of 0.25 to 0.75, the LOOP names and nextId 7 after copies.
    Bank b;
    b.name = name;
    for (int r = 0; r < kNumReels; ++r)
    {
        auto& br = b.reels[r];
        br.source = ramp (100 + (size_t) r);
        br.sourceRate = 44100;
        br.sourceId = 1000 + r;
        br.file = "loop" + juce::String (r) + ".wav";
        br.name = "LOOP" + juce::String (r);
        br.trimStart = 0.25f;
        br.trimEnd = 0.75f;
        // Fills the overview arrays from the ramp, as a stored reel would carry them.
        sourceOverview (*br.source, br.overviewMin, br.overviewMax);
        br.printed = print (100 + r);
        br.printedWith.sourceId = br.sourceId;
        for (int p = 0; p < kNumReelParams; ++p)
            b.values[r][p] = valueBase;
        b.on[r] = r % 2 == 0;
    }
    // Without this flag the bank counts as having no settings, and copies fall back to the live
    // parameters.
    b.hasVals = true;
    b.cables = cableDoc (0, 1, 50);
    b.nextId = 7;
    return b;
}

// After every operation each plan must show its bank: prints, on flags, settings and the
// cables parsed from the bank's document.
void expectPlansMatchBanks (JrvProcessor& p)
{
    // Prints are compared by pointer, so a plan must share its bank's print rather than hold a
    // copy. The values loop uses ASSERT so that one stale plan stops this helper at its first
    // mismatch.
    for (int b = 0; b < kNumBanks; ++b)
    {
        SCOPED_TRACE ("bank " + std::to_string (b));
        const auto& bank = p.banks[b];
        const auto& plan = p.plans[b];
        EXPECT_TRUE (plan.valid);
        EXPECT_EQ (plan.hasVals, bank.hasVals);
        for (int r = 0; r < kNumReels; ++r)
        {
            EXPECT_EQ (plan.printed[r], bank.reels[r].printed);
            EXPECT_EQ (plan.on[r], bank.on[r]);
            for (int q = 0; q < kNumReelParams; ++q)
                ASSERT_EQ (plan.values[r][q], bank.values[r][q]);
        }
        // The cables a plan should hold come from parsing the bank's own document with the same
        // parser, so the check does not depend on how the document was written.
        Cable expected[kMaxCables];
        const int n = parseCableList (bank.cables, expected, nullptr);
        ASSERT_EQ (plan.cableCount, n);
        for (int i = 0; i < n; ++i)
        {
            EXPECT_EQ (plan.cables[i].srcReel, expected[i].srcReel);
            EXPECT_EQ (plan.cables[i].dstReel, expected[i].dstReel);
            EXPECT_EQ (plan.cables[i].mode, expected[i].mode);
            EXPECT_EQ (plan.cables[i].amount, expected[i].amount);
        }
    }
}
} // namespace

//==============================================================================
struct BankNameCase { const char* typed; const char* stored; };
// Names each parameter case by the typed text in test output.
void PrintTo (const BankNameCase& c, std::ostream* os) { *os << '"' << c.typed << '"'; }

class BankNames : public ::testing::TestWithParam<BankNameCase> {};

// Trimming comes before the twelve-character cut, so a space that lands inside the limit is kept.
// "éclair à la crème" upper-cases to ÉCLAIR À LA CRÈME, and its first twelve characters end in a
// space. The limit counts characters, not bytes: fourteen two-byte É become twelve, which is 24
// bytes.
TEST_P (BankNames, AreTrimmedUpperCasedAndCutToTwelveCharacters)
{
    JrvProcessor p;
    const auto c = GetParam();
    p.renameBank (2, juce::String::fromUTF8 (c.typed));
    EXPECT_EQ (p.banks[2].name, juce::String::fromUTF8 (c.stored));
}

INSTANTIATE_TEST_SUITE_P (Typed, BankNames, ::testing::Values (
    BankNameCase { "  abcdefghijklmnopq  ", "ABCDEFGHIJKL" },          // 17 letters, spaces around
    BankNameCase { "verse", "VERSE" },
    BankNameCase { "\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89",
               "\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89" },  // 14 x "É": 12 whole characters
    BankNameCase { "a b c", "A B C" },
    BankNameCase { "\xC3\xA9" "clair \xC3\xA0 la cr\xC3\xA8me", "\xC3\x89" "CLAIR \xC3\x80 LA " },   // "éclair à la crème"
    BankNameCase { "   ", "" }));

// Bank 5 is the last valid index. Each rename that lands bumps banksVersion by one. Indexes 6 and
// -1 are ignored without a bump.
TEST (Banks, RenameBumpsTheVersionAndIgnoresBanksOutOfRange)
{
    JrvProcessor p;
    const int v0 = p.banksVersion;
    p.renameBank (5, "last");
    EXPECT_EQ (p.banks[5].name, "LAST");
    EXPECT_EQ (p.banksVersion, v0 + 1);

    p.renameBank (6, "none");
    p.renameBank (-1, "none");
    EXPECT_EQ (p.banksVersion, v0 + 1);
}

//==============================================================================
struct SongCase { std::vector<SongStep> steps; double beat; int step; };
// Prints a song as {bank,bars} pairs followed by the beat asked.
void PrintTo (const SongCase& c, std::ostream* os)
{
    for (const auto& st : c.steps)
        *os << "{" << st.bank << "," << st.bars << "}";
    *os << " beat " << c.beat;
}

class SongPosition : public ::testing::TestWithParam<SongCase> {};

// songStepAt counts four beats a bar. For {A 2}, {B 0}, step 0 covers beats 0 to 8 and step 1
// covers 8 to 12, so the cycle is 12 beats. Beat 12 wraps back to step 0, and -0.5 falls in the
// cycle's last bar. A beat within a hair below a bar line counts as on the line. No steps, or a
// NaN beat, gives -1.
TEST_P (SongPosition, PicksTheStepWhoseBarsHoldThePosition)
{
    const auto c = GetParam();
    EXPECT_EQ (songStepAt (c.steps.data(), (int) c.steps.size(), c.beat), c.step);
}

// A song {A 2 bars}, {B 0 bars}: the zero-bar step still plays one bar, so the cycle is 3.
const std::vector<SongStep> aTwoBZero { { 0, 2 }, { 1, 0 } };
// Bars of 1, 3 and 2 make a 24-beat cycle: step 0 covers beats 0 to 4, step 1 covers 4 to 16, and
// step 2 covers 16 to 24.
const std::vector<SongStep> abc { { 2, 1 }, { 0, 3 }, { 4, 2 } };

INSTANTIATE_TEST_SUITE_P (Bars, SongPosition, ::testing::Values (
    SongCase { aTwoBZero, 0.0, 0 },
    SongCase { aTwoBZero, 7.5, 0 },
    SongCase { aTwoBZero, 8.0, 1 },
    SongCase { aTwoBZero, 11.9, 1 },
    SongCase { aTwoBZero, 12.0, 0 },               // the cycle starts again
    SongCase { aTwoBZero, 7.9999999999, 1 },       // a hair before the bar line counts as on it
    SongCase { aTwoBZero, -0.5, 1 },               // bar -1 is the last bar of the cycle
    SongCase { aTwoBZero, 4.0 * 3 * 1000001, 0 },
    SongCase { abc, 3.0, 0 },
    SongCase { abc, 4.0, 1 },
    SongCase { abc, 15.9, 1 },
    SongCase { abc, 16.0, 2 },
    SongCase { abc, 23.9, 2 },
    SongCase { abc, 24.0, 0 },
    SongCase { {}, 4.0, -1 },
    SongCase { aTwoBZero, std::nan (""), -1 }));

// Bank indexes clamp to 0 to 5 (9 becomes 5, -3 becomes 0) and bars clamp to 1 to 64 (0 and -5
// become 1, 100 becomes 64). Of the 74 steps given, only the first 64 are kept. The last one kept
// is the 60th pushed in the loop, so its bank is 59 % 6 and it has 60 bars. The whole song is
// stored with a single banksVersion bump.
TEST (Song, StoresAtMost64StepsWithBanksAndBarsClamped)
{
    JrvProcessor p;
    std::vector<SongStep> steps { { 0, 2 }, { 1, 0 }, { 9, 100 }, { -3, -5 } };
    for (int i = 0; i < 70; ++i)
        steps.push_back ({ i % 6, i + 1 });

    const int v0 = p.banksVersion;
    p.setSong (steps);
    const auto stored = p.getSong();

    ASSERT_EQ (stored.size(), 64u);
    EXPECT_EQ (stored[0], (SongStep { 0, 2 }));
    EXPECT_EQ (stored[1], (SongStep { 1, 1 }));
    EXPECT_EQ (stored[2], (SongStep { 5, 64 }));
    EXPECT_EQ (stored[3], (SongStep { 0, 1 }));
    EXPECT_EQ (stored[63], (SongStep { 59 % 6, 60 }));
    EXPECT_EQ (p.songLength, 64);
    EXPECT_EQ (p.banksVersion, v0 + 1);

    // The stored song {A 2}, {B 1} alternates two bars of A with one of B.
    p.setSong ({ { 0, 2 }, { 1, 0 } });
    // Samples half a beat into each of six bars, away from the bar lines. The zero-bar step plays
    // one bar, giving A, A, B, A, A, B.
    int banks[6];
    for (int bar = 0; bar < 6; ++bar)
        banks[bar] = p.song[songStepAt (p.song, p.songLength, bar * 4.0 + 0.5)].bank;
    EXPECT_EQ (std::vector<int> (banks, banks + 6), (std::vector<int> { 0, 0, 1, 0, 0, 1 }));

    // An empty list clears the song.
    p.setSong ({});
    EXPECT_TRUE (p.getSong().empty());
}

// The lookups run inside the trap, where any heap allocation is counted. Summing their results
// keeps the calls in use and shows that some reached steps past the first.
TEST (Song, PositionRuleRunsWithoutTouchingTheHeap)
{
    JrvProcessor p;
    p.setSong (abc);
    int sum = 0;
    {
        jrv::test::AllocTrap trap;
        for (int i = 0; i < 1000; ++i)
            sum += songStepAt (p.song, p.songLength, i * 0.37);
        EXPECT_EQ (trap.count(), 0);
    }
    EXPECT_GT (sum, 0);
}

//==============================================================================
TEST (Banks, StartEmptyWithValidPlans)
{
    // A fresh processor has six unnamed banks without settings, each with nextId 1 and a valid
    // plan without cables. Bank 0 is active and there is no song.
    JrvProcessor p;
    for (int b = 0; b < kNumBanks; ++b)
    {
        EXPECT_TRUE (p.banks[b].name.isEmpty());
        EXPECT_FALSE (p.banks[b].hasVals);
        EXPECT_EQ (p.banks[b].nextId, 1);
        EXPECT_TRUE (p.plans[b].valid);
        EXPECT_EQ (p.plans[b].cableCount, 0);
    }
    EXPECT_EQ (p.activeBank.load(), 0);
    EXPECT_EQ (p.songLength, 0);
}

TEST (Banks, ClearingTheActiveBankEmptiesTheLiveReelsButKeepsSettingsAndName)
{
    // Every slot gets a source. Slot 1 also gets a pending print as latest and handover, written
    // under its spin lock as other code does. The fader and the bank name are set so the test can
    // show the clear leaves them alone.
    JrvProcessor p;
    for (int r = 0; r < kNumReels; ++r)
        p.applySource (r, ramp (200), 44100, "loop.wav");
    {
        const juce::SpinLock::ScopedLockType lock (p.slots[1].lock);
        p.slots[1].latest = print (90);
        p.slots[1].handover = p.slots[1].latest;
        p.slots[1].fresh = true;
    }
    setPlain (p, 3, rp::fader, 0.3f);
    p.renameBank (0, "main");
    const int rev = p.slots[1].revision;
    const int id = p.slots[1].sourceId;

    // Bank 0 is active, so clearing it acts on the live slots rather than a stored record.
    p.clearBank (0);

    for (int r = 0; r < kNumReels; ++r)
    {
        const auto& s = p.slots[r];
        EXPECT_EQ (s.source, nullptr);
        EXPECT_TRUE (s.name.isEmpty() && s.file.isEmpty());
        EXPECT_TRUE (s.overviewMin.empty() && s.overviewMax.empty());
        EXPECT_EQ (s.trimStart, 0.0f);
        EXPECT_EQ (s.trimEnd, 1.0f);
        EXPECT_EQ (s.latest, nullptr);
        // An empty hand-over tells the audio thread to take the loop out of the voice.
        EXPECT_TRUE (s.fresh);
        EXPECT_EQ (s.handover, nullptr);
    }
    // A higher revision and a new source id mark slot 1's contents as changed by the clear.
    EXPECT_GT (p.slots[1].revision.load(), rev);
    EXPECT_NE (p.slots[1].sourceId, id);
    EXPECT_FLOAT_EQ (plain (p, 3, rp::fader), 0.3f);
    EXPECT_EQ (p.banks[0].name, "MAIN");
    expectPlansMatchBanks (p);
}

TEST (Banks, ClearingAStoredBankLeavesAnEmptyUnnamedBank)
{
    JrvProcessor p;
    // A bank assigned directly does not update its plan, so the plans are rebuilt before the
    // operation under test.
    p.banks[4] = filledBank ("DROP", 0.3f);
    p.rebuildPlans();
    const int gen = p.bankReelGeneration[4][2];

    // A stored bank is reset to defaults: no name, no settings, a void cable document and nextId
    // 1. Each of its reel generations is bumped, and reel 2 is checked.
    p.clearBank (4);

    const auto& b = p.banks[4];
    EXPECT_TRUE (b.name.isEmpty());
    EXPECT_FALSE (b.hasVals);
    EXPECT_EQ (b.nextId, 1);
    EXPECT_TRUE (b.cables.isVoid());
    for (int r = 0; r < kNumReels; ++r)
    {
        EXPECT_EQ (b.reels[r].source, nullptr);
        EXPECT_EQ (b.reels[r].printed, nullptr);
        EXPECT_FALSE (b.on[r]);
        EXPECT_EQ (b.values[r][rp::fader], 0.0f);
    }
    // A bank print started for the old content must not land in the cleared bank.
    EXPECT_EQ (p.bankReelGeneration[4][2], gen + 1);
    expectPlansMatchBanks (p);
}

TEST (Banks, CopyingAReelIntoAnEmptyStoredBankFillsItsSettingsFromTheLiveOnesFirst)
{
    JrvProcessor p;
    // copyReel takes the source bank and reel, then the destination bank and reel. Here bank 1
    // reel 2 goes to bank 3 reel 0. Bank 1's reel 2 fader gets its own value so the copied
    // settings can be recognised.
    p.banks[1] = filledBank ("SRC", 0.4f);
    p.banks[1].values[2][rp::fader] = 0.65f;
    // Each live reel gets a different pan, so the test can tell which live reel filled which
    // destination reel.
    for (int r = 0; r < kNumReels; ++r)
        setPlain (p, r, rp::pan, -0.1f * (float) (r + 1));

    // Bank 3 has no settings yet. It first takes every reel's settings from the live parameters,
    // and then reel 0 is overwritten with the copied reel's fader of 0.65 and pan of 0.4. Source
    // and print are shared by pointer. Only the destination reel's generation moves, to 1. The
    // bank's name stays empty.
    p.copyReel (1, 2, 3, 0);

    const auto& dst = p.banks[3];
    ASSERT_TRUE (dst.hasVals);
    EXPECT_EQ (dst.values[0][rp::fader], 0.65f);           // the copied reel's own settings
    EXPECT_EQ (dst.values[0][rp::pan], 0.4f);
    for (int r = 1; r < kNumReels; ++r)                     // the rest from the live reels
        EXPECT_FLOAT_EQ (dst.values[r][rp::pan], -0.1f * (float) (r + 1)) << r;
    EXPECT_EQ (dst.reels[0].source, p.banks[1].reels[2].source);
    EXPECT_EQ (dst.reels[0].printed, p.banks[1].reels[2].printed);
    EXPECT_EQ (dst.reels[0].name, "LOOP2");
    EXPECT_EQ (dst.reels[1].source, nullptr);
    EXPECT_EQ (p.bankReelGeneration[3][0], 1);
    EXPECT_TRUE (dst.name.isEmpty());
    expectPlansMatchBanks (p);
}

TEST (Banks, CopyingAReelFromABankWithoutSettingsTakesThatReelsLiveSettings)
{
    JrvProcessor p;
    // The source bank is marked as holding no settings, so the copied settings must come from the
    // live parameters of reel 4.
    p.banks[1] = filledBank ("SRC", 0.4f);
    p.banks[1].hasVals = false;
    p.banks[2] = filledBank ("DST", 0.2f);
    setPlain (p, 4, rp::fader, 0.35f);

    // Reel 4's live fader of 0.35 lands in bank 2 reel 1. Bank 2's other reels keep their stored
    // 0.2.
    p.copyReel (1, 4, 2, 1);

    EXPECT_FLOAT_EQ (p.banks[2].values[1][rp::fader], 0.35f);
    EXPECT_EQ (p.banks[2].values[0][rp::fader], 0.2f);     // other reels keep their settings
    expectPlansMatchBanks (p);
}

TEST (Banks, CopyingALiveReelIntoTheLiveBankMovesLoopPrintAndSettings)
{
    JrvProcessor p;
    // Slot 0 gets a source and, under its lock, a print whose printedWith id matches that source.
    // Its on switch is set on and reel 3's off, so the test can show the switch is not carried
    // over.
    p.applySource (0, ramp (300), 44100, "kick.wav");
    const auto printed = print (128);
    {
        const juce::SpinLock::ScopedLockType lock (p.slots[0].lock);
        p.slots[0].latest = printed;
        p.slots[0].printedWith.sourceId = p.slots[0].sourceId;
    }
    setPlain (p, 0, rp::fader, 0.45f);
    setPlain (p, 0, rp::on, 1.0f);
    setPlain (p, 3, rp::on, 0.0f);
    const int gen = p.slots[3].generation;

    // A copy within the live bank moves the loop from slot 0 to slot 3. The print is set both as
    // latest and as a fresh handover so the audio thread takes it. Slot 3's generation goes up by
    // one, and the fader setting follows the loop.
    p.copyReel (0, 0, 0, 3);

    const auto& s = p.slots[3];
    EXPECT_EQ (s.source, p.slots[0].source);
    EXPECT_EQ (s.name, "KICK");
    EXPECT_EQ (s.latest, printed);
    EXPECT_EQ (s.handover, printed);
    EXPECT_TRUE (s.fresh);
    EXPECT_EQ (s.printedWith, p.slots[0].printedWith);
    EXPECT_EQ (s.generation, gen + 1);
    EXPECT_FLOAT_EQ (plain (p, 3, rp::fader), 0.45f);
    EXPECT_EQ (plain (p, 3, rp::on), 0.0f);                // the on switch is never recalled
    expectPlansMatchBanks (p);
}

TEST (Banks, CopyingABankKeepsANamedDestinationsNameAndNamesAnUnnamedOne)
{
    JrvProcessor p;
    p.banks[1] = filledBank ("VERSE", 0.5f);
    p.renameBank (2, "chorus");

    // copyBank takes the source and then the destination. Bank 2 already has a name and keeps it.
    // Bank 3 is unnamed and takes the source's name. Every reel generation in each destination
    // becomes 1.
    p.copyBank (1, 2);
    p.copyBank (1, 3);

    EXPECT_EQ (p.banks[2].name, "CHORUS");
    EXPECT_EQ (p.banks[3].name, "VERSE");
    for (int b : { 2, 3 })
    {
        EXPECT_EQ (p.banks[b].reels[4].source, p.banks[1].reels[4].source);
        EXPECT_EQ (p.banks[b].values[4][rp::fader], 0.5f);
        EXPECT_EQ (p.banks[b].nextId, 7);
        EXPECT_EQ (p.banks[b].on[2], true);
        for (int r = 0; r < kNumReels; ++r)
            EXPECT_EQ (p.bankReelGeneration[b][r], 1);
    }
    expectPlansMatchBanks (p);

    // The copy owns its cable document: editing the source's leaves it alone.
    p.banks[1].cables.getArray()->clear();
    EXPECT_EQ (p.banks[2].cables.size(), 1);
}

TEST (Banks, CopyingTheLiveBankStoresASnapshotOfSlotsSettingsAndCables)
{
    JrvProcessor p;
    p.applySource (2, ramp (400), 44100, "snare.wav");
    const auto printed = print (95);
    {
        const juce::SpinLock::ScopedLockType lock (p.slots[2].lock);
        p.slots[2].latest = printed;
    }
    setPlain (p, 2, rp::speed, 1.5f);
    // The stored on flags come from reelOnOut, not from the on parameter. Reel 2 is set on here
    // and reel 0 stays off.
    p.reelOnOut[2] = true;
    auto* ui = new juce::DynamicObject();
    ui->setProperty ("cables", cableDoc (2, 4, 80));
    ui->setProperty ("nextId", 12);
    // The live bank's cables and nextId are held in the page's uiState, and the snapshot takes
    // both from there.
    p.uiState = juce::var (ui);

    // Copying bank 0, the active bank, stores the live slots and parameter values in bank 5. Its
    // plan gets the cable parsed from uiState, with 80 percent read as 0.8.
    p.copyBank (0, 5);

    const auto& b = p.banks[5];
    EXPECT_TRUE (b.hasVals);
    EXPECT_FLOAT_EQ (b.values[2][rp::speed], 1.5f);
    EXPECT_EQ (b.reels[2].source, p.slots[2].source);
    EXPECT_EQ (b.reels[2].printed, printed);
    EXPECT_EQ (b.reels[2].name, "SNARE");
    EXPECT_EQ (b.reels[2].overviewMin, p.slots[2].overviewMin);
    EXPECT_TRUE (b.on[2]);
    EXPECT_FALSE (b.on[0]);
    EXPECT_EQ (b.nextId, 12);
    EXPECT_TRUE (b.name.isEmpty());
    ASSERT_EQ (p.plans[5].cableCount, 1);
    EXPECT_EQ (p.plans[5].cables[0].srcReel, 2);
    EXPECT_EQ (p.plans[5].cables[0].dstReel, 4);
    EXPECT_FLOAT_EQ (p.plans[5].cables[0].amount, 0.8f);
    expectPlansMatchBanks (p);
}

struct ScopeCase { float scope; bool settingsRecalled; };
void PrintTo (const ScopeCase& c, std::ostream* os) { *os << "scope " << c.scope; }

class CopyIntoLiveBank : public ::testing::TestWithParam<ScopeCase> {};

TEST_P (CopyIntoLiveBank, InstallsReelsAndCablesAndSettingsWhenTheScopeAsks)
{
    JrvProcessor p;
    // A normalised bank_scope of 0 recalls loops and settings, and 1 recalls loops only, as the
    // instance cases state.
    p.tree.getParameter ("bank_scope")->setValueNotifyingHost (GetParam().scope);
    p.banks[1] = filledBank ("B", 0.0f);
    for (int r = 0; r < kNumReels; ++r)
    {
        p.banks[1].values[r][rp::fader] = 0.15f;
        // The on and rs_go switches are stored as 1 in every reel, yet they read 0 after the copy
        // in either scope.
        p.banks[1].values[r][rp::on] = 1.0f;
        p.banks[1].values[r][rp::rs_go] = 1.0f;
        setPlain (p, r, rp::fader, 0.0f);
    }
    // Holds a copy of the reel record, whose pointers are compared with the slot after the copy.
    const auto reels = p.banks[1].reels[3];
    const int ui0 = p.uiVersion;

    // Copying into the active bank installs the reels into the slots as fresh handovers with no
    // print request pending. The stored bank's name goes to bank 0's record, and its cables and
    // nextId go to uiState. The uiVersion bump tells the page that uiState has changed. The cables
    // are also queued under cableLock for the audio side.
    p.copyBank (1, 0);

    const auto& s = p.slots[3];
    EXPECT_EQ (s.source, reels.source);
    EXPECT_EQ (s.latest, reels.printed);
    EXPECT_EQ (s.handover, reels.printed);
    EXPECT_TRUE (s.fresh);
    EXPECT_EQ (s.trimStart, 0.25f);
    EXPECT_EQ (s.name, "LOOP3");
    EXPECT_EQ (s.requested, PrintSettings::none());

    for (int r = 0; r < kNumReels; ++r)
    {
        EXPECT_FLOAT_EQ (plain (p, r, rp::fader), GetParam().settingsRecalled ? 0.15f : 0.0f);
        EXPECT_EQ (plain (p, r, rp::on), 0.0f);
        EXPECT_EQ (plain (p, r, rp::rs_go), 0.0f);
        // The live bank's record holds no audio: the reels now live in the slots.
        EXPECT_EQ (p.banks[0].reels[r].source, nullptr);
        EXPECT_EQ (p.banks[0].reels[r].printed, nullptr);
    }
    EXPECT_EQ (p.banks[0].name, "B");
    EXPECT_EQ (p.uiState["cables"].size(), 1);
    EXPECT_EQ ((int) p.uiState["nextId"], 7);
    EXPECT_EQ (p.uiVersion, ui0 + 1);
    {
        const juce::SpinLock::ScopedLockType lock (p.cableLock);
        EXPECT_TRUE (p.cablesPending);
        EXPECT_EQ (p.pendingCableCount, 1);
    }
    expectPlansMatchBanks (p);
}

INSTANTIATE_TEST_SUITE_P (Scopes, CopyIntoLiveBank, ::testing::Values (
    ScopeCase { 0.0f, true },     // LOOPS + SETTINGS
    ScopeCase { 1.0f, false }));  // LOOPS ONLY

TEST (Banks, CopyingABankWithoutCablesIntoTheLiveBankGivesThePageAnEmptyList)
{
    JrvProcessor p;
    // uiState also holds another key, and that key must survive the copy.
    p.uiState = juce::JSON::parse (R"({"skin":"walnut","cables":[{"id":1,"from":"lfo1","to":"r1.pan","verb":"Mod","amt":50}]})");

    // Bank 2 is empty, so the page gets an empty cable array with nextId back at 1, rather than
    // keeping the old cable or being left with no list.
    p.copyBank (2, 0);

    ASSERT_TRUE (p.uiState["cables"].isArray());
    EXPECT_EQ (p.uiState["cables"].size(), 0);
    EXPECT_EQ ((int) p.uiState["nextId"], 1);
    EXPECT_EQ (p.uiState["skin"].toString(), "walnut");
}

//==============================================================================
TEST (Banks, OutOfRangeIndexesAndCopiesOntoThemselvesChangeNothing)
{
    // Valid banks are 0 to 5 and valid reels are 0 to 4. Every call below is out of range or
    // copies a bank or reel onto itself, and each must leave the version, names, values, ids, slot
    // 0's source and every reel generation untouched.
    JrvProcessor p;
    p.banks[1] = filledBank ("ONE", 0.1f);
    p.banks[2] = filledBank ("TWO", 0.2f);
    p.applySource (0, ramp (100), 48000, "a.wav");
    p.rebuildPlans();
    const int v0 = p.banksVersion;
    const auto src = p.slots[0].source;

    // Each call carries a label, which SCOPED_TRACE attaches to any failure it causes.
    struct Call { const char* what; std::function<void()> run; };
    const Call calls[] = {
        { "copyBank self", [&] { p.copyBank (1, 1); } },
        { "copyBank from 6", [&] { p.copyBank (6, 1); } },
        { "copyBank to -1", [&] { p.copyBank (1, -1); } },
        { "copyReel self", [&] { p.copyReel (1, 2, 1, 2); } },
        { "copyReel live self", [&] { p.copyReel (0, 0, 0, 0); } },
        { "copyReel reel 5", [&] { p.copyReel (1, 5, 2, 0); } },
        { "copyReel to reel -1", [&] { p.copyReel (1, 0, 2, -1); } },
        { "copyReel bank 7", [&] { p.copyReel (7, 0, 2, 0); } },
        { "clearBank 6", [&] { p.clearBank (6); } },
        { "clearBank -1", [&] { p.clearBank (-1); } },
        { "clearReel 5", [&] { p.clearReel (5); } },
        { "clearReel -1", [&] { p.clearReel (-1); } },
        { "renameBank 6", [&] { p.renameBank (6, "X"); } },
    };
    for (const auto& c : calls)
    {
        SCOPED_TRACE (c.what);
        c.run();
        EXPECT_EQ (p.banksVersion, v0);
        EXPECT_EQ (p.banks[1].name, "ONE");
        EXPECT_EQ (p.banks[2].name, "TWO");
        EXPECT_EQ (p.banks[1].values[2][0], 0.1f);
        EXPECT_EQ (p.banks[2].values[0][0], 0.2f);
        EXPECT_EQ (p.banks[2].reels[0].sourceId, 1000);
        EXPECT_EQ (p.slots[0].source, src);
        for (int b = 0; b < kNumBanks; ++b)
            for (int r = 0; r < kNumReels; ++r)
                EXPECT_EQ (p.bankReelGeneration[b][r], 0);
    }
}

//==============================================================================
TEST (Banks, FinishingASwitchStoresTheOutgoingBankAndInstallsTheIncomingOne)
{
    JrvProcessor p;
    p.applySource (1, ramp (500), 44100, "bass.wav");
    const auto playing = print (100);
    const auto arrived = print (101);
    {
        // A print published while the switch held the voice: it is newer than what played.
        const juce::SpinLock::ScopedLockType lock (p.slots[1].lock);
        p.slots[1].handover = arrived;
        p.slots[1].fresh = true;
        p.slots[1].latest = arrived;
    }
    auto* ui = new juce::DynamicObject();
    ui->setProperty ("cables", cableDoc (1, 2, 30));
    ui->setProperty ("nextId", 4);
    p.uiState = juce::var (ui);

    p.banks[2] = filledBank ("NEXT", 0.0f);
    for (int r = 0; r < kNumReels; ++r)
        p.banks[2].values[r][rp::pan] = 0.5f;
    const auto incoming = p.banks[2].reels[0];
    p.rebuildPlans();

    // What the audio thread records at the switch.
    p.captured.fromBank = 0;
    p.captured.toBank = 2;
    p.captured.applyValues = true;
    for (int r = 0; r < kNumReels; ++r)
        for (int q = 0; q < kNumReelParams; ++q)
            p.captured.values[r][q] = 0.25f;
    p.captured.outgoing[0] = playing;
    p.captured.outgoing[1] = playing;
    p.activeBank = 2;
    p.bankValuesActive = true;
    for (auto& s : p.slots)
        s.bankHold = true;
    p.capturedPending = true;

    // Bank 0 stores the captured values, the slot names, and the cables and nextId from uiState.
    // Reel 1 stores the newer print that arrived, while reel 0 keeps the one it was playing. The
    // incoming reels move into the slots with no handover, since the voice already plays them.
    // Holds and flags clear, bank 2's record empties, and the bank parameter reads 2.
    p.completeBankSwitch();

    const auto& out = p.banks[0];
    EXPECT_TRUE (out.hasVals);
    EXPECT_EQ (out.values[3][rp::fader], 0.25f);
    EXPECT_EQ (out.reels[1].name, "BASS");
    EXPECT_EQ (out.reels[1].printed, arrived);
    EXPECT_EQ (out.reels[0].printed, playing);
    EXPECT_EQ (out.nextId, 4);
    EXPECT_EQ (out.cables.size(), 1);
    EXPECT_EQ (p.bankReelGeneration[0][1], 1);

    const auto& s = p.slots[0];
    EXPECT_EQ (s.source, incoming.source);
    EXPECT_EQ (s.latest, incoming.printed);
    EXPECT_EQ (s.handover, nullptr);   // the voice plays it already
    EXPECT_FALSE (s.fresh);
    for (const auto& slot : p.slots)
        EXPECT_FALSE (slot.bankHold.load());
    EXPECT_FLOAT_EQ (plain (p, 4, rp::pan), 0.5f);
    EXPECT_EQ (p.uiState["cables"].size(), 1);
    // The page now shows bank 2's cable document, whose cable starts at r1.env, not the outgoing
    // page's cable from reel 2.
    EXPECT_EQ (p.uiState["cables"][0]["from"].toString(), "r1.env");

    EXPECT_FALSE (p.bankValuesActive.load());
    EXPECT_FALSE (p.capturedPending.load());
    EXPECT_EQ (p.captured.outgoing[0], nullptr);
    EXPECT_EQ (p.banks[2].reels[0].source, nullptr);
    EXPECT_EQ (p.refs.g (gp::bank), 2.0f);
    expectPlansMatchBanks (p);

    // Nothing pending: a second call changes nothing.
    const int v = p.banksVersion;
    // Nothing is pending any more, so the call must leave banksVersion unchanged.
    p.completeBankSwitch();
    EXPECT_EQ (p.banksVersion, v);
}

TEST (Banks, AnOperationRightAfterASwitchSeesTheIncomingBankInTheSlots)
{
    JrvProcessor p;
    p.banks[1] = filledBank ("ONE", 0.0f);
    p.rebuildPlans();
    const auto incoming = p.banks[1].reels[2].source;

    // A switch to bank 1 is captured but not yet completed.
    p.captured.fromBank = 0;
    p.captured.toBank = 1;
    p.activeBank = 1;
    p.capturedPending = true;

    // Copy the live bank before the timer ran: the copy must hold bank 1's loops.
    p.copyBank (1, 4);
    EXPECT_EQ (p.banks[4].reels[2].source, incoming);
    EXPECT_FALSE (p.capturedPending.load());
}

TEST (Banks, WantedBankKeyReadsTheBankSettingsOrTheLiveOnes)
{
    JrvProcessor p;
    p.banks[1] = filledBank ("K", 0.0f);
    p.banks[1].values[3][rp::dev] = 4;
    p.banks[1].values[3][rp::drive] = 2.5f;
    p.banks[1].values[3][rp::spout] = 5;
    setPlain (p, 3, rp::dev, 2);

    // wantedBankKey builds the print settings a bank reel calls for. It reads device, output and
    // drive from the bank's values, and trim and source id from its reel record. Reel 3's id is
    // 1003.
    auto k = p.wantedBankKey (1, 3);
    EXPECT_EQ (k.device, 4);
    EXPECT_EQ (k.spOut, 5);
    EXPECT_EQ (k.drive, 2.5f);
    EXPECT_EQ (k.trimStart, 0.25f);
    EXPECT_EQ (k.sourceId, 1003);

    // Without stored settings the device comes from the live parameter. A bank index of 6 gives
    // PrintSettings::none().
    p.banks[1].hasVals = false;
    EXPECT_EQ (p.wantedBankKey (1, 3).device, 2);
    EXPECT_EQ (p.wantedBankKey (6, 0), PrintSettings::none());
}

//==============================================================================
TEST (Plans, AReaderHoldingTheLockNeverSeesAHalfBuiltPlan)
{
    JrvProcessor p;
    std::atomic<bool> done { false };
    std::atomic<long> torn { 0 }, reads { 0 };

    // The reader plays the audio thread: it only tries the lock, and every plan it sees
    // must be one whole bank: all values alike, the cable count matching them.
    std::thread reader ([&] {
        while (! done)
        {
            if (! p.tryLockPlans())
                continue;
            const auto& plan = p.plans[3];
            const float v = plan.values[0][0];
            bool whole = plan.valid;
            for (int r = 0; r < kNumReels; ++r)
                for (int q = 0; q < kNumReelParams; ++q)
                    whole = whole && plan.values[r][q] == v;
            // The cast binds before the modulo. Floats hold every loop index exactly, so the
            // parity test is exact.
            whole = whole && plan.cableCount == (int) v % 2;
            whole = whole && (plan.printed[4] != nullptr) == ((int) v % 2 == 1);
            p.unlockPlans();
            torn += whole ? 0 : 1;
            reads += 1;
        }
    });

    // Enough rebuilds, and enough reads in between them, however the threads get scheduled.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 20000.0;
    // The loop stops only after 3000 rebuilds and 3000 reads, or after 20 seconds. On a slow
    // scheduler the read count then fails the check below instead of the test hanging.
    for (int i = 0; (i < 3000 || reads < 3000) && juce::Time::getMillisecondCounterHiRes() < deadline; ++i)
    {
        auto& b = p.banks[3];
        for (auto& reel : b.values)
            std::fill (std::begin (reel), std::end (reel), (float) i);
        b.cables = i % 2 == 1 ? cableDoc (0, 1, 10) : juce::var();
        b.reels[4].printed = i % 2 == 1 ? print (i) : nullptr;
        p.rebuildPlans();
    }
    // The stop flag is set before the join, or the reader would never leave its loop.
    done = true;
    reader.join();

    EXPECT_EQ (torn.load(), 0);
    EXPECT_GE (reads.load(), 3000);
}
