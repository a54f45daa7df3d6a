#include "core/LogFolder.h"

namespace kalmo {

LogFolder::LogFolder(Writer write) : write_(std::move(write)) {}

void LogFolder::add(QtMsgType type, const char* category, const QByteArray& text, double now) {
    std::lock_guard lock(mutex_);
    const bool same = hasLast_ && type == lastType_ && text == lastText_ && lastCategory_ == category;
    if (same && now < windowStart_ + window) {
        ++repeats_;
        return;
    }
    if (same) {
        // Its second is over. Where repeats were counted the flood goes on: their count
        // goes out and this one opens the next second's count.
        const bool flooding = repeats_ > 0;
        writeRepeats();
        windowStart_ = now;
        if (flooding) {
            repeats_ = 1;
            return;
        }
        write_(type, category, text);
        return;
    }
    writeRepeats();
    hasLast_ = true;
    lastType_ = type;
    lastCategory_ = category;
    lastText_ = text;
    windowStart_ = now;
    write_(type, category, text);
}

void LogFolder::flushDue(double now) {
    std::lock_guard lock(mutex_);
    if (repeats_ == 0 || now < windowStart_ + window) return;
    writeRepeats();
    // Repeats in the coming second are counted again, so a flood that goes on is one
    // line a second.
    windowStart_ = now;
}

void LogFolder::flush() {
    std::lock_guard lock(mutex_);
    writeRepeats();
}

std::optional<double> LogFolder::nextDue() const {
    std::lock_guard lock(mutex_);
    if (repeats_ == 0) return std::nullopt;
    return windowStart_ + window;
}

void LogFolder::writeRepeats() {
    if (repeats_ == 0) return;
    const long long n = repeats_;
    repeats_ = 0;
    if (n == 1)
        write_(lastType_, lastCategory_.c_str(), lastText_);
    else
        write_(lastType_, lastCategory_.c_str(), lastText_ + " (repeated " + QByteArray::number(n) + " times)");
}

} // namespace kalmo
