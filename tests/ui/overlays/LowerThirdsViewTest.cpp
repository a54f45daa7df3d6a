/*
 * Drives the lower thirds sheet through its own buttons and pickers and checks what reaches a real
 * manager and mixer. Add asks an injected chooser for paths, and the paths it answers with become
 * clips, mixer inputs and rows. Play, stop and remove are then followed into the mixer's
 * picture-in-picture slots, which are read back after the clicks. The clips belong to the manager
 * rather than to the sheet, so a sheet can be closed or replaced in mid-show.
 */
#include "mixer/MixerFakes.h"
#include "overlays/LowerThirdsManager.h"
#include "sources/FakeMediaPlayer.h"
#include "sources/MediaFileInput.h"
#include "ui/overlays/LowerThirdClipRow.h"
#include "ui/overlays/LowerThirdsView.h"
#include "ui/style/ConsoleButton.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// The sheet over a real mixer; clips play on stand-in players.
class LowerThirdsSheet : public MixerFixture {
protected:
    LowerThirdsSheet() {
        manager.setMixer(mixer.get());
        // With no fade, a slot's on or off state can be read straight after a click, without
        // advancing the scheduler.
        mixer->setDefaultFadeDuration(0.0);
    }
    // The chooser holds its own copy of `chosen`, since it runs long after this call has returned.
    // A second call destroys the earlier sheet, so references from the first call end there.
    LowerThirdsView& open(QStringList chosen = {}) {
        view = std::make_unique<LowerThirdsView>(manager, [this, chosen](QWidget*) {
            ++panels;
            return chosen;
        });
        return *view;
    }
    // Carries out pending deleteLater() calls by hand, as a test body runs no event loop that
    // would do it.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    LowerThirdsManager manager{[this](const QString& path) {
        return std::make_shared<MediaFileInput>(path, std::make_unique<FakeMediaPlayer>(path), scheduler);
    }};
    // Declared after the manager, so that the sheet is destroyed before the manager it was built
    // on.
    std::unique_ptr<LowerThirdsView> view;
    int panels = 0;
};

} // namespace

TEST_F(LowerThirdsSheet, EmptyListThenRowsInTheOrderChosenAllOnPip1) {
    LowerThirdsView& sheet = open({"/show/Name Strap.mov", "/show/Sting.mp4", "/show/Name Strap.mov"});
    EXPECT_FALSE(sheet.emptyLabel()->isHidden());
    EXPECT_EQ(sheet.emptyLabel()->text(), "No clips yet — add a video file below.");
    EXPECT_TRUE(sheet.list()->isHidden());
    EXPECT_EQ(sheet.addButton()->title(), "Add Clip…");

    sheet.addButton()->click();
    EXPECT_EQ(panels, 1);
    ASSERT_EQ(sheet.rows().size(), 3u) << "the same file twice is two rows";
    EXPECT_TRUE(sheet.emptyLabel()->isHidden());
    EXPECT_FALSE(sheet.list()->isHidden());
    const QStringList names{"Name Strap", "Sting", "Name Strap"};
    for (std::size_t i = 0; i < 3; ++i) {
        LowerThirdClipRow* row = sheet.rows()[i];
        EXPECT_EQ(row->nameLabel()->text(), names[int(i)]);
        EXPECT_EQ(row->clip()->targetPIPSlot(), 1);
        EXPECT_EQ(row->slotPicker()->currentText(), "1");
        EXPECT_EQ(row->playButton()->toolTip(), "Play — fades into PIP 1");
        EXPECT_EQ(row->stopButton()->toolTip(), "Stop — fades PIP 1 out early");
    }
    EXPECT_EQ(mixer->inputs().size(), 3u);
    EXPECT_GE(sheet.list()->height(), 200);
    EXPECT_LE(sheet.list()->height(), 320);

    // A cancelled panel adds nothing.
    LowerThirdsView& again = open({});
    // `sheet` and its rows are gone by now, replaced by open(); the three clips are still in the
    // manager.
    again.addClips();
    EXPECT_EQ(manager.clips().size(), 3u);
}

TEST_F(LowerThirdsSheet, SlotPickerOffersOneToFiveAndPlayStopRemoveReachTheShow) {
    LowerThirdsView& sheet = open({"/show/Strap.mov"});
    sheet.addClips();
    ASSERT_EQ(sheet.rows().size(), 1u);
    LowerThirdClipRow* row = sheet.rows()[0];
    QStringList offered;
    for (int i = 0; i < row->slotPicker()->count(); ++i) offered << row->slotPicker()->itemText(i);
    EXPECT_EQ(offered, (QStringList{"1", "2", "3", "4", "5"}));

    // Qt emits activated() only for a user's choice, not for setCurrentIndex(), so the signal is
    // sent by hand. Index 3 is the entry "4": slot numbers count from 1, the mixer's layout from
    // 0.
    row->slotPicker()->setCurrentIndex(3);
    emit row->slotPicker()->activated(3);
    const LowerThirdClipRef clip = row->clip();
    EXPECT_EQ(clip->targetPIPSlot(), 4);
    EXPECT_EQ(row->playButton()->toolTip(), "Play — fades into PIP 4");
    EXPECT_FALSE(mixer->pictureInPictures()[3].isEnabled) << "choosing a slot puts nothing on air";

    row->playButton()->click();
    EXPECT_TRUE(mixer->pictureInPictures()[3].isEnabled);
    EXPECT_EQ(mixer->pictureInPictures()[3].inputID, clip->id());
    row->stopButton()->click();
    EXPECT_FALSE(mixer->pictureInPictures()[3].isEnabled);

    // Remove, on air, without a question: the slot goes off, the input and the row go.
    row->playButton()->click();
    ASSERT_TRUE(mixer->pictureInPictures()[3].isEnabled);
    row->removeButton()->click();
    // After this `row` may point to a deleted widget, so only the sheet and the mixer are asked.
    settle();
    EXPECT_FALSE(mixer->pictureInPictures()[3].isEnabled);
    EXPECT_TRUE(mixer->inputs().empty());
    EXPECT_TRUE(sheet.rows().empty());
    EXPECT_FALSE(sheet.emptyLabel()->isHidden()) << "the last clip gone, the text is back";
}

TEST_F(LowerThirdsSheet, ClosingChangesNothingOnAir) {
    LowerThirdsView& sheet = open({"/show/Strap.mov"});
    sheet.addClips();
    sheet.rows()[0]->playButton()->click();
    // A copy taken on air, to compare with the layout once the sheet is closed and destroyed.
    const auto layout = mixer->pictureInPictures();
    ASSERT_TRUE(layout[0].isEnabled);
    static_cast<QAbstractButton*>(sheet.closeButton())->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    view.reset();
    EXPECT_EQ(mixer->pictureInPictures(), layout);
    EXPECT_EQ(manager.clips().size(), 1u);
}
