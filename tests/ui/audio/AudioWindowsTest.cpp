/*
 * Drives the audio windows the way an operator would and checks both what they show and what they
 * change in the mixer, router, playlist and sync test manager. The fixture's fake inputs, audio
 * backend and scheduler take the place of devices and time. Some views update as soon as a signal
 * arrives, while others wait for a redraw or for queued work, so those tests advance the scheduler
 * or call runPending() before they look. Rows and tiles may be replaced by such an update, so the
 * tests mostly fetch them again instead of keeping pointers.
 */
#include "audiorouting/AudioRoutingFakes.h"
#include "audiorouting/MusicPlaylistManager.h"
#include "audiorouting/SyncTestManager.h"
#include "sources/FakeMediaPlayer.h"
#include "ui/OperatorInput.h"
#include "ui/audio/AudioMixerView.h"
#include "ui/audio/AudioSettingsView.h"
#include "ui/audio/FineTuneDelayRow.h"
#include "ui/audio/MixerChannelStrip.h"
#include "ui/audio/MixerWindowController.h"
#include "ui/audio/MusicMIDIBinding.h"
#include "ui/audio/MusicPlaylistView.h"
#include "ui/audio/MusicTrackRow.h"
#include "ui/audio/SymbolButton.h"
#include "ui/audio/SyncTestCandidateTile.h"
#include "ui/audio/SyncTestPatternView.h"
#include "ui/audio/SyncTestView.h"
#include "ui/audio/VerticalFader.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsoleFocusRules.h"
#include "ui/style/ConsoleSwitch.h"
#include "ui/style/MiniVUMeter.h"
#include "ui/style/SegmentedPicker.h"
#include "ui/style/ShrinkingLabel.h"
#include "ui/style/ToggleChip.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

class AudioWindows : public RouterFixture {
protected:
    std::shared_ptr<FakeAudioInput> addAudio(const QString& name, InputKind kind) {
        return add(std::make_shared<FakeAudioInput>(name, kind));
    }
    std::shared_ptr<FakeInput> addCamera(const QString& name, InputKind kind = InputKind::captureDevice) {
        return add(std::make_shared<FakeInput>(name, kind));
    }
    static QStringList names(const std::vector<InputRef>& inputs) {
        QStringList out;
        for (const InputRef& i : inputs) out << i->base()->name();
        return out;
    }
    // Whether `item` shows whole, inside both its scroll area and its window.
    static bool wholeInView(QWidget* item, QAbstractScrollArea* area) {
        QWidget* window = item->window();
        // Both rectangles are mapped to window coordinates so that they can be compared. The
        // viewport is also cut to the window, because a part of it that reaches past the window's
        // edge is not visible either.
        const QRect itemRect(item->mapTo(window, QPoint(0, 0)), item->size());
        const QRect viewRect(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size());
        return viewRect.intersected(window->rect()).contains(itemRect);
    }
    // Turns the mouse wheel down, notch by notch, over the middle of `area` (the strips
    // and tiles leave the wheel to the area), until `item` shows whole; false when a
    // generous number of notches is not enough.
    static bool wheelUntilInView(QWidget* item, QAbstractScrollArea* area) {
        for (int notch = 0; notch < 100; ++notch) {
            // Lets pending layout and scroll work finish before measuring. The check comes before
            // the wheel, so an item that already shows whole returns true without any scrolling.
            QCoreApplication::processEvents();
            if (wholeInView(item, area)) return true;
            QWidget* viewport = area->viewport();
            const QPoint middle = viewport->rect().center();
            // An angle of -120 is one notch of a usual wheel, turned towards the operator. The
            // event is sent straight to the viewport and handled before sendEvent() returns.
            QWheelEvent wheel(middle, viewport->mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewport, &wheel);
        }
        return false;
    }
    static QAbstractScrollArea* scrollAreaOf(QWidget* item) {
        // The search starts at the parent, so an item that is a scroll area itself is not its own
        // answer. The nearest enclosing area wins; without one the result is null, which callers
        // have to check.
        for (QWidget* w = item->parentWidget(); w; w = w->parentWidget())
            if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) return area;
        return nullptr;
    }
};

