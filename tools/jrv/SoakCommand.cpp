// `jrv soak`: plays the instrument headless for a long time while a restless user works it
// (random automation, bank switches, new prints, cables re-patched) and checks that the
// output stays finite, free of denormals and within bounds, and that memory stays level.
//
// Resident memory is no measure of a leak here: prints run on pool threads, and the allocator
// keeps the pages their large working buffers freed in per-thread arenas for the next print,
// so the process grows for minutes and then levels off. The soak instead puts the project back
// as it was at the start every few minutes (the state block saved after loading), lets the
// prints and reverbs settle, and counts the bytes the allocator has handed out and not got back.
// With the same project in place the same objects are alive, so that count may not grow.
#include "Commands.h"

#include "core/Headless.h"

#include <juce_events/juce_events.h>

#include <malloc.h>
#include <unistd.h>

// Under a sanitizer the allocator is the sanitizer's, which keeps its own count.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define JRV_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define JRV_SANITIZER_ALLOCATOR 1
 #endif
#endif
#if JRV_SANITIZER_ALLOCATOR
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>

namespace jrv::cli
{

namespace
{
const char* const kSoakHelp =
    "usage: jrv soak --reel N FILE [--reel N FILE ...] [options]\n"
    "\n"
    "Plays the instrument headless while parameters move at random every 32 samples, banks\n"
    "switch, reels print again and cables are re-patched; checks every output sample (no\n"
    "NaN, infinity or denormal, peak within --max-peak) and the memory in use. Exits 1 when\n"
    "a check fails.\n"
    "\n"
    "  --reel N FILE        load an audio file into reel N (1 ... 5); repeatable\n"
    "  --minutes M          minutes of audio to play                           (60)\n"
    "  --seed N             seed of the restless user                          (1)\n"
    "  --block N            samples per audio block, 1 ... 16384                (512)\n"
    "  --max-peak X         largest sample magnitude allowed                    (16)\n"
    "  --check-every M      minutes between recalls of the starting project     (10)\n"
    "  --max-growth MB      growth of the live heap allowed between the first recall\n"
    "                       (after one minute) and the last (after the end)       (4)\n";

// Parameters the random automation leaves alone: the transport and the bank, which the soak
// switches on its own schedule, and the settings a print depends on, which it changes
// every so often rather than sixteen times a block.
const std::set<juce::String> kScheduled { "run", "pause", "bank" };
const char* const kPrintSuffixes[] = { "_dev", "_cond", "_ips", "_tape", "_nr", "_spout", "_drive", "_vpos",
                                       "_on", "_rs_go" };

bool isScheduled (const juce::String& id)
{
    if (kScheduled.count (id) > 0)
        return true;
    for (auto* s : kPrintSuffixes)
        if (id.startsWithChar ('r') && id.endsWith (s))
            return true;
    return false;
}

double residentMb()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

bool isDenormal (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) == 0 && (bits & 0x007fffffu) != 0;
}

/** Bytes handed out by the allocator and not yet freed, in every arena and in mappings of
    their own: what the program holds, whatever the allocator keeps around it. */
double liveHeapMb()
{
#if JRV_SANITIZER_ALLOCATOR
    return (double) __sanitizer_get_current_allocated_bytes() / (1024.0 * 1024.0);
#else
    const auto info = mallinfo2();
    return (double) (info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
#endif
}

/** Resident memory once the allocator has given back the free pages of all its arenas. */
double trimmedResidentMb()
{
    malloc_trim (0);
    return residentMb();
}

/** What every sample played is checked for. */
struct OutputChecks
{
    long nonFinite = 0, denormals = 0;
    float peak = 0;

    void take (const juce::AudioBuffer<float>& out, int n) noexcept
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* x = out.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
            {
                if (! std::isfinite (x[i]))
                    ++nonFinite;
                else
                {
                    denormals += isDenormal (x[i]) ? 1 : 0;
                    peak = std::max (peak, std::abs (x[i]));
                }
            }
        }
    }
};

