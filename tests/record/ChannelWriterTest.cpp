// Where a writer's threads run: a file's writer and its encoder's threads in the
// background while it keeps up, so that the live paths take the processors first, and
// beside every other program's threads once it falls behind; the stream's beside the
// live paths.

#include "RecordTestSupport.h"
#include "core/BusyNeighbour.h"
#include "core/ManualScheduler.h"
#include "core/LiveThreadPriority.h"
#include "core/YieldingThreadGroup.h"
#include "record/ChannelWriter.h"

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sched.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kalmo::test {
namespace {

// The process's threads named `name` (threads a thread starts carry its name until they
// name themselves), and how many of them run in the background (the idle policy), read
// from the kernel's own account of each thread.
struct NamedThreads {
    int all = 0;
    int background = 0;
    // With a writer's long slice, so that live threads waking beside them run first.
    int longSlice = 0;
};

// What the kernel calls thread `tid` of this process.
std::string threadName(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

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
        if (LiveThreadPriority::slice(tid.toInt()) == LiveThreadPriority::backgroundSliceNanoseconds) ++found.longSlice;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int n = 3; n <= 41 && fields >> field; ++n)
            if (n == 41 && std::stoi(field) == SCHED_IDLE) ++found.background;
    }
    return found;
}

// For the length of a test: a writer that has caught up goes back to the background at
// once, whatever lifted it before.
struct NoForegroundHold {
    NoForegroundHold() { YieldingThreadGroup::setForegroundHoldForTesting(0); }
    ~NoForegroundHold() { YieldingThreadGroup::setForegroundHoldForTesting(YieldingThreadGroup::foregroundHoldSeconds); }
};

