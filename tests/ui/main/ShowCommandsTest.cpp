/*
 * Tests how the show commands run: Save, Save As, New Show and Recall, a quit during a save,
 * dropped files, the Escape decision and the real save panel. A command comes from a post, a
 * button, a key or a direct call; the view then consults the project fake and asks through the
 * dialogs fake, which replies from its queued answers. Two logs are compared in order:
 * project.calls for what was done, dialogs.asked for questions, panels and alerts. A save under
 * way ends when a test calls project.finish(), and waiting time passes through the fixture's
 * scheduler.
 */
#include "sources/StillImageInput.h"
#include "ui/OperatorInput.h"
#include "ui/main/ApplicationMenus.h"
#include "ui/main/ConsoleFakes.h"
#include "ui/main/EscapeDecision.h"
#include "ui/main/QtShowDialogs.h"
#include "ui/main/TopBarView.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsoleFocusRules.h"
#include "ui/style/ShortcutRepeatGuard.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

TEST(EscapeKey, TakesOutputsDownFromAnOutputWindowOrAWindowOnAnOutputsDisplay) {
    // Output 1 is on display 11 and output 2 on display 22.
    const ScreenAssignment assigned{{1, 11u}, {2, 22u}};
    // The press holds, in order: whether the key is Escape, whether there is a window, whether it
    // is an output window, and the window's display if known.
    struct Case {
        EscapeKeyPress press;
        ScreenAssignment screens;
        bool takesDown;
        const char* why;
    };
    // For an ordinary window the display decides: 11 is in the assignment, 33 is not. For an
    // output window it does not matter, so Escape works there even while the display is unknown.
    // The last row repeats the first with an empty assignment, where there is nothing to take
    // down.
    const Case cases[] = {
        {{true, true, false, 11u}, assigned, true, "main window on output 1's display"},
        {{true, true, false, 22u}, assigned, true, "on output 2's display"},
        {{true, true, false, 33u}, assigned, false, "on a display no output uses"},
        {{false, true, false, 11u}, assigned, false, "another key"},
        {{true, false, false, 11u}, assigned, false, "no window"},
        {{true, true, true, 11u}, assigned, true, "an output window covering the only display"},
        {{true, true, true, std::nullopt}, assigned, true, "an output window on a display not yet listed"},
        {{false, true, true, 11u}, assigned, false, "another key in an output window"},
        {{true, true, false, std::nullopt}, assigned, false, "a window without a known display"},
        {{true, true, false, 11u}, {}, false, "no output assigned"},
    };
    for (const Case& c : cases) EXPECT_EQ(escapeTakesOutputsDown(c.press, c.screens), c.takesDown) << c.why;
}

namespace {

// A shown view without main window, menus or held keys; commands are posted, clicked or called
// directly. The view is a member of the derived class, so it is destroyed before the fakes in the
// base class that it was built on.
class ShowCommandsTest : public ConsoleFixture {
protected:
    void SetUp() override {
        content = std::make_unique<ContentView>(environment());
        // Posted commands are obeyed only while the view is shown.
        content->show();
        // The dialogs fake calls this while an alert is up and keeps the result in
        // errorWhileShown, so a test can see that the message was still set at that moment.
        dialogs.currentError = [this] { return content->projectErrorMessage(); };
    }
    std::unique_ptr<ContentView> content;
};

} // namespace

namespace {

// The console as the application shows it: in the main window under the menu bar, the
// focus rules and the guard against held shortcuts in force, the window active.
class ConsoleKeysTest : public ConsoleFixture {
protected:
    void SetUp() override {
        // Owned by the window after setCentralWidget; the member is just a way to reach it.
        content = new ContentView(environment());
        window.setCentralWidget(content);
        menus = std::make_unique<ApplicationMenus>(*window.menuBar(), *mixer, commands);
        window.resize(1400, 900);
        // Window shortcuts need the active window. A failed assertion in SetUp skips the test
        // body, so no keys go to a window that cannot take them.
        ASSERT_TRUE(showActive(window));
    }

    // Members are destroyed from last to first: the menus go before the window that holds their
    // bar, and the rules and the guard go after it.
    ConsoleFocusRules rules;
    ShortcutRepeatGuard repeats;
    QMainWindow window;
    ContentView* content = nullptr;
    std::unique_ptr<ApplicationMenus> menus;
};

} // namespace

