// The assembled console driven as an operator drives it: through the strip's add tiles,
// the tiles, the monitor row's buttons, the scenes bar, the countdown panel, the top
// bar and the menus. Each test has its own application (ctest runs each in its own
// process). The real scheduler runs, so waits poll for the state with a time limit.
#include "app/ConsoleAssembly.h"
#include "app/KalmoApp.h"
#include "core/QtScheduler.h"
#include "midi/AlsaMIDIPort.h"
#include "midi/MIDIPacketParser.h"
#include "midi/MIDIReceiver.h"
#include "mixer/MixerState.h"
#include "overlays/CountdownTimerManager.h"
#include "overlays/LowerThirdsManager.h"
#include "project/ProjectManager.h"
#include "record/RecordingManager.h"
#include "sources/MediaFileInput.h"
#include "sources/NDIInputManager.h"
#include "sources/NDIStreamInput.h"
#include "ui/cameras/PTZSettingsView.h"
#include "ui/main/ApplicationMenus.h"
#include "ui/main/BusPane.h"
#include "ui/main/ContentView.h"
#include "ui/main/CountdownTimerPanelView.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PanelKey.h"
#include "ui/main/PreviewProgramView.h"
#include "ui/main/RecordControl.h"
#include "ui/main/StatusDotButton.h"
#include "ui/main/StreamControl.h"
#include "ui/main/SceneAddButton.h"
#include "ui/main/SceneChip.h"
#include "ui/main/SceneEditor.h"
#include "ui/main/SceneEditorButton.h"
#include "ui/main/ScenesBarView.h"
#include "ui/main/StatusDotButton.h"
#include "ui/main/TopBarView.h"
#include "ui/midi/MIDIBindButton.h"
#include "ui/midi/MIDIBindingRow.h"
#include "ui/midi/MIDIMappingView.h"
#include "ui/midi/MIDIProfilePanel.h"
#include "ui/outputs/OutputEditor.h"
#include "ui/outputs/OutputsSettingsView.h"
#include "ui/overlays/ChromaKeyEditor.h"
#include "ui/overlays/LowerThirdClipRow.h"
#include "ui/overlays/LowerThirdsView.h"
#include "audiorouting/MusicPlaylistManager.h"
#include "ui/audio/MusicPlaylistView.h"
#include "ui/OperatorInput.h"
#include "ui/overlays/PictureInPictureSlotEditor.h"
#include "ui/overlays/PictureInPictureWindowController.h"
#include "ui/record/RecordingSettingsView.h"
#include "ui/strip/AddInputSheet.h"
#include "ui/strip/AddTile.h"
#include "ui/strip/ColorCardPicker.h"
#include "ui/strip/ISORecordToggle.h"
#include "ui/strip/InputAudioSettingsEditor.h"
#include "ui/strip/InputCropEditor.h"
#include "ui/strip/InputStripView.h"
#include "ui/strip/InputTileMenu.h"
#include "ui/strip/ISORecordToggle.h"
#include "ui/strip/InputTileView.h"
#include "ui/strip/MediaTransportControls.h"
#include "ui/strip/TransportControlsView.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsoleSwitch.h"
#include "ui/style/SegmentedPicker.h"
#include "ui/views/CountdownTimerPreview.h"
#include "ui/views/DSKPaneView.h"
#include "ui/views/DSKStripView.h"
#include "ui/views/KeyableBorderlessWindow.h"
#include "ui/views/MultiviewerView.h"
#include "ui/views/OutputWindowController.h"
#include "ui/views/ScreenSelectionManager.h"
#include "ui/views/PictureInPictureLayerView.h"
#include "ui/views/PictureInPictureOverlay.h"
#include "ui/views/ProgramOutputView.h"
#include "ui/views/WideCanvasView.h"
#include "sources/FfmpegTool.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kalmo;

namespace {

constexpr int waitLimitMs = 5000;

bool near(QColor a, QColor b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The whole console on screen, assembled as the application assembles it.
struct Console {
    int argc = 1;
    char name[6] = "kalmo";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
    KalmoApp kalmo{app};
    QTemporaryDir dir;

    Console() {
        assembleConsole(kalmo);
        kalmo.show();
        kalmo.mainWindow().resize(1600, 1000);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&kalmo.mainWindow()));
    }

    MixerState& mixer() { return kalmo.mixer(); }
    ContentView& content() { return *kalmo.contentView(); }
    template <class T> T* find() { return kalmo.contentView()->findChild<T*>(); }
    InputStripView& strip() { return *find<InputStripView>(); }
    PreviewProgramView& monitors() { return *find<PreviewProgramView>(); }

    // The picture of a monitor's pane, as the window shows it now.
    QColor monitorCentre(BusPane* pane) {
        QWidget& window = kalmo.mainWindow();
        const QImage shot = window.grab().toImage();
        const QRect r = pane->pictureRect();
        return shot.pixelColor(pane->mapTo(&window, r.center()));
    }

    QString makeStill(QColor colour) {
        QImage still(320, 180, QImage::Format_RGB32);
        still.fill(colour);
        const QString path = dir.filePath(QStringLiteral("still.png"));
        return still.save(path) ? path : QString();
    }

