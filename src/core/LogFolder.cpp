#include "core/LogFolder.h"

#include <algorithm>
#include <vector>

namespace kalmo {

namespace {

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
        ++it->second.repeats;
        return;
    }
    Category& c = categoryAt(category, now);
    if (c.written >= linesPerCategory) {
        if (c.leftOut == 0 || severity(type) > severity(c.worstLeftOut)) c.worstLeftOut = type;
        ++c.leftOut;
        return;
    }
    ++c.written;
    lines_.emplace(std::move(key), Line{type, category, text, now, 0, ++written_});
    write_(type, category, text);
}

LogFolder::Category& LogFolder::categoryAt(const std::string& name, double now) {
    const auto [it, made] = categories_.try_emplace(name);
    if (made) it->second.windowStart = now;
    return it->second;
}

void LogFolder::flushDue(double now) {
    std::lock_guard lock(mutex_);
    flushDueLocked(now);
}

void LogFolder::flushDueLocked(double now) {
    for (auto it = categories_.begin(); it != categories_.end();) {
        if (now < it->second.windowStart + window) {
            ++it;
            continue;
        }
        writeLeftOut(it->first, it->second);
        it = categories_.erase(it);
    }
    std::vector<decltype(lines_)::iterator> due;
    for (auto it = lines_.begin(); it != lines_.end(); ++it)
        if (now >= it->second.windowStart + window) due.push_back(it);
    if (due.empty()) return;
    // In the order the lines were written.
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->second.order < b->second.order; });
    for (const auto& it : due) {
        Line& line = it->second;
        if (line.repeats == 0) {
            lines_.erase(it);
            continue;
        }
        writeRepeats(line);
        // It keeps coming: counted on through the next second, as one of its category's
        // lines there.
        Category& c = categoryAt(line.category, now);
        if (c.written >= linesPerCategory) {
            lines_.erase(it);
            continue;
        }
        ++c.written;
        line.windowStart = now;
        line.repeats = 0;
        line.order = ++written_;
    }
}

void LogFolder::flush() {
    std::lock_guard lock(mutex_);
    std::vector<const Line*> held;
    for (const auto& [key, line] : lines_) held.push_back(&line);
    std::sort(held.begin(), held.end(), [](const Line* a, const Line* b) { return a->order < b->order; });
    for (const Line* line : held) writeRepeats(*line);
    for (const auto& [name, category] : categories_) writeLeftOut(name, category);
    lines_.clear();
    categories_.clear();
}

std::optional<double> LogFolder::nextDue() const {
    std::lock_guard lock(mutex_);
    std::optional<double> due;
    const auto consider = [&due](double at) { due = due ? std::min(*due, at) : at; };
    for (const auto& [key, line] : lines_)
        if (line.repeats > 0) consider(line.windowStart + window);
    for (const auto& [name, category] : categories_)
        if (category.leftOut > 0) consider(category.windowStart + window);
    return due;
}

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