TEST(ChannelWriterTest, AFilesWriterAndItsEncodersThreadsRunInTheBackgroundAndTheStreamsDoNot) {
    // The test's thread is live, as the program's main thread: the writers start from it.
    const bool slicesTaken = LiveThreadPriority::raise() == LiveThreadPriority::Way::shortSlice;
    // The threads are read as the writer takes its one picture, with its queue empty: it
    // has caught up and is back in the background, whatever lifted it before (the test's
    // calls finding its lock taken on a loaded machine), and nothing of the test touches
    // it until they have been read. Beside programs that want every processor, the
    // writer needs next to nothing in the background to get there: the read itself.
    const NoForegroundHold noHold;
    struct Case {
        bool background;
        const char* name;
    };
    for (const Case& c : {Case{true, "file"}, Case{false, "stream"}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ManualScheduler scheduler;
        // A name of its own each case: the file's threads, joined, can stay listed for a
        // moment while the stream's are read.
        const std::string writerName = std::string("kalmo.tWrite.") + (c.background ? "f" : "s");
        std::mutex mutex;
        std::condition_variable read;
        int writerPolicy = -1;
        std::optional<NamedThreads> whileEncoding;
        struct HookRemoved {
            ~HookRemoved() { ChannelWriter::setStepHookForTesting({}); }
        } hookRemoved;
        ChannelWriter::setStepHookForTesting([&](ChannelWriter::Step step) {
            std::lock_guard lock(mutex);
            if (step == ChannelWriter::Step::open) writerPolicy = sched_getscheduler(0);
            // The encoder's threads have started by the picture (of this writer: another
            // one of the process may still be finishing in the background).
            if (step == ChannelWriter::Step::picture && threadName(YieldingThreadGroup::currentThreadId()) == writerName) {
                whileEncoding = threadsNamed(writerName);
                read.notify_all();
            }
        });
        {
            ChannelWriter writer(scheduler, [](const ChannelWriterEvent&) {}, writerName, c.background);
            MovieSpec spec;
            spec.format = RecordingFormat::h264;
            spec.videoBitRate = 4'000'000;
            spec.width = 1920;
            spec.height = 1080;
            spec.frameDuration = MediaTime(1, 30);
            writer.open(folder.filePath("clip.mp4"), spec);
            ASSERT_TRUE(writer.pushVideo(solidFrame(1920, 1080, 90, 90, 90), 0));
            // Read before the finish is asked for, and not waited for through the writer
            // (a file being finished or waited for takes its share).
            {
                std::unique_lock lock(mutex);
                ASSERT_TRUE(read.wait_for(lock, std::chrono::seconds(60), [&] { return whileEncoding.has_value(); }));
            }
            writer.finish();
            ASSERT_TRUE(writer.waitUntilFinished(30));
            EXPECT_EQ(writer.framesWritten(), 1);
        }
        std::lock_guard lock(mutex);
        // Where the system refuses the way back from the background, a file's writer
        // stays at the normal policy (at a raised nice value) so that it can keep up.
        const bool inBackground = c.background && YieldingThreadGroup::canLeaveBackground();
        // The encoder is set up at the writer's share, whatever else wants the machine.
        EXPECT_EQ(writerPolicy, SCHED_OTHER);
        ASSERT_TRUE(whileEncoding);
        // The writer and, on a machine of several processors, its encoder's threads.
        if (std::thread::hardware_concurrency() >= 4) {
            EXPECT_GT(whileEncoding->all, 1);
        }
        EXPECT_EQ(whileEncoding->background, inBackground ? whileEncoding->all : 0);
        // A file's writer and encoder ask for the long slice, where the kernel takes one;
        // the stream's stay live.
        if (slicesTaken) {
            EXPECT_EQ(whileEncoding->longSlice, c.background ? whileEncoding->all : 0);
        }
    }
}

MovieSpec smallH264() {
    MovieSpec spec;
    spec.format = RecordingFormat::h264;
    spec.videoBitRate = 800'000;
    spec.width = 320;
    spec.height = 180;
    spec.frameDuration = MediaTime(1, 30);
    return spec;
}

// Holds the writer named `name` on its pictures until let go. Another writer of the
// process (one an earlier test left finishing in the background) passes.
class PictureGate {
public:
    explicit PictureGate(std::string name) : name_(std::move(name)) {
        ChannelWriter::setStepHookForTesting([this](ChannelWriter::Step step) {
            if (step != ChannelWriter::Step::picture || threadName(YieldingThreadGroup::currentThreadId()) != name_)
                return;
            std::unique_lock lock(mutex_);
            reached_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
        });
    }
    ~PictureGate() {
        open();
        ChannelWriter::setStepHookForTesting({});
    }
    bool waitUntilReached() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return reached_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    const std::string name_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool open_ = false;
};

// Waits (up to ten seconds) until `holds` does for the threads named `name`.
bool waitForThreads(const std::string& name, const std::function<bool(const NamedThreads&)>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (holds(threadsNamed(name))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return holds(threadsNamed(name));
}

TEST(ChannelWriterTest, AWriterThatFallsBehindLeavesTheBackgroundWithItsEncoderAndReturnsOnceCaughtUp) {
    if (!YieldingThreadGroup::canLeaveBackground()) GTEST_SKIP() << "the system refuses the way back from the background";
    struct HoldRestored {
        ~HoldRestored() { YieldingThreadGroup::setForegroundHoldForTesting(YieldingThreadGroup::foregroundHoldSeconds); }
    } holdRestored;
    // Without a hold the writer goes back as soon as it has caught up; with one, it stays
    // at its share until it has kept up for the hold.
    for (const double hold : {0.0, 1.0}) {
        SCOPED_TRACE(hold);
        YieldingThreadGroup::setForegroundHoldForTesting(hold);
        QTemporaryDir folder;
        ManualScheduler scheduler;
        // A name of its own each round: the last round's threads, joined, can stay listed
        // for a moment, at the policy they ended with.
        const std::string name = "kalmo.tBehind" + std::to_string(int(hold));
        PictureGate gate(name);
        ChannelWriter writer(scheduler, [](const ChannelWriterEvent&) {}, name);
        writer.open(folder.filePath("behind.mp4"), smallH264());
        const int behind = ChannelWriter::maxQueuedFramesFor(MediaTime(1, 30)) / 4;
        // The open lifts the writer but starts no hold: opened and caught up, it is back
        // in the background. (Waited for before the first picture, so that the picture
        // does not find the writer's lock taken as it finishes the open: a live path
        // finding it taken lifts the writer with a hold.)
        ASSERT_TRUE(writer.waitUntilIdle(20));
        EXPECT_TRUE(waitForThreads(name, [](const NamedThreads& t) { return t.all > 0 && t.background == t.all; }))
            << "back in the background once opened";
        ASSERT_TRUE(writer.pushVideo(solidFrame(320, 180, 90, 90, 90), 0));
        ASSERT_TRUE(gate.waitUntilReached());
        // Keeping up: one picture waiting short of the mark.
        for (int k = 1; k < behind; ++k) ASSERT_TRUE(writer.pushVideo(solidFrame(320, 180, 90, 90, 90), k));
        NamedThreads found = threadsNamed(name);
        EXPECT_GT(found.all, 0);
        EXPECT_EQ(found.background, found.all) << "a writer that keeps up stays in the background";
        // A quarter of the queue waits: the writer and every thread of its encoder share
        // the machine at the normal policy.
        ASSERT_TRUE(writer.pushVideo(solidFrame(320, 180, 90, 90, 90), behind));
        found = threadsNamed(name);
        EXPECT_EQ(found.background, 0) << found.all << " threads";
        gate.open();
        ASSERT_TRUE(writer.waitUntilIdle(20));
        int written = behind + 1;
        if (hold > 0) {
            // Caught up within the hold: still at its share.
            found = threadsNamed(name);
            EXPECT_EQ(found.background, 0) << "caught up within the hold";
            std::this_thread::sleep_for(std::chrono::duration<double>(hold));
            ASSERT_TRUE(writer.pushVideo(solidFrame(320, 180, 90, 90, 90), written++));
        }
        // Caught up (and past the hold): back in the background, all of them.
        EXPECT_TRUE(waitForThreads(name, [](const NamedThreads& t) { return t.all > 0 && t.background == t.all; }));
        writer.finish();
        ASSERT_TRUE(writer.waitUntilFinished(20));
        EXPECT_EQ(writer.framesWritten(), written);
    }
}

// A busy program of another process on the processor the writer runs on, at normal
// priority: in the background the writer would get next to nothing of it for as long as
// that program runs; once behind, it takes its share and writes every picture, and a
// file asked to finish finishes.
TEST(ChannelWriterTest, AWriterBesideABusyProgramTakesItsShareAndKeepsEveryPicture) {
    BusyNeighbour busy;
    ASSERT_TRUE(busy.running());
    QTemporaryDir folder;
    ManualScheduler scheduler;
    const std::string name = "kalmo.tBusy";
    std::mutex mutex;
    std::vector<int> policies;  // the writer's, at each picture
    ChannelWriter::setStepHookForTesting([&](ChannelWriter::Step step) {
        if (step != ChannelWriter::Step::picture || threadName(YieldingThreadGroup::currentThreadId()) != name) return;
        std::lock_guard lock(mutex);
        policies.push_back(sched_getscheduler(0));
    });
    struct HookRemoved {
        ~HookRemoved() { ChannelWriter::setStepHookForTesting({}); }
    } hookRemoved;
    const int count = 20;
    {
        ChannelWriter writer(scheduler, [](const ChannelWriterEvent&) {}, name);
        writer.open(folder.filePath("busy.mp4"), smallH264());
        for (int k = 0; k < count; ++k) ASSERT_TRUE(writer.pushVideo(solidFrame(320, 180, 90, 90, 90), k));
        EXPECT_TRUE(writer.waitUntilIdle(10)) << writer.framesWritten() << " of " << count << " written in 10 s";
        writer.finish();
        ASSERT_TRUE(writer.waitUntilFinished(20));
        EXPECT_EQ(writer.framesWritten(), count);
    }
    std::lock_guard lock(mutex);
    ASSERT_FALSE(policies.empty());
    EXPECT_EQ(policies.front(), SCHED_OTHER) << "a writer behind shares the machine";
}

// A writer that keeps up, in the background beside a busy program, is waited for: one
// picture (short of falling behind), then its finish. Each wait lifts it for as long as
// it lasts; in the background the busy program would keep it off the processor for good.
TEST(ChannelWriterTest, AWriterWaitedForBesideABusyProgramTakesItsShareWhileItIsWaitedFor) {
    BusyNeighbour busy;
    ASSERT_TRUE(busy.running());
    QTemporaryDir folder;
    ManualScheduler scheduler;
    const std::string name = "kalmo.tWaited";
    const auto inBackground = [](const NamedThreads& t) { return t.all > 0 && t.background == t.all; };
    ChannelWriter writer(scheduler, [](const ChannelWriterEvent&) {}, name);
    writer.open(folder.filePath("waited.mp4"), smallH264());
    int written = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(writer.pushVideo(solidFrame(320, 180, 90, 90, 90), written++));
        ASSERT_TRUE(writer.waitUntilIdle(20)) << writer.framesWritten() << " of " << written << " written in 20 s";
        if (YieldingThreadGroup::canLeaveBackground()) {
            EXPECT_TRUE(waitForThreads(name, inBackground)) << "caught up and no longer waited for: back in the background";
        }
    }
    writer.finish();
    EXPECT_TRUE(writer.waitUntilFinished(20));
    EXPECT_EQ(writer.framesWritten(), written);
}

// Writers started together, as at Record (the ISO files one after another, Program's a
// tick later) and as a split's next parts are made, in one loop: every file's writer
// carries the same name, and one starts while another's encoder is starting. Each
// writer holds exactly its own thread and its encoder's, and each keeps its own policy,
// read from the kernel: the last one at its share while it finishes, the others back in
// the background after they were waited for.
TEST(ChannelWriterTest, WritersStartedTogetherEachKeepTheirOwnThreadsAtTheirOwnPolicy) {
    const NoForegroundHold noHold;
    const int background = YieldingThreadGroup::canLeaveBackground() ? SCHED_IDLE : SCHED_OTHER;
    struct Case {
        int writers;
        const char* name;
    };
    for (const Case& c : {Case{2, "a writer started while another's encoder starts"},
                          Case{4, "a split's next parts made in one loop"}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ManualScheduler scheduler;
        // A name of its own each case: the last case's threads, joined, can stay listed
        // for a moment.
        const std::string name = "kalmo.tJoint" + std::to_string(c.writers);
        // The first writer to start its encoder waits there until the others' threads
        // run; the writer that finishes waits before its finish until the test has read.
        std::mutex mutex;
        std::condition_variable changed;
        pid_t firstOpener = 0;
        bool othersRunning = false;
        pid_t finishing = 0;
        bool finishMayGo = false;
        const auto letGo = [&] {
            std::lock_guard lock(mutex);
            othersRunning = finishMayGo = true;
            changed.notify_all();
        };
        ChannelWriter::setStepHookForTesting([&](ChannelWriter::Step step) {
            std::unique_lock lock(mutex);
            if (step == ChannelWriter::Step::open && firstOpener == 0) {
                firstOpener = YieldingThreadGroup::currentThreadId();
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(20), [&] { return othersRunning; });
            }
            if (step == ChannelWriter::Step::finish && !finishMayGo) {
                finishing = YieldingThreadGroup::currentThreadId();
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(20), [&] { return finishMayGo; });
            }
        });
        struct HookRemoved {
            ~HookRemoved() { ChannelWriter::setStepHookForTesting({}); }
        } hookRemoved;
        std::vector<std::unique_ptr<ChannelWriter>> writers;
        // Declared after the writers, so that nothing they wait on outlasts the test.
        struct LetGo {
            const std::function<void()> go;
            ~LetGo() { go(); }
        } letGoAtEnd{letGo};
        for (int k = 0; k < c.writers; ++k) {
            writers.push_back(std::make_unique<ChannelWriter>(scheduler, [](const ChannelWriterEvent&) {}, name));
            writers.back()->open(folder.filePath(QStringLiteral("part%1.mp4").arg(k)), smallH264());
            if (k == 0) {
                std::unique_lock lock(mutex);
                ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return firstOpener != 0; }));
            }
        }
        // The others' threads run, named as every file's writer, while the first one's
        // encoder starts.
        ASSERT_TRUE(waitForThreads(name, [&](const NamedThreads&) {
            int others = 0;
            for (const QString& tid : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                if (tid.toInt() != firstOpener && threadName(tid.toInt()) == name) ++others;
            return others >= c.writers - 1;
        }));
        letGo();
        {
            std::lock_guard lock(mutex);
            finishMayGo = false;
        }
        // Each writer writes a picture and is waited for: it is then back in the
        // background. The last one is asked to finish: lifted, and held there.
        for (int k = 0; k < c.writers; ++k) {
            ASSERT_TRUE(writers[k]->pushVideo(solidFrame(320, 180, 90, 90, 90), 0));
            ASSERT_TRUE(writers[k]->waitUntilIdle(20));
        }
        writers.back()->finish();
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return finishing != 0; }));
        }
        // The others are waited for once more: each is lifted and goes back to the
        // background, and takes with it nothing of another writer.
        for (int k = 0; k + 1 < c.writers; ++k) ASSERT_TRUE(writers[k]->waitUntilIdle(20));

        std::set<pid_t> seen;
        for (int k = 0; k < c.writers; ++k) {
            SCOPED_TRACE(k);
            const std::vector<pid_t> tids = writers[k]->threadIds();
            EXPECT_FALSE(tids.empty());
            const bool last = k + 1 == c.writers;
            for (const pid_t tid : tids) {
                EXPECT_TRUE(seen.insert(tid).second) << "thread " << tid << " is another writer's too";
                EXPECT_EQ(sched_getscheduler(tid), last ? SCHED_OTHER : background) << "thread " << tid;
            }
            if (k == 0) {
                EXPECT_NE(std::find(tids.begin(), tids.end(), firstOpener), tids.end());
            }
            if (last) {
                EXPECT_NE(std::find(tids.begin(), tids.end(), finishing), tids.end());
            }
        }
        // Every thread carrying the writers' name belongs to one of them.
        EXPECT_EQ(static_cast<int>(seen.size()), threadsNamed(name).all);
        letGo();
        for (const auto& writer : writers) {
            writer->finish();
            EXPECT_TRUE(writer->waitUntilFinished(20));
            EXPECT_EQ(writer->framesWritten(), 1);
        }
    }
}

} // namespace
} // namespace kalmo::test
