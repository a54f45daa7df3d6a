#pragma once

#include "core/Scheduler.h"

#include <QObject>
#include <chrono>

namespace kalmo {

// The application's scheduler: main-thread work runs on the Qt GUI thread's event loop.
class QtScheduler final : public Scheduler {
public:
    // `context` must live on the main thread; work posted after it is gone is dropped.
    explicit QtScheduler(QObject* context);
    ~QtScheduler() override;

    void post(std::function<void()> fn) override;
    TimerHandle after(double seconds, std::function<void()> fn) override;
    TimerHandle every(double seconds, std::function<void()> fn) override;
    double now() const override;

private:
    TimerHandle arm(double seconds, bool repeating, std::function<void()> fn);

    QObject* context_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace kalmo