    // A 2 s red clip with sound, made with the ffmpeg tool.
    QString makeVideo() {
        const QString path = dir.filePath(QStringLiteral("red clip.mp4"));
        QProcess p;
        p.start(QStringLiteral("ffmpeg"),
                {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=320x180:r=25:d=2", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                 "-c:a", "aac", "-shortest", path});
        if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
        return path;
    }

    // Answers the next open panel with `path`, once it shows. The panel reads its folder
    // in the background and may not take the answer at once, so it is answered again
    // until it closes (or for at most the wait limit).
    void answerNextOpenPanel(const QString& path) {
        auto* answerer = new QTimer(&app);
        answerer->setInterval(20);
        auto ticks = std::make_shared<int>(0);
        auto answered = std::make_shared<bool>(false);
        QObject::connect(answerer, &QTimer::timeout, answerer, [answerer, path, ticks, answered] {
            auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if ((!panel && *answered) || ++*ticks > waitLimitMs / 20) {
                // A panel that would not take the answer is cancelled: the test fails
                // rather than waiting for ever.
                if (panel) QMetaObject::invokeMethod(panel, "reject");
                answerer->stop();
                answerer->deleteLater();
                return;
            }
            if (!panel) return;
            *answered = true;
            // The whole path typed into the name field, as an operator may type it: a
            // selection made through the panel's view can be undone by the folder's
            // background listing.
            if (auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(path);
            else
                panel->selectFile(path);
            QMetaObject::invokeMethod(panel, "accept");
        });
        answerer->start();
    }

    // Clicks an add tile whose action runs an open panel, and answers the panel with `path`.
    void addFileThroughTile(AddTileKind kind, const QString& path) {
        answerNextOpenPanel(path);
        QTest::mouseClick(strip().addTile(int(kind)), Qt::LeftButton);
    }

    // Adds a colour card through the colour-card tile's popover.
    void addColorCardThroughTile(QColor colour) {
        QTest::mouseClick(strip().addTile(int(AddTileKind::colorCard)), Qt::LeftButton);
        ColorCardPicker* picker = strip().findChild<ColorCardPicker*>();
        ASSERT_TRUE(picker);
        picker->setSelectedColor(colour);
        QTest::mouseClick(picker->addButton(), Qt::LeftButton);
        if (picker) picker->close();
    }

    // Replaces the input by a still file through its tile's menu, as the operator does.
    void replaceWithFileThroughTileMenu(const QUuid& id, const QString& path) {
        QWidget* picture = strip().tile(id)->pictureArea();
        auto* closer = new QTimer(&app);
        closer->setInterval(20);
        QObject::connect(closer, &QTimer::timeout, closer, [closer] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                closer->stop();
                closer->deleteLater();
                menu->close();
            }
        });
        closer->start();
        QContextMenuEvent event(QContextMenuEvent::Mouse, picture->rect().center(),
                                picture->mapToGlobal(picture->rect().center()));
        QApplication::sendEvent(picture, &event);
        auto* tileMenu = picture->findChild<InputTileMenu*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_TRUE(tileMenu);
        answerNextOpenPanel(path);
        InputTileMenuEntry replace;
        replace.command = InputTileMenuCommand::replaceWithFile;
        tileMenu->run(replace);
    }

    void clickTile(const QUuid& id) {
        InputTileView* tile = strip().tile(id);
        ASSERT_TRUE(tile);
        QTest::mouseClick(tile->pictureArea(), Qt::LeftButton, {}, tile->pictureArea()->rect().center());
    }
};

template <class Predicate> bool waitFor(Predicate predicate) { return QTest::qWaitFor(predicate, waitLimitMs); }

} // namespace

// Inputs added through the strip get tiles; a tile's click puts it on Preview, and the
// monitor row's CUT and FADE take Preview to Program, with both monitors following.
TEST(ConsoleOperator, InputsAddedThroughTheStripGoToPreviewAndProgram) {
    Console c;
    MixerState& mixer = c.mixer();

    c.addColorCardThroughTile(QColor(0, 0, 255));
    const QString still = c.makeStill(QColor(255, 255, 0));
    ASSERT_FALSE(still.isEmpty());
    c.addFileThroughTile(AddTileKind::image, still);
    ASSERT_EQ(mixer.inputs().size(), 2u);
    EXPECT_EQ(mixer.inputs()[0]->base()->name(), QStringLiteral("Color Card"));
    EXPECT_EQ(mixer.inputs()[1]->base()->name(), QStringLiteral("still"));
    ASSERT_TRUE(waitFor([&] { return c.strip().tiles().size() == 2u; }));
    const QUuid card = mixer.inputs()[0]->id();
    const QUuid image = mixer.inputs()[1]->id();

    c.clickTile(image);
    EXPECT_EQ(mixer.previewInputID(), image);
    EXPECT_TRUE(waitFor([&] { return near(c.monitorCentre(c.monitors().previewPane()), QColor(255, 255, 0)); }))
        << "Preview shows the yellow still";

    QTest::mouseClick(c.monitors().cutButton(), Qt::LeftButton);
    EXPECT_EQ(mixer.programInputID(), image);
    EXPECT_TRUE(waitFor([&] { return near(c.monitorCentre(c.monitors().programPane()), QColor(255, 255, 0)); }))
        << "Program shows the yellow still";
    EXPECT_EQ(c.strip().tile(image)->border().color, tileBorderFor(true, false).color);

    c.clickTile(card);
    EXPECT_EQ(mixer.previewInputID(), card);
    QTest::mouseClick(c.monitors().fadeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return mixer.programInputID() == card && mixer.transitionProgress() >= 1.0; }));
    EXPECT_TRUE(waitFor([&] { return near(c.monitorCentre(c.monitors().programPane()), QColor(0, 0, 255)); }))
        << "Program shows the blue card after the fade: "
        << c.monitorCentre(c.monitors().programPane()).name().toStdString();
    EXPECT_TRUE(waitFor([&] { return near(c.monitorCentre(c.monitors().previewPane()), QColor(255, 255, 0)); }))
        << "the still comes back to Preview";
}

// A video added through the strip: its tile appears, it takes Program with CUT, and the
// transport bar that appears for it plays and pauses the input.
TEST(ConsoleOperator, VideoFromTheStripGetsTheTransportBar) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    Console c;
    MixerState& mixer = c.mixer();
    const QString video = c.makeVideo();
    ASSERT_FALSE(video.isEmpty());

    auto* transport = c.find<TransportControlsView>();
    ASSERT_TRUE(transport);
    EXPECT_FALSE(transport->controls()) << "no bar without a video on a bus";

    c.addFileThroughTile(AddTileKind::mediaFile, video);
    // A clip joins the show once its player has found its pictures.
    ASSERT_TRUE(waitFor([&] { return mixer.inputs().size() == 1u; }));
    EXPECT_EQ(mixer.inputs()[0]->base()->name(), QStringLiteral("red clip"));
    const QUuid videoID = mixer.inputs()[0]->id();
    auto media = std::dynamic_pointer_cast<MediaFileInput>(mixer.inputs()[0]->base());
    ASSERT_TRUE(media);
    ASSERT_TRUE(waitFor([&] { return c.strip().tiles().size() == 1u; }));

    c.clickTile(videoID);
    QTest::mouseClick(c.monitors().cutButton(), Qt::LeftButton);
    EXPECT_EQ(mixer.programInputID(), videoID);
    ASSERT_TRUE(waitFor([&] { return transport->controls() != nullptr; }));
    MediaTransportControls* bar = transport->controls();
    EXPECT_EQ(bar->media(), media);
    EXPECT_TRUE(waitFor([&] { return bar->isVisible() && transport->height() > TransportControlsView::emptyHeight; }))
        << "the bar shows, at more than the empty row's height: " << transport->height();

    const bool wasPlaying = media->isPlaying();
    QTest::mouseClick(bar->playPauseButton(), Qt::LeftButton);
    EXPECT_NE(media->isPlaying(), wasPlaying);
    QTest::mouseClick(bar->playPauseButton(), Qt::LeftButton);
    EXPECT_EQ(media->isPlaying(), wasPlaying);

    if (!media->isPlaying()) QTest::mouseClick(bar->playPauseButton(), Qt::LeftButton);
    ASSERT_TRUE(media->isPlaying());
    EXPECT_TRUE(waitFor([&] { return near(c.monitorCentre(c.monitors().programPane()), QColor(255, 0, 0), 60); }))
        << "Program shows the red clip: " << c.monitorCentre(c.monitors().programPane()).name().toStdString();
}

