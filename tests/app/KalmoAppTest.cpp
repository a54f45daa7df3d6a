#include "app/KalmoApp.h"
#include "audiorouting/AudioRoutingManager.h"
#include "audiorouting/MusicPlaylistManager.h"
#include "audiorouting/SyncTestManager.h"
#include "cameras/TallyCoordinator.h"
#include "control/OSCReceiver.h"
#include "core/ManualScheduler.h"
#include "mixer/MixerState.h"
#include "project/ProjectManager.h"
#include "project/StalledStorage.h"
#include "sources/FakeMediaPlayer.h"
#include "sources/MediaFileInput.h"
#include "sources/NDIInputManager.h"
#include "sources/StillImageInput.h"
#include "ui/main/ApplicationMenus.h"
#include "ui/main/ContentView.h"
#include "ui/main/ShowDialogs.h"
#include "ui/main/MainWindow.h"
#include "ui/views/OutputWindowController.h"
#include "ui/views/ScreenSelectionManager.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <sys/types.h>
#include <gtest/gtest.h>

using namespace kalmo;

namespace {
// Runs the application's loop until it quits, or for at most ten seconds (the test
// fails then): true when it quit by itself with code 0.
bool quitsByItself(QApplication& app) {
    bool timedOut = false;
    QTimer::singleShot(10000, &app, [&] {
        timedOut = true;
        app.exit(2);
    });
    return app.exec() == 0 && !timedOut;
}
} // namespace

TEST(KalmoApp, StartsShowsTheMainWindowAndShutsDownInOrderWhenItCloses) {
    int argc = 1;
    char name[] = "kalmo";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    KalmoApp kalmo(app);
    EXPECT_FALSE(kalmo.oscReceiver().isListening()) << "nothing listens before the window appears";
    EXPECT_FALSE(kalmo.ndiManager().isDiscovering()) << "discovery starts on the first appearance";
    EXPECT_EQ(kalmo.audioInputManager(), nullptr) << "made with the window's content";
    EXPECT_TRUE(kalmo.screenManager().availableScreens().isEmpty()) << "the display list is read on appearance";
    kalmo.show();
    ASSERT_TRUE(kalmo.contentView());
    EXPECT_EQ(kalmo.mainWindow().centralWidget(), kalmo.contentView());
    EXPECT_NE(kalmo.audioInputManager(), nullptr);
    ASSERT_TRUE(kalmo.tallyCoordinator()) << "made with the window's content";
    EXPECT_FALSE(kalmo.ndiManager().drivesTally()) << "the NDI cameras' tally is the coordinator's";
    EXPECT_FALSE(kalmo.screenManager().availableScreens().isEmpty());
    EXPECT_TRUE(kalmo.contentView()->hasEscapeMonitor());
    ASSERT_TRUE(kalmo.menus());
    EXPECT_TRUE(kalmo.menus()->canvasModeAction(kalmo.mixer().canvasMode())->isChecked());
    // An output on the main window's display goes when the main window closes.
    kalmo.outputController().setScreenForOutput({{1, kalmo.screenManager().availableScreens().front().id}});

    MainWindow& window = kalmo.mainWindow();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), "Kalmo");
    EXPECT_EQ(window.minimumSize(), QSize(900, 600));
    window.resize(200, 100);
    EXPECT_GE(window.width(), 900) << "the window never gets smaller than 900 x 600";
    EXPECT_GE(window.height(), 600);
    EXPECT_LT(app.palette().color(QPalette::Window).lightness(), 80) << "dark look";

    struct sigaction current {};
    sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_IGN);

    EXPECT_EQ(kalmo.mixer().pictureInPictures().size(), 5u);
    EXPECT_TRUE(kalmo.mixer().countdownTimer()) << "the DSK buses can carry the countdown";

    // A playing media file in the show is paused at quit.
    ManualScheduler inputClock;
    auto media = std::make_shared<MediaFileInput>(QStringLiteral("/media/clip.mov"),
                                                  std::make_unique<test::FakeMediaPlayer>(), inputClock);
    kalmo.mixer().addInput(std::make_shared<AnyInputSource>(media));
    media->play();
    ASSERT_TRUE(media->isPlaying());

    // The audio parts are in place: the router holds the mixer, the music player is a
    // Program audio contributor and the scenes' music player.
    EXPECT_EQ(kalmo.audioRouter().mixer(), &kalmo.mixer());
    ASSERT_EQ(kalmo.mixer().standaloneAudioContributors().size(), 1u);
    EXPECT_EQ(kalmo.mixer().standaloneAudioContributors()[0].id, kalmo.musicPlaylist().id());
    EXPECT_EQ(kalmo.mixer().musicPlaylist().get(), static_cast<MusicPlaylist*>(&kalmo.musicPlaylist()));

    // The shut-down steps run in their places: the recording finishes while everything
    // still runs, the audio router shuts down after the media files are paused, and the
    // sync test stops last.
    QStringList shutdown;
    kalmo.finishRecordingForTermination = [&] {
        shutdown << QStringLiteral("recording") + (media->isPlaying() ? " while playing" : "");
    };
    QObject::connect(media.get(), &MediaFileInput::isPlayingChanged, &kalmo, [&](bool playing) {
        if (!playing) shutdown << QStringLiteral("media paused") + (kalmo.audioRouter().isShutDown() ? " late" : "");
    });
    kalmo.syncTest().setEnabled(true);
    QObject::connect(&kalmo.syncTest(), &SyncTestManager::isEnabledChanged, &kalmo, [&](bool on) {
        if (!on) shutdown << QStringLiteral("syncTest") + (kalmo.audioRouter().isShutDown() ? " after audio" : "");
    });

    bool appeared = false;
    QTimer::singleShot(50, &window, [&] {
        // The first appearance has run by now: the OSC listener was started (it stays
        // idle, quietly, when its port is taken by another program).
        appeared = kalmo.ndiManager().isDiscovering();
        window.close();
    });
    EXPECT_TRUE(quitsByItself(app)) << "closing the main window quits the application";
    EXPECT_TRUE(appeared);
    EXPECT_FALSE(media->isPlaying()) << "quitting pauses every media file in the show";
    EXPECT_TRUE(kalmo.outputController().screenForOutput().empty());
    EXPECT_EQ(shutdown, (QStringList{"recording while playing", "media paused", "syncTest after audio"}));
    EXPECT_EQ(kalmo.syncTest().flashIntensity(), 0.0);
}

