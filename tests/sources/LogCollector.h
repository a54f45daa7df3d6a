/*
 * Keeps the messages of the chosen category by standing in for Qt's process-wide message handler
 * from construction to destruction; the handler is a static function, so it reaches the collector
 * through one shared pointer, which serves one live collector at a time.
 */
#pragma once

#include <QString>
#include <QtGlobal>
#include <mutex>
#include <string>
#include <vector>

namespace kalmo::test {

// Collects the log messages of one category, from any thread.
class LogCollector {
public:
    explicit LogCollector(const char* category) : category_(category) {
        instance() = this;
        previous_ = qInstallMessageHandler(&LogCollector::handle);
    }
    ~LogCollector() {
        qInstallMessageHandler(previous_);
        instance() = nullptr;
    }
    std::vector<QString> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    static LogCollector*& instance() {
        static LogCollector* current = nullptr;
        return current;
    }
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        LogCollector* self = instance();
        // Compared by content, as one side is a std::string. Other categories are dropped, not
        // passed to the previous handler.
        if (!self || !context.category || self->category_ != context.category) return;
        std::lock_guard lock(self->mutex_);
        self->messages_.push_back(message);
    }

    std::string category_;
    QtMessageHandler previous_ = nullptr;
    std::mutex mutex_;
    std::vector<QString> messages_;
};

} // namespace kalmo::test