// A scene added from the scenes bar, given an input in its editor, recalled by a click.
TEST(ConsoleOperator, SceneAddedFromTheBarIsRecalled) {
    Console c;
    MixerState& mixer = c.mixer();
    c.addColorCardThroughTile(QColor(0, 255, 0));
    c.addColorCardThroughTile(QColor(255, 0, 255));
    ASSERT_EQ(mixer.inputs().size(), 2u);
    const QUuid green = mixer.inputs()[0]->id();
    const QUuid magenta = mixer.inputs()[1]->id();
    mixer.setPreviewInputID(green);
    mixer.cut();

    auto* bar = c.find<ScenesBarView>();
    ASSERT_TRUE(bar);
    QTest::mouseClick(bar->addButton(), Qt::LeftButton);
    ASSERT_EQ(mixer.scenes().size(), 1u);
    ASSERT_TRUE(waitFor([&] { return bar->chips().size() == 1u; }));
    SceneChip* chip = bar->chips().front();

    chip->openEditor();
    ASSERT_TRUE(chip->editor());
    QComboBox* sources = chip->editor()->sourcePicker();
    int index = -1;
    for (int i = 0; i < sources->count(); ++i)
        if (QUuid::fromString(sources->itemData(i).toString()) == magenta) index = i;
    ASSERT_GE(index, 0) << "the editor lists the magenta card";
    sources->setCurrentIndex(index);
    emit sources->activated(index);
    chip->closeEditor();
    ASSERT_EQ(mixer.scenes().front().inputID, magenta);

    chip = bar->chips().front();
    QTest::mouseClick(chip, Qt::LeftButton, {}, chip->nameArea().center());
    EXPECT_TRUE(waitFor([&] { return mixer.programInputID() == magenta && mixer.transitionProgress() >= 1.0; }));
    EXPECT_TRUE(waitFor([&] { return mixer.activeSceneID() == mixer.scenes().front().id; }));
    EXPECT_TRUE(waitFor([&] { return near(c.monitorCentre(c.monitors().programPane()), QColor(255, 0, 255)); }));
}

// The countdown started from its panel shows on DSK 1's pane once the panel's DSK 1
// toggle is on, and only then.
TEST(ConsoleOperator, CountdownFromThePanelShowsOnTheDSKPane) {
    Console c;
    MixerState& mixer = c.mixer();
    auto* panel = c.find<CountdownTimerPanelView>();
    auto* dsks = c.find<DSKStripView>();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(dsks);
    DSKPaneView* pane = dsks->pane(1);
    ASSERT_TRUE(pane);

    QTest::mouseClick(panel->startKey(), Qt::LeftButton);
    EXPECT_TRUE(c.kalmo.countdownTimer().isRunning());
    EXPECT_FALSE(DSKPaneView::isTimerShown(mixer, 1));
    EXPECT_FALSE(pane->currentContent().countdownFills || pane->currentContent().countdownOver);

    QTest::mouseClick(panel->dskKey(1), Qt::LeftButton);
    ASSERT_GE(mixer.dskTimerEnabled().size(), 1u);
    EXPECT_TRUE(mixer.dskTimerEnabled()[0]);
    EXPECT_TRUE(DSKPaneView::isTimerShown(mixer, 1));
    EXPECT_FALSE(DSKPaneView::isTimerShown(mixer, 2));
    EXPECT_TRUE(waitFor([&] {
        const DSKPaneContent content = pane->currentContent();
        return (content.countdownFills || content.countdownOver) && pane->countdownView() &&
               pane->countdownView()->isVisibleTo(pane);
    })) << "DSK 1's pane shows the countdown";
    EXPECT_FALSE(dsks->pane(2)->currentContent().countdownFills || dsks->pane(2)->currentContent().countdownOver);

    QTest::mouseClick(panel->dskKey(1), Qt::LeftButton);
    EXPECT_FALSE(mixer.dskTimerEnabled()[0]);
    EXPECT_TRUE(waitFor([&] {
        const DSKPaneContent content = pane->currentContent();
        return !content.countdownFills && !content.countdownOver;
    }));
}

// The top bar's Outputs button opens the outputs sheet; a display chosen for output 1
// opens its window showing Program, and the multiviewer content puts a multiviewer in it.
TEST(ConsoleOperator, OutputsSheetOpensAWindowForOutputOne) {
    Console c;
    MixerState& mixer = c.mixer();
    c.addColorCardThroughTile(QColor(0, 0, 255));
    mixer.setPreviewInputID(mixer.inputs()[0]->id());
    mixer.cut();

    ConsoleButton* outputs = c.content().topBar()->button(QStringLiteral("Outputs"));
    ASSERT_TRUE(outputs);
    QTest::mouseClick(outputs, Qt::LeftButton);
    ASSERT_TRUE(c.content().isSheetShown(ConsoleSheet::outputsSettings));
    auto* sheet = qobject_cast<OutputsSettingsView*>(c.content().presentedSheet(ConsoleSheet::outputsSettings));
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }));

    OutputEditor* editor = sheet->outputEditor(1);
    ASSERT_TRUE(editor);
    QMenu* displays = editor->displayMenu();
    emit displays->aboutToShow();
    QAction* display = nullptr;
    for (QAction* a : displays->actions())
        if (a->isEnabled() && a->text() != QStringLiteral("None")) display = a;
    ASSERT_TRUE(display) << "a display is offered for output 1";
    display->trigger();

    OutputWindowController& controller = c.kalmo.outputController();
    EXPECT_EQ(controller.screenForOutput().count(1), 1u);
    ASSERT_TRUE(waitFor([&] { return controller.openWindows().count(1) == 1u; }));
    ProgramOutputView* view = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = w->findChild<ProgramOutputView*>(); v && v->outputNumber() == 1 && w->isVisible()) view = v;
        return view != nullptr;
    }));
    EXPECT_TRUE(waitFor([&] {
        const QImage shot = view->grab().toImage();
        return near(shot.pixelColor(shot.rect().center()), QColor(0, 0, 255));
    })) << "the output window shows Program";

    // Multiviewer is the second content segment.
    emit editor->contentPicker()->chosen(1);
    EXPECT_EQ(mixer.outputContentModes().count(1) ? mixer.outputContentModes().at(1) : OutputContentMode::program,
              OutputContentMode::multiviewer);
    EXPECT_TRUE(waitFor([&] { return view && view->findChild<MultiviewerView*>() != nullptr; }))
        << "the output window holds a multiviewer";

    // The multiviewer's Program tile shows the output's own input: Program, or the input
    // the output is routed to.
    auto* multiviewer = view->findChild<MultiviewerView*>();
    ASSERT_TRUE(multiviewer);
    auto* programCanvas = multiviewer->findChild<WideCanvasView*>();
    ASSERT_TRUE(programCanvas);
    ASSERT_TRUE(programCanvas->programInput());
    EXPECT_EQ(programCanvas->programInput()->id(), mixer.inputs()[0]->id());
    c.addColorCardThroughTile(QColor(0, 255, 0));
    ASSERT_EQ(mixer.inputs().size(), 2u);
    const QUuid routed = mixer.inputs()[1]->id();
    mixer.setOutputRouting(1, routed);
    ASSERT_EQ(mixer.inputForOutput(1)->id(), routed);
    ASSERT_TRUE(programCanvas->programInput());
    EXPECT_EQ(programCanvas->programInput()->id(), routed) << "the Program tile follows the output's route";
    mixer.setOutputRouting(1, std::nullopt);
    ASSERT_TRUE(programCanvas->programInput());
    EXPECT_EQ(programCanvas->programInput()->id(), mixer.inputs()[0]->id());
}