TEST_F(ConsoleKeysTest, SaveHeldDownSavesOnce) {
    // With a path set, Save writes in place and opens no panel.
    project.path = QStringLiteral("/shows/a.json");
    // With this message a save started during another one is refused aloud, so a repeat that got
    // through would also show as an alert.
    project.busyWhileSaving = QStringLiteral("The show is still being saved");
    holdKey(window, Qt::Key_S, Qt::ControlModifier, 8);
    EXPECT_EQ(project.calls, QStringList{"save /shows/a.json media"});
    EXPECT_EQ(dialogs.asked, QStringList()) << "no alert that the show is still being saved";

    // Pressed again once it is written: saved again.
    project.finish();
    holdKey(window, Qt::Key_S, Qt::ControlModifier, 2);
    EXPECT_EQ(project.calls.size(), 2);
    EXPECT_EQ(dialogs.asked, QStringList());
}

TEST_F(ConsoleKeysTest, SpaceAfterRecallAsksNothingAgain) {
    dialogs.confirmAnswers = {false};
    ConsoleButton* recall = content->topBar()->button("Recall");
    ASSERT_TRUE(recall);
    QTest::mouseClick(recall, Qt::LeftButton);
    EXPECT_EQ(dialogs.asked, QStringList{"confirm:Recall a show?"});
    // If the click had left the focus on Recall, Space would press it and ask again. Return is
    // tried too, as it can set off a default button.
    holdKey(window, Qt::Key_Space, Qt::NoModifier, 8, QStringLiteral(" "));
    holdKey(window, Qt::Key_Return, Qt::NoModifier, 0, QStringLiteral("\r"));
    EXPECT_EQ(dialogs.asked, QStringList{"confirm:Recall a show?"});
}

TEST_F(ShowCommandsTest, SaveWithoutAShowFileAsksWhereAndThenSavesInPlace) {
    // The choice is a path and whether media are included; the fake logs the latter as media or
    // nomedia.
    dialogs.saveAnswers = {ShowSaveChoice{"/shows/a.json", false}};
    commands.post(CommandNotifications::saveProject);
    EXPECT_EQ(dialogs.asked, QStringList{"save"}) << "no file yet: Save behaves as Save As";
    EXPECT_EQ(project.calls, QStringList{"save /shows/a.json nomedia"});

    // No answer is queued now, so a panel would count as cancelled and no second save would
    // follow.
    commands.post(CommandNotifications::saveProject);
    EXPECT_EQ(dialogs.asked, QStringList{"save"}) << "no panel once the show has a file";
    EXPECT_EQ(project.calls.last(), "save /shows/a.json nomedia") << "with that file's media choice";

    // The top bar's Save always asks.
    dialogs.saveAnswers = {ShowSaveChoice{"/shows/b.json", true}};
    content->topBar()->button("Save")->click();
    EXPECT_EQ(project.calls.last(), "save /shows/b.json media");
    // Cancelling the panel saves nothing.
    commands.post(CommandNotifications::saveProjectAs);
    // Three saves and three panels, but not in pairs: the second save had no panel, and the last
    // panel led to no save.
    EXPECT_EQ(project.calls.size(), 3);
    EXPECT_EQ(dialogs.asked, (QStringList{"save", "save", "save"}));
}