class FakeMusicMIDI final : public MusicMIDIBinding {
public:
    bool isLearningStartMusic() const override { return learning; }
    bool hasStartMusicBinding() const override { return bound; }
    // The assignment is the argument of set(), so the flag has its new value before the observers
    // run. The same goes for the two methods below.
    void learnStartMusic() override { set(learning = true); }
    void cancelLearning() override { set(learning = false); }
    void clearStartMusicBinding() override { set(bound = false); }
    std::shared_ptr<void> observeChanges(ChangeObserver observer) override {
        // The caller owns the observer through the returned handle and the list holds only a weak
        // reference. Dropping the handle therefore ends the observation, and the expired entry is
        // skipped from then on.
        auto held = std::make_shared<ChangeObserver>(std::move(observer));
        observers.push_back(held);
        return held;
    }
    // Notifies the observers; the argument is not used. lock() keeps each observer alive during
    // its call. An observer must not register another one from inside the call, since that could
    // move the vector while the loop walks it.
    void set(bool) {
        for (auto& weak : observers)
            if (auto o = weak.lock()) (*o)();
    }
    bool learning = false;
    bool bound = false;
    std::vector<std::weak_ptr<ChangeObserver>> observers;
};

} // namespace

// ---- the mixer window --------------------------------------------------------------------

TEST_F(AudioWindows, MixerChannelsAreTheAudioCarryingInputsInStripOrder) {
    addCamera("Cam");
    addCamera("Still", InputKind::stillImage);
    AudioMixerView view(*mixer, scheduler, &router->programAudioLevelMeter(), nullptr);
    EXPECT_TRUE(view.strips().empty());
    EXPECT_FALSE(view.emptyLabel()->isHidden()) << AudioMixerView::emptyText.toStdString();

    addAudio("Clip", InputKind::mediaFile);
    addAudio("Net", InputKind::ndi);
    addCamera("Cam 2");
    add(std::make_shared<FakeMicrophone>(QStringLiteral("Mic")));
    // New inputs are looked for at the redraw, so one interval has to pass before the strips are
    // read. The cameras and the still picture get no strip, and the others keep the order in which
    // they were added.
    scheduler.advance(AudioMixerView::redrawInterval);
    QStringList shown;
    for (MixerChannelStrip* s : view.strips()) shown << s->input()->base()->name();
    EXPECT_EQ(shown, (QStringList{"Clip", "Net", "Mic"}));
    EXPECT_TRUE(view.emptyLabel()->isHidden());

    // Index 2 is Clip, because Cam and Still were added before it and hold places in the mixer's
    // list even without a strip.
    mixer->removeInput(mixer->inputs()[2]->id());  // Clip
    scheduler.advance(AudioMixerView::redrawInterval);
    EXPECT_EQ(view.strips().size(), 2u) << "a removed input leaves at the next redraw";
}

TEST_F(AudioWindows, AChannelStripSetsTheFaderGainAndTheMute) {
    auto clip = addAudio("A clip with a rather long name for its strip", InputKind::mediaFile);
    AudioMixerView view(*mixer, scheduler, &router->programAudioLevelMeter(), nullptr);
    ASSERT_EQ(view.strips().size(), 1u);
    MixerChannelStrip* strip = view.strips()[0];
    EXPECT_EQ(strip->fader()->readoutText(), "+0.0") << "no entry: unity";
    EXPECT_EQ(strip->nameLabel()->toolTip(), clip->name()) << "the tooltip shows the whole name";
    EXPECT_EQ(strip->muteChip()->toolTip(),
              "Mute " + clip->name() +
                  " \u2014 reaches Main, the stream, Program's recording, and this input's own ISO file");

    // Emitting the signal takes the place of dragging the fader. The next lines go the other way,
    // from the mixer to the strip, so both directions of the link are covered.
    emit strip->fader()->gainEdited(0.5f);
    EXPECT_EQ(mixer->faderGains().at(clip->id()), 0.5f);
    mixer->setFaderGain(1.0f, clip->id());
    EXPECT_EQ(strip->fader()->gain(), 1.0f) << "the strip follows changes made elsewhere";

    view.show();
    QTest::mouseClick(strip->muteChip(), Qt::LeftButton);
    EXPECT_TRUE(clip->isMuted());
    EXPECT_TRUE(strip->muteChip()->isActive());
    QTest::mouseClick(strip->muteChip(), Qt::LeftButton);
    EXPECT_FALSE(clip->isMuted());
}