// The tile menu: a right click on a tile's picture fills its menu through the strip's
// hook, and the menu object it leaves under the picture runs its commands.
TEST(ConsoleOperator, TileMenuIsFilledForATile) {
    Console c;
    MixerState& mixer = c.mixer();
    c.addColorCardThroughTile(QColor(0, 0, 255));
    ASSERT_TRUE(waitFor([&] { return c.strip().tiles().size() == 1u; }));
    InputTileView* tile = c.strip().tiles().front();
    QWidget* picture = tile->pictureArea();

    // The menu runs modally; it is read and closed as soon as it shows.
    QStringList shown;
    auto* closer = new QTimer(&c.app);
    closer->setInterval(20);
    QObject::connect(closer, &QTimer::timeout, closer, [&shown, closer] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        closer->stop();
        closer->deleteLater();
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) shown << a->text();
        menu->close();
    });
    closer->start();
    QContextMenuEvent event(QContextMenuEvent::Mouse, picture->rect().center(),
                            picture->mapToGlobal(picture->rect().center()));
    QApplication::sendEvent(picture, &event);
    EXPECT_FALSE(shown.isEmpty()) << "the tile's menu has entries";

    auto* tileMenu = picture->findChild<InputTileMenu*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(tileMenu) << "the hook left the tile's menu object under its picture";
    EXPECT_EQ(tileMenu->input()->id(), tile->inputID());
    QMenu menu;
    tileMenu->fill(menu);
    QStringList filled;
    for (QAction* a : menu.actions())
        if (!a->isSeparator()) filled << a->text();
    EXPECT_EQ(filled, shown);

    const auto entries = InputTileMenu::entries(mixer, *tile->input());
    const auto entry = [&](InputTileMenuCommand command) {
        const auto it = std::find_if(entries.begin(), entries.end(),
                                     [&](const InputTileMenuEntry& e) { return e.command == command; });
        return it == entries.end() ? std::optional<InputTileMenuEntry>() : std::optional(*it);
    };
    ASSERT_TRUE(entry(InputTileMenuCommand::editCrop));
    tileMenu->run(*entry(InputTileMenuCommand::editCrop));
    EXPECT_TRUE(tileMenu->showingCropEditor());
    if (tileMenu->cropEditor()) tileMenu->cropEditor()->close();

    ASSERT_TRUE(entry(InputTileMenuCommand::replaceWithSource));
    tileMenu->run(*entry(InputTileMenuCommand::replaceWithSource));
    ASSERT_TRUE(tileMenu->showingReplaceCameraSheet());
    EXPECT_EQ(tileMenu->replaceSheet()->titleText(), QStringLiteral("REPLACE SOURCE"));
    EXPECT_EQ(tileMenu->replaceSheet()->replacingInputID(), tile->inputID());
    EXPECT_TRUE(waitFor([&] { return tileMenu->replaceSheet()->isVisible(); }));
    tileMenu->replaceSheet()->close();
}

// Replacing the Program input's source with a file from its tile menu: the new input
// takes its place in the strip and on Program.
TEST(ConsoleOperator, TileMenuReplacesTheProgramInputWithAFile) {
    Console c;
    MixerState& mixer = c.mixer();
    c.addColorCardThroughTile(QColor(0, 0, 255));
    c.addColorCardThroughTile(QColor(0, 255, 0));
    ASSERT_TRUE(waitFor([&] { return c.strip().tiles().size() == 2u; }));
    const QUuid card = mixer.inputs()[0]->id();
    c.clickTile(card);
    QTest::mouseClick(c.monitors().cutButton(), Qt::LeftButton);
    ASSERT_EQ(mixer.programInputID(), card);

    c.replaceWithFileThroughTileMenu(card, c.makeStill(QColor(255, 255, 0)));

    ASSERT_EQ(mixer.inputs().size(), 2u);
    const QUuid replaced = mixer.inputs()[0]->id();
    EXPECT_NE(replaced, card);
    EXPECT_EQ(mixer.inputs()[0]->base()->name(), QStringLiteral("still"));
    EXPECT_EQ(mixer.programInputID(), replaced);
    ASSERT_TRUE(waitFor([&] { return c.strip().tile(replaced) && !c.strip().tile(card); }));
    EXPECT_EQ(c.strip().tiles().front()->inputID(), replaced);
    EXPECT_TRUE(waitFor([&] { return near(c.monitorCentre(c.monitors().programPane()), QColor(255, 255, 0)); }))
        << "Program shows the still that replaced the card";
}

// The Input add tile opens the add-input sheet in add mode.
TEST(ConsoleOperator, InputAddTileOpensTheAddInputSheet) {
    Console c;
    QTest::mouseClick(c.strip().addTile(int(AddTileKind::input)), Qt::LeftButton);
    AddInputSheet* sheet = nullptr;
    ASSERT_TRUE(waitFor([&] {
        sheet = c.kalmo.mainWindow().findChild<AddInputSheet*>();
        return sheet && sheet->isVisible();
    }));
    EXPECT_EQ(sheet->titleText(), QStringLiteral("ADD INPUT"));
    EXPECT_FALSE(sheet->replacingInputID());
    EXPECT_EQ(sheet->listing().size(), 4u);
    sheet->close();
}

