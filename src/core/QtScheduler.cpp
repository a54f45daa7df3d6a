#include "core/QtScheduler.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cmath>

namespace kalmo {

QtScheduler::QtScheduler(QObject* context)
    : context_(context), start_(std::chrono::steady_clock::now()) {}

QtScheduler::~QtScheduler() = default;

void QtScheduler::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

TimerHandle QtScheduler::after(double seconds, std::function<void()> fn) {
    return arm(seconds, false, std::move(fn));
}

TimerHandle QtScheduler::every(double seconds, std::function<void()> fn) {
    return arm(seconds, true, std::move(fn));
}

TimerHandle QtScheduler::arm(double seconds, bool repeating, std::function<void()> fn) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    const int ms = std::isfinite(seconds) && seconds > 0
                       ? static_cast<int>(std::lround(std::min(seconds * 1000.0, 2.0e9)))
                       : 0;
    auto start = [context = QPointer<QObject>(context_), ms, repeating, cancelled,
                  fn = std::move(fn)]() mutable {
        if (!context || cancelled->load()) return;
        auto* timer = new QTimer(context);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(ms);
        timer->setSingleShot(!repeating);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, repeating, cancelled, fn]() {
            if (cancelled->load()) {
                timer->stop();
                timer->deleteLater();
                return;
            }
            if (!repeating) {
                cancelled->store(true);
                timer->deleteLater();
            }
            fn();
        });
        timer->start();
    };
    if (QThread::currentThread() == context_->thread())
        start();
    else
        QMetaObject::invokeMethod(context_, std::move(start), Qt::QueuedConnection);
    return TimerHandle(cancelled);
}

double QtScheduler::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

} // namespace kalmo