TEST_F(AudioWindows, ChannelMetersShowTheInputsOwnLevelAndFallWhenItStops) {
    auto clip = addAudio("Clip", InputKind::mediaFile);
    auto mic = add(std::make_shared<FakeMicrophone>(QStringLiteral("Mic")));
    // Clip is muted on purpose: its meter must still show the level from before the mute.
    mixer->setInputMuted(true, clip->id());
    AudioMixerView view(*mixer, scheduler, &router->programAudioLevelMeter(), nullptr);
    clip->queues.append(constantBuffer(0.1f));
    mic->deliver(constantBuffer(0.05f));
    scheduler.advance(AudioMixerView::redrawInterval);
    // A constant buffer has an RMS equal to its value, so 0.1 reads 4 * 0.1 = 0.4 and the
    // microphone's 0.05 reads 0.2.
    EXPECT_NEAR(view.strips()[0]->meter()->level(), 0.4f, 1e-4f) << "before mute: four times the RMS";
    EXPECT_NEAR(view.strips()[1]->meter()->level(), 0.2f, 1e-4f);
    scheduler.advance(0.5);
    EXPECT_EQ(view.strips()[0]->meter()->level(), 0.0f) << "no new audio: the meter falls to zero";
    EXPECT_EQ(view.strips()[1]->meter()->level(), 0.0f);

    // No time passes between setting the level and reading it, so the main meter has to follow at
    // once and not at the next redraw.
    router->programAudioLevelMeter().setLevel(0.7f);
    EXPECT_EQ(view.mainMeter()->level(), 0.7f);
    EXPECT_EQ(view.recordingMeter()->level(), 0.0f) << "no recorder: the REC meter stays dark";
}

TEST_F(AudioWindows, TheMixerWindowOpensOnceAndAgainAfterClosing) {
    MixerWindowController controller(scheduler);
    controller.show();
    EXPECT_FALSE(controller.window()) << "nothing without a mixer and a meter";
    controller.setMixer(mixer.get());
    controller.setProgramAudioLevelMeter(&router->programAudioLevelMeter());
    controller.show();
    // A QPointer becomes null when its widget is deleted, which is how the test sees below that
    // closing really destroyed the window.
    QPointer<QWidget> first = controller.window();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle(), "Mixer");
    EXPECT_EQ(first->width(), 640);
    EXPECT_GE(first->height(), 320) << "at least 640 x 320, and tall enough for both master meters";
    controller.show();
    EXPECT_EQ(controller.window(), first.data()) << "one window, brought to the front";
    first->close();
    // No event loop runs here, so a deletion postponed with deleteLater() happens only when its
    // event is sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    controller.show();
    EXPECT_TRUE(controller.window());
}

TEST_F(AudioWindows, TheWheelReachesEveryMixerStripAndEverySyncTestCamera) {
    // Nine of each, so that neither window can show them all at once. The cameras get no mixer
    // strip and the clips no camera tile, hence nine in both counts below.
    for (int i = 0; i < 9; ++i) {
        addAudio(QStringLiteral("Clip %1").arg(i), InputKind::mediaFile);
        add(std::make_shared<FakeCamera>(QStringLiteral("Cam %1").arg(i), InputKind::captureDevice));
    }
    MixerWindowController controller(scheduler);
    controller.setMixer(mixer.get());
    controller.setProgramAudioLevelMeter(&router->programAudioLevelMeter());
    controller.show();
    ASSERT_TRUE(controller.window());
    auto* view = controller.window()->findChild<AudioMixerView*>();
    ASSERT_TRUE(view);
    ASSERT_EQ(view->strips().size(), 9u);

    SyncTestManager manager(*engine, scheduler);
    manager.setMixer(mixer.get());
    SyncTestView sheet(*mixer, manager, scheduler);
    sheet.show();
    ASSERT_EQ(sheet.cameraTiles().size(), 9u);

    const std::vector<std::pair<const char*, QWidget*>> lastItems = {
        {"the mixer's last strip", view->strips().back()},
        {"the sync test's last camera", sheet.cameraTiles().back()},
    };
    for (const auto& [what, last] : lastItems) {
        SCOPED_TRACE(what);
        QAbstractScrollArea* area = scrollAreaOf(last);
        ASSERT_TRUE(area);
        QCoreApplication::processEvents();
        // Without this check the test could pass with no scrolling at all, because
        // wheelUntilInView() returns true at once for an item that is already visible.
        EXPECT_FALSE(wholeInView(last, area)) << "more than fits at first";
        EXPECT_TRUE(wheelUntilInView(last, area));
    }
}