// The Help menu's command (F1) opens the Help sheet.
TEST(ConsoleOperator, HelpCommandOpensTheHelpSheet) {
    Console c;
    ApplicationMenus* menus = c.kalmo.menus();
    ASSERT_TRUE(menus);
    EXPECT_TRUE(menus->helpAction()->shortcuts().contains(QKeySequence(Qt::Key_F1)));
    EXPECT_FALSE(c.content().isSheetShown(ConsoleSheet::help));

    QTest::keyClick(&c.kalmo.mainWindow(), Qt::Key_F1);
    EXPECT_TRUE(waitFor([&] { return c.content().isSheetShown(ConsoleSheet::help); }));
    QDialog* help = c.content().presentedSheet(ConsoleSheet::help);
    ASSERT_TRUE(help);
    EXPECT_TRUE(waitFor([&] { return help->isVisible(); }));
}

// The T-bar on the console: the Program monitor shows both inputs in the T-bar's
// proportions while it is moved, not the outgoing one alone.
TEST(ConsoleOperator, TheProgramMonitorFollowsTheTBar) {
    Console c;
    MixerState& mixer = c.mixer();
    c.addColorCardThroughTile(QColor(255, 0, 0));
    c.addColorCardThroughTile(QColor(0, 0, 255));
    ASSERT_EQ(mixer.inputs().size(), 2u);
    mixer.setPreviewInputID(mixer.inputs()[0]->id());
    mixer.cut();
    mixer.setPreviewInputID(mixer.inputs()[1]->id());
    ASSERT_TRUE(waitFor([&] { return near(c.monitorCentre(c.monitors().programPane()), QColor(255, 0, 0), 8); }));

    mixer.setManualTransitionProgress(0.3);
    EXPECT_TRUE(waitFor([&] { return near(c.monitorCentre(c.monitors().programPane()), QColor(178, 0, 77), 8); }))
        << "T-bar at 0.3: " << c.monitorCentre(c.monitors().programPane()).name().toStdString();
    mixer.setManualTransitionProgress(0.7);
    EXPECT_TRUE(waitFor([&] { return near(c.monitorCentre(c.monitors().programPane()), QColor(77, 0, 178), 8); }))
        << "T-bar at 0.7: " << c.monitorCentre(c.monitors().programPane()).name().toStdString();
    mixer.setManualTransitionProgress(1.0);
    EXPECT_TRUE(waitFor([&] { return near(c.monitorCentre(c.monitors().programPane()), QColor(0, 0, 255), 8); }));
}

// A Fade recorded to a file loses the input it brings in, through that input's ✕: the
// fade ends at once on the input it was taking off. The Program monitor and the Program
// file show that input whole from then on, past the fade's end: no frame of the file is
// black, and its last second is the kept input alone.
TEST(ConsoleOperator, AFadeThatLosesItsIncomingInputShowsAndRecordsTheOtherWhole) {
    Console c;
    MixerState& mixer = c.mixer();
    RecordingManager& recorder = c.kalmo.recordingManager();
    QTemporaryDir folder;
    recorder.settings().setRecordingFolderURL(folder.path());
    recorder.settings().setRecordingFormat(RecordingFormat::h264);
    recorder.settings().setRecordProgramEnabled(true);
    c.addColorCardThroughTile(QColor(255, 0, 0));
    c.addColorCardThroughTile(QColor(0, 0, 255));
    ASSERT_TRUE(waitFor([&] { return c.strip().tiles().size() == 2u; }));
    const QUuid red = mixer.inputs()[0]->id();
    const QUuid blue = mixer.inputs()[1]->id();
    c.clickTile(red);
    QTest::mouseClick(c.monitors().cutButton(), Qt::LeftButton);
    c.clickTile(blue);
    mixer.setDefaultFadeDuration(4.0);
    QTest::mouseClick(c.monitors().recordControl()->recordButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return recorder.isRecording(); }));
    QTest::qWait(500);

    QTest::mouseClick(c.monitors().fadeButton(), Qt::LeftButton);
    ASSERT_EQ(mixer.programInputID(), blue);
    QTest::qWait(1300);
    ASSERT_LT(mixer.transitionProgress(), 1.0) << "the fade still runs";
    c.strip().tile(blue)->removeButton()->click();
    EXPECT_EQ(mixer.programInputID(), red);
    EXPECT_FALSE(mixer.previewInputID());
    EXPECT_TRUE(waitFor([&] { return near(c.monitorCentre(c.monitors().programPane()), QColor(255, 0, 0), 8); }))
        << c.monitorCentre(c.monitors().programPane()).name().toStdString();
    QTest::qWait(4000);  // past the fade's end
    EXPECT_TRUE(near(c.monitorCentre(c.monitors().programPane()), QColor(255, 0, 0), 8))
        << "after the fade's time: " << c.monitorCentre(c.monitors().programPane()).name().toStdString();
    QTest::mouseClick(c.monitors().recordControl()->recordButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.unfinishedFileCount() == 0; }, 60000));

    const QStringList files = QDir(folder.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    // Each frame's mean colour.
    QProcess decode;
    decode.start("ffmpeg", {"-v", "error", "-i", folder.filePath(files.front()), "-vf",
                            "scale=1:1:flags=area,format=rgb24", "-f", "rawvideo", "-"});
    ASSERT_TRUE(decode.waitForFinished(30000));
    const QByteArray rgb = decode.readAllStandardOutput();
    const int frames = int(rgb.size() / 3);
    const int rate = 25;  // a new show's frame rate
    ASSERT_GT(frames, 4 * rate);
    const auto channel = [&](int frame, int ch) { return int(static_cast<unsigned char>(rgb[3 * frame + ch])); };
    int black = 0;
    for (int f = 0; f < frames; ++f)
        if (channel(f, 0) + channel(f, 1) + channel(f, 2) < 60) ++black;
    EXPECT_EQ(black, 0) << "black frames in " << frames;
    for (int f = frames - rate; f < frames; ++f) {
        EXPECT_GT(channel(f, 0), 200) << "frame " << f;
        EXPECT_LT(channel(f, 2), 40) << "frame " << f;
    }
}

// An output put on the only display covers the console: Escape in the output window
// takes the outputs down, and the pointer is never shown over an output.
TEST(ConsoleOperator, EscapeInAnOutputWindowTakesTheOutputsDown) {
    Console c;
    c.addColorCardThroughTile(QColor(0, 0, 255));
    OutputWindowController& controller = c.kalmo.outputController();
    ASSERT_FALSE(c.kalmo.screenManager().availableScreens().empty());
    controller.setScreen(c.kalmo.screenManager().availableScreens().front(), 1);
    KeyableBorderlessWindow* window = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* output = qobject_cast<KeyableBorderlessWindow*>(w); output && output->isVisible()) window = output;
        return window != nullptr;
    }));
    EXPECT_EQ(window->cursor().shape(), Qt::BlankCursor);

    QPointer<KeyableBorderlessWindow> guard(window);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(controller.screenForOutput().empty()) << "Escape in the output window clears the outputs";
    EXPECT_TRUE(waitFor([&] { return !guard || !guard->isVisible(); })) << "and its window goes";
    EXPECT_TRUE(controller.openWindows().empty());
}