TEST_F(ShowCommandsTest, RecallAsksBeforeReplacingTheShowAndReportsFailures) {
    // Declining the question opens no panel.
    dialogs.confirmAnswers = {false};
    content->topBar()->button("Recall")->click();
    EXPECT_EQ(dialogs.asked, QStringList{"confirm:Recall a show?"});
    EXPECT_TRUE(project.calls.isEmpty());

    // Makes the project fake fail the loads that follow with this text.
    project.failure = "The file is not a Kalmo show.";
    dialogs.confirmAnswers = {true};
    dialogs.recallAnswers = {QString("/shows/old.json")};
    content->recallShow();
    EXPECT_EQ(project.calls, QStringList{"load /shows/old.json"});
    EXPECT_EQ(dialogs.asked.last(), "failure:The file is not a Kalmo show.");
    // errorWhileShown is read during the alert and projectErrorMessage() after it, so together
    // they show that the message is set while the alert is up and gone once it closes. The
    // assertion guards the index below.
    ASSERT_EQ(dialogs.errorWhileShown.size(), 1u);
    EXPECT_EQ(dialogs.errorWhileShown[0], std::optional<QString>("The file is not a Kalmo show."));
    EXPECT_FALSE(content->projectErrorMessage()) << "closing the alert clears the message";

    // The next failure shows the alert again.
    dialogs.confirmAnswers = {true};
    // The same file and the same text as before: an alert that depended on the message changing
    // would need it to have been cleared in between.
    dialogs.recallAnswers = {QString("/shows/old.json")};
    content->recallShow();
    EXPECT_EQ(dialogs.errorWhileShown.size(), 2u);

    // A cancelled panel loads nothing and shows nothing.
    dialogs.confirmAnswers = {true};
    // The question is answered with yes, but no path is queued, which counts as cancelling the
    // panel.
    content->recallShow();
    // Still the two loads from above.
    EXPECT_EQ(project.calls.size(), 2);
    EXPECT_EQ(dialogs.errorWhileShown.size(), 2u);
}

TEST_F(ShowCommandsTest, WhileAShowIsBeingRecalledEachShowCommandSaysSoAndAsksNothing) {
    // This has to be looked at before anything is asked; otherwise the operator would answer a
    // question or pick a file only to be refused.
    project.busy = "A show is still being recalled.";
    project.path = "/shows/current.json";
    // Both ways in are tried, the top bar and posted commands, since each must meet the same
    // check.
    const std::function<void()> commandsToTry[] = {
        [&] { content->topBar()->button("Recall")->click(); },
        [&] { content->topBar()->button("Save")->click(); },
        [&] { commands.post(CommandNotifications::saveProjectAs); },
        [&] { commands.post(CommandNotifications::newShow); },
    };
    int n = 0;
    for (const auto& command : commandsToTry) {
        SCOPED_TRACE(n++);
        // Emptied for each command, so each has to give its own alert and nothing else.
        dialogs.asked.clear();
        command();
        EXPECT_EQ(dialogs.asked, QStringList{"failure:A show is still being recalled."})
            << "no question and no panel first";
    }
    EXPECT_TRUE(project.calls.isEmpty());

    project.busy.reset();
    // With nothing unsaved New Show skips its question, so no answer has to be queued.
    project.unsaved = false;
    commands.post(CommandNotifications::newShow);
    EXPECT_EQ(project.calls, QStringList{"newShow"}) << "once the show is in, the commands work again";
}

TEST_F(ShowCommandsTest, ASaveUnderWayShowsInTheTitleAndFailuresThatComeLaterInTheAlert) {
    project.path = "/shows/current.json";
    // A known title to start from, so the checks can tell that the suffix is added and later taken
    // off again.
    content->window()->setWindowTitle("Kalmo");
    commands.post(CommandNotifications::saveProject);
    EXPECT_EQ(project.calls, QStringList{"save /shows/current.json media"});
    // The fake has taken the save but not ended it, and this state lasts until finish().
    EXPECT_TRUE(content->isSaveUnderWay());
    EXPECT_EQ(content->window()->windowTitle(), "Kalmo" + ContentView::saveUnderWaySuffix);
    EXPECT_TRUE(dialogs.asked.isEmpty());

    const QString copyFailure = "Couldn't copy \u201C/media/clip.mov\u201D: No such file or directory";
    // This failure arrives after the command has returned, so the view has to put up the alert
    // when the save ends.
    project.finish(copyFailure);
    EXPECT_FALSE(content->isSaveUnderWay());
    EXPECT_EQ(content->window()->windowTitle(), "Kalmo");
    EXPECT_EQ(dialogs.asked, QStringList{"failure:" + copyFailure});

    // A save that ends well shows nothing more.
    commands.post(CommandNotifications::saveProject);
    project.finish();
    EXPECT_FALSE(content->isSaveUnderWay());
    EXPECT_EQ(content->window()->windowTitle(), "Kalmo");
    // Still just the alert from the failed save.
    EXPECT_EQ(dialogs.asked.size(), 1);

    // A save refused at once shows its reason and is not under way.
    project.failure = "Kalmo isn't ready yet.";
    commands.post(CommandNotifications::saveProject);
    EXPECT_FALSE(content->isSaveUnderWay());
    EXPECT_EQ(dialogs.asked.last(), "failure:Kalmo isn't ready yet.");
    // Cleared, or the recall below would fail at once too.
    project.failure.reset();

    // A recall whose file turns out unreadable says so when the keeper finds out.
    dialogs.confirmAnswers = {true};
    dialogs.recallAnswers = {QString("/shows/old.json")};
    content->recallShow();
    // The last entry is the panel: the load has begun and no failure is known yet.
    EXPECT_EQ(dialogs.asked.last(), "recall");
    project.finish(QString("That file doesn't look like a Kalmo project."));
    EXPECT_EQ(dialogs.asked.last(), "failure:That file doesn't look like a Kalmo project.");
}

