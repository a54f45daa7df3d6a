// The recording settings sheet on a real recording manager, and the record control
// driving it.

#include "core/ManualScheduler.h"
#include "core/MemorySettings.h"
#include "platform/MemorySecretStore.h"
#include "mixer/MixerState.h"
#include "record/RecordTestSupport.h"
#include "record/RTMPStreamManager.h"
#include "record/RecordingManager.h"
#include "record/StreamTestSupport.h"
#include "ui/OperatorInput.h"
#include "ui/main/RecordControl.h"
#include "ui/main/StatusDotButton.h"
#include "ui/record/RecordingSettingsView.h"
#include "ui/record/StreamSettingsSection.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsoleFocusRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

namespace kalmo::test {
namespace {

// A sheet on a real recording manager, whose mixer has fake audio and video and whose settings
// live in memory. Time and queued work move only when a test drives the scheduler.
class RecordingSettingsViewTest : public ::testing::Test {
protected:
    RecordingSettingsViewTest() {
        mixer = std::make_unique<MixerState>(std::make_shared<FakeAudioRouter>(), std::make_shared<FakeCompositor>(),
                                             scheduler, settings);
        manager = std::make_unique<RecordingManager>(scheduler, settings, std::make_unique<SchedulerTicker>(scheduler));
        manager->attach(mixer.get());
        view = std::make_unique<RecordingSettingsView>(*manager);
        // Shown at once, because isVisible() is false for every child of a window that is not.
        view->show();
    }
    // The sheet goes before the manager it was built on, and the manager before the mixer it is
    // attached to. The remaining members follow in reverse order of declaration, so the settings
    // and the scheduler outlast everything that uses them.
    ~RecordingSettingsViewTest() override {
        view.reset();
        manager.reset();
    }
    // Records one camera as an ISO. The folder is set before the start, since a start without one
    // asks the folder chooser instead of recording.
    void startRecording() {
        auto cam = std::make_shared<CameraInput>("Cam");
        cam->show(solidFrame(32, 18, 1, 2, 3));
        mixer->addInput(std::make_shared<AnyInputSource>(cam));
        manager->toggleISO(cam->id());
        manager->settings().setRecordingFolderURL(folder.path());
        manager->startRecording();
        // Work the start has queued on the manual scheduler runs only when asked for.
        scheduler.runPending();
    }
    QStringList items(QComboBox* menu) {
        QStringList out;
        for (int i = 0; i < menu->count(); ++i) out << menu->itemText(i);
        return out;
    }

