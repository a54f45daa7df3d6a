/*
 * Puts good and bad paths through the opening of media files and looks at what the mixer holds
 * afterwards. Each path is opened as an input, added to the mixer and made the program input; then
 * the player's thread is given time to accept or refuse it. An accepted file stays a media input,
 * while a refused one is replaced under the same id by a missing input that carries the reason.
 * The last test calls the check directly, for its timing and for the descriptor it hands over.
 */
#include "mixer/MixerFakes.h"
#include "sources/FfmpegMediaPlayer.h"
#include "sources/LogCollector.h"
#include "sources/MediaFileCheck.h"
#include "sources/MediaFileInput.h"
#include "sources/MediaFixtures.h"
#include "sources/MissingSourceInput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// Files of every sort named as media, in a folder of their own.
struct NamedFiles {
    // Declared first because members are initialised in this order and the paths below are built
    // from it. It is also destroyed last, removing the folder with all that was made in it.
    QTemporaryDir dir;
    QString textFile = dir.filePath(QStringLiteral("running order.txt"));
    QString fifo = dir.filePath(QStringLiteral("feed.mp4"));
    QString folder = dir.filePath(QStringLiteral("folder.mov"));
    QString linkToKernel = dir.filePath(QStringLiteral("environ.mp4"));

    NamedFiles() {
        QFile text(textFile);
        if (text.open(QIODevice::WriteOnly))
            for (int i = 0; i < 400; ++i)
                text.write(QStringLiteral("Segment %1: host, guest, music.\n").arg(i).toUtf8());
        ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
        QDir().mkpath(folder);
        QFile::link(QStringLiteral("/proc/self/environ"), linkToKernel);
    }
    ~NamedFiles() { letReadersGo(); }
    // A reader that waits on the FIFO (as a player that opened it without looking
    // would) is let go, so no test can hang on it.
    void letReadersGo() const {
        // A non-blocking open for writing fails at once when nobody reads the FIFO, so this is
        // harmless to call at any time. When a reader is waiting in its own open, this one
        // succeeds and releases it, and the close then gives it end of file.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
};

struct GateCase {
    const char* what;
    QString path;
    QString reason;  // empty: the file opens as media
};

// The reasons are compared word for word with those of the missing input. An empty one marks a
// file that must open, so the two clips at the end guard against a check that refuses everything.
std::vector<GateCase> gateCases(const NamedFiles& f) {
    const MediaFixtures& fx = MediaFixtures::get();
    const QString notMedia = MediaFileCheck::notMediaReason();
    const QString notRegular = QStringLiteral("It is not a regular file.");
    const QString system = QStringLiteral("It is a system file, not a media file.");
    return {
        // FFmpeg reads any ".txt" as text drawn as pictures.
        {"a text file", f.textFile, notMedia},
        {"the environment of the process", QStringLiteral("/proc/self/environ"), system},
        {"a FIFO", f.fifo, notRegular},
        {"a device", QStringLiteral("/dev/null"), system},
        {"a directory", f.folder, notRegular},
        {"a link into /proc", f.linkToKernel, system},
        {"random bytes", fx.corrupt, notMedia},
        {"a file that is not there", fx.missing, QStringLiteral("The file does not exist.")},
        {"a short clip", fx.counterH264, {}},
        {"a sound-only file", fx.audioOnlyMono, {}},
    };
}

// Lets the player's thread open (or refuse) its file, within a time limit that a FIFO
// held open could never meet.
bool waitForStatus(ManualScheduler& scheduler, FfmpegMediaPlayer& player) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (player.status() == MediaItemStatus::loading && std::chrono::steady_clock::now() < deadline)
        player.settle(0.2);
    // The thread tells the main thread of its status just after setting it: settled once
    // more, it has (a settle is answered only after that), and the news is there to run.
    player.settle(5);
    // Runs what the player's thread posted, which is where a failed input gets replaced; before
    // this the mixer would still show the original one.
    scheduler.runPending();
    return player.status() != MediaItemStatus::loading;
}

