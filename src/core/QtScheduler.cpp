#include "core/QtScheduler.h"

#include "core/HandedOver.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>

namespace kalmo {

QtScheduler::QtScheduler(QObject* context)
    : context_(context), start_(std::chrono::steady_clock::now()) {}

QtScheduler::~QtScheduler() = default;

void QtScheduler::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(context_, HandedOver(std::move(fn)), Qt::QueuedConnection);
}

TimerHandle QtScheduler::after(double seconds, std::function<void()> fn) {
    return arm(seconds, false, std::move(fn));
}

TimerHandle QtScheduler::every(double seconds, std::function<void()> fn) {
    return arm(seconds, true, std::move(fn));
}

namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point origin) {
    return std::chrono::duration<double>(SteadyClock::now() - origin).count();
}

// Whole milliseconds from now until `deadline`, rounded up: Qt counts its timers in
// milliseconds, and one rounded to the nearest would run up to half of one early.
int millisecondsUntil(double deadline, double now) {
    const double ms = std::ceil((deadline - now) * 1000.0);
    if (!(ms > 0)) return 0;
    return int(std::min(ms, 2.0e9));
}

// One armed task: a single-shot Qt timer that is set again for what is left whenever it
// wakes before the deadline on our clock (Qt's own clock and rounding may wake it a
// fraction of a millisecond early), and, for a repeating task, for the next period.
struct ArmedTimer {
    QTimer* timer = nullptr;
    SteadyClock::time_point origin;
    double deadline = 0;
    double interval = 0;  // 0 for a one-shot task
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::function<void()> fn;

    void setFor(double now) { timer->start(millisecondsUntil(deadline, now)); }

    void fire() {
        if (cancelled->load()) {
            timer->deleteLater();
            return;
        }
        const double now = secondsSince(origin);
        if (now < deadline) {
            setFor(now);
            return;
        }
        if (interval <= 0) {
            cancelled->store(true);
            timer->deleteLater();
            auto task = std::move(fn);
            task();
            return;
        }
        // The next period's deadline; periods already past are skipped, not run in a burst.
        const double missed = std::floor((now - deadline) / interval);
        deadline += interval * (missed + 1);
        setFor(now);
        // Copied: fn may cancel this task, and the timer's end deletes this state.
        auto task = fn;
        task();
    }
};

} // namespace

TimerHandle QtScheduler::arm(double seconds, bool repeating, std::function<void()> fn) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // A repeating timer of period 0 would never move on; treat it as 1 ns (as the manual one).
    const double interval = repeating ? std::max(seconds, 1e-9) : 0.0;
    const double deadline = now() + (repeating ? interval : seconds);
    auto start = [context = QPointer<QObject>(context_), origin = start_, deadline, interval, cancelled,
                  fn = std::move(fn)]() mutable {
        if (!context || cancelled->load()) return;
        auto armed = std::make_shared<ArmedTimer>();
        armed->timer = new QTimer(context);
        armed->timer->setTimerType(Qt::PreciseTimer);
        armed->timer->setSingleShot(true);
        armed->origin = origin;
        armed->deadline = deadline;
        armed->interval = interval;
        armed->cancelled = cancelled;
        armed->fn = std::move(fn);
        // The connection (and with it this state) goes with the timer.
        QObject::connect(armed->timer, &QTimer::timeout, armed->timer, [armed] { armed->fire(); });
        armed->setFor(secondsSince(origin));
    };
    if (QThread::currentThread() == context_->thread())
        start();
    else
        QMetaObject::invokeMethod(context_, HandedOver(std::move(start)), Qt::QueuedConnection);
    return TimerHandle(cancelled);
}

double QtScheduler::now() const { return secondsSince(start_); }

} // namespace kalmo
