/*
 * Splits a render into numbered tasks that the calling thread and idle workers claim from a shared
 * counter. runTasks puts a Job from its own stack on the list, wakes the workers, works on it too,
 * then waits until no worker holds it; mutex_ guards the list and the tallies, while tasks run
 * unlocked.
 */
#include "render/RenderWorkerPool.h"

#include "core/LiveThreadPriority.h"
#include "core/SerialQueue.h"

#include <algorithm>

namespace kalmo {

RenderWorkerPool::RenderWorkerPool(int threadCount) {
    jobs_.reserve(16);
    // Counting from 1 leaves a place for the caller: 4 gives three workers, 1 or less gives none.
    for (int i = 1; i < threadCount; ++i) workers_.emplace_back([this] { workerLoop(); });
}

RenderWorkerPool::~RenderWorkerPool() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that a worker between its check and its sleep cannot miss the
        // wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

RenderWorkerPool& RenderWorkerPool::shared() {
    // Never put away: threads that run on through the exit (the views' workers, finishing
    // a picture) still render with it while the exit puts the program's statics away.
    static RenderWorkerPool* const pool =
        new RenderWorkerPool(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    return *pool;
}

int RenderWorkerPool::work(Job& job) {
    int ran = 0;
    for (;;) {
        // Each index goes to one thread only. The counter may pass count: with 3 tasks and two
        // threads it ends at 5.
        const int i = job.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= job.count) return ran;
        job.fn(job.ctx, i);
        ++ran;
    }
}

void RenderWorkerPool::runTasks(int count, void (*fn)(void*, int), void* ctx) {
    if (count <= 0) return;
    Job job;
    job.fn = fn;
    job.ctx = ctx;
    job.count = count;
    const bool share = !workers_.empty() && count > 1;
    if (share) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(&job);
        }
        wake_.notify_all();
    }
    const int ran = work(job);
    if (!share) return;
    std::unique_lock lock(mutex_);
    job.finished += ran;
    std::erase(jobs_, &job);
    // Waiting for the helpers as well matters because a worker that claimed no task still holds a
    // pointer to this stack object.
    done_.wait(lock, [&] { return job.finished == job.count && job.helpers == 0; });
}

void RenderWorkerPool::workerLoop() {
    setCurrentThreadName("kalmo.render");
    LiveThreadPriority::raise();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        Job* job = jobs_.front();
        // Counted before unlocking, so the caller cannot return and destroy the job while this
        // worker uses it.
        ++job->helpers;
        lock.unlock();
        const int ran = work(*job);
        lock.lock();
        job->finished += ran;
        --job->helpers;
        // Every task is claimed: nobody else needs to pick this job up.
        std::erase(jobs_, job);
        if (job->finished == job->count && job->helpers == 0) done_.notify_all();
    }
}

} // namespace kalmo
