// The recording folder panel as Record opens it on a real recording manager, with a
// real OSC listener and a controller on loopback: the control surface is served while
// the panel waits for the operator, and the recording starts once a folder is chosen.

#include "control/ControlTestSupport.h"
#include "control/OSCReceiver.h"
#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "mixer/MixerState.h"
#include "record/RecordTestSupport.h"
#include "record/RecordingManager.h"
#include "ui/record/RecordingFolderPanel.h"

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

namespace kalmo::test {
namespace {

std::vector<QFileDialog*> openPanels() {
    std::vector<QFileDialog*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<QFileDialog*>(w); panel && panel->isVisible()) out.push_back(panel);
    return out;
}

class RecordingFolderPanelTest : public ::testing::Test {
protected:
    RecordingFolderPanelTest() {
        mixer = std::make_unique<MixerState>(std::make_shared<FakeAudioRouter>(), std::make_shared<FakeCompositor>(),
                                             scheduler, settings);
        manager = std::make_shared<RecordingManager>(scheduler, settings, std::make_unique<SchedulerTicker>(scheduler));
        manager->attach(mixer.get());
        manager->setFolderChooser([this](RecordingManager::FolderAnswer answer) {
            RecordingFolderPanel::open(&window, scheduler, std::move(answer));
        });
        for (const char* name : {"Cam 1", "Cam 2"}) {
            auto cam = std::make_shared<CameraInput>(name);
            cam->show(solidFrame(32, 18, 1, 2, 3));
            mixer->addInput(std::make_shared<AnyInputSource>(cam));
            cameras.push_back(cam);
        }
        manager->toggleISO(cameras[0]->id());
        receiver.configure(mixer.get(), {}, manager, {}, {}, {}, {});
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        receiver.setPort(probe.localPort());
        probe.close();
        receiver.start();
        // Should the panel ever hold the main thread again, this closes it, so that the
        // test ends (and fails) instead of waiting for an operator.
        QTimer::singleShot(20000, &guard, [] {
            for (QFileDialog* panel : openPanels()) panel->reject();
        });
    }
    ~RecordingFolderPanelTest() override {
        for (QFileDialog* panel : openPanels()) panel->reject();
        if (manager->isRecording()) manager->stopRecording();
    }
    bool waitFor(const std::function<bool()>& done) {
        QDeadlineTimer deadline(10000);
        while (!done() && !deadline.hasExpired()) {
            scheduler.runPending();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            controller.drain();
        }
        return done();
    }
    void say(const QString& address) { controller.say(bare(address), receiver.port()); }

    ManualScheduler scheduler;
    MemorySettings settings;
    QWidget window;  // the panel's parent, as the main window is
    QTemporaryDir folder;
    std::unique_ptr<MixerState> mixer;
    std::vector<std::shared_ptr<CameraInput>> cameras;
    std::shared_ptr<RecordingManager> manager;
    OSCReceiver receiver{scheduler};
    Controller controller;
    QObject guard;
};

TEST_F(RecordingFolderPanelTest, ARecordFromOSCWithNoFolderLeavesTheControlSurfaceServedWhileThePanelIsUp) {
    ASSERT_TRUE(receiver.isListening());
    say("/kalmo/record");
    ASSERT_TRUE(waitFor([] { return !openPanels().empty(); }));
    QFileDialog* panel = openPanels().front();
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), "Record Here");
    EXPECT_EQ(panel->windowTitle(), "Choose a folder to record Program (and any enabled ISOs) into");
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(panel->windowModality(), Qt::ApplicationModal);
    EXPECT_FALSE(manager->isRecording());

    // A query is answered at once while the panel is up.
    controller.clear();
    say("/kalmo/querystate");
    ASSERT_TRUE(waitFor([&] { return controller.count("/kalmo/state/recording") > 0; }));
    EXPECT_EQ(openPanels(), std::vector<QFileDialog*>{panel}) << "answered while the panel is up";
    EXPECT_EQ(controller.last("/kalmo/state/recording"), 0.0);

    // A command runs when it comes, not once the panel has gone.
    const QUuid other = mixer->previewInputID() == cameras[1]->id() ? cameras[0]->id() : cameras[1]->id();
    say(other == cameras[0]->id() ? "/kalmo/preview/1" : "/kalmo/preview/2");
    ASSERT_TRUE(waitFor([&] { return mixer->previewInputID() == other; }));
    EXPECT_EQ(openPanels(), std::vector<QFileDialog*>{panel});

    // Record pressed again while the panel is up opens no second one.
    say("/kalmo/record");
    ASSERT_TRUE(waitFor([&] { return receiver.lastAddress() == QStringLiteral("/kalmo/record"); }));
    EXPECT_EQ(openPanels(), std::vector<QFileDialog*>{panel});
    EXPECT_FALSE(manager->isRecording());

    // The operator chooses a folder: the recording starts then, in it, as before.
    panel->setDirectory(folder.path());
    QPushButton* recordHere = nullptr;
    for (QPushButton* button : panel->findChildren<QPushButton*>())
        if (button->text() == RecordingFolderPanel::prompt) recordHere = button;
    ASSERT_NE(recordHere, nullptr);
    ASSERT_TRUE(waitFor([&] { return recordHere->isEnabled(); }));
    recordHere->click();
    ASSERT_TRUE(waitFor([&] { return manager->isRecording(); }));
    EXPECT_TRUE(openPanels().empty());
    EXPECT_EQ(QDir(settings.value(RecordingSettings::folderPathKey).toString()), QDir(folder.path()));
    manager->stopRecording();
    scheduler.runPending();
    EXPECT_FALSE(manager->isChoosingFolder());
}

TEST_F(RecordingFolderPanelTest, CancellingThePanelStartsNothingAndStoresNoFolder) {
    manager->startRecording();  // the Record button
    EXPECT_TRUE(manager->isChoosingFolder()) << "the start returns at once, the panel up";
    ASSERT_TRUE(waitFor([] { return !openPanels().empty(); }));
    openPanels().front()->reject();
    ASSERT_TRUE(waitFor([&] { return !manager->isChoosingFolder(); }));
    EXPECT_FALSE(manager->isRecording());
    EXPECT_FALSE(settings.contains(RecordingSettings::folderPathKey));
    // The next Record asks again.
    manager->startRecording();
    ASSERT_TRUE(waitFor([] { return !openPanels().empty(); }));
}

} // namespace
} // namespace kalmo::test
