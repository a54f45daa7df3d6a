/*
 * Drives the sheet that adds an input to the show, or replaces one, with fake cameras, microphones
 * and network names in place of real ones. The fakes are set first, then the sheet is shown, which
 * fills its lists, and a chosen row goes from there into the mixer's inputs. Local devices leave
 * the list once added and return under a new id after a refresh, whereas network rows stay and
 * give a new input on every choice. Given an input's id, the sheet replaces that input, moves its
 * roles to the new one and closes.
 */
#include "StripFakes.h"

#include "sources/AudioDeviceInput.h"
#include "sources/CaptureDeviceInput.h"
#include "sources/NDIStreamInput.h"
#include "sources/OMTStreamInput.h"
#include "ui/strip/AddInputSheet.h"
#include "ui/style/ConsolePalette.h"

#include <QAbstractButton>
#include <QTest>

using namespace kalmo;
using namespace kalmo::test;

namespace {

class AddInputSheetTest : public StripFixture {
protected:
    // Each section as "TITLE: row, row" or "TITLE: <empty text>".
    static QStringList shown(const AddInputSheet& sheet) {
        // One string for each section, in the order cameras, NDI, OMT, audio, so the tests can
        // pick a section by index 0 to 3.
        QStringList out;
        for (const auto& s : sheet.listing()) {
            QStringList rows;
            for (const auto& r : s.rows) rows << r.name;
            out << s.title + ": " + (rows.isEmpty() ? s.emptyText : rows.join(", "));
        }
        return out;
    }
    // The row must exist, so ask only after the sheet has been shown or refreshed with something
    // to list. A section that is not in the listing gives a null id.
    static QUuid rowID(const AddInputSheet& sheet, AddInputSection section, int index = 0) {
        for (const auto& s : sheet.listing())
            if (s.section == section) return s.rows.at(index).id;
        return {};
    }
    QStringList strip() const {
        QStringList out;
        for (const auto& in : mixer->inputs()) out << in->base()->name();
        return out;
    }
    // One camera, one NDI source, one OMT source, one microphone; the sheet shown once.
    void connectEverything() {
        plugCamera("/dev/video0", "Cam A");
        plugMicrophone("mic1", "Desk Mic");
        ndiNames = {"STUDIO (Slides)"};
        omtAddresses = {"STUDIO (Graphics)"};
    }
    void showSheet(AddInputSheet& sheet) {
        sheet.show();  // being shown refreshes and starts discovery
        // The NDI sources are polled by hand, so the tests can read their rows as soon as this
        // returns.
        ndiManager->pollSources();
    }
};

} // namespace

TEST_F(AddInputSheetTest, EmptySectionsShowTheirTexts) {
    AddInputSheet sheet(env());
    showSheet(sheet);
    EXPECT_EQ(sheet.titleText(), "ADD INPUT");
    EXPECT_EQ(shown(sheet), (QStringList{"Cameras & Capture Cards: No devices found.",
                                         "NDI Sources: No NDI sources found on the network.",
                                         "OMT Sources: No OMT sources found on the network.",
                                         "Audio Inputs: No audio input devices found."}));
    // The texts of empty sections are not rows, so there is nothing to click.
    EXPECT_TRUE(sheet.rowButtons().isEmpty());
}

TEST_F(AddInputSheetTest, ShowingRefreshesEveryList) {
    connectEverything();
    AddInputSheet sheet(env());
    // Building the sheet alone must not look for devices; the lists are filled by showing it.
    EXPECT_TRUE(captureManager->devices().empty());
    showSheet(sheet);
    EXPECT_TRUE(ndiManager->isDiscovering());
    EXPECT_TRUE(omtManager->isDiscovering());
    EXPECT_EQ(shown(sheet), (QStringList{"Cameras & Capture Cards: Cam A", "NDI Sources: Slides",
                                         "OMT Sources: Graphics", "Audio Inputs: Desk Mic"}));
    EXPECT_EQ(sheet.rowButtons().size(), 4);
}

TEST_F(AddInputSheetTest, AddedLocalDevicesLeaveTheListUntilTheNextRefresh) {
    connectEverything();
    AddInputSheet sheet(env());
    showSheet(sheet);

    // A real click on the camera's row.
    QAbstractButton* cameraRow = sheet.rowButtons().at(0);
    QTest::mouseClick(cameraRow, Qt::LeftButton);
    sheet.choose(AddInputSection::audio, rowID(sheet, AddInputSection::audio));
    EXPECT_EQ(strip(), (QStringList{"Cam A", "Desk Mic"})) << "added at the end of the strip";
    EXPECT_TRUE(sheet.isVisible()) << "add mode stays open";
    EXPECT_EQ(shown(sheet).at(0), "Cameras & Capture Cards: No devices found.");
    EXPECT_EQ(shown(sheet).at(3), "Audio Inputs: No audio input devices found.");
    runDeferredDeletes();
    // The buttons are counted only after pending deletions have run, since buttons of removed rows
    // may linger until then. Of the four rows, the NDI and OMT ones remain.
    EXPECT_EQ(sheet.rowButtons().size(), 2) << "the rows shown follow the show at once";

    // The same device listed again after a refresh, as a new object.
    const QUuid firstCamera = mixer->inputs()[0]->id();
    sheet.refreshAll();
    ASSERT_EQ(shown(sheet).at(0), "Cameras & Capture Cards: Cam A");
    EXPECT_NE(rowID(sheet, AddInputSection::cameras), firstCamera);
    sheet.choose(AddInputSection::cameras, rowID(sheet, AddInputSection::cameras));
    EXPECT_EQ(strip(), (QStringList{"Cam A", "Desk Mic", "Cam A"}));

    // A row that is no longer listed does nothing.
    sheet.choose(AddInputSection::cameras, firstCamera);
    EXPECT_EQ(mixer->inputs().size(), 3u);
}

