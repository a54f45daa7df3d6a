#include "app/KalmoApp.h"
#include "audiorouting/AudioRoutingManager.h"
#include "audiorouting/MusicPlaylistManager.h"
#include "audiorouting/SyncTestManager.h"
#include "cameras/TallyCoordinator.h"
#include "control/OSCReceiver.h"
#include "core/ManualScheduler.h"
#include "mixer/MixerState.h"
#include "sources/FakeMediaPlayer.h"
#include "sources/MediaFileInput.h"
#include "sources/NDIInputManager.h"
#include "ui/main/ApplicationMenus.h"
#include "ui/main/ContentView.h"
#include "ui/main/MainWindow.h"
#include "ui/views/OutputWindowController.h"
#include "ui/views/ScreenSelectionManager.h"

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>

using namespace kalmo;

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
    bool timedOut = false;
    QTimer::singleShot(10000, &app, [&] {
        timedOut = true;
        app.exit(2);
    });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_FALSE(timedOut) << "closing the main window quits the application";
    EXPECT_TRUE(appeared);
    EXPECT_FALSE(media->isPlaying()) << "quitting pauses every media file in the show";
    EXPECT_TRUE(kalmo.outputController().screenForOutput().empty());
    EXPECT_EQ(shutdown, (QStringList{"recording while playing", "media paused", "syncTest after audio"}));
    EXPECT_EQ(kalmo.syncTest().flashIntensity(), 0.0);
}
