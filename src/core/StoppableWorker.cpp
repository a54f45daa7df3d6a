#include "core/StoppableWorker.h"

#include "core/Log.h"
#include "core/SerialQueue.h"

#include <condition_variable>
#include <mutex>

namespace kalmo {

struct StoppableWorker::Control {
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
};

StoppableWorker::StoppableWorker(std::string threadName, const char* logCategoryName, QString what,
                                 std::function<void(std::stop_token)> work)
    : logCategoryName_(logCategoryName),
      what_(std::move(what)),
      control_(std::make_shared<Control>()),
      // The thread keeps the control and the work itself: it may outlive this object,
      // and run on through the exit.
      thread_([control = control_, name = std::move(threadName), work = std::move(work)] {
          setCurrentThreadName(name);
          work(control->stop.get_token());
          std::lock_guard lock(control->mutex);
          control->finished = true;
          control->changed.notify_all();
      }) {}

StoppableWorker::~StoppableWorker() {
    // Work a stop() left already is not waited for a second time.
    if (thread_.joinable())
        stop();
    else
        requestStop();
}

void StoppableWorker::requestStop() { control_->stop.request_stop(); }

bool StoppableWorker::stop(std::chrono::milliseconds limit) {
    requestStop();
    bool ended;
    {
        std::unique_lock lock(control_->mutex);
        ended = control_->changed.wait_for(lock, limit, [this] { return control_->finished; });
    }
    if (!thread_.joinable()) return ended;
    if (ended) {
        thread_.join();
    } else {
        qCWarning(logCategory(logCategoryName_)).noquote()
            << QStringLiteral("%1 did not stop within %2 ms; it ends by itself").arg(what_).arg(limit.count());
        thread_.detach();
    }
    return ended;
}

} // namespace kalmo
