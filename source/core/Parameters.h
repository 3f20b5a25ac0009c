#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <optional>
#include <vector>

/*  The 306 host parameters: 36 global ones, then 54 for each of the five reels.
    IDs are part of saved projects, presets and the page protocol, so they never change. */

namespace jrv
{

constexpr int kNumReels = 5;
constexpr int kNumBanks = 6;
constexpr int kNumGlobalParams = 36;
constexpr int kNumReelParams = 54;
constexpr int kNumParams = kNumGlobalParams + kNumReels * kNumReelParams;

enum class ParamKind { Bool, Float, Choice, Int };

/** One parameter as the layout creates it. For per-reel entries `id` is the suffix and
    `name` the words after "Reel N ". */
struct ParamSpec
{
    const char* id;
    const char* name;
    ParamKind kind;
    float min = 0, max = 1;
    float def = 0;                      // value for floats and ints, index for choices, 0/1 for bools
    std::optional<float> centre;        // skew centre handed to the float builder, if any
    const char* unit = "";
    std::vector<const char*> items;     // choice items
};

/** Any thread. The global parameters in creation (host) order. */
const std::vector<ParamSpec>& globalParamSpecs();

/** Any thread. The per-reel parameters in creation order (`dev` defaults to reel 1's value). */
const std::vector<ParamSpec>& reelParamSpecs();

/** Any thread. Default device index of each reel: REEL, CASSETTE, 12-BIT 40K, VINYL, REEL. */
int defaultDeviceForReel (int reel) noexcept;

/** Any thread. Every parameter in host order, per-reel entries with full IDs, names and defaults. */
std::vector<ParamSpec> allParamSpecsInHostOrder();

/** Any thread. The per-reel parameter ID "r<reel+1>_<suffix>"; reel is 0-based and unchecked. */
juce::String rid (int reel, const char* suffix);

/** Message thread (construction). The 306 parameters in host order. */
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

} // namespace jrv