// ---- audio settings ------------------------------------------------------------------------

TEST_F(AudioWindows, AudioSettingsOfferTheDevicesAndSetTheRouter) {
    // With no devices at all, the system default is the single entry left in the output list.
    backend->setDevices({}, {}, {});
    AudioSettingsView sheet(*router);
    sheet.show();
    ASSERT_EQ(sheet.outputPicker()->count(), 1);
    EXPECT_EQ(sheet.outputPicker()->itemText(0), "System Default");
    EXPECT_EQ(sheet.percentLabel()->text(), "50%");

    // A device plugged in shows when the sheet opens again.
    backend->setAnnouncesChanges(false);
    // The backend is told not to announce this change, so the open sheet cannot learn of it;
    // hiding and showing it makes it read the devices again. The three headphone entries are one
    // fixed entry and the two devices, which puts the cue device at index 2.
    backend->setDevices({device("main"), device("cue")}, {}, QStringLiteral("main"));
    sheet.hide();
    sheet.show();
    ASSERT_EQ(sheet.headphonePicker()->count(), 3);
    EXPECT_EQ(sheet.headphonePicker()->itemText(2), "CUE");

    sheet.headphonePicker()->setCurrentIndex(2);
    // QComboBox emits activated() only for a choice made by the user, so after setCurrentIndex()
    // the test has to emit it.
    emit sheet.headphonePicker()->activated(2);
    EXPECT_EQ(router->headphoneOutputDevice(), device("cue"));
    emit sheet.outputPicker()->activated(0);
    EXPECT_FALSE(router->selectedOutputDevice()) << "System Default is no device";

    // The percentage is rounded down, so 0.999 reads 99% and 100% is kept for full volume.
    for (auto [volume, text] : {std::pair{0.999f, "99%"}, std::pair{1.0f, "100%"}, std::pair{0.0f, "0%"}})
        EXPECT_EQ(AudioSettingsView::percentText(volume), text);
    // The slider counts in thousandths: 250 is a volume of 0.25.
    sheet.volumeSlider()->setValue(250);
    EXPECT_FLOAT_EQ(router->headphoneVolume(), 0.25f);
    EXPECT_EQ(sheet.percentLabel()->text(), "25%");

    // The chosen cue device is unplugged: the sheet says so and shows no option for it.
    backend->setAnnouncesChanges(true);
    backend->setDevices({device("main")}, {}, QStringLiteral("main"));
    // This time the change is announced, so the sheet updates while it stays open. Index -1 means
    // that no entry is chosen, which keeps the list from naming a different device as the current
    // one. The output has no device chosen, so its status stays hidden.
    EXPECT_EQ(sheet.headphonePicker()->currentIndex(), -1);
    EXPECT_FALSE(sheet.headphoneStatusLabel()->isHidden());
    EXPECT_EQ(sheet.headphoneStatusLabel()->text(), AudioSettingsView::vanishedText);
    EXPECT_TRUE(sheet.outputStatusLabel()->isHidden());
}

