#include "core/Log.h"
#include "core/LogFolder.h"

#include <QLoggingCategory>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kalmo;

namespace {
// A line, or (with an empty text) a call of flushDue, at a moment in seconds.
struct Event {
    double at;
    const char* text;  // nullptr: flushDue at `at`; "!": flush()
    const char* category = "kalmo.A";
};

std::vector<std::string> fold(const std::vector<Event>& events) {
    std::vector<std::string> written;
    LogFolder folder([&](QtMsgType, const char* category, const QByteArray& text) {
        written.push_back(std::string(category) + ": " + text.toStdString());
    });
    for (const Event& e : events) {
        if (!e.text) folder.flushDue(e.at);
        else if (std::string(e.text) == "!") folder.flush();
        else folder.add(QtInfoMsg, e.category, e.text, e.at);
    }
    return written;
}
} // namespace

TEST(LogFolder, DistinctLinesPassRepeatsFoldIntoOneCountedLinePerSecond) {
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"distinct lines pass at once, in order",
         {{0.0, "one"}, {0.1, "two"}, {0.2, "one"}, {0.3, "one", "kalmo.B"}},
         {"kalmo.A: one", "kalmo.A: two", "kalmo.A: one", "kalmo.B: one"}},
        {"repeats are counted and written when a different line comes",
         {{0.0, "skip"}, {0.1, "skip"}, {0.2, "skip"}, {0.3, "skip"}, {0.4, "take"}},
         {"kalmo.A: skip", "kalmo.A: skip (repeated 3 times)", "kalmo.A: take"}},
        {"nothing held is written before its second ends",
         {{0.0, "skip"}, {0.5, "skip"}, {0.6, "skip"}, {0.99, nullptr}},
         {"kalmo.A: skip"}},
        {"the count goes out when its second ends",
         {{0.0, "skip"}, {0.5, "skip"}, {0.6, "skip"}, {1.0, nullptr}},
         {"kalmo.A: skip", "kalmo.A: skip (repeated 2 times)"}},
        {"a single repeat is the line itself",
         {{0.0, "skip"}, {0.5, "skip"}, {1.0, nullptr}, {1.2, "take"}},
         {"kalmo.A: skip", "kalmo.A: skip", "kalmo.A: take"}},
        {"a flood that goes on is one line a second",
         {{0.0, "flood"}, {0.2, "flood"}, {0.7, "flood"}, {1.0, nullptr}, {1.1, "flood"}, {1.5, "flood"},
          {1.9, "flood"}, {2.0, nullptr}, {2.3, "flood"}, {3.0, nullptr}},
         {"kalmo.A: flood", "kalmo.A: flood (repeated 2 times)", "kalmo.A: flood (repeated 3 times)",
          "kalmo.A: flood"}},
        {"a flood seen only by its own lines still counts each second",
         {{0.0, "flood"}, {0.5, "flood"}, {1.2, "flood"}, {1.4, "flood"}, {2.5, "flood"}, {2.6, "other"}},
         {"kalmo.A: flood", "kalmo.A: flood", "kalmo.A: flood (repeated 2 times)", "kalmo.A: flood",
          "kalmo.A: other"}},
        {"after a quiet second the line is written at once again",
         {{0.0, "skip"}, {1.5, "skip"}, {5.0, "skip"}},
         {"kalmo.A: skip", "kalmo.A: skip", "kalmo.A: skip"}},
        {"flush writes what is held",
         {{0.0, "skip"}, {0.1, "skip"}, {0.2, "skip"}, {0.3, "!"}, {0.4, "!"}},
         {"kalmo.A: skip", "kalmo.A: skip (repeated 2 times)"}},
    };
    for (const Case& c : cases) EXPECT_EQ(fold(c.events), c.expected) << c.name;
}

TEST(LogFolder, LinesOfAnotherLevelAreNotRepeats) {
    std::vector<QtMsgType> written;
    LogFolder folder([&](QtMsgType type, const char*, const QByteArray&) { written.push_back(type); });
    folder.add(QtInfoMsg, "kalmo.A", "same", 0.0);
    folder.add(QtWarningMsg, "kalmo.A", "same", 0.1);
    folder.add(QtWarningMsg, "kalmo.A", "same", 0.2);
    EXPECT_EQ(written, (std::vector<QtMsgType>{QtInfoMsg, QtWarningMsg}));
    EXPECT_DOUBLE_EQ(folder.nextDue().value_or(-1), 1.1);
}

// The application's handler: what is held when the process ends is written, however
// it ends normally. The handler writes to standard error where there is no journal.
TEST(LogFolderDeathTest, CountsHeldAtExitAreWritten) {
    if (::access("/run/systemd/journal/socket", F_OK) == 0) GTEST_SKIP() << "lines go to the journal here";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto floodThenExit = [](bool quick) {
        installLogHandler();
        for (int i = 0; i < 5; ++i) qCInfo(logCategory("FoldTest")).noquote() << "OUT skip: no trigger bound";
        if (quick) std::quick_exit(0);
        std::exit(0);
    };
    EXPECT_EXIT(floodThenExit(false), ::testing::ExitedWithCode(0),
                "kalmo.FoldTest: OUT skip: no trigger bound\n.*kalmo.FoldTest: OUT skip: no trigger bound "
                "\\(repeated 4 times\\)");
    EXPECT_EXIT(floodThenExit(true), ::testing::ExitedWithCode(0), "\\(repeated 4 times\\)");
}