    ManualScheduler scheduler;
    MemorySettings settings;
    QTemporaryDir folder;
    std::unique_ptr<MixerState> mixer;
    std::unique_ptr<RecordingManager> manager;
    std::unique_ptr<RecordingSettingsView> view;
};

TEST_F(RecordingSettingsViewTest, ShowsTheSettingsOfANewInstallation) {
    EXPECT_EQ(view->size(), QSize(440, 560));
    EXPECT_EQ(items(view->formatMenu()),
              (QStringList{"ProRes 422 Proxy", "ProRes 422 LT", "ProRes 422", "ProRes 422 HQ", "ProRes 4444",
                           "H.264 (MP4)", "H.265 (MP4)"}));
    EXPECT_EQ(view->formatMenu()->currentText(), "ProRes 422");
    EXPECT_EQ(items(view->bitrateMenu()), (QStringList{"Low (smaller files)", "Standard", "High (larger files)"}));
    EXPECT_EQ(view->bitrateMenu()->currentText(), "Standard");
    // A ProRes format leaves the bit-rate menu usable and its note shown.
    EXPECT_TRUE(view->bitrateMenu()->isEnabled());
    EXPECT_TRUE(view->bitrateNote()->isVisible());
    EXPECT_TRUE(view->recordProgramToggle()->isChecked());
    EXPECT_FALSE(view->splitToggle()->isChecked());
    EXPECT_EQ(view->splitStepper()->text(), "30 minutes");
    // The length stays readable while splitting is off; the row is only dimmed and locked.
    EXPECT_FALSE(view->splitStepper()->isEnabled());
    EXPECT_DOUBLE_EQ(view->splitRowOpacity(), 0.4);
    EXPECT_EQ(view->folderLine()->text(), "Not chosen yet — asked the first time you press Record");
    EXPECT_EQ(view->chooseFolderButton()->title(), "Choose Recording Folder…");
}

TEST_F(RecordingSettingsViewTest, EveryChangeIsAppliedAndStoredAtOnce) {
    // Emits the signal without moving the menu's current entry, so the sheet has to act on the
    // index it is handed.
    view->formatMenu()->activated(view->formatMenu()->findText("H.265 (MP4)"));
    EXPECT_EQ(manager->recordingFormat(), RecordingFormat::h265);
    EXPECT_EQ(settings.value(RecordingSettings::formatKey).toString(), "h265");
    // Index 2 is the third entry, "High (larger files)".
    view->bitrateMenu()->activated(2);
    EXPECT_EQ(settings.value(RecordingSettings::bitrateTierKey).toString(), "high");
    QTest::mouseClick(view->recordProgramToggle(), Qt::LeftButton);
    EXPECT_FALSE(manager->recordProgramEnabled());
    QTest::mouseClick(view->splitToggle(), Qt::LeftButton);
    EXPECT_TRUE(manager->settings().recordSplitEnabled());
    EXPECT_TRUE(view->splitStepper()->isEnabled());
    EXPECT_DOUBLE_EQ(view->splitRowOpacity(), 1.0);
    // Each step is 5 minutes, within 5 to 180.
    view->splitStepper()->stepUp();
    EXPECT_EQ(manager->settings().recordSplitMinutes(), 35);
    EXPECT_EQ(view->splitStepper()->text(), "35 minutes");
    // At 180 a further step would give 185 and is refused. In the same way 5 does not step down to
    // 0.
    view->splitStepper()->setValue(180);
    view->splitStepper()->stepUp();
    EXPECT_EQ(manager->settings().recordSplitMinutes(), 180);
    view->splitStepper()->setValue(5);
    view->splitStepper()->stepDown();
    // Read from the settings store rather than from the manager, so the value is known to be saved
    // as well as applied.
    EXPECT_EQ(settings.value(RecordingSettings::splitMinutesKey).toLongLong(), 5);
    // Close only closes; everything stays.
    view->closeButton()->click();
    // Closing hides the sheet without destroying it, so it can still be asked.
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(manager->recordingFormat(), RecordingFormat::h265);
}

TEST_F(RecordingSettingsViewTest, ChangesMadeElsewhereShowAtOnce) {
    // The OSC command toggles Record Program.
    manager->setRecordProgramEnabled(false);
    EXPECT_FALSE(view->recordProgramToggle()->isChecked());
    // A stored value outside the stepper's choices shows the length recordings use, and
    // is not written back.
    manager->settings().setRecordSplitMinutes(0);
    // The stored 0 appears as 1, and the store keeps its 0: showing a value must not count as the
    // operator changing it.
    EXPECT_EQ(view->splitStepper()->value(), 1);
    EXPECT_EQ(manager->settings().recordSplitMinutes(), 0);
    manager->settings().setRecordSplitMinutes(999);
    // A QSpinBox clamps to its range, so 999 can appear only if the range is widened beyond the
    // usual 180 for such a value.
    EXPECT_EQ(view->splitStepper()->value(), 999);
    EXPECT_EQ(manager->settings().recordSplitMinutes(), 999);
    manager->settings().setRecordSplitMinutes(30);
    EXPECT_EQ(view->splitStepper()->value(), 30);
    // A recording started from elsewhere locks what belongs to it, but not the folder.
    startRecording();
    ASSERT_TRUE(manager->isRecording());
    EXPECT_FALSE(view->formatMenu()->isEnabled());
    EXPECT_FALSE(view->recordProgramToggle()->isEnabled());
    EXPECT_FALSE(view->bitrateMenu()->isEnabled());
    EXPECT_FALSE(view->splitToggle()->isEnabled());
    EXPECT_FALSE(view->splitStepper()->isEnabled());
    // A new folder can be chosen in mid-recording, unlike the format, the bit rate and the split.
    EXPECT_TRUE(view->chooseFolderButton()->isEnabled());
    EXPECT_TRUE(view->closeButton()->isEnabled());
    manager->stopRecording();
    // The lock goes as soon as the recording stops, with no scheduler step between.
    EXPECT_TRUE(view->formatMenu()->isEnabled());
}

TEST_F(RecordingSettingsViewTest, TheFolderIsChosenThroughTheManagerAndItsEndStaysVisible) {
    int asked = 0;
    // Empty means that the operator cancelled. The chooser below captures it by reference, so each
    // later click is answered with whatever it holds at that moment.
    std::optional<QString> answer;
    manager->setFolderChooser([&](const RecordingManager::FolderAnswer& done) {
        ++asked;
        done(answer);
    });
    view->chooseFolderButton()->click();  // cancelled: nothing changes
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(view->folderLine()->text(), RecordingSettingsView::noFolderText);
    // A path that fits stays whole, on one line, once the sheet is laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    answer = "/tmp/kalmo/rec";
    view->chooseFolderButton()->click();
    EXPECT_EQ(view->folderLine()->text(), "/tmp/kalmo/rec");
    // The repeated part has 22 characters, 264 in all, which with both ends makes 291. That is far
    // more than two lines of a sheet 440 pixels wide can hold.
    const QString deep = "/media/shows/" + QString("very-long-folder-name/").repeated(12) + "Tonight's Show";
    answer = deep;
    view->chooseFolderButton()->click();
    // Only the label is shortened; the stored path must stay whole, since recordings are written
    // there.
    EXPECT_EQ(settings.value(RecordingSettings::folderPathKey).toString(), deep);
    const QString shown = view->folderLine()->text();
    EXPECT_TRUE(shown.endsWith("Tonight's Show"));
    EXPECT_TRUE(shown.startsWith("…"));
    EXPECT_LE(shown.count('\n'), 1);
}

TEST(RecordingSettingsViewText, KeepsTheEndOfAPathOnTwoLines) {
    const QFontMetrics metrics{QFont()};
    // The width of ten digits in the default font, so the cases below hold whatever font the
    // machine has.
    const int width = metrics.horizontalAdvance("0123456789");
    EXPECT_EQ(RecordingSettingsView::headElidedTwoLines("short", metrics, width), "short");
    QString two = RecordingSettingsView::headElidedTwoLines("0123456789abcdefghij", metrics, width);
    EXPECT_EQ(two.count(QLatin1Char('\n')), 1);
    // remove() changes `two` in place, so the line breaks had to be counted first. Without the
    // break the text is the input again: wrapping loses no character.
    EXPECT_EQ(two.remove('\n'), "0123456789abcdefghij");
    // Three more characters than the case above, which already filled two lines. The cut falls at
    // the head, because the end of a path names the folder.
    const QString cut = RecordingSettingsView::headElidedTwoLines("xyz0123456789abcdefghij", metrics, width);
    EXPECT_TRUE(cut.startsWith("…"));
    EXPECT_TRUE(cut.endsWith("abcdefghij"));
    for (const QString& line : cut.split('\n')) EXPECT_LE(metrics.horizontalAdvance(line), width);
}

TEST_F(RecordingSettingsViewTest, TheRecordControlStartsStopsAndSaysWhyNothingStarted) {
    RecordControl control(manager.get());
    control.show();
    EXPECT_TRUE(control.recordButton()->isEnabled());
    // Nothing that could be recorded: the reason stays under the button.
    manager->settings().setRecordingFolderURL(folder.path());
    manager->settings().setRecordProgramEnabled(false);
    control.recordButton()->click();
    EXPECT_FALSE(manager->isRecording());
    EXPECT_TRUE(control.failureLabel()->isVisible());
    EXPECT_EQ(control.failureLabel()->text(), RecordingManager::nothingToRecordText);
    EXPECT_EQ(control.settingsButton()->text(), "ProRes 422 · ISO only");
    manager->settings().setRecordProgramEnabled(true);
    startRecording();
    // A start that succeeds also clears the reason left by the failed one.
    EXPECT_FALSE(control.failureLabel()->isVisible());
    EXPECT_TRUE(control.readout()->isVisible());
    // The elapsed time follows the scheduler, so one virtual second reads exactly 00:01 however
    // long the test really takes.
    scheduler.advance(1.0);
    EXPECT_EQ(control.elapsedText(), "00:01");
    // The same button stops a running recording.
    control.recordButton()->click();
    EXPECT_FALSE(manager->isRecording());
    EXPECT_FALSE(control.readout()->isVisible());
}

// Scrolling the sheet over its menus and stepper changes no setting; one the operator
// clicked takes the wheel.
TEST(RecordingSettingsSheet, TheWheelScrollsTheSheetAndChangesOnlyTheSettingTheOperatorHolds) {
    ConsoleFocusRules rules;
    ManualScheduler scheduler;
    MemorySettings settings;
    MemorySecretStore keys;
    MixerState mixer(std::make_shared<FakeAudioRouter>(), std::make_shared<FakeCompositor>(), scheduler, settings);
    RecordingManager manager(scheduler, settings, std::make_unique<SchedulerTicker>(scheduler));
    manager.attach(&mixer);
    // With splitting off the stepper is disabled, and the operator could not take hold of it.
    manager.settings().setRecordSplitEnabled(true);
    RTMPStreamManager streamer(
        scheduler, settings, &keys, [] { return std::make_shared<FakeTransport>(); },
        std::make_unique<SchedulerTicker>(scheduler));
    RecordingSettingsView view(manager);
    // The sheet is the section's parent and deletes it. The streamer is declared before the sheet,
    // so it is still there when that happens.
    auto* stream = new StreamSettingsSection(streamer, settings, &view);
    view.addSection(stream);
    ASSERT_TRUE(showActive(view));
    // Lets pending layout work finish, so the controls are in their final places when the wheel is
    // aimed at them.
    QCoreApplication::processEvents();
    // Builds a reader that joins the stored value to the text on screen, so a change in either one
    // counts. Each cast gives null for the other kind of control, so only the matching text is
    // added. `key` and `shown` are copied because the reader runs after this call has returned.
    const auto stored = [&](const QString& key, QWidget* shown) {
        return [&settings, key, shown] {
            QString text = settings.value(key).toString() + QStringLiteral(" | ");
            if (auto* menu = qobject_cast<QComboBox*>(shown)) text += menu->currentText();
            if (auto* stepper = qobject_cast<QSpinBox*>(shown)) text += stepper->text();
            return text;
        };
    };
    // The quality menu belongs to the added section but lies in the same scroll area, so it has to
    // keep the same rule as the sheet's own controls.
    expectWheelChangesOnlyHeldControls(
        view.findChild<QScrollArea*>(),
        {
            {"format", view.formatMenu(), stored(RecordingSettings::formatKey, view.formatMenu())},
            {"bit rate", view.bitrateMenu(), stored(RecordingSettings::bitrateTierKey, view.bitrateMenu())},
            {"split minutes", view.splitStepper(), stored(RecordingSettings::splitMinutesKey, view.splitStepper())},
            {"stream quality", stream->qualityMenu(),
             stored(QString::fromLatin1(StreamSettings::settingsIDKey), stream->qualityMenu())},
        });
}

} // namespace
} // namespace kalmo::test
