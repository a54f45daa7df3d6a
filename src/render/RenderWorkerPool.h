#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kalmo {

// Threads that share the tiles of renders. The thread that calls run() works on its
// own tasks too, so a pool of one thread runs everything on the caller. Several
// threads may call run() at once; idle workers help whichever render is waiting.
class RenderWorkerPool {
public:
    // threadCount counts the caller: threadCount - 1 workers are started.
    explicit RenderWorkerPool(int threadCount);
    ~RenderWorkerPool();
    RenderWorkerPool(const RenderWorkerPool&) = delete;
    RenderWorkerPool& operator=(const RenderWorkerPool&) = delete;

    // One thread per processor, made on first use.
    static RenderWorkerPool& shared();

    int threadCount() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs task(i) for every i in [0, count) and returns when all have finished.
    template <typename F>
    void run(int count, F&& task) {
        runTasks(count, [](void* ctx, int i) { (*static_cast<std::remove_reference_t<F>*>(ctx))(i); },
                 static_cast<void*>(&task));
    }

private:
    struct Job {
        void (*fn)(void*, int);
        void* ctx;
        int count;
        std::atomic<int> next{0};
        int finished = 0;  // guarded by mutex_
        int helpers = 0;   // workers holding the job; guarded by mutex_
    };

    void runTasks(int count, void (*fn)(void*, int), void* ctx);
    void workerLoop();
    // Claims and runs tasks of `job` until none are left; returns how many it ran.
    static int work(Job& job);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<Job*> jobs_;  // jobs with unclaimed tasks
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace kalmo
