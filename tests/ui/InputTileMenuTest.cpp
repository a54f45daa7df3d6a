/*
 * Checks the context menu of an input tile: which items it offers for each kind of source, what
 * running an item does, and how one source takes the place of another. The tests go through the
 * fixture's shared mixer: they put inputs in, act through the menu or the replacement functions,
 * then read the mixer, the recorded alerts and the recorded ID remaps back. Expected menus are
 * compared as plain lists of text, so the order of items and the check mark count as much as the
 * titles. The replacement tests start from three inputs with everything pointing at the middle
 * one, so a lost position or a dangling ID shows up. Work that finishes later has to be pumped
 * before its result is read.
 */
#include "StripFakes.h"

#include "sources/AudioDeviceInput.h"
#include "sources/CaptureDeviceInput.h"
#include "sources/MissingSourceInput.h"
#include "sources/MediaFileInput.h"
#include "sources/MediaFixtures.h"
#include "sources/NDIStreamInput.h"
#include "sources/OMTStreamInput.h"
#include "sources/StillImageInput.h"
#include "ui/strip/AddInputSheet.h"
#include "ui/strip/InputAudioSettingsEditor.h"
#include "ui/strip/InputCropEditor.h"
#include "ui/strip/InputTileMenu.h"
#include "ui/strip/SourceReplacement.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>
#include <QWidget>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// The menu as text: one line per item, "-" for a separator, "* " before a checked item.
QStringList menuText(const std::vector<InputTileMenuEntry>& entries) {
    QStringList out;
    for (const auto& e : entries)
        out << (e.command == InputTileMenuCommand::separator ? QStringLiteral("-")
                                                             : (e.checked ? "* " : "") + e.title);
    return out;
}

// An expected menu is these seven lines, then the lines special to the source, then the three
// replace lines. Crop carries the mark because a fresh input has no stored mode. An NDI input thus
// gives 7 + 3 + 3 = 13 lines and a camera 7 + 1 + 3 = 11.
const QStringList aspectItems{"Original", "16:9", "* Crop", "Fill", "Stretch", "-", "Crop\u2026"};
const QStringList replaceItems{"-", "Replace Source: Camera\u2026",
                               "Replace Source: Other (Images/Videos)\u2026"};

class InputTileMenuTest : public StripFixture {
protected:
    // Returns the mixer's own handle, looked up by ID after the source was added, because the menu
    // functions work on what the mixer holds and not on the bare source.
    InputRef wrap(const std::shared_ptr<InputSource>& source) {
        add(source);
        return mixer->input(source->id());
    }
};

} // namespace

TEST_F(InputTileMenuTest, ItemsFollowTheKindOfSource) {
    const QStringList refresh{"Refresh Source"};
    const QStringList audio{"-", "Audio Settings\u2026"};
    struct Case {
        const char* kind;
        std::shared_ptr<InputSource> source;
        QStringList extra;
    };
    // Refresh and audio settings are independent of each other: a camera has only the first, an
    // audio device only the second, network streams have both, and stills, video files and missing
    // sources have neither.
    const std::vector<Case> cases{
        {"camera", std::make_shared<CaptureDeviceInput>(CaptureDeviceInfo{"/dev/video0", "Cam", "/dev/video0"}, registry),
         refresh},
        {"ndi", std::make_shared<NDIStreamInput>("N", "MACHINE (N)", scheduler, nullptr), refresh + audio},
        {"omt", std::make_shared<OMTStreamInput>("O", "MACHINE (O)", scheduler, nullptr), refresh + audio},
        {"audio device", std::make_shared<AudioDeviceInput>(AudioDeviceInfo{"mic", "Mic", "mic"}, *engine, scheduler),
         audio},
        {"still", StillImageInput::colorCard("Red", Qt::red), {}},
        {"video file", std::make_shared<MediaFileInput>("/m/clip.mov", std::make_unique<FakeMediaPlayer>(), scheduler),
         {}},
        {"missing", std::make_shared<MissingSourceInput>("Gone", "captureDevice", SavedSourceIdentifiers{}), {}},
    };
    // Earlier inputs stay in the mixer while later ones are checked, so the menu must depend on
    // the input it is given and not on its neighbours.
    for (const Case& c : cases) {
        const InputRef input = wrap(c.source);
        EXPECT_EQ(menuText(InputTileMenu::entries(*mixer, *input)), aspectItems + c.extra + replaceItems) << c.kind;
    }
}

