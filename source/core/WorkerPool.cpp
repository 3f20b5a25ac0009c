/*
 * Runs queued juce::ThreadPoolJob objects on a fixed set of threads, first in, first out. One
 * mutex guards the queue, the running list and the stopping flag. wake rouses workers for new jobs
 * or shutdown, and idle tells waiters a job has finished. Jobs asking to run again go to the back
 * of the queue. Owned jobs are deleted by the worker, or by release when they are dropped unrun.
 */
#include "core/WorkerPool.h"

#include <algorithm>
#include <chrono>

namespace jrv
{

WorkerPool::WorkerPool (int numThreads)
{
    for (int i = 0; i < numThreads; ++i)
        threads.emplace_back ([this] { work(); });
}

WorkerPool::~WorkerPool()
{
    std::vector<Entry> dropped;
    {
        const std::lock_guard<std::mutex> l (lock);
        stopping = true;
        // Queued jobs are moved out under the lock but deleted only after every worker has joined,
        // so no destructor runs while the lock is held.
        dropped.assign (queue.begin(), queue.end());
        queue.clear();
        for (auto* job : running)
            job->signalJobShouldExit();
    }
    wake.notify_all();
    for (auto& t : threads)
        t.join();
    release (dropped);
}

void WorkerPool::addJob (juce::ThreadPoolJob* job, bool deleteWhenFinished)
{
    if (job == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> l (lock);
        queue.push_back ({ job, deleteWhenFinished });
    }
    wake.notify_one();
}

bool WorkerPool::removeAllJobs (bool interruptRunningJobs, int timeoutMs)
{
    std::vector<Entry> dropped;
    bool stopped = false;
    {
        std::unique_lock<std::mutex> l (lock);
        dropped.assign (queue.begin(), queue.end());
        queue.clear();
        if (interruptRunningJobs)
            for (auto* job : running)
                job->signalJobShouldExit();

        // Waiters wake on each finished job and stop once the running list is empty.
        const auto none = [this] { return running.empty(); };
        if (timeoutMs < 0)
        {
            idle.wait (l, none);
            stopped = true;
        }
        else
        {
            stopped = idle.wait_for (l, std::chrono::milliseconds (timeoutMs), none);
        }
    }
    release (dropped);
    return stopped;
}

int WorkerPool::getNumJobs() const
{
    const std::lock_guard<std::mutex> l (lock);
    return (int) (queue.size() + running.size());
}

void WorkerPool::work()
{
    std::unique_lock<std::mutex> l (lock);
    for (;;)
    {
        wake.wait (l, [this] { return stopping || ! queue.empty(); });
        if (stopping)
            return;

        const Entry entry = queue.front();
        queue.pop_front();
        running.push_back (entry.job);
        // The lock is released while the job runs, so addJob, getNumJobs and other workers are not
        // held up.
        l.unlock();

        const auto status = entry.job->runJob();
        const bool again = status == juce::ThreadPoolJob::jobNeedsRunningAgain && ! entry.job->shouldExit();

        l.lock();
        // A job that wants another run is requeued only while the pool is not stopping. Otherwise
        // an owned job is deleted.
        if (again && ! stopping)
        {
            queue.push_back (entry);
        }
        else if (entry.owned)
        {
            // Deleted while still counted as running, so a caller that waited for the jobs to
            // end knows nothing of theirs is left, not even a destructor.
            l.unlock();
            delete entry.job;
            l.lock();
        }
        // The job leaves the running list only after any deletion, then idle wakes removeAllJobs
        // and the destructor.
        running.erase (std::find (running.begin(), running.end(), entry.job));
        idle.notify_all();
    }
}

void WorkerPool::release (std::vector<Entry>& entries)
{
    for (auto& e : entries)
        if (e.owned)
            delete e.job;
    entries.clear();
}

} // namespace jrv
