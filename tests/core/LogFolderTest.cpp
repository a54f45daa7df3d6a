#include "core/Log.h"
#include "core/LogFolder.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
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

// `count` lines that cycle through `texts`, spread evenly over [from, to).
std::vector<Event> cycle(const std::vector<std::pair<const char*, const char*>>& texts, int count, double from,
                         double to) {
    std::vector<Event> out;
    for (int i = 0; i < count; ++i) {
        const auto& [category, text] = texts[std::size_t(i) % texts.size()];
        out.push_back({from + (to - from) * i / count, text, category});
    }
    return out;
}

std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const char* const midi = "kalmo.MIDIReceiver";
const char* const console = LogFolder::consoleCategory;
} // namespace

TEST(LogFolder, RepeatsOfAnyLineFoldWithinTheSecondAndEachCategoryIsBounded) {
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<std::string> expected;
    };
    // The lines an OSC flood used to write, alternating.
    const std::vector<std::pair<const char*, const char*>> flood = {
        {midi, "LED PVW 1 -> 2"},
        {midi, "LED PVW skip (already 2)"},
        {midi, "LED PGM 2 -> 1"},
        {console, "🎬 PIP slot 1 config.isEnabled false -> true"},
    };
    std::vector<std::string> distinctTexts;
    for (int i = 0; i < 30; ++i) distinctTexts.push_back("line " + std::to_string(i));
    std::vector<Event> manyDistinct;
    for (int i = 0; i < 30; ++i) manyDistinct.push_back({i / 60.0, distinctTexts[std::size_t(i)].c_str()});
    std::vector<std::string> first20;
    for (int i = 0; i < 20; ++i) first20.push_back("kalmo.A: line " + std::to_string(i));
    auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    const Case cases[] = {
        {"alternating lines are each written once a second, with their counts",
         cycle(flood, 1000, 0.0, 0.99) + std::vector<Event>{{1.5, nullptr}},
         {"kalmo.MIDIReceiver: LED PVW 1 -> 2", "kalmo.MIDIReceiver: LED PVW skip (already 2)",
          "kalmo.MIDIReceiver: LED PGM 2 -> 1", "console: 🎬 PIP slot 1 config.isEnabled false -> true",
          "kalmo.MIDIReceiver: LED PVW 1 -> 2 (repeated 249 times)",
          "kalmo.MIDIReceiver: LED PVW skip (already 2) (repeated 249 times)",
          "kalmo.MIDIReceiver: LED PGM 2 -> 1 (repeated 249 times)",
          "console: 🎬 PIP slot 1 config.isEnabled false -> true (repeated 249 times)"}},
        {"distinct lines pass at once, in order",
         {{0.0, "one"}, {0.1, "two"}, {0.3, "one", "kalmo.B"}},
         {"kalmo.A: one", "kalmo.A: two", "kalmo.B: one"}},
        {"a line that comes back among others is folded",
         {{0.0, "one"}, {0.1, "two"}, {0.2, "one"}, {1.0, nullptr}},
         {"kalmo.A: one", "kalmo.A: two", "kalmo.A: one"}},
        {"the count goes out when its second ends, not when a different line comes",
         {{0.0, "skip"}, {0.1, "skip"}, {0.2, "skip"}, {0.3, "skip"}, {0.4, "take"}, {1.0, nullptr}},
         {"kalmo.A: skip", "kalmo.A: take", "kalmo.A: skip (repeated 3 times)"}},
        {"nothing held is written before its second ends",
         {{0.0, "skip"}, {0.5, "skip"}, {0.6, "skip"}, {0.99, nullptr}},
         {"kalmo.A: skip"}},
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
         {"kalmo.A: flood", "kalmo.A: flood", "kalmo.A: flood (repeated 2 times)", "kalmo.A: other"}},
        {"after a quiet second the line is written at once again",
         {{0.0, "skip"}, {1.5, "skip"}, {5.0, "skip"}},
         {"kalmo.A: skip", "kalmo.A: skip", "kalmo.A: skip"}},
        {"flush writes what is held",
         {{0.0, "skip"}, {0.1, "skip"}, {0.2, "skip"}, {0.3, "!"}, {0.4, "!"}},
         {"kalmo.A: skip", "kalmo.A: skip (repeated 2 times)"}},
        {"distinct lines beyond a second's flood rate are all written while the budget lasts",
         manyDistinct + std::vector<Event>{{0.6, "other", "kalmo.B"}, {1.0, nullptr}},
         plus(plus(first20, {"kalmo.A: line 20", "kalmo.A: line 21", "kalmo.A: line 22", "kalmo.A: line 23",
                             "kalmo.A: line 24", "kalmo.A: line 25", "kalmo.A: line 26", "kalmo.A: line 27",
                             "kalmo.A: line 28", "kalmo.A: line 29"}),
              {"kalmo.B: other"})},
    };
    for (const Case& c : cases) EXPECT_EQ(fold(c.events), c.expected) << c.name;
}