TEST_F(InputTileMenuTest, AspectCheckMarkAndCropTitleFollowTheMixer) {
    const InputRef input = wrap(addPlain("A"));
    InputTileMenu menu(env(), input, nullptr);

    // Builds the entries anew on each call, so it shows the mixer's present state. It returns a
    // list, so two marks at once would fail the comparison too.
    auto checked = [&] {
        QStringList out;
        for (const auto& e : InputTileMenu::entries(*mixer, *input))
            if (e.checked) out << e.title;
        return out;
    };
    EXPECT_EQ(checked(), QStringList{"Crop"}) << "no entry counts as crop";
    menu.setAspectMode(ThumbnailAspectMode::fill);
    EXPECT_EQ(checked(), QStringList{"Fill"});
    menu.setAspectMode(ThumbnailAspectMode::crop);
    // The check mark alone cannot tell a stored crop mode from an absent one, as both mark Crop.
    // Reading the map with at() can, since it needs an entry.
    EXPECT_EQ(mixer->thumbnailAspectModes().at(input->id()), ThumbnailAspectMode::crop)
        << "choosing the default stores it explicitly";

    struct CropCase {
        std::optional<InputCrop> crop;
        const char* title;
    };
    // One edge different from zero is enough for the adjusted title; the first and the last field
    // are each tried alone.
    for (const CropCase& c : {CropCase{std::nullopt, "Crop\u2026"}, CropCase{InputCrop{0.1, 0, 0, 0}, "Crop\u2026 (adjusted)"},
                              CropCase{InputCrop{0, 0, 0, 0.2}, "Crop\u2026 (adjusted)"}}) {
        // Starts empty for each case and replaces the whole map, so the case without a crop really
        // has no entry for the input.
        CropMap crops;
        if (c.crop) crops[input->id()] = *c.crop;
        mixer->setInputCrops(crops);
        EXPECT_EQ(InputTileMenu::cropMenuTitle(*mixer, input->id()), QString::fromUtf8(c.title));
    }
    // An all-zero entry stored by someone else still reads as not adjusted.
    mixer->setInputCrops({{input->id(), InputCrop{}}});
    EXPECT_EQ(InputTileMenu::cropMenuTitle(*mixer, input->id()), "Crop\u2026");
}

TEST_F(InputTileMenuTest, FilledMenuRunsItsItems) {
    const auto ndi = std::make_shared<NDIStreamInput>("N", "MACHINE (N)", scheduler, nullptr);
    const InputRef input = wrap(ndi);
    // Declared before the menu that gets its address, so it is destroyed after it.
    QWidget face;
    face.resize(140, 79);
    InputTileMenu menu(env(), input, &face);
    QMenu qmenu;
    menu.fill(qmenu);

    QStringList titles;
    std::map<QString, QAction*> byTitle;
    for (QAction* a : qmenu.actions()) {
        titles << (a->isSeparator() ? QStringLiteral("-") : (a->isChecked() ? "* " : "") + a->text());
        // Keyed by the bare text without the mark, so an item is found whether or not it is
        // checked. A title that is missing makes at() throw below, which fails the test.
        byTitle[a->text()] = a;
    }
    EXPECT_EQ(titles, menuText(InputTileMenu::entries(*mixer, *input)));

    byTitle.at("Stretch")->trigger();
    EXPECT_EQ(mixer->thumbnailAspectModes().at(input->id()), ThumbnailAspectMode::stretch);

    // Counts from here on, after the aspect change. Three things are opened and closed again, each
    // giving one signal for showing and one for hiding, hence 3 x 2 = 6 at the end.
    int flips = 0;
    QObject::connect(&menu, &InputTileMenu::showingChanged, [&] { ++flips; });
    byTitle.at("Crop\u2026")->trigger();
    ASSERT_TRUE(menu.showingCropEditor());
    EXPECT_EQ(menu.cropEditor()->inputID(), input->id());
    menu.cropEditor()->close();
    // The showing flag is read only after deferred deletions have run, since closing need not take
    // full effect within the call itself. The two blocks below keep the same order.
    runDeferredDeletes();
    EXPECT_FALSE(menu.showingCropEditor()) << "closing the popover clears its flag";

    byTitle.at("Audio Settings\u2026")->trigger();
    EXPECT_TRUE(menu.showingAudioSettings());
    menu.audioSettingsEditor()->close();
    runDeferredDeletes();
    EXPECT_FALSE(menu.showingAudioSettings());

    byTitle.at("Replace Source: Camera\u2026")->trigger();
    ASSERT_TRUE(menu.showingReplaceCameraSheet());
    EXPECT_EQ(menu.replaceSheet()->replacingInputID(), input->id());
    menu.replaceSheet()->reject();
    runDeferredDeletes();
    EXPECT_FALSE(menu.showingReplaceCameraSheet());
    EXPECT_EQ(flips, 6);
}

