// `jrv print`: decodes a loop file the way a dropped file is read and prints it exactly as
// reel 1 would, then writes the printed loop as a 24-bit WAV and optionally reports on it.
#include "Commands.h"

#include "core/ReelSlot.h"
#include "print/AudioFiles.h"
#include "print/MemoryBudget.h"
#include "print/Print.h"
#include "print/PrintJob.h"
#include "print/Tempo.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <thread>

namespace jrv::cli
{

namespace
{
// Printed by `--help` or `-h` with exit code 0; the value in brackets at the end of each line is
// the default in force.
const char* const kPrintHelp =
    "usage: jrv print IN -o OUT.wav [options]\n"
    "\n"
    "Prints a loop file through a reel's medium, as reel 1 would, and writes the printed\n"
    "loop (48 kHz, stereo, 24-bit WAV).\n"
    "\n"
    "  -o, --output FILE    where to write the printed loop (required)\n"
    "  --device NAME        reel | cassette | 26k | 40k | vinyl | cart   (reel)\n"
    "  --cond NAME          mint | good | worn | trashed                 (good)\n"
    "  --ips N              7.5 | 3.75                                   (7.5)\n"
    "  --tape NAME          auto | 1 | 2 | 4                             (auto)\n"
    "  --nr NAME            auto | off | b | c                           (auto)\n"
    "  --drive DB           -6 ... 12                                    (0)\n"
    "  --vpos X             groove position 0 ... 1                      (0.5)\n"
    "  --out N              26K output 1 ... 8                           (3)\n"
    "  --trim START END     part of the file to print, fractions 0 ... 1 (0 1)\n"
    "  --seed N             random seed of the medium                    (7, reel 1's)\n"
    "  --slices DIR         also write each slice of the print to DIR as slice-NN.wav\n"
    "  --chop MODE          off | transients | 1/4 | 1/8 | 1/16 for --slices (off)\n"
    "  --csens X            chop sensitivity 0 ... 1 for transients         (0.5)\n"
    "  --json               report frames, tempo, onsets and slices on stdout\n";

// Case-insensitive lookup returning the word's position, or -1 if absent. Callers store that
// position directly as the setting, so the order of each list is its numbering.
int indexOf (const juce::String& value, std::initializer_list<const char*> names)
{
    int i = 0;
    for (auto* n : names)
    {
        if (value.equalsIgnoreCase (n))
            return i;
        ++i;
    }
    return -1;
}

// Accepts decimal digits only, at most 20 of them. Twenty digits can still exceed 2^64 - 1, for
// example 99999999999999999999; strtoull then sets errno, and the seed is refused instead of
// clamped.
bool parseSeed (const juce::String& text, std::uint64_t& out)
{
    const auto t = text.trim();
    if (t.isEmpty() || ! t.containsOnly ("0123456789") || t.length() > 20)
        return false;
    const auto s = t.toStdString();
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull (s.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0')
        return false;
    out = (std::uint64_t) v;
    return true;
}

// Non-finite values become null, which JSON allows where NaN is not. Whole values below 1e15 print
// as integers. Others get six decimals with trailing zeros and the point trimmed, so 120.5 goes
// "120.500000" → "120.5".
juce::String jsonNumber (double v)
{
    if (! std::isfinite (v))
        return "null";
    if (v == std::floor (v) && std::abs (v) < 1e15)
        return juce::String ((juce::int64) v);
    return juce::String (v, 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

// One written slice file and its frame span in the print; `end` is exclusive, as in `writeWav`.
struct SliceFile
{
    juce::String name;
    size_t start = 0, end = 0;
};

// Builds the `--json` report. Seconds divide by 48000 because the printed loop is at 48 kHz.
juce::String report (const Printed& p, const std::vector<SliceFile>& written)
{
    juce::String s;
    s << "{\n  \"frames\": " << (juce::int64) p.frames
      << ",\n  \"seconds\": " << jsonNumber ((double) p.frames / 48000.0)
      << ",\n  \"bpm\": " << jsonNumber (p.bpm)
      << ",\n  \"onsets\": {\n    \"count\": " << (int) p.onsets.size() << ",\n    \"list\": [";
    for (size_t i = 0; i < p.onsets.size(); ++i)
        s << (i == 0 ? "" : ", ") << "{ \"position\": " << jsonNumber (p.onsets[i].first)
          << ", \"strength\": " << jsonNumber (p.onsets[i].second) << " }";
    s << "]\n  },\n  \"slices\": {";

    // The chop modes at the default chop sensitivity, with the print's own tempo.
    const char* modes[] = { "off", "transients", "1/4", "1/8", "1/16" };
    // One more start than slices, because slice i ends where slice i + 1 starts.
    double starts[MAX_SLICES + 1];
    // The report lists starts for all five chop modes whatever `--chop` was; the mode index here
    // is the same number `--chop` stores.
    for (int m = 0; m < 5; ++m)
    {
        const int count = computeSlices (p, m, 0.5, p.bpm, starts);
        s << (m == 0 ? "\n" : ",\n") << "    \"" << modes[m] << "\": [";
        for (int i = 0; i < count; ++i)
            s << (i == 0 ? "" : ", ") << jsonNumber (starts[i]);
        s << "]";
    }
    s << "\n  }";
    // `slice_files` appears only when `--slices` wrote something.
    if (! written.empty())
    {
        s << ",\n  \"slice_files\": [";
        for (size_t i = 0; i < written.size(); ++i)
            s << (i == 0 ? "\n" : ",\n") << "    { \"file\": " << juce::JSON::toString (written[i].name)
              << ", \"start\": " << (juce::int64) written[i].start << ", \"end\": " << (juce::int64) written[i].end << " }";
        s << "\n  ]";
    }
    s << "\n}\n";
    return s;
}

// A file of this size holds ten minutes of eight channels of 32-bit audio at 96 kHz; no
// loop file is larger.
constexpr std::uint64_t kMaxInputBytes = 2ull << 30;

// For OUT.wav this gives OUT.wav.part in the same folder; because it is a sibling, the final move
// stays within that folder.
juce::File partFileFor (const juce::File& target)
{
    return target.getSiblingFile (target.getFileName() + ".part");
}

// Whether the file the print is first written to can be made beside the target.
bool canWriteBeside (const juce::File& target)
{
    const auto temp = partFileFor (target);
    // A `.part` file that was already there is left in place; only one the probe itself created is
    // removed.
    const bool existed = temp.exists();
    bool ok;
    {
        // Opening for writing creates the file if needed, which shows the folder accepts new
        // files; the stream is closed at the end of the block before deletion.
        juce::FileOutputStream probe (temp);
        ok = probe.openedOk();
    }
    if (! existed)
        temp.deleteFile();
    return ok;
}

// Writes frames from ... to (end exclusive) of the full-resolution level of both printed channels
// as 48 kHz, 2-channel, 24-bit WAV.
bool writeWav (const Printed& p, const juce::File& target, size_t from, size_t to)
{
    // Written beside the target and moved into place, so a failed write leaves nothing.
    const auto temp = partFileFor (target);
    bool ok = false;
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temp);
        // JUCE's FileOutputStream appends to an existing file, so a leftover `.part` is rewound
        // and truncated to empty first.
        if (stream->failedToOpen() || ! stream->setPosition (0) || ! stream->truncate().wasOk())
            return false;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));
        if (writer == nullptr)
        {
            // The writer was not created, so the stream is still ours: it is closed before the
            // half-made file is deleted.
            stream.reset();
            temp.deleteFile();
            return false;
        }
        stream.release();   // the writer owns it now

        const float* channels[2] = { p.mipL[0].data(), p.mipR[0].data() };
        // Written 65536 frames at a time.
        constexpr size_t chunk = 1 << 16;
        ok = true;
        // The first failed chunk stops the loop.
        for (size_t pos = from; pos < to && ok; pos += chunk)
        {
            const int n = (int) std::min (chunk, to - pos);
            const float* at[2] = { channels[0] + pos, channels[1] + pos };
            ok = writer->writeFromFloatArrays (at, 2, n);
        }
        // Flushed even after a failure; `ok` keeps any earlier failure.
        ok = writer->flush() && ok;
    }
    // The finished file replaces the target only after every write and the flush succeeded;
    // otherwise the `.part` is removed.
    if (ok)
        ok = temp.moveFileTo (target);
    if (! ok)
        temp.deleteFile();
    return ok;
}
} // namespace