// SIGTERM runs the same shut-down as closing the main window: the recording hook first,
// every output taken down, the application's loop ended normally.
TEST(KalmoApp, SIGTERMShutsDownInOrderAsClosingTheMainWindowDoes) {
    int argc = 1;
    char name[] = "kalmo";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    KalmoApp kalmo(app);
    kalmo.show();
    kalmo.outputController().setScreenForOutput({{1, kalmo.screenManager().availableScreens().front().id}});
    QStringList shutdown;
    // The files finish while the outputs still show the show.
    kalmo.finishRecordingForTermination = [&] {
        shutdown << QStringLiteral("recording") +
                        (kalmo.outputController().screenForOutput().empty() ? " after the outputs closed" : "");
    };
    kalmo.syncTest().setEnabled(true);
    QObject::connect(&kalmo.syncTest(), &SyncTestManager::isEnabledChanged, &kalmo, [&](bool on) {
        if (!on) shutdown << QStringLiteral("syncTest");
    });

    QTimer::singleShot(50, &app, [] { std::raise(SIGTERM); });
    EXPECT_TRUE(quitsByItself(app)) << "the signal ends the application's loop";
    EXPECT_FALSE(kalmo.mainWindow().isVisible());
    EXPECT_TRUE(kalmo.outputController().screenForOutput().empty());
    EXPECT_EQ(shutdown, (QStringList{"recording", "syncTest"}));
}

// Quitting the application (not through its main window) finishes the files before
// anything else that hears of the quit takes the output windows down.
TEST(KalmoApp, QuittingFinishesTheFilesBeforeTheOutputsClose) {
    int argc = 1;
    char name[] = "kalmo";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    KalmoApp kalmo(app);
    kalmo.show();
    kalmo.outputController().setScreenForOutput({{1, kalmo.screenManager().availableScreens().front().id}});
    QStringList shutdown;
    kalmo.finishRecordingForTermination = [&] {
        shutdown << QStringLiteral("recording") +
                        (kalmo.outputController().screenForOutput().empty() ? " after the outputs closed" : "");
    };
    QTimer::singleShot(50, &app, [&] { app.quit(); });
    EXPECT_TRUE(quitsByItself(app));
    EXPECT_EQ(shutdown, QStringList{"recording"});
    EXPECT_TRUE(kalmo.outputController().screenForOutput().empty());
}

namespace {
// Answers the save panel with a file and the media checkbox on; nothing else is asked.
class SaveAsAnswer : public ShowDialogs {
public:
    explicit SaveAsAnswer(QString path) : path_(std::move(path)) {}
    std::optional<ShowSaveChoice> chooseSaveLocation(QWidget*) override { return ShowSaveChoice{path_, true}; }
    std::optional<QString> chooseShowToRecall(QWidget*) override { return std::nullopt; }
    bool confirm(QWidget*, const ShowQuestion&) override { return false; }
    void showFailure(QWidget*, const QString& message) override { failures << message; }
    void showSaveNotice(QWidget*, const QString& message) override { failures << message; }
    QStringList failures;

private:
    QString path_;
};
} // namespace