// A save that left files where they were (they are not media) names them once the show
// is written; a quit asked meanwhile waits for the save, the window saying so, and goes
// on once the save has ended, however it ended (the outcome then only logged: nobody may
// be at the console), or after a bounded wait for a save that does not end.
TEST_F(ShowCommandsTest, ASaveNamesWhatItDidNotCopyAndAQuitMeanwhileWaitsForItABoundedTime) {
    project.path = "/shows/current.json";
    content->window()->setWindowTitle("Kalmo");
    const QString notice = "The show is saved, but these files were not copied: “Track environ”";
    // One way for a save to go while a quit waits for it. failure and notice are what finish() is
    // given, and neither is used when the save hangs.
    struct Row {
        const char* what;
        bool ends;  // false: the save hangs
        std::optional<QString> failure;
        std::optional<QString> notice;
    };
    const Row rows[] = {
        {"written, with files left where they were", true, std::nullopt, notice},
        {"written", true, std::nullopt, std::nullopt},
        {"failed", true, QString("Couldn't save: disk full"), std::nullopt},
        {"hangs", false, std::nullopt, std::nullopt},
    };
    // Without a quit, the notice is shown once the show is written.
    commands.post(CommandNotifications::saveProject);
    // No failure but a notice: the save counts as done, and the text is shown as a notice and not
    // as a failure.
    project.finish(std::nullopt, notice);
    EXPECT_EQ(dialogs.asked, QStringList{"notice:" + notice});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        dialogs.asked.clear();
        // False tells the caller to go ahead with its quit; true tells it to stop, and the view
        // will call back later.
        EXPECT_FALSE(content->holdQuitUntilSaved([] {})) << "no save under way: nothing to wait for";
        commands.post(CommandNotifications::saveProject);
        ASSERT_TRUE(content->isSaveUnderWay());
        int quits = 0;
        EXPECT_TRUE(content->holdQuitUntilSaved([&] { ++quits; }));
        EXPECT_TRUE(content->isQuitHeldForSave());
        EXPECT_EQ(content->window()->windowTitle(), "Kalmo" + ContentView::quitAfterSaveSuffix);
        // Just short of the full wait, so the next step can be either the save ending or the last
        // 0.01 s running out.
        scheduler.advance(ContentView::quitSaveWaitSeconds - 0.01);
        EXPECT_EQ(quits, 0) << "the quit waits for the save";
        // A save that ends sends the quit on from within finish(), without using up the rest of
        // the wait.
        if (row.ends) project.finish(row.failure, row.notice);
        else scheduler.advance(0.01);
        EXPECT_EQ(quits, 1) << "the quit goes on";
        // Holds for the rows with a failure and a notice too, although the same notice was shown
        // above when no quit was waiting.
        EXPECT_TRUE(dialogs.asked.isEmpty()) << "nothing waits for an answer on the way out";
        EXPECT_FALSE(content->isQuitHeldForSave());
        // Well past the limit: a timer still running after the save had ended would quit a second
        // time.
        scheduler.advance(2 * ContentView::quitSaveWaitSeconds);
        // The hanging save ends at last. Its quit has already gone on, so this must not set it off
        // again.
        if (!row.ends) project.finish();
        EXPECT_EQ(quits, 1) << "once";
        EXPECT_EQ(content->window()->windowTitle(), "Kalmo");
    }
}