class MediaFileGateTest : public MixerFixture {
protected:
    void SetUp() override {
        if (!MediaFixtures::get().ok) GTEST_SKIP() << "ffmpeg could not make the fixtures";
    }
};

} // namespace

TEST_F(MediaFileGateTest, OnlyRealMediaFromRegularFilesIsOpenedTheRestIsMissingWithItsReason) {
    NamedFiles files;
    for (const GateCase& c : gateCases(files)) {
        SCOPED_TRACE(c.what);
        // A fresh collector for each case, in place before the open, so that the count of one
        // below covers this file's messages alone.
        LogCollector log("kalmo.MediaPlayer");
        auto media = MediaFileInput::open(c.path, scheduler);
        media->setName(QStringLiteral("Opener"));
        // Taken before the player can fail, to compare with the id of whatever input stands in its
        // place later.
        const QUuid id = media->id();
        mixer->addInput(std::make_shared<AnyInputSource>(media));
        mixer->setProgramInputID(id);
        auto& player = static_cast<FfmpegMediaPlayer&>(media->player());
        const bool answered = waitForStatus(scheduler, player);
        // Must come before the assertion, which returns from the test: media is destroyed before
        // files, so the release in the destructor of files would come too late for a reader still
        // stuck in its open.
        if (!answered) files.letReadersGo();
        ASSERT_TRUE(answered) << "the open never returned";

        ASSERT_EQ(mixer->inputs().size(), 1u);
        const InputRef now = mixer->inputs()[0];
        EXPECT_EQ(now->id(), id) << "the input keeps its place and every reference to it";
        EXPECT_EQ(mixer->programInputID(), id);
        if (c.reason.isEmpty()) {
            EXPECT_EQ(now->base()->kind(), InputKind::mediaFile);
            EXPECT_EQ(player.status(), MediaItemStatus::ready);
            EXPECT_TRUE(media->failureReason().isEmpty());
        } else {
            EXPECT_EQ(player.status(), MediaItemStatus::failed);
            auto* missing = qobject_cast<MissingSourceInput*>(now->base().get());
            ASSERT_TRUE(missing) << "a missing input stands in for it";
            EXPECT_EQ(missing->reason(), c.reason);
            EXPECT_EQ(missing->name(), QStringLiteral("Opener"));
            EXPECT_EQ(missing->originalKind(), InputKind::mediaFile);
            EXPECT_EQ(missing->identifiers().mediaAbsolutePath, QFileInfo(c.path).absoluteFilePath())
                << "a save writes the record back as it was, without copying the file";
            EXPECT_FALSE(missing->identifiers().mediaRelativePath);
            EXPECT_EQ(log.messages().size(), 1u) << "logged once";
        }
        // Leaves the mixer empty for the next case, which expects to find exactly one input.
        mixer->removeInput(id);
    }
}

TEST_F(MediaFileGateTest, TheCheckNeverWaitsOnAFifoAndHandsOverTheFileItJudged) {
    NamedFiles files;
    const auto start = std::chrono::steady_clock::now();
    // Nobody writes to this FIFO, so an ordinary open for reading would block here for good. The
    // check has to return with no descriptor instead.
    const MediaFileCheck::Opened fifo = MediaFileCheck::open(files.fifo);
    EXPECT_LT(fifo.fd, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "no writer was waited for";

    const MediaFileCheck::Opened clip = MediaFileCheck::open(MediaFixtures::get().counterH264);
    // An accepted file comes back as an open descriptor that the caller owns and closes. Reading
    // through it, rather than opening the path again, ensures that the file read is the one that
    // was checked.
    ASSERT_GE(clip.fd, 0);
    EXPECT_TRUE(clip.refusal.isEmpty());
    EXPECT_EQ(::fcntl(clip.fd, F_GETFL) & O_NONBLOCK, 0) << "read in the ordinary, blocking way";
    EXPECT_NE(::fcntl(clip.fd, F_GETFD) & FD_CLOEXEC, 0) << "no program started later inherits it";
    ::close(clip.fd);
}