TEST_F(AddInputSheetTest, TwoInputsOfOneCameraShareItsOneCapture) {
    connectEverything();
    AddInputSheet sheet(env());
    showSheet(sheet);
    sheet.choose(AddInputSection::cameras, rowID(sheet, AddInputSection::cameras));
    // Adding the camera took its row away, so it has to be listed again before it can be chosen a
    // second time.
    sheet.refreshAll();
    sheet.choose(AddInputSection::cameras, rowID(sheet, AddInputSection::cameras));
    ASSERT_EQ(mixer->inputs().size(), 2u);

    // The cast result is used unchecked, which holds here because both inputs in the strip came
    // from the cameras section.
    for (const auto& in : mixer->inputs()) in->as<CaptureDeviceInput>()->startSession();
    registry->drain();
    EXPECT_EQ(registry->captureCount(), 1u) << "one capture for the device";
    // Opening may finish after the drain, so the test waits for it. It waits for at least one open
    // and then checks for exactly one, so that a second open already counted fails the test
    // instead of timing out.
    ASSERT_TRUE(waitUntil([&] { return camera->read(&FakeCamera::opens) >= 1; }));
    EXPECT_EQ(camera->read(&FakeCamera::opens), 1) << "the device is opened once";
    mixer->inputs()[0]->as<CaptureDeviceInput>()->stopSession();
    // Drained before the counts are read, so that the stop has taken effect. The first stop must
    // leave the capture open, and only the second may close the device.
    registry->drain();
    EXPECT_EQ(registry->captureCount(), 1u) << "the other input still shows it";
    EXPECT_EQ(camera->read(&FakeCamera::closes), 0);
    mixer->inputs()[1]->as<CaptureDeviceInput>()->stopSession();
    registry->drain();
    EXPECT_TRUE(waitUntil([&] { return camera->read(&FakeCamera::closes) == 1; }));
}

TEST_F(AddInputSheetTest, EveryNetworkClickMakesANewInput) {
    connectEverything();
    AddInputSheet sheet(env());
    showSheet(sheet);
    // The ids are read once and used in both passes, which works only because a network row keeps
    // its place and id after it is chosen.
    const QUuid ndiRow = rowID(sheet, AddInputSection::ndi);
    const QUuid omtRow = rowID(sheet, AddInputSection::omt);
    for (int i = 0; i < 2; ++i) {
        sheet.choose(AddInputSection::ndi, ndiRow);
        sheet.choose(AddInputSection::omt, omtRow);
    }
    ASSERT_EQ(mixer->inputs().size(), 4u);
    std::set<QUuid> ids;
    for (const auto& in : mixer->inputs()) {
        ids.insert(in->id());
        EXPECT_NE(in->id(), ndiRow);
        EXPECT_NE(in->id(), omtRow);
    }
    EXPECT_EQ(ids.size(), 4u);
    // The loop adds NDI, OMT, NDI, OMT, so index 0 is an NDI input and index 1 an OMT one.
    auto* ndi = mixer->inputs()[0]->as<NDIStreamInput>();
    ASSERT_NE(ndi, nullptr);
    EXPECT_EQ(ndi->ndiSourceName(), "STUDIO (Slides)");
    EXPECT_EQ(ndi->name(), "Slides");
    EXPECT_EQ(ndi->manager(), ndiManager.get());
    EXPECT_TRUE(ndi->isReceiving()) << "in the show, it receives";
    EXPECT_FALSE(ndiManager->sources().at(0)->isReceiving()) << "the listed row's input does not";
    auto* omt = mixer->inputs()[1]->as<OMTStreamInput>();
    ASSERT_NE(omt, nullptr);
    EXPECT_EQ(omt->omtAddress(), "STUDIO (Graphics)");
    EXPECT_EQ(shown(sheet).at(1), "NDI Sources: Slides") << "network rows stay listed";
}

