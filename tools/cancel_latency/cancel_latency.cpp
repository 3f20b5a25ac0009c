// Measures how quickly a print stops once it is cancelled: the time a closing plug-in waits
// for its print workers. For each medium it prints a long loop once in full, then again and
// again with the cancel flag set at random moments of that print, and reports the printing
// thread's CPU time and the wall time from the cancel to the print's return.
//
// CPU time is the figure to judge: work the print does regardless of the cancel shows there,
// while a loaded machine that merely runs the thread late does not. Each long print holds
// about 3 GB, so run this alone.
//
// usage: jrv_cancel_latency [--minutes M] [--moments K] [--seed N] [--rate HZ] [DEVICE ...]
//        DEVICE: reel cassette 26k 40k vinyl cart (default: all of them)

#include "print/Print.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Medium
{
    const char* name;
    jrv::Device device;
    int cond;
};

const Medium kMedia[] = {
    { "reel", jrv::Device::Reel, 3 },           // the worst condition: a dub of a dub
    { "cassette", jrv::Device::Cassette, 3 },
    { "26k", jrv::Device::Sampler26, 3 },
    { "40k", jrv::Device::Sampler40, 3 },
    { "vinyl", jrv::Device::Vinyl, 3 },
    { "cart", jrv::Device::Cart, 3 },
};

double seconds (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

// A loop with something for every stage to work on: a kick-like click every half second,
// a chord and a little noise, at the rate a user's file would come in.
jrv::Stereo makeSource (double minutes, double rate)
{
    const auto n = (size_t) std::llround (minutes * 60.0 * rate);
    jrv::Stereo x;
    x.left.resize (n);
    x.right.resize (n);
    jrv::Rng rng (1);
    const auto beat = (size_t) std::llround (0.5 * rate);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        const double since = (double) (i % beat) / rate;
        const double click = std::exp (-since * 40.0) * std::sin (2.0 * M_PI * 60.0 * since);
        const double chord = 0.1 * (std::sin (2.0 * M_PI * 220.0 * t) + std::sin (2.0 * M_PI * 277.2 * t));
        x.left[i] = 0.5 * click + chord + 0.01 * rng.gaussian();
        x.right[i] = 0.5 * click - chord + 0.01 * rng.gaussian();
    }
    return x;
}

struct Run
{
    double cpuTotal = 0, wallTotal = 0;   // the whole print, from its start
    double cpuAfter = -1, wallAfter = -1; // from the cancel to the return; -1 = not cancelled
    bool printed = false;
};

// Prints on a thread of its own; cancels once that thread has used cancelAtCpu seconds of
// CPU time (never when negative).
Run printOnce (const jrv::Stereo& x, double rate, const Medium& m, double cancelAtCpu)
{
    std::atomic<bool> cancel { false }, started { false }, done { false };
    clockid_t clock {};
    Run run;
    double wallStart = 0;
    const auto wallNow = [] {
        return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
    };

    std::thread printer ([&] {
        pthread_getcpuclockid (pthread_self(), &clock);
        const double cpu0 = seconds (clock);
        wallStart = wallNow();
        started = true;
        const auto p = jrv::buildPrinted (x, rate, m.device, m.cond, {}, 7, &cancel);
        run.cpuTotal = seconds (clock) - cpu0;
        run.wallTotal = wallNow() - wallStart;
        run.printed = p != nullptr;
        done = true;
        if (cancel)
        {
            run.cpuAfter = seconds (clock);
            run.wallAfter = wallNow();
        }
    });

    while (! started)
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    double cancelCpu = 0, cancelWall = 0;
    if (cancelAtCpu >= 0)
    {
        while (! done)
        {
            // The thread's clock stays readable until it is joined.
            if (seconds (clock) >= cancelAtCpu)
            {
                cancelCpu = seconds (clock);
                cancelWall = wallNow();
                cancel = true;
                break;
            }
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    }
    printer.join();
    if (run.cpuAfter >= 0)
    {
        run.cpuAfter -= cancelCpu;
        run.wallAfter -= cancelWall;
    }
    return run;
}
} // namespace

int main (int argc, char** argv)
{
    double minutes = 10, rate = 44100;
    int moments = 8;
    unsigned seed = 1;
    std::vector<const Medium*> chosen;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--minutes" && hasValue)
            minutes = std::atof (argv[++i]);
        else if (a == "--moments" && hasValue)
            moments = std::atoi (argv[++i]);
        else if (a == "--seed" && hasValue)
            seed = (unsigned) std::strtoul (argv[++i], nullptr, 10);
        else if (a == "--rate" && hasValue)
            rate = std::atof (argv[++i]);
        else
        {
            const Medium* found = nullptr;
            for (const auto& m : kMedia)
                if (a == m.name)
                    found = &m;
            if (found == nullptr)
            {
                std::fprintf (stderr, "jrv_cancel_latency: unknown argument %s\n", a.c_str());
                return 2;
            }
            chosen.push_back (found);
        }
    }
    if (! (minutes > 0) || moments < 0 || ! (rate >= 8000))
    {
        std::fprintf (stderr, "jrv_cancel_latency: bad --minutes, --moments or --rate\n");
        return 2;
    }
    if (chosen.empty())
        for (const auto& m : kMedia)
            chosen.push_back (&m);

    const auto x = makeSource (minutes, rate);
    std::mt19937 pick (seed);
    std::printf ("%.1f-minute loop at %.0f Hz, condition 3, %d random moments per medium\n", minutes, rate, moments);
    std::printf ("%-9s %9s %9s   %s\n", "medium", "print s", "(cpu s)", "cancel at cpu s -> cpu s / wall s after the cancel");
    for (const auto* m : chosen)
    {
        const auto full = printOnce (x, rate, *m, -1);
        std::printf ("%-9s %9.2f %9.2f  ", m->name, full.wallTotal, full.cpuTotal);
        std::fflush (stdout);
        std::uniform_real_distribution<double> at (0.0, full.cpuTotal);
        double worstCpu = 0, worstWall = 0;
        for (int k = 0; k < moments; ++k)
        {
            const double when = at (pick);
            const auto r = printOnce (x, rate, *m, when);
            if (r.cpuAfter < 0)
            {
                std::printf (" %.2f->finished", when);
                continue;
            }
            worstCpu = std::max (worstCpu, r.cpuAfter);
            worstWall = std::max (worstWall, r.wallAfter);
            std::printf (" %.2f->%.3f/%.3f%s", when, r.cpuAfter, r.wallAfter, r.printed ? "(printed!)" : "");
            std::fflush (stdout);
        }
        std::printf ("\n%-9s worst after a cancel: %.3f s cpu, %.3f s wall\n", "", worstCpu, worstWall);
        std::fflush (stdout);
    }
    return 0;
}
