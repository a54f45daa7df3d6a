#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kalmo {

// One named thread that runs submitted work in FIFO order. Destruction runs what is
// already queued, then joins.
class SerialQueue {
public:
    // `live`: the queue carries what goes out now (`LiveThreadPriority`).
    explicit SerialQueue(std::string label, bool live = false);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> fn);
    // Runs fn on the queue and waits for it. Must not be called from the queue itself.
    void sync(const std::function<void()>& fn);
    // Waits until everything queued before this call has run.
    void drain();
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    std::size_t pendingCount() const;
    const std::string& label() const { return label_; }

private:
    void run();

    std::string label_;
    const bool live_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread thread_;
};

// Names the calling thread; the kernel keeps the first 15 bytes.
void setCurrentThreadName(const std::string& label);
} // namespace kalmo
