#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kalmo {

// Keeps the log readable under a flood. Two rules, within each second:
//
// - Repeats fold: a line is written at once, and the same line again within its second
//   (whatever other lines came between) is only counted. When the second ends, the
//   count goes out as "<line> (repeated N times)" (the line itself for a single
//   repeat); a line that keeps coming is counted on, so a flood of it is one line a
//   second. Lines are the same when their level, category and text are.
// - Each category writes at most linesPerCategory new lines a second; the rest are
//   left out and counted, and when the category's second ends one line of that
//   category, at the highest level left out, says "N more lines left out". A line that
//   keeps coming takes one of its category's lines each second.
//
// So whatever comes, each of a category's seconds writes at most linesPerCategory new
// lines, a count for each and one line of what was left out, and what is held stays
// within the same bound. Console lines (standard output) go through the same rules
// under consoleCategory.
//
// Counts still held are written by flushDue() when their second has ended, and by
// flush() (at exit). Thread-safe; lines are written in order, one at a time.
class LogFolder {
public:
    using Writer = std::function<void(QtMsgType type, const char* category, const QByteArray& text)>;
    static constexpr double window = 1.0;
    static constexpr int linesPerCategory = 20;
    // The category under which console lines (standard output) are folded.
    static constexpr const char* consoleCategory = "console";

    explicit LogFolder(Writer write);

    // One line at `now` (seconds on a monotonic clock).
    void add(QtMsgType type, const char* category, const QByteArray& text, double now);
    // Writes the counts whose second has ended by `now`.
    void flushDue(double now);
    // Writes every count still held.
    void flush();
    // When the first count now held falls due, if any is held.
    std::optional<double> nextDue() const;

private:
    struct Line {
        QtMsgType type = QtInfoMsg;
        std::string category;
        QByteArray text;
        double windowStart = 0;
        long long repeats = 0;
        std::uint64_t order = 0;  // when it was written (or counted on), for the output order
    };
    struct Category {
        double windowStart = 0;
        int written = 0;
        long long leftOut = 0;
        QtMsgType worstLeftOut = QtDebugMsg;
    };

    // All with mutex_ held.
    void flushDueLocked(double now);
    // The category's record for a line at `now`, its second begun afresh when the last
    // one is over.
    Category& categoryAt(const std::string& name, double now);
    void writeRepeats(const Line& line);
    void writeLeftOut(const std::string& name, const Category& category);

    Writer write_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Line> lines_;  // by level, category and text
    std::map<std::string, Category> categories_;
    std::uint64_t written_ = 0;
};

} // namespace kalmo