// Every part is in the assembled show, so the controls that wait for their part are live
// (without it they are disabled: RecordAndStreamControls.WithoutTheirManagersTheyAreDisabled).
TEST(ConsoleOperator, ControlsFollowWhetherTheirPartIsInTheShow) {
    Console c;
    MixerState& mixer = c.mixer();
    EXPECT_TRUE(c.monitors().streamControl()->streamButton()->isEnabled()) << "Stream";
    EXPECT_TRUE(c.monitors().recordControl()->recordButton()->isEnabled()) << "Record";
    ApplicationMenus* menus = c.kalmo.menus();
    ASSERT_TRUE(menus);
    EXPECT_TRUE(menus->saveAction()->isEnabled()) << "File > Save";
    EXPECT_TRUE(menus->saveAsAction()->isEnabled()) << "File > Save As";
    EXPECT_TRUE(menus->newShowAction()->isEnabled()) << "File > New Show";

    // A network input's tile carries the ISO dot: live with the recorder.
    mixer.addInput(std::make_shared<AnyInputSource>(std::make_shared<NDIStreamInput>(
        QStringLiteral("Cam"), QStringLiteral("HOST (Cam)"), c.kalmo.scheduler(), static_cast<AudioEngine*>(nullptr))));
    ASSERT_TRUE(waitFor([&] { return c.strip().tiles().size() == 1u; }));
    ISORecordToggle* dot = c.strip().tiles().front()->isoDot();
    ASSERT_TRUE(dot);
    EXPECT_TRUE(dot->isEnabled()) << "ISO dot";
}

// The top bar's PTZ button opens the PTZ cameras sheet, which marks the camera whose
// strip position is on Preview; Done closes it.
TEST(ConsoleOperator, PTZButtonOpensTheCameraSheetMarkingTheCameraOnPreview) {
    Console c;
    MixerState& mixer = c.mixer();
    c.addColorCardThroughTile(QColor(255, 0, 0));
    c.addColorCardThroughTile(QColor(0, 255, 0));
    ASSERT_EQ(mixer.inputs().size(), 2u);
    c.clickTile(mixer.inputs()[1]->id());
    ASSERT_EQ(mixer.previewInputID(), mixer.inputs()[1]->id());

    ConsoleButton* ptz = c.content().topBar()->button(QStringLiteral("PTZ"));
    ASSERT_TRUE(ptz);
    EXPECT_FALSE(ptz->isDisabled());
    QTest::mouseClick(ptz, Qt::LeftButton);
    auto* sheet = qobject_cast<PTZSettingsView*>(c.content().presentedSheet(ConsoleSheet::ptzSettings));
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }));
    for (int n = 1; n <= 8; ++n) EXPECT_EQ(sheet->activeBadge(n)->isVisible(), n == 2) << "camera " << n;

    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !c.content().isSheetShown(ConsoleSheet::ptzSettings); }));
}

// The Program monitor's picture at the centre of PIP slot `index`'s box.
static QColor programBoxCentre(Console& c, std::size_t index) {
    auto* canvas = c.find<WideCanvasView>();
    if (!canvas) return {};
    auto* box = dynamic_cast<PictureInPictureOverlay*>(canvas->pipLayer()->liveBoxes().at(index));
    if (!box || !box->isBoxVisible()) return {};
    return canvas->grab().toImage().pixelColor(box->boxRect().center());
}

// "Lower 3rds" opens the sheet; a clip added there has no tile, plays into its slot on
// Program and takes the slot off again when it ends.
TEST(ConsoleOperator, LowerThirdPlaysIntoItsSlotAndGoesOffAtItsEnd) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    Console c;
    MixerState& mixer = c.mixer();
    c.addColorCardThroughTile(QColor(0, 0, 255));
    mixer.setPreviewInputID(mixer.inputs()[0]->id());
    mixer.cut();
    mixer.setDefaultFadeDuration(0.2);
    const QString clip = c.makeVideo();
    ASSERT_FALSE(clip.isEmpty());

    QTest::mouseClick(c.content().topBar()->button(QStringLiteral("Lower 3rds")), Qt::LeftButton);
    auto* sheet = qobject_cast<LowerThirdsView*>(c.content().presentedSheet(ConsoleSheet::lowerThirds));
    ASSERT_TRUE(sheet);
    c.answerNextOpenPanel(clip);
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->rows().size() == 1u; }));
    ASSERT_EQ(mixer.inputs().size(), 2u);
    const QUuid clipID = mixer.inputs()[1]->id();
    EXPECT_EQ(c.strip().tiles().size(), 1u) << "a clip has no tile";
    EXPECT_FALSE(c.strip().tile(clipID));

    QTest::mouseClick(sheet->rows()[0]->playButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] {
        const auto& slot = mixer.pictureInPictures()[0];
        return slot.isEnabled && slot.inputID == clipID;
    }));
    EXPECT_TRUE(waitFor([&] { return near(programBoxCentre(c, 0), QColor(255, 0, 0)); }))
        << "the red clip shows in PIP 1 on Program";
    // Two seconds of clip, then the slot fades out.
    EXPECT_TRUE(waitFor([&] { return !mixer.pictureInPictures()[0].isEnabled; }));
    EXPECT_EQ(c.kalmo.lowerThirds().clips().size(), 1u) << "the clip stays in the playlist";
}

