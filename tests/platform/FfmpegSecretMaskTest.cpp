// The stream key never reaches the log through the media libraries' own messages,
// whatever thread writes them, as typed or as it stands in a URL; and host names are
// looked up within a limit.

#include "../sources/LogCollector.h"
#include "platform/FfmpegMessages.h"
#include "platform/FfmpegSecretMask.h"
#include "platform/HostLookup.h"

#include <QLoggingCategory>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

namespace kalmo::test {
namespace {

// Writes one error message through the libraries' log on a thread of their own (as a
// writer's thread does), and returns what reached the log.
std::vector<QString> logged(const char* text) {
    QLoggingCategory::setFilterRules(QStringLiteral("kalmo.FFmpeg.debug=true"));
    LogCollector log("kalmo.FFmpeg");
    std::thread([text] { av_log(nullptr, AV_LOG_ERROR, "%s\n", text); }).join();
    return log.messages();
}

TEST(FfmpegSecretMask, EveryMessageWhileAStreamIsSetUpHidesTheKey) {
    routeFfmpegMessages();
    const QString key = QStringLiteral("live_8841/sk ey");
    struct Case {
        const char* message;
        const char* kept;
    };
    const Case cases[] = {
        {"Unable to update header: rtmp://h/app/live_8841/sk ey", "rtmp://h/app/•••"},
        {"Connection to tcp://h:1935?playpath=live_8841%2Fsk%20ey failed", "playpath=•••"},
        {"lower case escapes too: live_8841%2fsk%20ey", "too: •••"},
    };
    {
        FfmpegSecretMask mask(key);
        FfmpegSecretMask other(QStringLiteral("second-key"));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.message);
            const auto lines = logged(c.message);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].contains(QString::fromUtf8(c.kept))) << lines[0].toStdString();
            EXPECT_FALSE(lines[0].contains(QStringLiteral("8841"))) << lines[0].toStdString();
        }
        EXPECT_EQ(logged("a second stream's second-key")[0].contains("second-key"), false);
    }
    // Once no stream uses it, the text is nobody's secret any more.
    const auto after = logged("live_8841 again");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].contains(QStringLiteral("live_8841")));
    EXPECT_EQ(FfmpegSecretMask::masked(QStringLiteral("k=abc"), QString()), QStringLiteral("k=abc"));
}

// A stream writer's thread that was let go may still log, and drop its mask, while the
// program exits: after the program's static objects are destroyed, the key is still
// masked and the mask still goes cleanly.
TEST(FfmpegSecretMaskDeathTest, AMaskThatOutlivesTheProgramsStaticObjectsStillWorks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto maskThenExit = [] {
        static FfmpegSecretMask* late = nullptr;
        // Registered before the first mask: runs after what that mask sets up is torn down.
        std::atexit([] {
            std::fprintf(stderr, "%s\n", qPrintable(FfmpegSecretMask::maskedByAll("rtmp://h/app/late-key")));
            delete late;
            std::fprintf(stderr, "mask gone\n");
        });
        late = new FfmpegSecretMask(QStringLiteral("late-key"));
        std::exit(0);
    };
    EXPECT_EXIT(maskThenExit(), ::testing::ExitedWithCode(0), "rtmp://h/app/•••\nmask gone");
}

TEST(HostLookup, NamesThatExistOrNotAndACancelledLookup) {
    EXPECT_EQ(HostLookup::resolve(QStringLiteral("127.0.0.1"), 5), HostLookup::Outcome::found);
    EXPECT_EQ(HostLookup::resolve(QStringLiteral("localhost"), 5), HostLookup::Outcome::found);
    // The reserved top-level domain never resolves; without a name service the lookup
    // gets no answer instead. Either way it ends within the limit.
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = HostLookup::resolve(QStringLiteral("kalmo-test.invalid"), 3);
    EXPECT_NE(outcome, HostLookup::Outcome::found);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // A lookup cancelled before it began says so, unless the resolver's answer came
    // first: no such host, or, where no name service can be reached (a network namespace
    // of its own), no answer, as above.
    const std::atomic<bool> cancel{true};
    const auto cancelled = HostLookup::resolve(QStringLiteral("kalmo-test.invalid"), 30, &cancel);
    EXPECT_TRUE(cancelled == HostLookup::Outcome::cancelled || cancelled == HostLookup::Outcome::notFound ||
                (cancelled == HostLookup::Outcome::noAnswer && outcome == HostLookup::Outcome::noAnswer))
        << "cancelled lookup: " << static_cast<int>(cancelled) << ", lookup: " << static_cast<int>(outcome);
}

} // namespace
} // namespace kalmo::test