struct MemoryMark
{
    double minute, residentMb, liveMb;
};

juce::String marksJson (const std::vector<MemoryMark>& marks)
{
    juce::StringArray rows;
    for (const auto& m : marks)
        rows.add ("    { \"minute\": " + juce::String (m.minute, 1) + ", \"residentMb\": " + juce::String (m.residentMb, 1)
                  + ", \"liveHeapMb\": " + juce::String (m.liveMb, 2) + " }");
    return "[\n" + rows.joinIntoString (",\n") + "\n  ]";
}
juce::String randomCables (juce::Random& rng)
{
    static const char* const from[] = { "env", "splice", "pos", "eng", "lfo1", "lfo2", "rnd", "vel", "modw", "gate", "daw" };
    static const char* const to[] = { "speed", "fader", "tone", "pan", "send", "amtA", "amtB", "ch", "pl", "ec", "dr" };
    static const char* const verbs[] = { "Duck", "Gate", "Swell", "Carve", "Throw", "Follow", "Trigger", "Mod" };
    juce::StringArray cables;
    for (int n = rng.nextInt (12); --n >= 0;)
    {
        auto port = [&rng] (const char* name) {
            const bool global = std::strlen (name) == 2 || juce::String (name).startsWith ("lfo")
                                || juce::String (name) == "rnd" || juce::String (name) == "vel"
                                || juce::String (name) == "modw" || juce::String (name) == "gate"
                                || juce::String (name) == "daw";
            return global ? juce::String (name) : "r" + juce::String (1 + rng.nextInt (5)) + "." + name;
        };
        cables.add ("{\"from\":\"" + port (from[rng.nextInt (11)]) + "\",\"to\":\"" + port (to[rng.nextInt (11)])
                    + "\",\"verb\":\"" + verbs[rng.nextInt (8)] + "\",\"amt\":" + juce::String (rng.nextInt (101)) + "}");
    }
    return "[" + cables.joinIntoString (",") + "]";
}
} // namespace