TEST_F(AudioWindows, TheVolumePercentageReadsEveryWholePercentOfTheSlider) {
    AudioSettingsView sheet(*router);
    for (int percent = 0; percent <= 100; ++percent) {
        SCOPED_TRACE(percent);
        const QString want = QString::number(percent) + "%";
        // Rounding down must not lose a percent to float precision. The float nearest to 0.29 is
        // about 0.28999999, and plain truncation of a hundred times that value would read 28%.
        sheet.volumeSlider()->setValue(percent * 10);
        EXPECT_EQ(sheet.percentLabel()->text(), want);
        EXPECT_EQ(AudioSettingsView::percentText(static_cast<float>(percent) / 100.0f), want);
    }
}

TEST_F(AudioWindows, TheWheelChangesADeviceOrTheCueVolumeOnlyOnceTheOperatorHoldsItAndNeverAFader) {
    ConsoleFocusRules rules;
    backend->setDevices({device("main"), device("cue")}, {}, QStringLiteral("main"));
    AudioSettingsView sheet(*router);
    ASSERT_TRUE(showActive(sheet));
    // Gives the router's choice as text, with "-" for no device, so that the state before and
    // after a wheel turn can be compared as strings.
    const auto name = [](const std::optional<AudioDeviceInfo>& d) { return d ? d->name : QStringLiteral("-"); };
    expectWheelChangesOnlyHeldControls(
        nullptr, {
                     {"Output device", sheet.outputPicker(), [&] { return name(router->selectedOutputDevice()); }},
                     {"Headphone device", sheet.headphonePicker(),
                      [&] { return name(router->headphoneOutputDevice()); }},
                     {"Cue volume", sheet.volumeSlider(), [&] { return QString::number(router->headphoneVolume()); }},
                 });
    // Closed before the mixer window is shown, since that window has to become the active one.
    sheet.close();

    // The mixer window's faders take a press or a drag, never the wheel, which scrolls
    // the strips past them.
    for (int i = 0; i < 9; ++i) addAudio(QStringLiteral("Clip %1").arg(i), InputKind::mediaFile);
    MixerWindowController controller(scheduler);
    controller.setMixer(mixer.get());
    controller.setProgramAudioLevelMeter(&router->programAudioLevelMeter());
    controller.show();
    ASSERT_TRUE(controller.window());
    ASSERT_TRUE(showActive(*controller.window()));
    auto* view = controller.window()->findChild<AudioMixerView*>();
    ASSERT_TRUE(view);
    std::vector<WheelCase> faders;
    for (std::size_t i : {0u, 1u}) {
        MixerChannelStrip* strip = view->strips()[i];
        const QUuid input = strip->input()->id();
        faders.push_back({"fader " + std::to_string(i + 1), strip->fader(),
                          [this, input] {
                              // A fader that was never moved has no entry and reads "unity". Even
                              // a wheel turn that only wrote a gain of 1 would show up, because
                              // the text would change to "1".
                              const auto gains = mixer->faderGains();
                              const auto g = gains.find(input);
                              return g == gains.end() ? QStringLiteral("unity") : QString::number(g->second);
                          },
                          false});
    }
    // The faders sit inside a scroll area, which is passed along because the wheel over them
    // belongs to it. The settings sheet above passes null instead.
    expectWheelChangesOnlyHeldControls(scrollAreaOf(view->strips()[0]), faders);
}

// ---- music ---------------------------------------------------------------------------------

namespace {
class MusicWindow : public AudioWindows {
protected:
    MusicWindow()
        : music(scheduler, [](const QString& path) {
              // Each player has finished loading with a length of 30 s before the playlist manager
              // receives it, so a test that needs a failed track has to call failLoading() itself.
              auto p = std::make_unique<FakeMediaPlayer>(path);
              p->finishLoading(30.0, std::nullopt, nullptr);
              return std::unique_ptr<MediaPlayer>(std::move(p));
          }) {}
    MusicPlaylistManager music;
    FakeMusicMIDI midi;
};
} // namespace