TEST_F(InputTileMenuTest, RefreshRestartsACameraOnItsOneCapture) {
    plugCamera("/dev/video0", "Cam A");
    captureManager->refreshDevices();
    const auto cam = captureManager->devices().at(0);
    cam->startSession();
    // The open is waited for, not assumed, so that the refresh meets a running camera and the
    // second open can be told from the first.
    ASSERT_TRUE(waitUntil([&] { return camera->read(&FakeCamera::opens) == 1; }));
    InputTileMenu::refreshSource(*cam);
    EXPECT_TRUE(waitUntil([&] { return camera->read(&FakeCamera::opens) == 2; })) << "stopped, then opened again";
    // Two opens with one close mean the first session ended and the second is still running. The
    // single capture in the registry shows that the restart did not add another beside it.
    EXPECT_EQ(camera->read(&FakeCamera::closes), 1);
    EXPECT_EQ(registry->captureCount(), 1u);
    cam->stopSession();
    registry->drain();
}

// ---- replacement by a file -------------------------------------------------------

class FileReplacementTest : public StripFixture {
protected:
    // B sits in the middle and is the preview, has its own aspect mode and crop, and fills the
    // first DSK slot while the second stays empty. A replacement has to carry all of these over to
    // the new ID.
    FileReplacementTest() {
        addPlainInputs(3);
        mixer->setPreviewInputID(id("B"));
        mixer->setThumbnailAspectModes({{id("B"), ThumbnailAspectMode::fill}});
        mixer->setInputCrop({0.1, 0, 0.2, 0}, id("B"));
        mixer->setDskInputIDs({id("B"), std::nullopt});
    }
    // The data is PNG whatever the name ends in, so Slate.jpg below holds PNG bytes. The 32 by 18
    // size is what the replacement test later looks for.
    QString writeImage(const QString& name) {
        QImage image(32, 18, QImage::Format_RGB32);
        image.fill(Qt::blue);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    // Gives the new input's ID, or nothing when no replacement took place.
    std::optional<QUuid> replaceB() { return SourceReplacement::replaceWithFile(env(), id("B"), nullptr); }
    // Follows the mixer's order, so one comparison checks both the names and the place of the new
    // input.
    QStringList names() const {
        QStringList out;
        for (const auto& in : mixer->inputs()) out << in->base()->name();
        return out;
    }

    // Removes itself and the files in it when the fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(FileReplacementTest, AnImageTakesThePlaceAndEverythingThatPointsAtIt) {
    // The upper-case ending must still count as an image, and the input's name drops it, giving
    // Logo.
    chosenFile = writeImage("Logo.PNG");
    iso.armed = {id("B")};
    // Kept from before the replacement, because the remap is checked as a pair of old and new ID.
    const QUuid oldID = id("B");

    const auto newID = replaceB();
    ASSERT_TRUE(newID);
    EXPECT_EQ(names(), (QStringList{"A", "Logo", "C"}));
    const InputRef replaced = mixer->input(*newID);
    ASSERT_TRUE(replaced);
    auto* still = replaced->as<StillImageInput>();
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(still->image().size(), QSize(32, 18));
    EXPECT_EQ(still->sourceURL(), QUrl::fromLocalFile(*chosenFile));
    EXPECT_EQ(mixer->previewInputID(), newID);
    EXPECT_EQ(mixer->thumbnailAspectModes().at(*newID), ThumbnailAspectMode::fill);
    EXPECT_EQ(mixer->inputCrops().at(*newID), (InputCrop{0.1, 0, 0.2, 0}));
    EXPECT_EQ(mixer->dskInputIDs()[0], newID);
    EXPECT_EQ(bindings.remaps, (std::vector<std::pair<QUuid, QUuid>>{{oldID, *newID}}));
    // Comparing the whole set also shows that the old ID is no longer armed.
    EXPECT_EQ(iso.armed, std::set<QUuid>{*newID}) << "the replaced input stays armed for ISO";
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(FileReplacementTest, AVideoFileBecomesAMediaFileInput) {
    // Nothing is written at this path: the kind and the name of the input come from the file name
    // here, not from its contents.
    chosenFile = dir.filePath("Opening Titles.mov");
    const auto newID = replaceB();
    ASSERT_TRUE(newID);
    const InputRef replaced = mixer->input(*newID);
    ASSERT_NE(replaced->as<MediaFileInput>(), nullptr);
    EXPECT_EQ(replaced->base()->name(), "Opening Titles");
    EXPECT_TRUE(iso.armed.empty()) << "an input that was not armed is not armed by a replacement";

    chosenFile = dir.filePath("notes.unknownext");
    // The target is the input made just above, so a replacement can itself be replaced.
    const auto again = SourceReplacement::replaceWithFile(env(), *newID, nullptr);
    ASSERT_TRUE(again);
    EXPECT_NE(mixer->input(*again)->as<MediaFileInput>(), nullptr) << "an unknown extension counts as video";
}

// Replace Source on the real player: a file that holds no picture or sound (text named
// like a video, an empty file) is refused in the words Add video uses, and the working
// clip stays, with everything that points at it; a clip replaces once its player has
// found its pictures.
TEST_F(FileReplacementTest, AFileThatIsNotMediaIsRefusedAndTheWorkingSourceStays) {
    const MediaFixtures& fx = MediaFixtures::get();
    if (!fx.ok) GTEST_SKIP() << "ffmpeg could not make the fixtures";
    // The file object is destroyed on return, which flushes and closes it, so the bytes are on
    // disk before a player opens the path.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const QString notMedia = QStringLiteral("It holds no picture or sound that can be played.");
    struct Row {
        const char* what;
        QString path;
        QString alert;  // empty: it replaces
    };
    // The clip comes last because it changes the inputs and adds a remap, while the refused rows
    // expect the remap list to be empty.
    const Row rows[] = {
        {"text under a video's name", write("Opener.mov", "not a movie at all\n"),
         "Cannot Replace Source: “Opener.mov” was not used. " + notMedia + " The input keeps its source."},
        {"an empty file", write("empty.mp4", ""),
         "Cannot Replace Source: “empty.mp4” was not used. " + notMedia + " The input keeps its source."},
        {"a clip", fx.counterH264, {}},
    };
    SourceEditEnvironment e = env();
    // Swaps in the real opener for this test. Its verdict can come later, so the loop below
    // ignores the return value and waits for an effect instead.
    e.openMediaFile = [this](const QString& path) -> std::shared_ptr<InputSource> {
        return MediaFileInput::open(path, scheduler);
    };
    // Lets both the Qt event loop and the scheduler run, in turns of 5 ms for at most 20 seconds.
    // The condition is asked once more at the end, so a change made in the last turn still counts.
    const auto settle = [&](const std::function<bool()>& done) {
        QDeadlineTimer deadline(20000);
        while (!done() && !deadline.hasExpired()) {
            QTest::qWait(5);
            scheduler.runPending();
        }
        return done();
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        alerts.clear();
        const InputList before = mixer->inputs();
        // Read again for each row by position, as index 1 is B's place whichever source holds it.
        const QUuid target = before[1]->id();
        chosenFile = row.path;
        SourceReplacement::replaceWithFile(e, target, nullptr);
        // Either outcome ends the wait, so a wrong one fails at once in the checks below instead
        // of running into the deadline.
        ASSERT_TRUE(settle([&] { return !alerts.isEmpty() || mixer->inputs() != before; }));
        if (!row.alert.isEmpty()) {
            EXPECT_EQ(alerts, QStringList{row.alert});
            EXPECT_EQ(mixer->inputs(), before) << "the working source stays";
            EXPECT_EQ(mixer->previewInputID(), target);
            EXPECT_TRUE(bindings.remaps.empty());
        } else {
            EXPECT_TRUE(alerts.isEmpty());
            ASSERT_NE(mixer->inputs()[1]->as<MediaFileInput>(), nullptr);
            EXPECT_EQ(mixer->previewInputID(), mixer->inputs()[1]->id());
        }
    }
    // Runs what the replacement left pending while the fixture's objects still exist.
    scheduler.runPending();
    runDeferredDeletes();
}

TEST_F(FileReplacementTest, NothingChangesWhenNothingCanReplace) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QUuid target;
        int alerts;
    };
    const std::vector<Case> cases{
        {"cancelled", [this] { chosenFile.reset(); }, id("B"), 0},
        {"unreadable image",
         [this] {
             QFile f(dir.filePath("Broken.png"));
             // A fatal assertion needs a function returning void, and here it leaves only this
             // lambda, not the test.
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("not a picture");
             chosenFile = f.fileName();
         },
         id("B"), 1},
        {"input gone", [this] { chosenFile = writeImage("Logo.png"); }, QUuid::createUuid(), 0},
    };
    for (const Case& c : cases) {
        // Alerts pile up over the cases, so each is judged by the difference: 0, then 1, then 0. A
        // cancelled choice and a vanished input are both silent.
        const qsizetype alertsBefore = alerts.size();
        c.arrange();
        const InputList before = mixer->inputs();
        EXPECT_FALSE(SourceReplacement::replaceWithFile(env(), c.target, nullptr)) << c.what;
        EXPECT_EQ(mixer->inputs(), before) << c.what;
        EXPECT_EQ(mixer->previewInputID(), id("B")) << c.what;
        EXPECT_TRUE(bindings.remaps.empty()) << c.what;
        EXPECT_EQ(alerts.size() - alertsBefore, c.alerts) << c.what;
    }
    // Only the unreadable image raised an alert, so it is the first in the list. value() gives an
    // empty string if there is none, where indexing would be out of range.
    EXPECT_EQ(alerts.value(0), SourceReplacement::unreadableImageTitle + ": " +
                                   SourceReplacement::unreadableImageText("Broken.png"));
}

TEST_F(FileReplacementTest, TheMenuItemAsksForAFileAndReplaces) {
    chosenFile = writeImage("Slate.jpg");
    InputTileMenu menu(env(), mixer->input(id("B")), nullptr);
    // The range is evaluated once, so B is not looked up again after the item has replaced it.
    for (const auto& entry : InputTileMenu::entries(*mixer, *mixer->input(id("B"))))
        if (entry.command == InputTileMenuCommand::replaceWithFile) menu.run(entry);
    EXPECT_EQ(names(), (QStringList{"A", "Slate", "C"}));
    EXPECT_EQ(bindings.remaps.size(), 1u);
}

TEST_F(FileReplacementTest, ASourceAlreadyInTheShowDoesNotReplaceAnother) {
    const InputList before = mixer->inputs();
    // Calls the step behind the file choice directly, with a source the mixer already holds.
    // Accepting it would put A in the show twice, so the result is empty and both inputs stay.
    EXPECT_FALSE(SourceReplacement::replace(env(), id("B"), mixer->input(id("A"))->base()));
    EXPECT_EQ(mixer->inputs(), before);
    EXPECT_TRUE(bindings.remaps.empty());
}