int runSoak (const juce::StringArray& args)
{
    struct Reel { int reel; juce::File file; };
    std::vector<Reel> reels;
    double minutes = 60, maxPeak = 16, maxGrowth = 4, checkEvery = 10;
    int seed = 1, block = 512;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        auto number = [&] (double lo, double hi, double& out) {
            if (i + 1 >= args.size())
                return false;
            const auto t = args[i + 1].trim();
            if (t.isEmpty() || ! t.containsOnly ("0123456789.-+eE"))
                return false;
            const double v = t.getDoubleValue();
            if (! std::isfinite (v) || v < lo || v > hi)
                return false;
            out = v;
            ++i;
            return true;
        };
        double v = 0;
        if (a == "--help" || a == "-h")
        {
            std::cout << kSoakHelp;
            return 0;
        }
        if (a == "--reel")
        {
            if (! number (1, 5, v) || v != std::floor (v) || i + 1 >= args.size())
                return usageError ("soak: --reel needs a reel number 1 ... 5 and a file");
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]);
            if (! file.existsAsFile())
                return usageError ("soak: no such file '" + args[i] + "'");
            reels.push_back ({ (int) v - 1, file });
        }
        else if (a == "--minutes")
        {
            if (! number (0.01, 24 * 60, minutes))
                return usageError ("soak: --minutes needs a length from 0.01 to 1440");
        }
        else if (a == "--seed")
        {
            if (! number (0, 2147483647, v) || v != std::floor (v))
                return usageError ("soak: --seed needs a whole number");
            seed = (int) v;
        }
        else if (a == "--block")
        {
            if (! number (1, 16384, v) || v != std::floor (v))
                return usageError ("soak: --block needs a whole number of samples from 1 to 16384");
            block = (int) v;
        }
        else if (a == "--max-peak")
        {
            if (! number (0.001, 1e6, maxPeak))
                return usageError ("soak: --max-peak needs a positive number");
        }
        else if (a == "--check-every")
        {
            if (! number (0.1, 24 * 60, checkEvery))
                return usageError ("soak: --check-every needs a number of minutes from 0.1 to 1440");
        }
        else if (a == "--max-growth")
        {
            if (! number (0, 1e6, maxGrowth))
                return usageError ("soak: --max-growth needs a number of megabytes");
        }
        else
            return usageError ("soak: unknown argument '" + a + "' (try jrv soak --help)");
    }
    if (reels.empty())
        return usageError ("soak: give at least one loop (--reel N FILE)");

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    constexpr double rate = 48000.0;
    auto p = headless::makeProcessor (rate, block);
    for (const auto& r : reels)
        if (auto error = headless::loadReel (*p, r.reel, r.file); error.isNotEmpty())
            return usageError ("soak: " + error);
    if (! headless::waitForPrints (*p, 600.0))
    {
        std::cerr << "jrv: soak: the first prints did not finish within ten minutes" << std::endl;
        return 1;
    }
    // Every bank holds the loaded reels, so a switch always lands on something that plays.
    for (int b = 1; b < 6; ++b)
        p->copyBank (0, b);
    for (const auto& r : reels)
        headless::setParameter (*p, "r" + juce::String (r.reel + 1) + "_on", "on");
    headless::setParameter (*p, "run", "on");

    // The project as loaded, which every recall puts back.
    juce::MemoryBlock startingState;
    p->getStateInformation (startingState);

    std::vector<juce::RangedAudioParameter*> automated;
    for (auto* param : p->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            if (! isScheduled (ranged->getParameterID()))
                automated.push_back (ranged);

    juce::Random rng (seed);
    const auto total = (juce::int64) std::llround (minutes * 60.0 * rate);
    const int second = (int) rate;
    const auto minute = (juce::int64) 60 * second;
    juce::AudioBuffer<float> out (2, block);
    headless::Player player (*p, block);
    OutputChecks checks;

    auto play = [&] (int n) {
        player.render (out, 0, n);
        checks.take (out, n);
    };

    // Puts the starting project back and plays on, untouched, until its prints (live and in
    // the banks) are in place again and the reverbs have reloaded; then measures.
    juce::int64 recallSamples = 0;
    std::vector<MemoryMark> byMinute, recalls;
    auto playSeconds = [&] (int seconds) {
        for (int done = 0; done < seconds * second; done += block)
            play (std::min (block, seconds * second - done));
        recallSamples += (juce::int64) seconds * second;
    };
    auto waitForAllPrints = [&] {
        for (int waited = 0; waited < 600 * 200; ++waited)
        {
            p->serviceTick();
            if (headless::printsSettled (*p) && headless::bankPrintsSettled (*p))
                return;
            juce::Thread::sleep (5);
        }
    };
    auto recall = [&] (double atMinute) {
        p->setStateInformation (startingState.getData(), (int) startingState.getSize());
        // Audio lets the reels' prints start (they wait for settings to rest on the audio's
        // clock); the bank prints then follow one another in wall time.
        playSeconds (2);
        waitForAllPrints();
        // The convolution builds a new response's partitions on a thread of its own and
        // hands back the old one after a crossfade: give both a moment, then play past them.
        juce::Thread::sleep (200);
        playSeconds (1);
        waitForAllPrints();
        recalls.push_back ({ atMinute, trimmedResidentMb(), liveHeapMb() });
        std::cerr << "soak: recall after minute " << juce::String (atMinute, 1) << ": live heap "
                  << juce::String (recalls.back().liveMb, 2) << " MB, resident after trim "
                  << juce::String (recalls.back().residentMb, 1) << " MB" << std::endl;
    };

    long banks = 0, prints = 0, patches = 0;
    double livePeak = 0;   // sampled every second: prints and responses in flight included
    juce::int64 nextAutomation = 0;
    const auto checkSamples = (juce::int64) std::llround (checkEvery * 60.0 * rate);
    juce::int64 nextCheck = std::min<juce::int64> (minute, total);
    const auto start = juce::Time::getMillisecondCounterHiRes();

    for (juce::int64 played = 0; played < total; played += block)
    {
        // A random parameter every 32 samples of the timeline, handed over before its block.
        for (; nextAutomation < played + block; nextAutomation += 32)
            automated[(size_t) rng.nextInt ((int) automated.size())]->setValueNotifyingHost (rng.nextFloat());

        const auto s = played / second;
        if (played % second < block && played > 0)
        {
            if (s % 30 == 0)
            {
                headless::setParameter (*p, "bank", juce::String::charToString ((juce::juce_wchar) ('A' + rng.nextInt (6))));
                ++banks;
            }
            if (s % 45 == 0)
            {
                const auto& r = reels[(size_t) rng.nextInt ((int) reels.size())];
                headless::setParameter (*p, "r" + juce::String (r.reel + 1) + "_dev", juce::String (rng.nextInt (6)));
                headless::setParameter (*p, "r" + juce::String (r.reel + 1) + "_on", "on");
                ++prints;
            }
            if (s % 20 == 0)
            {
                juce::var cables;
                juce::JSON::parse (randomCables (rng), cables);
                auto* doc = new juce::DynamicObject();
                doc->setProperty ("cables", cables);
                p->uiState = juce::var (doc);
                p->applyCables();
                ++patches;
            }
        }
        if (played % second < block)
            livePeak = std::max (livePeak, liveHeapMb());
        if (played % minute < block && played > 0)
        {
            byMinute.push_back ({ (double) (played / minute), residentMb(), liveHeapMb() });
            std::cerr << "soak: minute " << played / minute << " of " << juce::String (minutes, 1) << ": peak "
                      << checks.peak << ", resident " << juce::String (byMinute.back().residentMb, 1) << " MB, live heap "
                      << juce::String (byMinute.back().liveMb, 1) << " MB" << std::endl;
        }

        const int n = (int) std::min<juce::int64> (block, total - played);
        play (n);

        // The first recall, after a minute of use, is the baseline; the last one follows the end.
        if (played + n >= nextCheck && played + n < total)
        {
            recall ((double) (played + n) / (double) minute);
            nextCheck += checkSamples;
        }
    }
    recall (minutes);
    const double wall = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    const double growth = recalls.back().liveMb - recalls.front().liveMb;
    const bool ok = checks.nonFinite == 0 && checks.denormals == 0 && checks.peak <= maxPeak && growth <= maxGrowth;
    std::cout << "{\n"
              << "  \"audioSeconds\": " << juce::String ((double) total / rate, 1) << ",\n"
              << "  \"recallSeconds\": " << juce::String ((double) recallSamples / rate, 1) << ",\n"
              << "  \"wallSeconds\": " << juce::String (wall, 1) << ",\n"
              << "  \"nonFinite\": " << checks.nonFinite << ",\n"
              << "  \"denormals\": " << checks.denormals << ",\n"
              << "  \"peak\": " << juce::String (checks.peak, 4) << ",\n"
              << "  \"bankSwitches\": " << banks << ",\n"
              << "  \"reprints\": " << prints << ",\n"
              << "  \"cablePatches\": " << patches << ",\n"
              << "  \"byMinute\": " << marksJson (byMinute) << ",\n"
              << "  \"recalls\": " << marksJson (recalls) << ",\n"
              << "  \"liveHeapPeakMb\": " << juce::String (livePeak, 1) << ",\n"
              << "  \"liveHeapGrowthMb\": " << juce::String (growth, 2) << ",\n"
              << "  \"ok\": " << (ok ? "true" : "false") << "\n"
              << "}" << std::endl;
    return ok ? 0 : 1;
}

} // namespace jrv::cli