TEST_F(MusicWindow, RowsShowTheControlsOfTheMode) {
    // The function takes the place of the file dialog: addFiles() receives these two paths as if
    // the operator had picked them.
    MusicPlaylistView sheet(music, &midi, scheduler, [](QWidget*) {
        return QStringList{"/music/One.mp3", "/music/Two.wav"};
    });
    EXPECT_FALSE(sheet.emptyLabel()->isHidden());
    EXPECT_TRUE(sheet.trackList()->isHidden());
    music.start();
    EXPECT_FALSE(music.isPlaying()) << "an empty playlist does not start";

    sheet.addFiles();
    // The rows are built by queued work, so they can be counted only after this call. The same
    // holds after each later change to the playlist.
    scheduler.runPending();
    ASSERT_EQ(sheet.rows().size(), 2u);
    EXPECT_TRUE(sheet.emptyLabel()->isHidden());
    EXPECT_EQ(sheet.modeDescription()->text(), MusicPlaylistView::playlistModeText);
    music.start();
    scheduler.runPending();
    EXPECT_EQ(sheet.startButton()->text(), "PLAYING");
    EXPECT_TRUE(sheet.startButton()->isActive());
    for (MusicTrackRow* row : sheet.rows()) {
        EXPECT_FALSE(row->radioButton());
        EXPECT_FALSE(row->playButton());
        // Compares two conditions at once: the row named One must have a waveform and the other
        // row must not.
        EXPECT_EQ(row->waveform() != nullptr, row->track().name == "One") << "the playing row has the waveform";
    }

    // Segment 1 is single mode. In this mode each row has its own radio, play and stop buttons,
    // which were null in playlist mode.
    emit sheet.modePicker()->chosen(1);
    scheduler.runPending();
    EXPECT_EQ(music.mode(), MusicPlaybackMode::single);
    EXPECT_EQ(sheet.modeDescription()->text(), MusicPlaylistView::singleModeText);
    MusicTrackRow* one = sheet.rows()[0];
    MusicTrackRow* two = sheet.rows()[1];
    EXPECT_EQ(one->playButton()->symbol(), "pause.fill");
    EXPECT_TRUE(one->stopButton()->isEnabled());
    EXPECT_FALSE(two->stopButton()->isEnabled()) << "only the current row can stop";
    EXPECT_EQ(two->radioButton()->symbol(), "circle");
    EXPECT_EQ(one->radioButton()->symbol(), "largecircle.fill.circle");

    two->radioButton()->click();
    // The selected track and the current track are separate: the radio moves the selection to Two
    // while One goes on playing.
    EXPECT_EQ(music.selectedTrackID(), two->track().id);
    EXPECT_EQ(music.currentTrackID(), one->track().id) << "choosing the radio does not change what plays";
    scheduler.runPending();
    sheet.rows()[0]->playButton()->click();  // One, playing: pauses
    EXPECT_FALSE(music.isPlaying());

    // A row dragged to the top: the list's move is the playlist's new order.
    sheet.trackList()->model()->moveRow(QModelIndex(), 1, QModelIndex(), 0);
    scheduler.runPending();
    ASSERT_EQ(music.tracks().size(), 2u);
    EXPECT_EQ(music.tracks()[0].name, "Two");
    EXPECT_EQ(sheet.rows()[0]->track().name, "Two");

    // The id is copied first, because the row it comes from goes away with the click.
    const QUuid removed = sheet.rows()[1]->track().id;
    sheet.rows()[1]->removeButton()->click();
    scheduler.runPending();
    ASSERT_EQ(sheet.rows().size(), 1u);
    EXPECT_NE(sheet.rows()[0]->track().id, removed);
}

TEST_F(MusicWindow, AnUnplayableTrackSaysSo) {
    MusicPlaylistView sheet(music, &midi, scheduler);
    music.addTrack(QStringLiteral("/music/Broken.mp3"));
    music.start();
    // The cast is valid because the fixture's factory makes every player a FakeMediaPlayer. The
    // failure has to come after start(), which is when the manager has a player for the track.
    static_cast<FakeMediaPlayer*>(music.player())->failLoading();
    scheduler.runPending();
    EXPECT_TRUE(sheet.rows()[0]->nameLabel()->text().contains(MusicTrackRow::unplayableText));
    EXPECT_EQ(sheet.startButton()->text(), "START");
}