// The application's quit asks again on its way out (a signal's quit closes the window and
// quits the application, each of which asks whether a save holds it): after the wait for
// a save that does not end, that quit goes on, and the next save is waited for again.
TEST_F(ShowCommandsTest, AQuitThatAsksAgainAfterTheWaitIsNotHeldAgain) {
    project.path = "/shows/current.json";
    // The second round shows that the leave to quit given after one wait does not carry over to
    // the next save.
    for (const int round : {1, 2}) {
        SCOPED_TRACE(round);
        commands.post(CommandNotifications::saveProject);
        ASSERT_TRUE(content->isSaveUnderWay());
        int asked = 0, quits = 0;
        // The function hands itself over as the callback, so the end of the wait calls it again.
        // That second call must get false: if it were held again, one wait would lead to the next
        // and the quit would not happen while the save hangs.
        std::function<void()> quit = [&] {
            ++asked;
            if (!content->holdQuitUntilSaved(quit)) ++quits;
        };
        quit();
        EXPECT_EQ(quits, 0) << "the quit waits for the save";
        scheduler.advance(ContentView::quitSaveWaitSeconds);
        // Once by the direct call and once at the end of the wait.
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(quits, 1) << "the quit goes on after its wait, though the save still runs";
        EXPECT_FALSE(content->isQuitHeldForSave());
        EXPECT_FALSE(content->holdQuitUntilSaved([] {})) << "a close on the way out is not held either";
        scheduler.advance(2 * ContentView::quitSaveWaitSeconds);
        EXPECT_EQ(quits, 1) << "once";
        // Ends this save so that the next round starts a new one, for which a quit is held again.
        project.finish();
    }
}

TEST_F(ShowCommandsTest, NewShowAsksFirstAndStartsOnlyWhenTheOperatorAgrees) {
    // This test does not look at the message the view keeps, so the alert is given none to record.
    dialogs.currentError = [&] { return std::optional<QString>(); };
    dialogs.confirmAnswers = {false};
    commands.post(CommandNotifications::newShow);
    EXPECT_EQ(dialogs.asked, QStringList{"confirm:Start a new show?"});
    EXPECT_TRUE(project.calls.isEmpty()) << "Cancel does nothing";
    // The flag has to go back after Cancel as well, or the view would still count the question as
    // open.
    EXPECT_FALSE(content->showNewShowConfirmation());

    dialogs.confirmAnswers = {true};
    commands.post(CommandNotifications::newShow);
    EXPECT_EQ(project.calls, QStringList{"newShow"});

    // This failure comes after the operator has agreed, so the alert follows the question.
    project.failure = "Could not reset.";
    dialogs.confirmAnswers = {true};
    commands.post(CommandNotifications::newShow);
    EXPECT_EQ(dialogs.asked.last(), "failure:Could not reset.");
    EXPECT_EQ(ContentView::newShowQuestion.message, "Unsaved changes to the current show will be lost.");
    EXPECT_EQ(ContentView::newShowQuestion.confirmTitle, "New Show");
}

TEST_F(ShowCommandsTest, WithoutUnsavedChangesNewShowAndRecallAskNothing) {
    project.unsaved = false;
    commands.post(CommandNotifications::newShow);
    EXPECT_EQ(project.calls, QStringList{"newShow"});
    EXPECT_TRUE(dialogs.asked.isEmpty()) << "nothing to lose, nothing asked";

    // Only a path is queued and no answer to a question, as none should be asked.
    dialogs.recallAnswers = {QString("/shows/old.json")};
    content->topBar()->button("Recall")->click();
    EXPECT_EQ(dialogs.asked, QStringList{"recall"}) << "straight to the open panel";
    EXPECT_EQ(project.calls.last(), "load /shows/old.json");

    // Once the show has changed, both ask again.
    project.unsaved = true;
    dialogs.confirmAnswers = {false, false};
    commands.post(CommandNotifications::newShow);
    content->recallShow();
    // mid(1) leaves out the recall entry from before. Both questions were declined, so the calls
    // stay at two: newShow and the load.
    EXPECT_EQ(dialogs.asked.mid(1), (QStringList{"confirm:Start a new show?", "confirm:Recall a show?"}));
    EXPECT_EQ(project.calls.size(), 2);
}