// Quitting while "Save with media" copies a file: the window stays, saying the show is
// being saved, until the save ends; then the application quits, however the quit was
// asked for and whether the show was written or the save failed (the failure is then
// logged, not put in an alert that nobody may be there to answer).
TEST(KalmoApp, QuittingWhileTheShowIsSavedWaitsWithTheWindowSayingSo) {
    struct Row {
        const char* what;
        std::function<void(KalmoApp&, QApplication&)> quit;
        bool saveFails = false;
    };
    const auto closeWindow = [](KalmoApp& k, QApplication&) { EXPECT_FALSE(k.mainWindow().close()); };
    const auto sigterm = [](KalmoApp&, QApplication&) { std::raise(SIGTERM); };
    const Row rows[] = {
        {"the main window closed", closeWindow},
        {"the application told to quit", [](KalmoApp&, QApplication& a) { a.quit(); }},
        {"SIGTERM", sigterm},
        {"the main window closed, the save failing", closeWindow, true},
        {"SIGTERM, the save failing", sigterm, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir dir;
        // The picture lies on storage whose reads wait until the test lets them.
        QImage image(32, 18, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            ASSERT_TRUE(image.save(&buffer, "png"));
        }
        test::StalledStorage storage({{"still.png", png}});
        if (!storage.available()) GTEST_SKIP() << "no storage of the test's own here (FUSE)";
        const QString picture = storage.path("still.png");
        const QString show = dir.filePath("Show.json");
        SaveAsAnswer dialogs(show);

        int argc = 1;
        char name[] = "kalmo";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        KalmoApp kalmo(app);
        kalmo.consoleEnvironment().dialogs = &dialogs;
        kalmo.show();
        kalmo.mixer().addInput(std::make_shared<AnyInputSource>(StillImageInput::fromFile(picture)));
        // Copying the picture waits until the test lets it.
        storage.stall();
        kalmo.contentView()->saveShowAs();
        ASSERT_TRUE(kalmo.projectManager()->isSaving());
        ASSERT_TRUE(QTest::qWaitFor([&] { return storage.isWaitedOn(); }, 10000));

        bool stayed = false;
        QTimer::singleShot(0, &app, [&] {
            row.quit(kalmo, app);
            // The quit is held in later turns too, while the copy still waits.
            QTimer::singleShot(100, &app, [&] {
                stayed = kalmo.mainWindow().isVisible() && kalmo.projectManager()->isSaving() &&
                         kalmo.mainWindow().windowTitle().endsWith(ContentView::quitAfterSaveSuffix);
                // The show's folder gone meanwhile: the show file cannot be written.
                if (row.saveFails) QDir(dir.path()).removeRecursively();
                storage.release();
            });
        });
        EXPECT_TRUE(quitsByItself(app)) << "it quits once the save has ended";
        EXPECT_TRUE(stayed) << "the window stayed, saying the show is being saved";
        EXPECT_FALSE(kalmo.mainWindow().isVisible());
        EXPECT_EQ(QFileInfo::exists(show), !row.saveFails);
        if (!row.saveFails) {
            EXPECT_TRUE(QFileInfo::exists(dir.filePath("Show Media/still.png")));
        }
        EXPECT_TRUE(dialogs.failures.isEmpty()) << dialogs.failures.join("; ").toStdString();
    }
}

namespace {
// Whether the process has its own handler for `signal` (bit signal - 1 of SigCgt).
bool catches(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:")) return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}
} // namespace

// The application itself, sent SIGINT (Ctrl+C in its terminal) once it runs: it ends
// normally, not killed by the signal.
TEST(KalmoApp, TheApplicationEndsNormallyOnSIGINT) {
    QProcess kalmo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    kalmo.setProcessEnvironment(env);
    kalmo.start(QStringLiteral(KALMO_EXECUTABLE), {});
    ASSERT_TRUE(kalmo.waitForStarted(10000));
    bool ready = false;
    for (int i = 0; i < 1000 && !ready && kalmo.state() == QProcess::Running; ++i) {
        ready = catches(kalmo.processId(), SIGINT) && catches(kalmo.processId(), SIGTERM);
        if (!ready) QThread::msleep(10);
    }
    ASSERT_TRUE(ready) << "the application takes SIGINT and SIGTERM itself";
    ::kill(pid_t(kalmo.processId()), SIGINT);
    const bool finished = kalmo.waitForFinished(30000);
    if (!finished) kalmo.kill();
    ASSERT_TRUE(finished) << "the application quits";
    EXPECT_EQ(kalmo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kalmo.exitCode(), 0);
}