TEST_F(MusicWindow, TheLearnButtonFollowsTheMIDIReceiver) {
    struct Case {
        bool learning, bound;
        const char* text;
        bool learningAfter, boundAfter;
    };
    MusicPlaylistView sheet(music, &midi, scheduler);
    // A click depends on the state. With nothing bound it starts learning, while learning it
    // cancels and leaves an existing binding alone, and with a binding it clears it. Learning
    // comes first in the label too: with both flags set the text is the waiting one.
    for (const Case& c : {Case{false, false, "Learn", true, false}, Case{true, false, "Waiting\u2026", false, false},
                          Case{true, true, "Waiting\u2026", false, true}, Case{false, true, "Bound", false, false}}) {
        SCOPED_TRACE(c.text);
        midi.learning = c.learning;
        midi.bound = c.bound;
        // The flags were written directly, so the observers have to be told by hand before the
        // label is read.
        midi.set(true);
        EXPECT_EQ(sheet.learnButton()->text(), QString::fromUtf8(c.text));
        sheet.learnButton()->click();
        EXPECT_EQ(midi.learning, c.learningAfter);
        EXPECT_EQ(midi.bound, c.boundAfter);
    }
    MusicPlaylistView withoutMIDI(music, nullptr, scheduler);
    EXPECT_FALSE(withoutMIDI.learnButton()->isEnabled()) << "no MIDI receiver: shown disabled";
    EXPECT_EQ(withoutMIDI.learnButton()->text(), "Learn");
}

// ---- sync test -----------------------------------------------------------------------------

TEST_F(AudioWindows, SyncTestOffersCamerasAndMicrophonesAndGuardsMeasure) {
    SyncTestManager manager(*engine, scheduler);
    manager.setMixer(mixer.get());
    SyncTestView sheet(*mixer, manager, scheduler);
    EXPECT_FALSE(sheet.noCamerasLabel()->isHidden());
    EXPECT_FALSE(sheet.noMicrophonesLabel()->isHidden());
    EXPECT_TRUE(sheet.measureButton()->isDisabled());
    EXPECT_TRUE(sheet.applyButton()->isDisabled());

    // The sheet was built on an empty mixer, so the tiles counted below also show that it follows
    // inputs added later. Their places in the mixer's list are Cam 0, Clip 1, Net 2, Omt 3, Mic 4
    // and Net audio 5.
    add(std::make_shared<FakeCamera>(QStringLiteral("Cam"), InputKind::captureDevice));
    addAudio("Clip", InputKind::mediaFile);
    add(std::make_shared<FakeCamera>(QStringLiteral("Net"), InputKind::ndi));
    addCamera("Omt", InputKind::omt);
    auto mic = add(std::make_shared<FakeMicrophone>(QStringLiteral("Mic")));
    add(std::make_shared<FakeMicrophone>(QStringLiteral("Net audio"), InputKind::ndi));
    // The kind of input decides, not whether it has a picture: Net audio is a fake microphone but
    // has the network kind, so it is listed here and not among the microphones.
    EXPECT_EQ(names(SyncTestView::cameraCandidates(*mixer)), (QStringList{"Cam", "Net", "Net audio"}))
        << "network and capture inputs, not OMT or media";
    EXPECT_EQ(names(SyncTestView::microphoneCandidates(*mixer)), (QStringList{"Mic"})) << "audio devices only";
    ASSERT_EQ(sheet.cameraTiles().size(), 3u);
    ASSERT_EQ(sheet.microphoneTiles().size(), 1u);

    sheet.cameraTiles()[1]->click();
    // The second tile is Net, which is index 2 in the mixer because Clip stands between the two
    // cameras.
    EXPECT_EQ(manager.selectedVideoInputID(), mixer->inputs()[2]->id());
    sheet.microphoneTiles()[0]->click();
    EXPECT_EQ(manager.selectedAudioInputID(), mic->id());
    // Carries out postponed deletions now, so that the tiles and the delay row read next are the
    // current ones.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.cameraTiles()[1]->isSelected());
    EXPECT_TRUE(sheet.fineTuneRow()) << "the chosen microphone's delay row";
    EXPECT_TRUE(sheet.measureButton()->isDisabled()) << "the pattern is off";

    sheet.patternSwitch()->setChecked(true);
    EXPECT_TRUE(manager.isEnabled());
    // Measuring needs a camera, a microphone and the pattern switched on; this was the last of the
    // three. During a measurement the same button cancels it, so it has to stay enabled.
    EXPECT_FALSE(sheet.measureButton()->isDisabled());
    sheet.measureButton()->click();
    EXPECT_TRUE(manager.isMeasuring());
    EXPECT_EQ(sheet.measureButton()->text(), "CANCEL");
    EXPECT_FALSE(sheet.measureButton()->isDisabled());
    sheet.measureButton()->click();
    EXPECT_FALSE(manager.isMeasuring());
    EXPECT_EQ(sheet.statusLabel()->text(), "Cancelled");

    // Starts a second measurement so that the pattern is switched off while one is running.
    sheet.measureButton()->click();
    sheet.patternSwitch()->setChecked(false);
    EXPECT_FALSE(manager.isMeasuring()) << "turning the pattern off stops the measurement";
    EXPECT_EQ(sheet.measureButton()->text(), "MEASURE");
    EXPECT_TRUE(sheet.measureButton()->isDisabled());

    mixer->removeInput(mic->id());
    EXPECT_FALSE(sheet.fineTuneRow()) << "the row goes with its microphone";
}

