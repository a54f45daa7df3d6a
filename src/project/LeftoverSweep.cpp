#include "project/LeftoverSweep.h"

#include "core/Log.h"

#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <stop_token>

namespace kalmo {

struct LeftoverSweep::Control {
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
};

LeftoverSweep::LeftoverSweep(ProjectLeftovers leftovers)
    : control_(std::make_shared<Control>()),
      // The thread keeps the control and its own copy of the folders' names: it may
      // outlive this object, and run on through the exit.
      thread_([control = control_, leftovers = std::move(leftovers)] {
          pthread_setname_np(pthread_self(), "kalmo.project.s");
          leftovers.sweep(control->stop.get_token());
          std::lock_guard lock(control->mutex);
          control->finished = true;
          control->changed.notify_all();
      }) {}

LeftoverSweep::~LeftoverSweep() {
    // A sweep a stop() left already is not waited for a second time.
    if (thread_.joinable())
        stop();
    else
        requestStop();
}

void LeftoverSweep::requestStop() { control_->stop.request_stop(); }

bool LeftoverSweep::stop(std::chrono::milliseconds limit) {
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
        qCWarning(logCategory("ProjectManager")).noquote()
            << QStringLiteral("the sweep of what earlier runs left did not stop within %1 ms; it ends by itself")
                   .arg(limit.count());
        thread_.detach();
    }
    return ended;
}

} // namespace kalmo