// Enter closes the LOWER 3RDS and music sheets, as their Close link does, and Escape
// still does; Space closes nothing. Held down, Enter closes the sheet once: its repeats
// reach the console once the sheet is gone and open nothing again. A click in the sheet
// before (the music's mode) acts once and leaves Enter to close it.
TEST(ConsoleOperator, EnterOrEscapeClosesTheLowerThirdsAndMusicSheets) {
    using test::holdKey;
    using test::showActive;
    Console c;
    QWidget& console = c.kalmo.mainWindow();
    const struct {
        const char* button;
        ConsoleSheet sheet;
    } sheets[] = {{"Lower 3rds", ConsoleSheet::lowerThirds}, {"Music", ConsoleSheet::musicPlaylist}};
    const struct {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
    } keys[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, "\r"},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r"},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, "\x1b"},
    };
    const auto open = [&](const char* button, ConsoleSheet sheet) -> QDialog* {
        QTest::mouseClick(c.content().topBar()->button(QString::fromLatin1(button)), Qt::LeftButton);
        QDialog* dialog = c.content().presentedSheet(sheet);
        if (dialog) {
            EXPECT_TRUE(showActive(*dialog));
        }
        return dialog;
    };
    for (const auto& s : sheets)
        for (const auto& k : keys) {
            SCOPED_TRACE(std::string(s.button) + ", " + k.what);
            QDialog* dialog = open(s.button, s.sheet);
            ASSERT_TRUE(dialog);
            holdKey(*dialog, Qt::Key_Space, Qt::NoModifier, 3, QStringLiteral(" "));
            EXPECT_TRUE(c.content().isSheetShown(s.sheet)) << "Space closed it";
            holdKey(*dialog, k.key, k.modifiers, 0, QString::fromLatin1(k.text));
            EXPECT_TRUE(waitFor([&] { return !c.content().isSheetShown(s.sheet); }));
            holdKey(console, k.key, k.modifiers, 6, QString::fromLatin1(k.text));
            QCoreApplication::processEvents();
            EXPECT_FALSE(c.content().isSheetShown(s.sheet)) << "the rest of the held key opened it again";
        }

    auto* music = qobject_cast<MusicPlaylistView*>(open("Music", ConsoleSheet::musicPlaylist));
    ASSERT_TRUE(music);
    SegmentedPicker* mode = music->modePicker();
    QTest::mouseClick(mode, Qt::LeftButton, {}, mode->segmentRect(1).center());
    EXPECT_EQ(c.kalmo.musicPlaylist().mode(), MusicPlaybackMode::single);
    holdKey(*music, Qt::Key_Return, Qt::NoModifier, 0, QStringLiteral("\r"));
    EXPECT_TRUE(waitFor([&] { return !c.content().isSheetShown(ConsoleSheet::musicPlaylist); }));
    EXPECT_EQ(c.kalmo.musicPlaylist().mode(), MusicPlaybackMode::single);
}

// "PIP" opens the PIP settings window; a green card put into a slot there and keyed
// shows the Program picture where it was green.
TEST(ConsoleOperator, GreenCardKeyedFromThePipWindow) {
    Console c;
    MixerState& mixer = c.mixer();
    c.addColorCardThroughTile(QColor(0, 0, 255));
    c.addColorCardThroughTile(QColor(0, 255, 0));
    ASSERT_EQ(mixer.inputs().size(), 2u);
    mixer.setPreviewInputID(mixer.inputs()[0]->id());
    mixer.cut();

    QTest::mouseClick(c.content().topBar()->button(QStringLiteral("PIP")), Qt::LeftButton);
    QWidget* window = c.kalmo.pipWindowController().window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* card = window->findChild<PictureInPictureSlotEditor*>();
    ASSERT_TRUE(card);
    QTest::mouseClick(card->enabledSwitch(), Qt::LeftButton);
    card->sourcePicker()->setCurrentIndex(2);
    emit card->sourcePicker()->activated(2);
    ASSERT_EQ(mixer.pictureInPictures()[0].inputID, mixer.inputs()[1]->id());
    EXPECT_TRUE(waitFor([&] { return near(programBoxCentre(c, 0), QColor(0, 255, 0)); })) << "the green card";

    QTest::mouseClick(card->keyingEditor()->enabledSwitch(), Qt::LeftButton);
    EXPECT_TRUE(mixer.pictureInPictures()[0].keying.isEnabled);
    EXPECT_TRUE(waitFor([&] { return near(programBoxCentre(c, 0), QColor(0, 0, 255)); }))
        << "keyed: the blue Program shows through";
    window->close();
}

// The top bar's MIDI window learns a Direct trigger and applies the profile; the scene
// editor learns a scene trigger; a replaced input keeps its trigger. Triggers are handed
// to the receiver as its port would hand them over (this machine may have no sequencer).
TEST(ConsoleOperator, MIDIWindowAndSceneEditorLearnAndBindingsFollowAReplacedInput) {
    Console c;
    MixerState& mixer = c.mixer();
    MIDIReceiver& midi = c.kalmo.midiReceiver();
    auto play = [&](std::uint8_t note) {
        midi.deliver(MIDIPacketParser::parse({{0x90, note, 100}}), c.kalmo.scheduler().now());
    };
    const bool sequencer = ::access(AlsaMIDIPort::sequencerDevice, R_OK | W_OK) == 0;
    EXPECT_EQ(midi.isStarted(), sequencer) << "the main window's appearance starts the MIDI client";
    EXPECT_EQ(midi.unavailableReason().isEmpty(), sequencer);

    c.addColorCardThroughTile(QColor(0, 0, 255));
    ASSERT_TRUE(waitFor([&] { return c.strip().tiles().size() == 1u; }));
    const QUuid card = mixer.inputs()[0]->id();

    ConsoleButton* button = c.content().topBar()->button(QStringLiteral("MIDI"));
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->isDisabled());
    QTest::mouseClick(button, Qt::LeftButton);
    auto* sheet = qobject_cast<MIDIMappingView*>(c.content().presentedSheet(ConsoleSheet::midiMapping));
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }));
    EXPECT_EQ(sheet->unavailableNotice()->isVisible(), !sequencer);

    QTest::mouseClick(sheet->profilePanel()->shownButton(), Qt::LeftButton);
    EXPECT_EQ(midi.appliedProfileName(), QStringLiteral("Tyst TY1500HD"));
    const MIDIMappingView::Section& inputs = sheet->sections().back();
    ASSERT_EQ(inputs.rows.size(), 1u);
    MIDIBindButton* direct = inputs.rows[0]->buttons()[0];
    QTest::mouseClick(direct, Qt::LeftButton);
    play(50);
    EXPECT_EQ(midi.bindings().count(card), 1u);
    EXPECT_TRUE(direct->isBound());
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !c.content().isSheetShown(ConsoleSheet::midiMapping); }));

    auto* bar = c.find<ScenesBarView>();
    QTest::mouseClick(bar->addButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return bar->chips().size() == 1u; }));
    SceneChip* chip = bar->chips().front();
    chip->openEditor();
    ASSERT_TRUE(chip->editor());
    QTest::mouseClick(chip->editor()->midiButton(), Qt::LeftButton);
    const QUuid scene = mixer.scenes().front().id;
    EXPECT_TRUE(midi.isLearning(MIDILearnTarget::scene(scene)));
    play(51);
    EXPECT_EQ(midi.sceneBindings().count(scene), 1u);
    EXPECT_EQ(chip->editor()->midiButton()->text(), QStringLiteral("MIDI bound"));
    chip->closeEditor();

    c.replaceWithFileThroughTileMenu(card, c.makeStill(QColor(255, 255, 0)));
    ASSERT_EQ(mixer.inputs().size(), 1u);
    const QUuid replaced = mixer.inputs()[0]->id();
    ASSERT_NE(replaced, card);
    EXPECT_EQ(midi.bindings().count(card), 0u);
    EXPECT_EQ(midi.bindings().count(replaced), 1u) << "the pad that took the card takes its successor";
    play(50);
    EXPECT_EQ(mixer.programInputID(), replaced);
}