TEST_F(ShowCommandsTest, DroppedFilesBecomeInputsInALaterTurn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString image = dir.filePath("Title Card.png");
    // A real picture of 64 x 36, so its size can be recognised in the input made from it.
    QImage picture(64, 36, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(image));
    const QString broken = dir.filePath("broken.png");
    const QString text = dir.filePath("notes.txt");
    // Neither can become an input: one has a picture's extension but no readable picture, the
    // other is plain text. Each file closes at the end of its turn, so its content is written
    // before the drop.
    for (const QString& path : {broken, text}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    // These two are not created on disk; their names alone decide that they go to the media maker.
    const QString movie = dir.filePath("opener.mov");
    const QString bare = dir.filePath("bare");

    // Six items are dropped and three come through, in the order of the drop: the picture, the
    // movie and the file without extension. The web address is not a local file and is passed
    // over.
    content->handleDrop({QUrl::fromLocalFile(image), QUrl::fromLocalFile(broken), QUrl::fromLocalFile(text),
                         QUrl::fromLocalFile(movie), QUrl::fromLocalFile(bare), QUrl("https://example.com/a.png")});
    EXPECT_TRUE(mixer->inputs().empty()) << "nothing is added while the drop is handled";
    // The work queued by handleDrop() waits in the scheduler until this runs it.
    scheduler.runPending();

    ASSERT_EQ(mixer->inputs().size(), 3u);
    auto* still = mixer->inputs()[0]->as<StillImageInput>();
    ASSERT_TRUE(still);
    EXPECT_EQ(still->name(), "Title Card");
    EXPECT_EQ(still->sourceURL(), QUrl::fromLocalFile(image));
    EXPECT_EQ(still->image().size(), QSize(64, 36));
    EXPECT_EQ(mixer->inputs()[1]->base()->name(), droppedName(movie));
    EXPECT_EQ(mixer->inputs()[2]->base()->name(), droppedName(bare)) << "no extension: a media file";
    // The picture is not in this list: it became a still image without the media maker.
    EXPECT_EQ(madeMedia, (QStringList{movie, bare}));
}

TEST(QtShowDialogs, SavePanelProposesTheShowNameWithMediaOnAndTheCheckboxDecides) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QtShowDialogs dialogs;
    auto answer = [&](bool untick) {
        // chooseSaveLocation() blocks in the panel's own event loop, so the answer is queued
        // before the call and runs inside that loop. untick is captured by value because answer()
        // has returned by then.
        QTimer::singleShot(0, [&dir, untick] {
            // Kept as a QDialog too, because accept() is protected in QFileDialog and public in
            // QDialog.
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            auto* panel = qobject_cast<QFileDialog*>(dialog);
            // fileNameEdit is the object name inside Qt's own file dialog; a native panel would
            // have no such child to find.
            auto* name = panel ? panel->findChild<QLineEdit*>("fileNameEdit") : nullptr;
            QCheckBox* media = panel ? panel->findChild<QCheckBox*>() : nullptr;
            EXPECT_TRUE(panel && name && media);
            if (!panel || !name || !media) {
                // Never leave a modal panel open: the test would not end.
                if (dialog) dialog->reject();
                return;
            }
            EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
            EXPECT_EQ(name->text(), QtShowDialogs::proposedFileName);
            EXPECT_EQ(media->text(), "Include videos && images in a folder next to this file")
                << "the ampersand is shown, not taken as the mark of a shortcut letter";
            EXPECT_TRUE(media->isChecked());
            if (untick) media->setChecked(false);
            // No such file exists in the temporary folder, so accepting brings no question about
            // overwriting.
            panel->selectFile(dir.filePath("show.json"));
            dialog->accept();
        });
    };
    answer(false);
    std::optional<ShowSaveChoice> choice = dialogs.chooseSaveLocation(nullptr);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->path, dir.filePath("show.json"));
    EXPECT_TRUE(choice->includeMedia);
    answer(true);
    choice = dialogs.chooseSaveLocation(nullptr);
    ASSERT_TRUE(choice);
    EXPECT_FALSE(choice->includeMedia);

    // Cancelling has to give no choice at all, which differs from a choice without media.
    QTimer::singleShot(0, [] {
        if (QWidget* panel = QApplication::activeModalWidget()) qobject_cast<QDialog*>(panel)->reject();
    });
    EXPECT_FALSE(dialogs.chooseSaveLocation(nullptr)) << "cancelled";
}
