#include "core/Log.h"

#include <QByteArray>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>

#ifdef KALMO_HAVE_JOURNAL
#include <syslog.h>
#include <systemd/sd-journal.h>
#endif

namespace kalmo {

namespace {

struct CategoryTable {
    std::mutex mutex;
    // The names must outlive their categories: QLoggingCategory keeps the pointer.
    std::map<std::string, std::pair<std::unique_ptr<std::string>, std::unique_ptr<QLoggingCategory>>> byName;
};

CategoryTable& table() {
    static CategoryTable* t = new CategoryTable;  // never destroyed: loggers run until exit
    return *t;
}

bool journalAvailable() {
    struct stat st {};
    return ::stat("/run/systemd/journal/socket", &st) == 0;
}

const char* levelName(QtMsgType type) {
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "info";
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray text = message.toUtf8();
    const char* category = context.category ? context.category : "default";
#ifdef KALMO_HAVE_JOURNAL
    static const bool journal = journalAvailable();
    if (journal) {
        int priority = LOG_INFO;
        switch (type) {
        case QtDebugMsg: priority = LOG_DEBUG; break;
        case QtInfoMsg: priority = LOG_INFO; break;
        case QtWarningMsg: priority = LOG_WARNING; break;
        case QtCriticalMsg: priority = LOG_ERR; break;
        case QtFatalMsg: priority = LOG_CRIT; break;
        }
        sd_journal_send("MESSAGE=%s", text.constData(), "PRIORITY=%i", priority,
                        "SUBSYSTEM=com.mervaloft.kalmo", "CATEGORY=%s", category,
                        "SYSLOG_IDENTIFIER=kalmo", nullptr);
        return;
    }
#endif
    std::fprintf(stderr, "[%s] %s: %s\n", levelName(type), category, text.constData());
    std::fflush(stderr);
}

} // namespace

const QLoggingCategory& logCategory(const char* name) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.byName.find(name);
    if (it == t.byName.end()) {
        auto full = std::make_unique<std::string>(std::string("kalmo.") + name);
        auto category = std::make_unique<QLoggingCategory>(full->c_str(), QtInfoMsg);
        it = t.byName.emplace(name, std::make_pair(std::move(full), std::move(category))).first;
    }
    return *it->second.second;
}

void installLogHandler() { qInstallMessageHandler(handler); }

void consoleLine(const QString& line) {
    const QByteArray text = line.toUtf8();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace kalmo