TEST(LogFolder, UnderAnyFloodEachCategoryWritesABoundedNumberOfLinesAndEveryLineIsAccountedFor) {
    // Ten seconds of 2,000 lines a second in one category: 50 texts that keep coming
    // and ever new ones, with a second category and the console beside it.
    std::map<std::string, int> perCategory;
    long long accounted = 0;
    double now = 0;
    LogFolder folder([&](QtMsgType, const char* category, const QByteArray& text) {
        ++perCategory[category];
        static const QRegularExpression repeated(QStringLiteral(" \\(repeated (\\d+) times\\)$"));
        static const QRegularExpression leftOut(QStringLiteral("^(\\d+) more lines? left out$"));
        const QString t = QString::fromUtf8(text);
        if (const auto m = repeated.match(t); m.hasMatch()) accounted += m.captured(1).toLongLong();
        else if (const auto l = leftOut.match(t); l.hasMatch()) accounted += l.captured(1).toLongLong();
        else ++accounted;
    });
    long long added = 0;
    for (int i = 0; i < 20000; ++i) {
        now = i / 2000.0;
        const int kind = i % 4;
        const QByteArray text = kind == 0 ? "LED PVW " + QByteArray::number(i % 50)
                                : kind == 1 ? "new " + QByteArray::number(i)
                                            : "steady";
        folder.add(QtInfoMsg, kind == 2 ? "kalmo.B" : kind == 3 ? console : midi, text, now);
        ++added;
        if (i % 100 == 0) folder.flushDue(now);
    }
    now = 11;
    folder.flushDue(now);
    folder.flush();
    EXPECT_EQ(accounted, added) << "every line is written, or counted in a line that is";
    // A category's new lines within its budget, a count for each, one line a second of
    // what was left out. Eleven seconds from the first line to the last flush.
    ASSERT_EQ(perCategory.size(), 3u);
    for (const auto& [category, lines] : perCategory)
        EXPECT_LE(lines, 2 * (LogFolder::burstLines + 11 * LogFolder::linesPerCategory) + 11) << category;
}

TEST(LogFolder, LinesOfAnotherLevelAreNotRepeatsAndWhatIsLeftOutIsSaidAtItsHighestLevel) {
    std::vector<std::pair<QtMsgType, std::string>> written;
    LogFolder folder([&](QtMsgType type, const char*, const QByteArray& text) { written.emplace_back(type, text.toStdString()); });
    folder.add(QtInfoMsg, "kalmo.A", "same", 0.0);
    folder.add(QtWarningMsg, "kalmo.A", "same", 0.1);
    folder.add(QtWarningMsg, "kalmo.A", "same", 0.2);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].first, QtInfoMsg);
    EXPECT_EQ(written[1].first, QtWarningMsg);
    EXPECT_DOUBLE_EQ(folder.nextDue().value_or(-1), 1.1);

    // A category with its budget spent: what comes beyond it is counted,
    // and said at the highest level among them.
    for (int i = 0; i < LogFolder::burstLines; ++i) folder.add(QtDebugMsg, "kalmo.B", QByteArray::number(i), 0.3);
    folder.add(QtInfoMsg, "kalmo.B", "left out", 0.3);
    folder.add(QtCriticalMsg, "kalmo.B", "left out too", 0.3);
    folder.add(QtDebugMsg, "kalmo.B", "and this", 0.3);
    written.clear();
    folder.flushDue(1.3);
    EXPECT_EQ(written, (std::vector<std::pair<QtMsgType, std::string>>{{QtCriticalMsg, "3 more lines left out"},
                                                                        {QtWarningMsg, "same"}}))
        << "and the warning's single repeat, its second over too";
    folder.flushDue(2.0);
    EXPECT_FALSE(folder.nextDue()) << "nothing is held any more";
}

namespace {
// The trace lines a recall of `inputs` video files writes over the show's as many
// inputs, one line each `step` seconds from `from`; returns the time after the last.
double recallTrace(std::vector<std::pair<double, QByteArray>>& out, int inputs, double from, double step) {
    double t = from;
    const auto line = [&](const QByteArray& text) {
        out.emplace_back(t, "📂 " + text);
        t += step;
    };
    line("load() start: Friday.json");
    line("read 812345 bytes");
    line("decoded OK: " + QByteArray::number(inputs) + " inputs, 3 scenes, pictureInPictures=5");
    line("removing " + QByteArray::number(inputs) + " existing inputs");
    for (int i = 0; i < inputs; ++i) {
        line("removeInput starting: Clip " + QByteArray::number(i) + " (mediaFile)");
        line("removeInput done: Clip " + QByteArray::number(i));
    }
    line("all existing inputs removed");
    for (int i = 0; i < inputs; ++i) {
        line("restoring input 'Clip " + QByteArray::number(i) + "' kind=mediaFile");
        line("loading media file at /shows/Friday Media/Clip " + QByteArray::number(i) + ".mov");
        line("media file added");
    }
    line("restoring PIP layout and scenes");
    line("load() complete");
    return t;
}
} // namespace

