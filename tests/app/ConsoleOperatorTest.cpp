// The assembled console driven as an operator drives it: through the strip's add tiles,
// the tiles, the monitor row's buttons, the scenes bar, the countdown panel, the top
// bar and the menus. Each test has its own application (ctest runs each in its own
// process). The real scheduler runs, so waits poll for the state with a time limit.
#include "app/ConsoleAssembly.h"
#include "app/KalmoApp.h"
#include "core/QtScheduler.h"
#include "mixer/MixerState.h"
#include "overlays/CountdownTimerManager.h"
#include "sources/MediaFileInput.h"
#include "sources/NDIInputManager.h"
#include "sources/NDIStreamInput.h"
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
#include "ui/main/TopBarView.h"
#include "ui/outputs/OutputEditor.h"
#include "ui/outputs/OutputsSettingsView.h"
#include "ui/outputs/SegmentedPicker.h"
#include "ui/strip/AddInputSheet.h"
#include "ui/strip/AddTile.h"
#include "ui/strip/ColorCardPicker.h"
#include "ui/strip/InputAudioSettingsEditor.h"
#include "ui/strip/InputCropEditor.h"
#include "ui/strip/InputStripView.h"
#include "ui/strip/InputTileMenu.h"
#include "ui/strip/ISORecordToggle.h"
#include "ui/strip/InputTileView.h"
#include "ui/strip/MediaTransportControls.h"
#include "ui/strip/TransportControlsView.h"
#include "ui/style/ConsoleButton.h"
#include "ui/views/CountdownTimerPreview.h"
#include "ui/views/DSKPaneView.h"
#include "ui/views/DSKStripView.h"
#include "ui/views/KeyableBorderlessWindow.h"
#include "ui/views/MultiviewerView.h"
#include "ui/views/OutputWindowController.h"
#include "ui/views/ScreenSelectionManager.h"
#include "ui/views/ProgramOutputView.h"
#include "ui/views/WideCanvasView.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QImage>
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
    Console c;
    MixerState& mixer = c.mixer();
    const QString video = c.makeVideo();
    if (video.isEmpty()) GTEST_SKIP() << "ffmpeg could not make the clip";

    auto* transport = c.find<TransportControlsView>();
    ASSERT_TRUE(transport);
    EXPECT_FALSE(transport->controls()) << "no bar without a video on a bus";

    c.addFileThroughTile(AddTileKind::mediaFile, video);
    ASSERT_EQ(mixer.inputs().size(), 1u);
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

    const QString still = c.makeStill(QColor(255, 255, 0));
    QWidget* picture = c.strip().tile(card)->pictureArea();
    auto* closer = new QTimer(&c.app);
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

    c.answerNextOpenPanel(still);
    InputTileMenuEntry replace;
    replace.command = InputTileMenuCommand::replaceWithFile;
    tileMenu->run(replace);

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

// Parts of the show still to come: their controls are disabled and drawn so, never
// live and silent.
TEST(ConsoleOperator, ControlsOfPartsNotInTheShowYetAreDisabled) {
    Console c;
    MixerState& mixer = c.mixer();
    EXPECT_FALSE(c.monitors().recordControl()->recordButton()->isEnabled()) << "Record";
    EXPECT_FALSE(c.monitors().streamControl()->streamButton()->isEnabled()) << "Stream";
    ApplicationMenus* menus = c.kalmo.menus();
    ASSERT_TRUE(menus);
    EXPECT_FALSE(menus->saveAction()->isEnabled()) << "File > Save";
    EXPECT_FALSE(menus->saveAsAction()->isEnabled()) << "File > Save As";
    EXPECT_FALSE(menus->newShowAction()->isEnabled()) << "File > New Show";
    EXPECT_TRUE(menus->helpAction()->isEnabled());

    // A network input's tile carries the ISO dot: disabled without a recorder.
    mixer.addInput(std::make_shared<AnyInputSource>(std::make_shared<NDIStreamInput>(
        QStringLiteral("Cam"), QStringLiteral("HOST (Cam)"), c.kalmo.scheduler(), static_cast<AudioEngine*>(nullptr))));
    ASSERT_TRUE(waitFor([&] { return c.strip().tiles().size() == 1u; }));
    ISORecordToggle* dot = c.strip().tiles().front()->isoDot();
    ASSERT_TRUE(dot);
    EXPECT_FALSE(dot->isEnabled()) << "ISO dot";
    QTest::mouseClick(dot, Qt::LeftButton);
    EXPECT_FALSE(dot->isArmed());

    // The scene editor's MIDI learn needs the MIDI bindings.
    auto* bar = c.find<ScenesBarView>();
    ASSERT_TRUE(bar);
    QTest::mouseClick(bar->addButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return bar->chips().size() == 1u; }));
    SceneChip* chip = bar->chips().front();
    chip->openEditor();
    ASSERT_TRUE(chip->editor());
    EXPECT_FALSE(chip->editor()->midiButton()->isEnabled()) << "MIDI learn";
    chip->closeEditor();
}
