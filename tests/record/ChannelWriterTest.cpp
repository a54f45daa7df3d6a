// Where a writer's threads run: a file's writer and its encoder's threads in the
// background, so that the live paths take the processors first; the stream's beside
// them.

#include "RecordTestSupport.h"
#include "core/ManualScheduler.h"
#include "record/ChannelWriter.h"

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <mutex>
#include <optional>
#include <sched.h>
#include <sstream>
#include <string>
#include <thread>

namespace kalmo::test {
namespace {

// The process's threads named `name` (threads a thread starts carry its name until they
// name themselves), and how many of them run in the background (the idle policy), read
// from the kernel's own account of each thread.
struct NamedThreads {
    int all = 0;
    int background = 0;
};

NamedThreads threadsNamed(const std::string& name) {
    NamedThreads found;
    const QStringList tasks = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& tid : tasks) {
        std::ifstream in(("/proc/self/task/" + tid + "/stat").toStdString());
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // "tid (name) state ...": the name may hold spaces; the fields after it start at
        // the third, and the policy is the 41st.
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) continue;
        if (stat.substr(open + 1, close - open - 1) != name) continue;
        ++found.all;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int n = 3; n <= 41 && fields >> field; ++n)
            if (n == 41 && std::stoi(field) == SCHED_IDLE) ++found.background;
    }
    return found;
}

TEST(ChannelWriterTest, AFilesWriterAndItsEncodersThreadsRunInTheBackgroundAndTheStreamsDoNot) {
    struct Case {
        bool background;
        const char* name;
    };
    for (const Case& c : {Case{true, "file"}, Case{false, "stream"}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ManualScheduler scheduler;
        const std::string threadName = "kalmo.testWrite";
        std::mutex mutex;
        int writerPolicy = -1;
        std::optional<NamedThreads> whileEncoding;
        struct HookRemoved {
            ~HookRemoved() { ChannelWriter::setStepHookForTesting({}); }
        } hookRemoved;
        ChannelWriter::setStepHookForTesting([&](ChannelWriter::Step step) {
            std::lock_guard lock(mutex);
            if (step == ChannelWriter::Step::open) writerPolicy = sched_getscheduler(0);
            // The encoder is open by the first picture, its threads started.
            if (step == ChannelWriter::Step::picture && !whileEncoding) whileEncoding = threadsNamed(threadName);
        });
        {
            ChannelWriter writer(scheduler, [](const ChannelWriterEvent&) {}, threadName, c.background);
            MovieSpec spec;
            spec.format = RecordingFormat::h264;
            spec.videoBitRate = 4'000'000;
            spec.width = 1920;
            spec.height = 1080;
            spec.frameDuration = MediaTime(1, 30);
            writer.open(folder.filePath("clip.mp4"), spec);
            for (int k = 0; k < 3; ++k) ASSERT_TRUE(writer.pushVideo(solidFrame(1920, 1080, 90, 90, 90), k));
            writer.finish();
            ASSERT_TRUE(writer.waitUntilFinished(30));
        }
        std::lock_guard lock(mutex);
        EXPECT_EQ(writerPolicy, c.background ? SCHED_IDLE : SCHED_OTHER);
        ASSERT_TRUE(whileEncoding);
        // The writer and, on a machine of several processors, its encoder's threads.
        if (std::thread::hardware_concurrency() >= 4) {
            EXPECT_GT(whileEncoding->all, 1);
        }
        EXPECT_EQ(whileEncoding->background, c.background ? whileEncoding->all : 0);
    }
}

} // namespace
} // namespace kalmo::test