// The limiter keeps floods out of the log, not a show's ordinary trace: every line of a
// recall that differs from the others is written, in order, also for a second recall
// right after the first and for the largest show; a flood of ever new lines is still
// held to the budget and the flood rate, and every line left out is counted.
TEST(LogFolder, AShowsTraceIsWrittenWholeAndAFloodIsStillLimited) {
    struct Row {
        const char* what;
        int inputs;
        int recalls;
        double step;
    };
    const Row rows[] = {
        {"a recall of a small show", 12, 1, 0.001},
        {"a small show recalled twice", 12, 2, 0.001},
        {"a show of 40 inputs recalled twice", 40, 2, 0.0005},
        {"the largest show recalled twice", 1024, 2, 0.0002},
    };
    const QByteArray added = "📂 media file added";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A recall again a moment after the last one ended.
        std::vector<std::pair<double, QByteArray>> lines;
        double t = 0;
        for (int i = 0; i < row.recalls; ++i) t = recallTrace(lines, row.inputs, t, row.step) + 1.5;
        std::vector<QByteArray> written;
        LogFolder folder([&](QtMsgType, const char*, const QByteArray& text) { written.push_back(text); });
        for (const auto& [at, text] : lines) folder.add(QtInfoMsg, LogFolder::consoleCategory, text, at);
        folder.flushDue(t + 2);
        folder.flush();
        // Every line that differs from the others is there, in order; the one that
        // repeats for each input folds.
        std::vector<QByteArray> expected, got;
        for (const auto& [at, text] : lines)
            if (text != added) expected.push_back(text);
        for (const QByteArray& w : written)
            if (!w.startsWith(added)) got.push_back(w);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(std::count(written.begin(), written.end(), QByteArray("📂 load() complete")), row.recalls);
        EXPECT_EQ(std::count(written.begin(), written.end(), QByteArray("📂 all existing inputs removed")), row.recalls);
    }

    // A flood of ever new lines, 10,000 a second for ten seconds: the budget, then the
    // flood rate; the rest counted, once a second.
    long long newLines = 0, leftOut = 0, countLines = 0;
    LogFolder folder([&](QtMsgType, const char*, const QByteArray& text) {
        static const QRegularExpression counted(QStringLiteral("^(\\d+) more lines? left out$"));
        if (const auto m = counted.match(QString::fromUtf8(text)); m.hasMatch()) {
            leftOut += m.captured(1).toLongLong();
            ++countLines;
        } else {
            ++newLines;
        }
    });
    const int flood = 100000;
    for (int i = 0; i < flood; ++i) folder.add(QtWarningMsg, "kalmo.OSCReceiver", "bad packet " + QByteArray::number(i), i / 10000.0);
    folder.flushDue(11);
    EXPECT_LE(newLines, LogFolder::burstLines + 10 * LogFolder::linesPerCategory + 1);
    EXPECT_GE(newLines, LogFolder::burstLines);
    EXPECT_EQ(newLines + leftOut, flood) << "every line is written or counted";
    EXPECT_LE(countLines, 11);
    // After a quiet spell the budget is whole again: a recall's trace goes out whole.
    std::vector<std::pair<double, QByteArray>> trace;
    const double quiet = 11 + double(LogFolder::burstLines) / LogFolder::linesPerCategory;
    recallTrace(trace, 40, quiet, 0.001);
    const long long before = newLines, countsBefore = countLines;
    for (const auto& [at, text] : trace) folder.add(QtInfoMsg, "kalmo.OSCReceiver", text, at);
    folder.flush();
    EXPECT_EQ(newLines - before, long(trace.size()) - 40 + 2) << "each line once, and the count of the one that repeats";
    EXPECT_EQ(countLines, countsBefore) << "nothing left out";
}

// The application's handler: what is held when the process ends is written, however
// it ends normally. The handler writes to standard error where there is no journal;
// console lines, folded alike, go to standard output (sent to standard error here so
// that the test sees them).
TEST(LogFolderDeathTest, CountsHeldAtExitAreWritten) {
    if (::access("/run/systemd/journal/socket", F_OK) == 0) GTEST_SKIP() << "lines go to the journal here";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto floodThenExit = [](bool quick) {
        ::dup2(2, 1);
        installLogHandler();
        for (int i = 0; i < 5; ++i) {
            qCInfo(logCategory("FoldTest")).noquote() << "OUT skip: no trigger bound";
            consoleLine(QStringLiteral("🎬 PIP slot 1 config.isEnabled true -> false"));
        }
        if (quick) std::quick_exit(0);
        std::exit(0);
    };
    const char* expected =
        "kalmo.FoldTest: OUT skip: no trigger bound\n.*🎬 PIP slot 1 config.isEnabled true -> false\n"
        ".*kalmo.FoldTest: OUT skip: no trigger bound \\(repeated 4 times\\)\n"
        ".*🎬 PIP slot 1 config.isEnabled true -> false \\(repeated 4 times\\)";
    EXPECT_EXIT(floodThenExit(false), ::testing::ExitedWithCode(0), expected);
    EXPECT_EXIT(floodThenExit(true), ::testing::ExitedWithCode(0), expected);
}