TEST(FineTuneDelayRow, StepsStayWithinZeroAndHalfASecond) {
    auto mic = std::make_shared<FakeMicrophone>(QStringLiteral("Mic"));
    // The row works on the same microphone object as the test, so a delay written to the
    // microphone is what the next step starts from.
    FineTuneDelayRow row(std::make_shared<AnyInputSource>(mic));
    QStringList labels;
    for (int i = 0; i < 6; ++i) labels << row.stepButton(i)->text();
    EXPECT_EQ(labels, (QStringList{"-10", "-5", "-1", "+1", "+5", "+10"}));
    struct Case {
        double from;
        int step;
        double to;
    };
    // A step is added to the microphone's delay and the sum is held between 0 and 500 ms: 3 - 5 =
    // -2 becomes 0, and 498 + 5 = 503 becomes 500. The last case stays inside the range and leaves
    // 41 for the label check below.
    for (const Case& c : {Case{3, -5, 0}, Case{498, 5, 500}, Case{500, 10, 500}, Case{40, 1, 41}}) {
        mic->delay = c.from;
        row.step(c.step);
        EXPECT_EQ(mic->delay, c.to) << c.from << " " << c.step;
    }
    EXPECT_EQ(row.valueLabel()->text(), "41ms");
    // Delays are rounded to whole milliseconds, with 40.5 going up to 41. A delay that is not a
    // number reads as 0ms.
    for (auto [ms, text] : {std::pair{40.5, "41ms"}, std::pair{40.4, "40ms"}, std::pair{std::nan(""), "0ms"}})
        EXPECT_EQ(FineTuneDelayRow::delayText(ms), text);
}

TEST_F(AudioWindows, ThePatternIsPlainWhiteDuringAFlashAndLabelledBetween) {
    SyncTestManager manager(*engine, scheduler);
    SyncTestPatternView pattern(manager);
    pattern.resize(320, 180);
    EXPECT_TRUE(pattern.showsLabel());
    const QImage dark = pattern.grab().toImage();
    EXPECT_EQ(dark.pixelColor(5, 5), QColor(Qt::black));
    // The first flash begins as soon as the pattern is enabled; no time has to pass on the
    // scheduler.
    manager.setEnabled(true);
    EXPECT_FALSE(pattern.showsLabel());
    const QImage flash = pattern.grab().toImage();
    // Two opposite corners and the centre are sampled, so a label or a border left on the white
    // picture at these points would fail the test.
    for (QPoint p : {QPoint(5, 5), QPoint(160, 90), QPoint(315, 175)}) EXPECT_EQ(flash.pixelColor(p), QColor(Qt::white));
    manager.setEnabled(false);
}
