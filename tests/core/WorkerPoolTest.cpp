#include "core/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace jrv;

namespace
{
// Counts its runs and its destruction; runs for `busyMs` unless asked to exit, or ignores
// the request (a print on a machine too loaded to look at its flag in time).
struct CountingJob : juce::ThreadPoolJob
{
    CountingJob (std::atomic<int>& r, std::atomic<int>& d, int ms, bool heedsExit = true)
        : ThreadPoolJob ("counting"), runs (r), deleted (d), busyMs (ms), heeds (heedsExit) {}
    ~CountingJob() override { ++deleted; }

    JobStatus runJob() override
    {
        ++runs;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (busyMs);
        while (std::chrono::steady_clock::now() < until && ! (heeds && shouldExit()))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return jobHasFinished;
    }

    std::atomic<int>& runs;
    std::atomic<int>& deleted;
    int busyMs;
    bool heeds;
};
} // namespace

TEST (WorkerPool, RunsEveryJobAndDeletesThoseItOwns)
{
    std::atomic<int> runs { 0 }, deleted { 0 };
    CountingJob kept (runs, deleted, 0);
    {
        WorkerPool pool (2);
        for (int i = 0; i < 20; ++i)
            pool.addJob (new CountingJob (runs, deleted, 1), true);
        pool.addJob (&kept, false);
        while (pool.getNumJobs() > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_EQ (runs.load(), 21);
    EXPECT_EQ (deleted.load(), 20);   // the one it did not own is left to its owner
}

TEST (WorkerPool, RemovingJobsDropsTheQueuedAndStopsTheRunning)
{
    std::atomic<int> runs { 0 }, deleted { 0 };
    WorkerPool pool (1);
    pool.addJob (new CountingJob (runs, deleted, 60000), true);
    while (runs.load() == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    for (int i = 0; i < 5; ++i)
        pool.addJob (new CountingJob (runs, deleted, 60000), true);

    EXPECT_TRUE (pool.removeAllJobs (true, -1));
    EXPECT_EQ (runs.load(), 1);
    EXPECT_EQ (deleted.load(), 6);
    EXPECT_EQ (pool.getNumJobs(), 0);
}

TEST (WorkerPool, StoppingWaitsForAJobThatOutlastsEveryDeadlineInsteadOfKillingIt)
{
    // The job ignores the request to exit for longer than the wait the caller allows; the
    // caller is told so, and destroying the pool still waits for it (a thread killed by force
    // would take the process down) and deletes it.
    std::atomic<int> runs { 0 }, deleted { 0 };
    auto pool = std::make_unique<WorkerPool> (2);
    pool->addJob (new CountingJob (runs, deleted, 800, false), true);
    while (runs.load() == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    EXPECT_FALSE (pool->removeAllJobs (true, 10));
    EXPECT_EQ (pool->getNumJobs(), 1);
    pool.reset();
    EXPECT_EQ (deleted.load(), 1);
}
