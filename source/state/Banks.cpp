#include "state/Banks.h"

#include "print/Dsp.h"
#include "print/Print.h"

#include <algorithm>
#include <cmath>

#if JUCE_LINUX
 #include <clocale>
 #include <cwctype>
 #include <locale.h>
#endif

namespace jrv
{

namespace
{
// The framework upper-cases through the process locale, which in a host is usually "C" and
// leaves every letter beyond ASCII alone ("é" would stay lower case). A UTF-8 locale of our
// own makes the result the same whatever locale the host set.
juce::String upperCase (const juce::String& s)
{
#if JUCE_LINUX
    static const locale_t utf8 = newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) nullptr);
    if (utf8 != (locale_t) nullptr)
    {
        juce::String out;
        out.preallocateBytes (s.getNumBytesAsUTF8());
        for (auto p = s.getCharPointer(); ! p.isEmpty(); ++p)
            out += (juce::juce_wchar) towupper_l ((wint_t) *p, utf8);
        return out;
    }
#endif
    return s.toUpperCase();
}
} // namespace

juce::String bankName (const juce::String& typed)
{
    // juce::String counts and cuts in code points, so a name of accented letters keeps whole
    // characters instead of being cut inside a UTF-8 sequence.
    return upperCase (typed.trim()).substring (0, kBankNameLength);
}

std::vector<SongStep> clampSong (const std::vector<SongStep>& steps)
{
    std::vector<SongStep> out;
    out.reserve (std::min (steps.size(), (size_t) kMaxSongSteps));
    for (const auto& s : steps)
    {
        if ((int) out.size() == kMaxSongSteps)
            break;
        out.push_back ({ juce::jlimit (0, kNumBanks - 1, s.bank), juce::jlimit (1, 64, s.bars) });
    }
    return out;
}

int songStepAt (const SongStep* steps, int count, double beat) noexcept
{
    if (steps == nullptr || count <= 0 || ! std::isfinite (beat))
        return -1;

    // The small bias keeps a position a rounding error short of a barline on the new bar.
    const double barPosition = std::floor (beat / 4.0 + 1e-9);

    long long cycle = 0;
    for (int i = 0; i < count; ++i)
        cycle += std::max (1, steps[i].bars);

    // fmod keeps huge or negative positions exact enough and in range before the integer walk.
    double p = std::fmod (barPosition, (double) cycle);
    if (p < 0)
        p += (double) cycle;
    long long bar = (long long) p;

    for (int i = 0; i < count; ++i)
    {
        const int len = std::max (1, steps[i].bars);
        if (bar < len)
            return i;
        bar -= len;
    }
    return count - 1;
}

void makePlan (const Bank& bank, BankPlan& plan)
{
    for (int r = 0; r < kNumReels; ++r)
    {
        plan.printed[r] = bank.reels[r].printed;
        plan.on[r] = bank.on[r];
        std::copy (std::begin (bank.values[r]), std::end (bank.values[r]), std::begin (plan.values[r]));
    }
    plan.hasVals = bank.hasVals;
    plan.cableCount = parseCableList (bank.cables, plan.cables, nullptr);
    plan.valid = true;
}

void sourceOverview (const Stereo& source, std::vector<float>& minOut, std::vector<float>& maxOut)
{
    minOut.assign ((size_t) kOverviewColumns, 0.0f);
    maxOut.assign ((size_t) kOverviewColumns, 0.0f);

    const size_t n = std::min (source.left.size(), source.right.size());
    for (size_t i = 0; i < n; ++i)
    {
        const size_t c = i * (size_t) kOverviewColumns / n;
        const float v = (float) ((source.left[i] + source.right[i]) / 2.0);
        minOut[c] = std::min (minOut[c], v);
        maxOut[c] = std::max (maxOut[c], v);
    }
}

void emptyBankReel (BankReel& reel)
{
    reel = BankReel {};
}

} // namespace jrv
