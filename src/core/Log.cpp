/*
 * Takes Qt's log messages and the console's lines, passes them through one shared folder that can
 * hold some back, and writes what it lets out to standard output, the systemd journal or standard
 * error. A detached thread, started once something is first due, sleeps until that time and has
 * the folder flush. Fatal messages go around the folder after emptying it. Logging categories are
 * made on demand in a table of their own. Qt's messages arrive only once the handler is installed;
 * console lines do not need it.
 */
#include "core/Log.h"

#include "core/LogFolder.h"
#include "core/SerialQueue.h"

#include <QByteArray>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

// Asked once, for the first line that is not a console line: a journal that starts or stops later
// does not change where lines go.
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

void writeLine(QtMsgType type, const char* category, const QByteArray& text) {
    if (std::strcmp(category, LogFolder::consoleCategory) == 0) {
        // Written by length and not through a format, so percent signs and zero bytes pass
        // unchanged. The flush below makes the line appear at once even when the output is a pipe.
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        return;
    }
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

// The folder's due times are on this clock, and run() turns them back into steady_clock time
// points, so both places must keep the same clock.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Every line goes through one folder; a thread of its own writes a held count when its
// second ends, even when no other line follows.
struct Folding {
    LogFolder folder{writeLine};
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;
    std::once_flag started;

    // Call this after each add to the folder. With nothing due it returns before taking the lock
    // or starting the thread.
    void noteLine() {
        if (!folder.nextDue()) return;
        // The detached thread may keep using `this` because the one Folding is never destroyed.
        std::call_once(started, [this] { std::thread([this] { run(); }).detach(); });
        {
            std::lock_guard lock(mutex);
            // Set under the lock and tested by the waits, so a line that arrives after run() has
            // read the due time but before it sleeps is not missed.
            woken = true;
        }
        wake.notify_one();
    }

    [[noreturn]] void run() {
        setCurrentThreadName("kalmo.log");
        for (;;) {
            const std::optional<double> due = folder.nextDue();
            {
                std::unique_lock lock(mutex);
                if (due) {
                    const auto at = std::chrono::steady_clock::time_point(
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(*due)));
                    // Ends at the due time or when a line comes in; the next round then reads the
                    // due time afresh, as it may have changed.
                    wake.wait_until(lock, at, [this] { return woken; });
                } else {
                    wake.wait(lock, [this] { return woken; });
                }
                woken = false;
            }
            folder.flushDue(steadySeconds());
        }
    }
};

Folding& folding() {
    static Folding* f = new Folding;  // never destroyed: lines may come until the very end
    return *f;
}

void flushFolding() { folding().folder.flush(); }

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray text = message.toUtf8();
    // Qt can pass no category, and the strcmp in writeLine could not take null.
    const char* category = context.category ? context.category : "default";
    Folding& f = folding();
    if (type == QtFatalMsg) {
        // The process ends right after this line: it and everything held go out now.
        f.folder.flush();
        writeLine(type, category, text);
        return;
    }
    f.folder.add(type, category, text, steadySeconds());
    f.noteLine();
}

} // namespace

// Entries are never removed, so the reference stays valid after the lock is let go, and the same
// name gives the same category again.
const QLoggingCategory& logCategory(const char* name) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.byName.find(name);
    if (it == t.byName.end()) {
        auto full = std::make_unique<std::string>(std::string("kalmo.") + name);
        // Info and above are on by default; debug lines stay off unless Qt's logging rules turn
        // them on. The category is called "kalmo.x" for the name "x", while the table's key stays
        // "x".
        auto category = std::make_unique<QLoggingCategory>(full->c_str(), QtInfoMsg);
        it = t.byName.emplace(name, std::make_pair(std::move(full), std::move(category))).first;
    }
    return *it->second.second;
}

// Calling it again installs the handler again but does not register the exit hooks twice.
void installLogHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        folding();
        // Counts still held at exit are written, however the process ends normally.
        std::atexit(flushFolding);
        std::at_quick_exit(flushFolding);
    });
    qInstallMessageHandler(handler);
}

// Goes straight to the folder and not through Qt's logging, so category rules cannot silence it.
void consoleLine(const QString& line) {
    Folding& f = folding();
    f.folder.add(QtInfoMsg, LogFolder::consoleCategory, line.toUtf8(), steadySeconds());
    f.noteLine();
}

} // namespace kalmo
