#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

namespace kalmo {

// Keeps the log readable under a flood, while a show's ordinary trace (a recall of a
// large show writes thousands of distinct lines in a few seconds) is written whole.
// Two rules:
//
// - Repeats fold: a line is written at once, and the same line again within its second
//   (whatever other lines came between) is only counted. When the second ends, the
//   count goes out as "<line> (repeated N times)" (the line itself for a single
//   repeat); a line that keeps coming is counted on, so a flood of it is one line a
//   second. Lines are the same when their level, category and text are.
// - Each category has a budget of burstLines new lines, which refills by
//   linesPerCategory lines a second. Every new line takes one, and so does a line that
//   keeps coming, once a second. With the budget spent the rest are left out and
//   counted, and a second after the first of them one line of that category, at the
//   highest level left out, says "N more lines left out".
//
// So whatever comes, a category writes at most burstLines + linesPerCategory * t new
// lines in any t seconds, a count for each and one line a second of what was left out,
// and what is held stays within the same bound. Console lines (standard output) go
// through the same rules under consoleCategory.
//
// Counts still held are written by flushDue() when their second has ended, and by
// flush() (at exit). Thread-safe; lines are written in order, one at a time.
class LogFolder {
public:
    using Writer = std::function<void(QtMsgType type, const char* category, const QByteArray& text)>;
    static constexpr double window = 1.0;
    // The sustained rate of a flood, and the lines a category may write at once after a
    // quiet spell: two recalls of the largest show in a row (1,024 inputs replaced
    // writes about 4,100 lines that differ; the rest are repeats, which fold).
    static constexpr int linesPerCategory = 20;
    static constexpr int burstLines = 16384;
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
        double budget = burstLines;  // lines it may write now
        double refilledAt = 0;
        double leftOutSince = 0;     // when the first line now counted was left out
        long long leftOut = 0;
        QtMsgType worstLeftOut = QtDebugMsg;
    };

    // All with mutex_ held.
    void flushDueLocked(double now);
    // Takes one line of the category's budget at `now`; false when it is spent.
    bool takeLine(const std::string& name, double now);
    static void refill(Category& category, double now);
    void writeRepeats(const Line& line);
    void writeLeftOut(const std::string& name, const Category& category);

    Writer write_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Line> lines_;  // by level, category and text
    // (second begun, line) in the order the lines' seconds began, so a flush looks only
    // at the lines whose second is over; an entry whose line has moved on is passed by.
    std::deque<std::pair<double, std::string>> seconds_;
    // (count due, line) for the lines that hold a count, earliest first; entries whose
    // line has moved on are dropped when they come up.
    using Due = std::pair<double, std::string>;
    mutable std::priority_queue<Due, std::vector<Due>, std::greater<Due>> countsDue_;
    std::map<std::string, Category> categories_;
    std::uint64_t written_ = 0;
};

} // namespace kalmo