int runPrint (const juce::StringArray& args)
{
    juce::String input, output;
    // Starts from reel 1's medium and seed, so a bare `jrv print IN -o OUT` matches what reel 1
    // would print.
    PrintSettings key = defaultPrintKey (Device::Reel);
    std::uint64_t seed = reelSeed (0);
    bool json = false;
    juce::String slicesDir;
    // 0 is "off", which gives no slices when `--slices` is used without `--chop`.
    int chop = 0;
    double csens = 0.5;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Reads the k-th word after the current one, or an empty string past the end. `missing` is
        // the matching bounds check.
        const auto value = [&] (int k = 1) -> juce::String { return i + k < args.size() ? args[i + k] : juce::String(); };
        const auto missing = [&] (int k = 1) { return i + k >= args.size(); };

        // Help wins wherever it appears, even after arguments that were already accepted.
        if (a == "--help" || a == "-h")
        {
            std::cout << kPrintHelp;
            return 0;
        }
        if (a == "--json")
        {
            json = true;
            continue;
        }
        if (a == "-o" || a == "--output")
        {
            if (missing() || value().isEmpty())
                return usageError ("print: " + a + " needs a file name");
            output = value();
            ++i;
            continue;
        }
        if (a == "--trim")
        {
            double s = 0, e = 0;
            // Both fractions must parse. START equal to END is allowed here and left to the print
            // to judge.
            if (missing (2) || ! parseNumber (value (1), 0, 1, s) || ! parseNumber (value (2), 0, 1, e))
                return usageError ("print: --trim needs START END, fractions from 0 to 1");
            if (e < s)
                return usageError ("print: --trim END must not be before START");
            key.trimStart = (float) s;
            key.trimEnd = (float) e;
            i += 2;
            continue;
        }
        // Every other `--` option takes exactly one value, consumed before the name is checked.
        if (a.startsWith ("--"))
        {
            if (missing())
                return usageError ("print: " + a + " needs a value");
            const auto v = value();
            ++i;
            double d = 0;
            int k = -1;
            if (a == "--device")
            {
                if ((k = indexOf (v, { "reel", "cassette", "26k", "40k", "vinyl", "cart" })) < 0)
                    return usageError ("print: unknown --device '" + v + "' (reel, cassette, 26k, 40k, vinyl, cart)");
                key.device = k;
            }
            else if (a == "--cond")
            {
                if ((k = indexOf (v, { "mint", "good", "worn", "trashed" })) < 0)
                    return usageError ("print: unknown --cond '" + v + "' (mint, good, worn, trashed)");
                key.condition = k;
            }
            else if (a == "--ips")
            {
                if ((k = indexOf (v, { "7.5", "3.75" })) < 0)
                    return usageError ("print: --ips must be 7.5 or 3.75, not '" + v + "'");
                key.tapeSpeed = k;
            }
            else if (a == "--tape")
            {
                if ((k = indexOf (v, { "auto", "1", "2", "4" })) < 0)
                    return usageError ("print: unknown --tape '" + v + "' (auto, 1, 2, 4)");
                key.cassetteTape = k;
            }
            else if (a == "--nr")
            {
                if ((k = indexOf (v, { "auto", "off", "b", "c" })) < 0)
                    return usageError ("print: unknown --nr '" + v + "' (auto, off, b, c)");
                key.noiseReduction = k;
            }
            else if (a == "--drive")
            {
                if (! parseNumber (v, -6, 12, d))
                    return usageError ("print: --drive must be a number of dB from -6 to 12, not '" + v + "'");
                key.drive = (float) d;
            }
            else if (a == "--vpos")
            {
                if (! parseNumber (v, 0, 1, d))
                    return usageError ("print: --vpos must be a number from 0 to 1, not '" + v + "'");
                key.groovePos = (float) d;
            }
            else if (a == "--out")
            {
                if ((k = indexOf (v, { "1", "2", "3", "4", "5", "6", "7", "8" })) < 0)
                    return usageError ("print: --out must be 1 to 8, not '" + v + "'");
                key.spOut = k;
            }
            else if (a == "--slices")
            {
                slicesDir = v;
            }
            else if (a == "--chop")
            {
                if ((chop = indexOf (v, { "off", "transients", "1/4", "1/8", "1/16" })) < 0)
                    return usageError ("print: unknown --chop '" + v + "' (off, transients, 1/4, 1/8, 1/16)");
            }
            else if (a == "--csens")
            {
                if (! parseNumber (v, 0, 1, csens))
                    return usageError ("print: --csens must be a number from 0 to 1, not '" + v + "'");
            }
            else if (a == "--seed")
            {
                if (! parseSeed (v, seed))
                    return usageError ("print: --seed must be a whole number from 0, not '" + v + "'");
            }
            else
            {
                return usageError ("print: unknown option '" + a + "' (try jrv print --help)");
            }
            continue;
        }
        // A lone "-" is not an option and is taken as the input file name.
        if (a.startsWith ("-") && a.length() > 1)
            return usageError ("print: unknown option '" + a + "' (try jrv print --help)");
        if (input.isNotEmpty())
            return usageError ("print: more than one input file given");
        input = a;
    }

    if (input.isEmpty())
        return usageError ("print: no input file given (jrv print IN -o OUT.wav)");
    if (output.isEmpty())
        return usageError ("print: no output file given (-o OUT.wav)");

    // Both paths are resolved against the working directory.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto inFile = cwd.getChildFile (input);
    const auto outFile = cwd.getChildFile (output);

    // Only a regular file of a size a loop can have is read: a device or a pipe (/dev/zero)
    // would be read without end.
    struct stat inStat {};
    if (::stat (inFile.getFullPathName().toRawUTF8(), &inStat) != 0)
        return usageError ("print: cannot open '" + input + "'");
    if (! S_ISREG (inStat.st_mode))
        return usageError ("print: '" + input + "' is not a regular file");
    // `kMaxInputBytes` is 2 GiB.
    if ((std::uint64_t) inStat.st_size > kMaxInputBytes)
        return usageError ("print: '" + input + "' is too large for a loop (over 2 GB)");

    if (outFile.isDirectory())
        return usageError ("print: '" + output + "' is a folder, not a file");
    if (! outFile.getParentDirectory().isDirectory())
        return usageError ("print: cannot write '" + output + "': its folder does not exist");

    // The print must never replace its own source, whatever name either is given by (a
    // link, a relative path, a second hard link).
    struct stat outStat {};
    // Compares device and inode as well as the path, so two names for one file are caught.
    if (outFile == inFile
        || (::stat (outFile.getFullPathName().toRawUTF8(), &outStat) == 0
            && outStat.st_dev == inStat.st_dev && outStat.st_ino == inStat.st_ino))
        return usageError ("print: the output '" + output + "' is the input file; choose another name");

    // Found out now rather than after a long print.
    if (! canWriteBeside (outFile))
        return usageError ("print: cannot write '" + output + "': its folder is not writable");
    juce::File sliceFolder;
    if (slicesDir.isNotEmpty())
    {
        sliceFolder = cwd.getChildFile (slicesDir);
        // A missing slice folder is created, but its parent must exist.
        if (! sliceFolder.isDirectory() && ! sliceFolder.createDirectory().wasOk())
            return usageError ("print: cannot make the slice folder '" + slicesDir + "'");
        // Writability is probed with the `.part` file the first slice would use.
        if (! canWriteBeside (sliceFolder.getChildFile ("slice-01.wav")))
            return usageError ("print: cannot write slices to '" + slicesDir + "': the folder is not writable");
    }

    std::shared_ptr<Stereo> source;
    double rate = 0;
    juce::String why;
    {
        // The raw file bytes are scoped to this block, so they are freed once decoded.
        juce::MemoryBlock bytes;
        if (! inFile.loadFileAsData (bytes))
            return usageError ("print: cannot open '" + input + "'");
        juce::AudioFormatManager formats;
        registerAudioFormats (formats);
        source = decodeAudio (formats, bytes.getData(), bytes.getSize(), rate, &why);
    }
    if (source == nullptr)
        return usageError ("print: cannot read '" + input + "' as audio: " + why);

    // A print that would not fit is refused before it starts, not half way through.
    const auto budget = loopMemoryBudget();
    // The shorter channel sets the length the budget is charged for.
    const auto needed = loopBytes (std::min (source->left.size(), source->right.size()), rate);
    if (needed > budget)
        return usageError ("print: " + budgetRefusal (needed, budget));

    // The print runs beside a progress line when someone is watching a terminal.
    const bool showProgress = isatty (STDERR_FILENO) != 0;
    const auto started = std::chrono::steady_clock::now();
    // The lambda captures locals by reference. `job.get()` below waits for it before any of them
    // go out of scope.
    auto job = std::async (std::launch::async, [&]
    {
        try
        {
            // The full-length case prints the decoded source directly, without making a trimmed
            // copy.
            if (key.trimStart <= 0.0f && key.trimEnd >= 1.0f)
                return buildPrinted (*source, rate, (Device) key.device, key.condition,
                                     optsFromSettings (key), seed, nullptr);
            const Stereo part = trimSource (*source, key.trimStart, key.trimEnd);
            return buildPrinted (part, rate, (Device) key.device, key.condition,
                                 optsFromSettings (key), seed, nullptr);
        }
        catch (const std::bad_alloc&)
        {
            // Running out of memory gives a null result instead of an exception crossing the
            // thread.
            return std::shared_ptr<const Printed>();
        }
    });

    bool progressShown = false;
    // Polls every 200 ms; the progress line appears only after one second, so quick prints leave
    // no trace.
    while (job.wait_for (std::chrono::milliseconds (200)) != std::future_status::ready)
    {
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        if (showProgress && elapsed > 1.0)
        {
            std::fprintf (stderr, "\rjrv: printing %s ... %.0f s", inFile.getFileName().toRawUTF8(), elapsed);
            std::fflush (stderr);
            progressShown = true;
        }
    }
    if (progressShown)
        std::fprintf (stderr, "\r\033[K");

    const auto printed = job.get();
    // The decoded source is released before the WAV and the slices are written.
    source.reset();
    if (printed == nullptr)
        return usageError ("print: '" + input + "' is too short to print (under 64 samples after trimming)");

    // The whole print is written first, so a slice failure still leaves the full print in place
    // and returns exit code 2.
    if (! writeWav (*printed, outFile, 0, printed->frames))
        return usageError ("print: cannot write '" + output + "'");

    // Each slice as the reel would cut it, numbered in playing order.
    std::vector<SliceFile> written;
    // Non-default only when `--slices` was given.
    if (sliceFolder != juce::File())
    {
        double starts[MAX_SLICES + 1];
        const int count = computeSlices (*printed, chop, csens, printed->bpm, starts);
        for (int i = 0; i < count; ++i)
        {
            SliceFile f;
            // Names are zero-padded to two digits: slice-01.wav, slice-02.wav, ...
            f.name = "slice-" + juce::String (i + 1).paddedLeft ('0', 2) + ".wav";
            // Slice starts are fractional frame positions; the cast truncates them to whole
            // frames.
            f.start = (size_t) starts[i];
            f.end = (size_t) starts[i + 1];
            if (! writeWav (*printed, sliceFolder.getChildFile (f.name), f.start, f.end))
                return usageError ("print: cannot write the slice '" + f.name + "'");
            written.push_back (f);
        }
    }

    // The report goes out only after every file has been written.
    if (json)
        std::cout << report (*printed, written) << std::flush;
    return 0;
}

} // namespace jrv::cli
