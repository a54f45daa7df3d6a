#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kalmo {

// Folds repeats of a log line, so a flood of one message costs about one line a second:
// a line is written at once, its repeats within the next second are counted, and the
// count goes out as one line "<line> (repeated N times)" (the line itself for a single
// repeat) when the second ends (flushDue) or a different line comes. A flood that goes
// on is written as one such line per second. Lines are the same when their level,
// category and text are. Nothing counted is lost: flush() writes it (at exit).
//
// Thread-safe; lines are written in order, one at a time, through the writer.
class LogFolder {
public:
    using Writer = std::function<void(QtMsgType type, const char* category, const QByteArray& text)>;
    static constexpr double window = 1.0;

    explicit LogFolder(Writer write);

    // One line at `now` (seconds on a monotonic clock).
    void add(QtMsgType type, const char* category, const QByteArray& text, double now);
    // Writes the count of repeats whose second has ended by `now`.
    void flushDue(double now);
    // Writes every count still held.
    void flush();
    // When the count now held falls due, if there is one.
    std::optional<double> nextDue() const;

private:
    void writeRepeats();  // with mutex_ held

    Writer write_;
    mutable std::mutex mutex_;
    bool hasLast_ = false;
    QtMsgType lastType_ = QtInfoMsg;
    std::string lastCategory_;
    QByteArray lastText_;
    double windowStart_ = 0;
    long long repeats_ = 0;
};

} // namespace kalmo
