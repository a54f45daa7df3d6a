/*
 * A line is looked up under a key of its category, level and text: a key already held only gains a
 * count, while a new one spends a unit of its category's budget and is written at once. Each add
 * first flushes what has fallen due, so old counts go out ahead of the new line. seconds_ drives
 * that flush, while countsDue_ only serves nextDue. The mutex stays held while write_ runs, so the
 * writer must not call back into the same folder.
 */
#include "core/LogFolder.h"

#include <algorithm>
#include <vector>

namespace kalmo {

namespace {

// Qt's own enum values can't be compared for this, since QtInfoMsg is numbered above QtFatalMsg.
int severity(QtMsgType type) {
    switch (type) {
    case QtDebugMsg: return 0;
    case QtInfoMsg: return 1;
    case QtWarningMsg: return 2;
    case QtCriticalMsg: return 3;
    case QtFatalMsg: return 4;
    }
    return 1;
}

// The zero byte can't occur inside a C string, so it marks where the category ends and two
// different lines can't share a key. A warning in "console" gives "console", a zero byte, "2",
// then the text.
std::string keyOf(QtMsgType type, const char* category, const QByteArray& text) {
    std::string key(category);
    key.push_back('\0');
    key.push_back(char('0' + severity(type)));
    key.append(text.constData(), std::size_t(text.size()));
    return key;
}

} // namespace

LogFolder::LogFolder(Writer write) : write_(std::move(write)) {}

void LogFolder::add(QtMsgType type, const char* category, const QByteArray& text, double now) {
    std::lock_guard lock(mutex_);
    flushDueLocked(now);
    std::string key = keyOf(type, category, text);
    if (const auto it = lines_.find(key); it != lines_.end()) {
        // Only the first repeat of a window queues a due time; later ones just raise the count
        // that entry stands for.
        if (it->second.repeats++ == 0) countsDue_.emplace(it->second.windowStart + window, key);
        return;
    }
    if (!takeLine(category, now)) {
        // takeLine has already made this entry. The refused line is not put in lines_, so the same
        // text again counts as one more left out, not as a repeat.
        Category& c = categories_[category];
        if (c.leftOut == 0) {
            c.leftOutSince = now;
            c.worstLeftOut = type;
        } else if (severity(type) > severity(c.worstLeftOut)) {
            c.worstLeftOut = type;
        }
        ++c.leftOut;
        return;
    }
    // The key is copied here because the next statement moves it away.
    seconds_.emplace_back(now, key);
    lines_.emplace(std::move(key), Line{type, category, text, now, 0, ++written_});
    write_(type, category, text);
}

// With 10 lines left and 3 seconds gone by, the budget becomes 10 + 3 * 20 = 70, capped at
// burstLines. refilledAt never moves back, so an earlier `now` can't earn the same time twice.
void LogFolder::refill(Category& category, double now) {
    if (now > category.refilledAt)
        category.budget = std::min<double>(burstLines, category.budget + (now - category.refilledAt) * linesPerCategory);
    category.refilledAt = std::max(category.refilledAt, now);
}

bool LogFolder::takeLine(const std::string& name, double now) {
    const auto [it, made] = categories_.try_emplace(name);
    Category& c = it->second;
    if (made) c.refilledAt = now;
    refill(c, now);
    if (c.budget < 1) return false;
    c.budget -= 1;
    return true;
}

void LogFolder::flushDue(double now) {
    std::lock_guard lock(mutex_);
    flushDueLocked(now);
}

void LogFolder::flushDueLocked(double now) {
    for (auto it = categories_.begin(); it != categories_.end();) {
        Category& c = it->second;
        if (c.leftOut > 0 && now >= c.leftOutSince + window) {
            writeLeftOut(it->first, c);
            c.leftOut = 0;
        }
        // A category whose budget is whole again is as good as one never heard from.
        refill(c, now);
        if (c.leftOut == 0 && c.budget >= burstLines)
            it = categories_.erase(it);
        else
            ++it;
    }
    // In the order the lines were written (or counted on).
    while (!seconds_.empty() && now >= seconds_.front().first + window) {
        // Taken out by value, since pop_front destroys the entry while the key is still needed
        // below.
        const auto [start, key] = std::move(seconds_.front());
        seconds_.pop_front();
        const auto it = lines_.find(key);
        if (it == lines_.end() || it->second.windowStart != start) continue;
        Line& line = it->second;
        if (line.repeats == 0) {
            lines_.erase(it);
            continue;
        }
        writeRepeats(line);
        // It keeps coming: counted on through the next second, as one of its category's
        // lines.
        if (!takeLine(line.category, now)) {
            lines_.erase(it);
            continue;
        }
        line.windowStart = now;
        line.repeats = 0;
        line.order = ++written_;
        // The new entry starts at `now`, so it isn't due yet and the loop ends.
        seconds_.emplace_back(now, key);
    }
}

void LogFolder::flush() {
    std::lock_guard lock(mutex_);
    // lines_ has no order of its own, so the held lines are sorted by their written_ stamp. The
    // pointers stay good because the map isn't changed until the clear below.
    std::vector<const Line*> held;
    for (const auto& [key, line] : lines_) held.push_back(&line);
    std::sort(held.begin(), held.end(), [](const Line* a, const Line* b) { return a->order < b->order; });
    for (const Line* line : held) writeRepeats(*line);
    for (const auto& [name, category] : categories_) writeLeftOut(name, category);
    lines_.clear();
    // This drops the budgets too, so each category starts again with a full one.
    categories_.clear();
    seconds_.clear();
    countsDue_ = {};
}

std::optional<double> LogFolder::nextDue() const {
    std::lock_guard lock(mutex_);
    std::optional<double> due;
    const auto consider = [&due](double at) { due = due ? std::min(*due, at) : at; };
    // The earliest count still held; entries of lines that have moved on go.
    while (!countsDue_.empty()) {
        const auto& [at, key] = countsDue_.top();
        const auto it = lines_.find(key);
        // Comparing doubles exactly works here because add computed `at` from the same windowStart
        // and window; a line counted on has a new start and no longer matches.
        if (it != lines_.end() && it->second.repeats > 0 && it->second.windowStart + window == at) break;
        countsDue_.pop();
    }
    if (!countsDue_.empty()) consider(countsDue_.top().first);
    for (const auto& [name, category] : categories_)
        if (category.leftOut > 0) consider(category.leftOutSince + window);
    return due;
}

// The first writing isn't in the count: three equal lines within a second give the line, then
// "(repeated 2 times)".
void LogFolder::writeRepeats(const Line& line) {
    if (line.repeats == 0) return;
    if (line.repeats == 1)
        write_(line.type, line.category.c_str(), line.text);
    else
        write_(line.type, line.category.c_str(),
               line.text + " (repeated " + QByteArray::number(line.repeats) + " times)");
}

void LogFolder::writeLeftOut(const std::string& name, const Category& category) {
    if (category.leftOut == 0) return;
    write_(category.worstLeftOut, name.c_str(),
           QByteArray::number(category.leftOut) +
               (category.leftOut == 1 ? " more line left out" : " more lines left out"));
}

} // namespace kalmo
