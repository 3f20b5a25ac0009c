#pragma once

/*  The six master tapes "A" to "F": stored sets of five reels (audio, prints, names, trims),
    optionally every per-reel setting, and a cable list, plus the song that switches between
    them by bar count. One bank is always live in the reel slots; the others live here.
    The audio thread never reads a Bank: it reads a BankPlan, a fixed-size copy of what a
    switch needs, rebuilt on the message thread whenever a bank changes. */

#include "core/Parameters.h"
#include "core/ReelSlot.h"
#include "engine/Modulation.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace jrv
{

struct Stereo;
struct Printed;

/** Longest bank name, in characters (the page's bank buttons fit 12). */
constexpr int kBankNameLength = 12;
/** Most steps a song holds. */
constexpr int kMaxSongSteps = 64;
/** Columns of a reel's source overview. */
constexpr int kOverviewColumns = 1024;

/** One reel of a stored bank. A reel without audio has a null source and print. */
struct BankReel
{
    std::shared_ptr<Stereo> source;
    double sourceRate = 48000;
    int sourceId = 0;
    juce::String file, name;
    float trimStart = 0, trimEnd = 1;
    std::vector<float> overviewMin, overviewMax;
    std::shared_ptr<const Printed> printed;
    PrintSettings printedWith;
};

/** One stored bank. `values` are plain parameter values in per-reel position order and mean
    something only while `hasVals` is set. `cables` is the page's cable document (JSON). */
struct Bank
{
    juce::String name;
    BankReel reels[kNumReels];
    float values[kNumReels][kNumReelParams] {};
    bool hasVals = false;
    bool on[kNumReels] {};
    juce::var cables;
    int nextId = 1;
};

/** What the audio thread needs of one bank at a switch: its prints, which reels are on,
    its settings and its parsed cables. Fixed size, so swapping one in never allocates. */
struct BankPlan
{
    std::shared_ptr<const Printed> printed[kNumReels];
    bool on[kNumReels] {};
    bool hasVals = false;
    float values[kNumReels][kNumReelParams] {};
    Cable cables[kMaxCables];
    int cableCount = 0;
    bool valid = false;
};

/** One entry of the song (running order): play `bank` for `bars` bars. */
struct SongStep
{
    int bank = 0;
    int bars = 4;

    bool operator== (const SongStep& o) const noexcept { return bank == o.bank && bars == o.bars; }
};

/** Any thread. The name a bank is stored under: trimmed of white space, upper case, at most
    12 characters (characters, not bytes). */
juce::String bankName (const juce::String& typed);

/** Any thread. The song as it is stored: the first 64 steps, banks clamped to 0-5 and bars
    to 1-64. */
std::vector<SongStep> clampSong (const std::vector<SongStep>& steps);

/** Any thread (audio thread safe: no allocation). The song step playing at a beat position:
    bar = floor(beat / 4), taken round the cycle of all steps' bar counts (a step counts at
    least one bar), negative positions wrapping backwards. -1 when there are no steps. */
int songStepAt (const SongStep* steps, int count, double beat) noexcept;

/** Any thread. The plan the audio thread plays a bank from: its prints, on flags, values and
    the cables parsed from its cable document (resample routing is not part of a bank switch). */
void makePlan (const Bank& bank, BankPlan& plan);

/** Any thread. Minimum and maximum of (left + right) / 2 over 1024 columns of the source,
    each column starting at 0; both empty when there is no audio. */
void sourceOverview (const Stereo& source, std::vector<float>& minOut, std::vector<float>& maxOut);

/** Any thread. Makes the reel hold no audio: source, print and overviews released, names
    empty, trims 0 and 1, key none. */
void emptyBankReel (BankReel& reel);

} // namespace jrv
