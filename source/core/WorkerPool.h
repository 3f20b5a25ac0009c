#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace jrv
{

/** The workers that print loops: a fixed set of threads running juce::ThreadPoolJob objects
    in the order they were added. Unlike the framework's pool it never gives up on a thread:
    that pool kills a worker that has not stopped within half a second, and a thread killed
    by force aborts the process (on a loaded machine an idle worker can take that long just
    to be scheduled). Here stopping waits for the running jobs to return; their owner cancels
    them first, so the wait is short. */
class WorkerPool
{
public:
    /** Message thread. Starts numThreads workers. */
    explicit WorkerPool (int numThreads);

    /** Message thread. Drops the queued jobs, asks the running ones to exit and waits for
        them to return, however long that takes. */
    ~WorkerPool();

    WorkerPool (const WorkerPool&) = delete;
    WorkerPool& operator= (const WorkerPool&) = delete;

    /** Any thread. Queues a job; with deleteWhenFinished the pool owns and deletes it. */
    void addJob (juce::ThreadPoolJob* job, bool deleteWhenFinished);

    /** Any thread but a worker. Drops the queued jobs (deleting those the pool owns), asks
        the running ones to exit when interruptRunningJobs, and waits up to timeoutMs
        (negative: without limit) for them to return. True when no job runs any more. */
    bool removeAllJobs (bool interruptRunningJobs, int timeoutMs);

    /** Any thread. Jobs queued or running. */
    int getNumJobs() const;

private:
    struct Entry
    {
        juce::ThreadPoolJob* job = nullptr;
        bool owned = false;
    };

    void work();
    static void release (std::vector<Entry>& entries);

    mutable std::mutex lock;
    std::condition_variable wake, idle;
    std::deque<Entry> queue;
    std::vector<juce::ThreadPoolJob*> running;
    bool stopping = false;
    std::vector<std::thread> threads;
};

} // namespace jrv