// The record button asks for a folder the first time, records Program there and stops;
// the tiles' ISO dots arm inputs; the settings sheet opens from under the button.
TEST(ConsoleOperator, RecordButtonRecordsProgramIntoTheChosenFolder) {
    Console c;
    MixerState& mixer = c.mixer();
    RecordingManager& recorder = c.kalmo.recordingManager();
    // Whatever an earlier run left in the settings, this run asks for its folder.
    recorder.settings().setRecordingFolderURL(std::nullopt);
    recorder.settings().setRecordingFormat(RecordingFormat::proResProxy);
    recorder.settings().setRecordProgramEnabled(true);

    c.addColorCardThroughTile(QColor(0, 160, 0));
    ASSERT_TRUE(waitFor([&] { return c.strip().tiles().size() == 1u; }));
    const QUuid card = mixer.inputs()[0]->id();
    c.clickTile(card);
    QTest::mouseClick(c.monitors().cutButton(), Qt::LeftButton);
    ASSERT_EQ(mixer.programInputID(), card);

    // A colour card has no ISO dot; the settings sheet opens from the record control.
    EXPECT_EQ(c.strip().tile(card)->isoDot(), nullptr);
    RecordControl* control = c.monitors().recordControl();
    QTest::mouseClick(control->settingsButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return control->isShowingSettings(); }));
    auto* sheet = c.kalmo.mainWindow().findChild<RecordingSettingsView*>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->folderLine()->text(), RecordingSettingsView::noFolderText);
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !control->isShowingSettings(); }));

    QTemporaryDir folder;
    c.answerNextOpenPanel(folder.path());
    QTest::mouseClick(control->recordButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return recorder.isRecording(); }));
    EXPECT_EQ(recorder.settings().recordingFolderURL(), folder.path());
    EXPECT_TRUE(waitFor([&] { return control->readout()->isVisible(); }));
    QTest::qWait(1000);
    QTest::mouseClick(control->recordButton(), Qt::LeftButton);
    EXPECT_FALSE(recorder.isRecording());
    // The file is finished on its writer's thread, while the console goes on (a writer
    // gives way to the live paths, so a loaded machine may take a while).
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.unfinishedFileCount() == 0; }, 60000));
    const QStringList files = QDir(folder.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files.front().startsWith("Program ")) << files.front().toStdString();
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                            folder.filePath(files.front())});
    ASSERT_TRUE(probe.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), "prores");
}

// Quitting in the middle of a recording finishes its files before anything else stops.
TEST(ConsoleOperator, QuittingWhileRecordingLeavesAFinishedFile) {
    Console c;
    RecordingManager& recorder = c.kalmo.recordingManager();
    QTemporaryDir folder;
    recorder.settings().setRecordingFolderURL(folder.path());
    recorder.settings().setRecordingFormat(RecordingFormat::h264);
    recorder.settings().setRecordProgramEnabled(true);
    c.addColorCardThroughTile(QColor(200, 0, 0));
    ASSERT_TRUE(waitFor([&] { return c.strip().tiles().size() == 1u; }));
    c.clickTile(c.mixer().inputs()[0]->id());
    QTest::mouseClick(c.monitors().cutButton(), Qt::LeftButton);

    QTest::mouseClick(c.monitors().recordControl()->recordButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return recorder.isRecording(); }));
    QTest::qWait(1000);
    c.kalmo.applicationWillTerminate();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.finishingWriterCount(), 0u);
    const QStringList files = QDir(folder.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                            folder.filePath(files.front())});
    ASSERT_TRUE(probe.waitForFinished(30000));
    EXPECT_GT(QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toDouble(), 0.1);
}

// A show built in the console is saved with its media, replaced by a new show and
// recalled through the top bar, and comes back as it was.
TEST(ConsoleOperator, ShowSavedWithMediaIsRecalledAfterANewShow) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    Console c;
    MixerState& mixer = c.mixer();
    const QString video = c.makeVideo();
    ASSERT_FALSE(video.isEmpty());
    c.addColorCardThroughTile(QColor(0, 0, 255));
    c.addFileThroughTile(AddTileKind::image, c.makeStill(QColor(255, 255, 0)));
    // The first panel's answerer finishes before the next panel opens.
    QTest::qWait(200);
    c.addFileThroughTile(AddTileKind::mediaFile, video);
    ASSERT_TRUE(waitFor([&] { return mixer.inputs().size() == 3u; }));
    mixer.addScene(QStringLiteral("Opening"));
    mixer.setOutputRouting(2, mixer.inputs()[1]->id());
    const QStringList names{"Color Card", "still", "red clip"};

    const QString show = c.dir.filePath(QStringLiteral("Friday.json"));
    QTest::qWait(200);
    c.answerNextOpenPanel(show);
    c.content().topBar()->button(QStringLiteral("Save"))->click();
    // The media are copied and the file written on a worker.
    ASSERT_TRUE(waitFor([&] { return !c.kalmo.projectManager()->isSaving(); }));
    ASSERT_TRUE(QFileInfo::exists(show));
    EXPECT_EQ(QDir(c.dir.filePath(QStringLiteral("Friday Media"))).entryList(QDir::Files),
              (QStringList{"Color Card.png", "red clip.mp4", "still.png"}))
        << "the media checkbox is on when the panel opens";

    // Nothing changed since the save: New Show asks nothing.
    ASSERT_FALSE(c.kalmo.projectManager()->hasUnsavedChanges());
    c.content().requestNewShow();
    // The old show goes over a few turns of the main loop, as a recall replaces it.
    ASSERT_TRUE(waitFor([&] { return !c.kalmo.projectManager()->isLoading(); }));
    EXPECT_TRUE(mixer.inputs().empty());
    EXPECT_TRUE(mixer.scenes().empty());

    QTest::qWait(200);
    c.answerNextOpenPanel(show);
    c.content().topBar()->button(QStringLiteral("Recall"))->click();
    // The show comes in over a few turns of the main loop.
    EXPECT_TRUE(c.kalmo.projectManager()->isLoading());
    ASSERT_TRUE(waitFor([&] { return !c.kalmo.projectManager()->isLoading(); }));
    ASSERT_EQ(mixer.inputs().size(), 3u);
    QStringList back;
    for (const InputRef& in : mixer.inputs()) back << in->base()->name();
    EXPECT_EQ(back, names);
    ASSERT_EQ(mixer.scenes().size(), 1u);
    EXPECT_EQ(mixer.scenes()[0].name, QStringLiteral("Opening"));
    EXPECT_EQ(mixer.outputRouting(), (OutputInputMap{{2, mixer.inputs()[1]->id()}}));
    EXPECT_TRUE(waitFor([&] { return c.strip().tiles().size() == 3u; }));
}