TEST_F(AddInputSheetTest, ReplaceModeOutcomes) {
    connectEverything();
    struct Case {
        const char* what;
        AddInputSection section;
        // The casts in the cases below return a pointer, which turns into true when the input is
        // of that kind and false when it is null.
        std::function<bool(const InputRef&)> isExpectedKind;
    };
    const std::vector<Case> cases{
        {"camera", AddInputSection::cameras, [](const InputRef& in) { return in->as<CaptureDeviceInput>(); }},
        {"ndi", AddInputSection::ndi, [](const InputRef& in) { return in->as<NDIStreamInput>(); }},
        {"omt", AddInputSection::omt, [](const InputRef& in) { return in->as<OMTStreamInput>(); }},
        {"audio", AddInputSection::audio, [](const InputRef& in) { return in->as<AudioDeviceInput>(); }},
    };
    for (const Case& c : cases) {
        // The fixture lives through all four cases, so the strip and the recorded remaps are
        // cleared; otherwise the exact comparison of remaps would also see those of earlier cases.
        mixer->setInputs({});
        bindings.remaps.clear();
        addPlainInputs(3);
        // Before it is replaced, B is on program, routed to output 2 and armed for ISO. The new
        // input has to take over all three, and the bindings must be told of the change exactly
        // once, as one pair of old and new id.
        mixer->setProgramInputID(id("B"));
        mixer->toggleOutputRouting(2, id("B"));
        iso.armed = {id("B")};
        AddInputSheet sheet(env(), id("B"));
        EXPECT_EQ(sheet.titleText(), "REPLACE SOURCE");
        showSheet(sheet);
        ASSERT_TRUE(sheet.isVisible());

        sheet.choose(c.section, rowID(sheet, c.section));
        ASSERT_EQ(mixer->inputs().size(), 3u) << c.what;
        // B stood at index 1, and its replacement must take that same place, not the end of the
        // strip.
        const InputRef replaced = mixer->inputs()[1];
        EXPECT_TRUE(c.isExpectedKind(replaced)) << c.what;
        EXPECT_EQ(mixer->inputs()[0]->base()->name(), "A");
        EXPECT_EQ(mixer->programInputID(), replaced->id()) << c.what;
        EXPECT_EQ(mixer->outputRouting().at(2), replaced->id()) << c.what;
        EXPECT_EQ(bindings.remaps, (std::vector<std::pair<QUuid, QUuid>>{{id("B"), replaced->id()}})) << c.what;
        EXPECT_EQ(iso.armed, std::set<QUuid>{replaced->id()}) << c.what;
        EXPECT_FALSE(sheet.isVisible()) << "the first click closes the sheet: " << c.what;
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
    }
}

TEST_F(AddInputSheetTest, ReplacingAnInputThatLeftTheShowChangesNothingAndCloses) {
    connectEverything();
    addPlainInputs(2);
    AddInputSheet sheet(env(), id("B"));
    showSheet(sheet);
    // Removed after the sheet was built for it, so the id held by the sheet no longer matches an
    // input when the row is chosen. The choice must not turn into a plain add: the strip stays at
    // A alone.
    mixer->removeInput(id("B"));
    sheet.choose(AddInputSection::ndi, rowID(sheet, AddInputSection::ndi));
    EXPECT_EQ(strip(), QStringList{"A"});
    EXPECT_TRUE(bindings.remaps.empty());
    EXPECT_FALSE(sheet.isVisible());
}

TEST_F(AddInputSheetTest, RefreshWithDiscoveryRunningChangesOnlyTheLocalSections) {
    connectEverything();
    AddInputSheet sheet(env());
    showSheet(sheet);
    const auto before = sheet.listing();
    sheet.refreshAll();
    const auto after = sheet.listing();
    // Equal network sections mean that the rows kept their ids, so a refresh cannot make a network
    // row stale while the operator reaches for it. The local sections get new ids even though the
    // devices and their names are the same.
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[2], before[2]);
    EXPECT_NE(after[0].rows.at(0).id, before[0].rows.at(0).id);
    EXPECT_NE(after[3].rows.at(0).id, before[3].rows.at(0).id);
    EXPECT_EQ(after[0].rows.at(0).name, "Cam A");
}

TEST_F(AddInputSheetTest, RowShowsAGreenPlusOnThePanel) {
    ndiNames = {"STUDIO (Slides)"};
    AddInputSheet sheet(env());
    showSheet(sheet);
    ASSERT_EQ(sheet.rowButtons().size(), 1);
    QAbstractButton* row = sheet.rowButtons().at(0);
    // The points sampled below rely on this size: the row ends at x = 380 and its middle is at y =
    // 16.
    row->resize(380, 32);
    const QImage image = row->grab().toImage();
    const qreal dpr = image.devicePixelRatio();
    // Takes positions in points and scales them to the grabbed image: at a ratio of 2, the point
    // (5, 16) is read at pixel (10, 32).
    auto at = [&](int x, int y) { return image.pixelColor(int(x * dpr), int(y * dpr)); };
    EXPECT_EQ(at(5, 16).rgb(), ConsolePalette::panelBackground().rgb()) << "inside the rounded panel";
    // The plus: 16 points square, 10 points from the right edge; its disc is green
    // beside the cross.
    const QColor disc = at(380 - 10 - 8 - 3, 16 - 3);
    EXPECT_EQ(disc.rgb(), ConsolePalette::accentGreen().rgb());
}
