/*
 * Checks the console's top bar at three levels: the plain list of items for a given canvas mode
 * and music state, the widgets TopBarView builds from it, and two small views on their own, the
 * OSC status and the background loop slot. The bar tests build a TopBarView on the fixture's
 * mixer, OSC listener and music player, then change one side and read the other. That covers both
 * directions: a control writes the model, and a change in the model updates the control. The last
 * three tests deal with space: captions within fixed widths, gaps that shrink, and items cut off.
 */
#include "sources/BackgroundLoopPlayer.h"
#include "sources/FakeMediaPlayer.h"
#include "ui/main/BackgroundLoopSlot.h"
#include "ui/main/ConsoleFakes.h"
#include "ui/main/MenuPill.h"
#include "ui/main/OSCStatusView.h"
#include "ui/main/TopBarView.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsolePalette.h"

#include <QSlider>
#include <QUdpSocket>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;
using Item = TopBarItem;

TEST(TopBarItems, TheLoopSlotNeedsTheWideCanvasAndTheSliderNeedsMusic) {
    const std::vector<Item> always{Item::wordmark, Item::spacer,   Item::oscStatus, Item::canvasModePicker,
                                   Item::frameRatePicker};
    const std::vector<Item> buttons{Item::outputs, Item::saveRecall, Item::pip, Item::midi,   Item::audio,
                                    Item::mixer,   Item::syncTest,   Item::ptz, Item::pipMix, Item::music};
    // Builds the expected bar from the two conditions. The loop slot goes between the frame rate
    // picker and the first button; the volume slider goes right after Music, the last entry of
    // buttons, and before Lower 3rds. With both on, that makes 5 + 1 + 10 + 1 + 2 = 19 items, with
    // both off 17.
    auto bar = [&](bool loop, bool slider) {
        std::vector<Item> out = always;
        if (loop) out.push_back(Item::backgroundLoop);
        out.insert(out.end(), buttons.begin(), buttons.end());
        if (slider) out.push_back(Item::musicVolume);
        out.push_back(Item::lowerThirds);
        out.push_back(Item::help);
        return out;
    };
    struct Case {
        CanvasMode mode;
        bool music;
        bool loop;
    };
    // The two conditions are independent: dual4k brings the loop slot, and music brings the slider
    // in hd as well as in dual4k. uhd is listed to show that a larger canvas alone is not enough
    // for the slot.
    for (const Case& c : {Case{CanvasMode::hd, false, false}, Case{CanvasMode::uhd, false, false},
                          Case{CanvasMode::dual4k, false, true}, Case{CanvasMode::hd, true, false},
                          Case{CanvasMode::dual4k, true, true}})
        EXPECT_EQ(topBarItems({c.mode, c.music}), bar(c.loop, c.music)) << toRaw(c.mode).toStdString() << c.music;

    QStringList titles;
    std::vector<int> widths;
    for (const TopBarButton& b : topBarButtons()) {
        titles << b.spec.title;
        widths.push_back(b.spec.width);
    }
    // Thirteen buttons stand in twelve items, since Save and Recall share Item::saveRecall. Titles
    // and widths are compared in the same order, so a button added or moved needs both lists
    // changed here.
    EXPECT_EQ(titles, (QStringList{"Outputs", "Save", "Recall", "PIP", "MIDI", "Audio", "Mixer", "Sync Test", "PTZ",
                                   "PIP Mix", "Music", "Lower 3rds", "Help"}));
    EXPECT_EQ(widths, (std::vector<int>{90, 76, 76, 70, 76, 90, 76, 90, 70, 84, 76, 96, 70}));
}

namespace {

class TopBarTest : public ConsoleFixture {
protected:
    // Fills in a recording callback for twelve of the thirteen buttons. PIP Mix gets none, because
    // that button switches the mixer directly.
    TopBarActions allActions() {
        TopBarActions a;
        // Makes a callback that appends its own name to pressed. The name is captured by value
        // because the parameter is gone once log returns; this stays valid because the bars are
        // locals of the test body and go before the fixture.
        auto log = [this](const QString& name) { return [this, name] { pressed << name; }; };
        a.outputs = log("outputs");
        a.save = log("save");
        a.recall = log("recall");
        a.pip = log("pip");
        a.midi = log("midi");
        a.audio = log("audio");
        a.mixer = log("mixer");
        a.syncTest = log("syncTest");
        a.ptz = log("ptz");
        a.music = log("music");
        a.lowerThirds = log("lowerThirds");
        a.help = log("help");
        return a;
    }
    // Names in click order. GoogleTest makes a new fixture object for each test, so the list
    // starts empty.
    QStringList pressed;
};

} // namespace

TEST_F(TopBarTest, FollowsTheCanvasModeAndTheMusicPlayerWhereverTheyChange) {
    TopBarView bar(*mixer, osc, &music, allActions());
    bar.resize(2200, 70);
    bar.show();
    EXPECT_EQ(bar.visibleItems(), topBarItems({CanvasMode::hd, false}));

    mixer->setCanvasMode(CanvasMode::dual4k);
    const std::vector<Item> wide = bar.visibleItems();
    EXPECT_EQ(wide, topBarItems({CanvasMode::dual4k, false}));
    // Compares real positions after layout, which the item list alone would not prove: picker,
    // then loop slot, then Outputs.
    EXPECT_LT(bar.item(Item::frameRatePicker)->x(), bar.item(Item::backgroundLoop)->x());
    EXPECT_LT(bar.item(Item::backgroundLoop)->x(), bar.item(Item::outputs)->x());
    EXPECT_EQ(bar.canvasModePicker()->text(), "2 x 4K");
    mixer->setCanvasMode(CanvasMode::uhd);
    // Leaving dual4k hides the slot but does not delete it, as item() still returns the widget.
    EXPECT_TRUE(bar.item(Item::backgroundLoop)->isHidden());

    ConsoleButton* musicButton = bar.button("Music");
    EXPECT_FALSE(musicButton->isActive());
    music.setPlaying(true);
    EXPECT_TRUE(musicButton->isActive());
    EXPECT_EQ(bar.visibleItems(), topBarItems({CanvasMode::uhd, true}));
    EXPECT_EQ(bar.musicVolumeSlider()->width(), 64);
    // The slider works in thousandths of the player's volume: 500 stands for 0.5, and the 250
    // below is written back as 0.25.
    EXPECT_EQ(bar.musicVolumeSlider()->value(), 500);
    bar.musicVolumeSlider()->setValue(250);
    EXPECT_FLOAT_EQ(music.vol, 0.25f);
    music.setVolume(0.75f);
    EXPECT_EQ(bar.musicVolumeSlider()->value(), 750);
    music.setPlaying(false);
    EXPECT_TRUE(bar.item(Item::musicVolume)->isHidden());
}

TEST_F(TopBarTest, ButtonsRunTheirActionsAndPipMixTogglesTheMixer) {
    TopBarView bar(*mixer, osc, &music, allActions());
    for (const TopBarButton& b : topBarButtons()) {
        ConsoleButton* button = bar.button(b.spec.title);
        // Stops the test on a missing button, since the lines below dereference the pointer.
        ASSERT_TRUE(button) << b.spec.title.toStdString();
        EXPECT_EQ(button->width(), b.spec.width) << b.spec.title.toStdString();
        EXPECT_FALSE(button->isDisabled());
        // PIP Mix is left out: it has no callback to log, and its toggling is checked separately
        // below.
        if (b.item != Item::pipMix) button->click();
    }
    EXPECT_EQ(pressed, (QStringList{"outputs", "save", "recall", "pip", "midi", "audio", "mixer", "syncTest", "ptz",
                                    "music", "lowerThirds", "help"}));

    // The starting state is read rather than assumed, so the toggle check holds whichever way the
    // mixer begins.
    const bool before = mixer->pipMixEnabled();
    bar.button("PIP Mix")->click();
    EXPECT_NE(mixer->pipMixEnabled(), before);
    EXPECT_EQ(bar.button("PIP Mix")->isActive(), mixer->pipMixEnabled());
    bar.button("PIP Mix")->click();
    EXPECT_EQ(mixer->pipMixEnabled(), before) << "pressed twice returns to where it was";
    mixer->setPipMixEnabled(true);
    EXPECT_TRUE(bar.button("PIP Mix")->isActive()) << "lit by a change made elsewhere";

    // Without a music player the button cannot open the playlist.
    TopBarView noMusic(*mixer, osc, nullptr, allActions());
    // allActions() supplies a music callback here too, so it is the null player, not a missing
    // action, that disables the button.
    EXPECT_TRUE(noMusic.button("Music")->isDisabled());
}

TEST_F(TopBarTest, PickersWriteTheMixerAndShowItsValues) {
    TopBarView bar(*mixer, osc, &music, allActions());
    MenuPill* canvas = bar.canvasModePicker();
    MenuPill* rate = bar.frameRatePicker();
    EXPECT_EQ(canvas->titles(), (QStringList{"HD", "4K", "2 x 4K"}));
    EXPECT_EQ(rate->titles(), (QStringList{"23.98p", "25p", "29.97p", "30p", "48p", "50p", "59.94p", "60p"}));
    EXPECT_EQ(canvas->text(), "HD");
    EXPECT_EQ(rate->text(), "25p");
    EXPECT_EQ(canvas->toolTip(), TopBarView::canvasModeToolTip);

    // A choice by index must reach the mixer. Entry 1 is 4K, which is CanvasMode::uhd; entry 6,
    // counted from 0, is 59.94p.
    canvas->choose(1);
    EXPECT_EQ(mixer->canvasMode(), CanvasMode::uhd);
    rate->choose(6);
    EXPECT_EQ(mixer->frameRate(), FrameRate::p59_94);
    EXPECT_EQ(rate->text(), "59.94p");
    // Now the mixer changes first and the pill must follow, in both its caption and its checked
    // entry.
    mixer->setFrameRate(FrameRate::p23_98);
    EXPECT_EQ(rate->text(), "23.98p");
    EXPECT_EQ(rate->checkedIndex(), 0);
}

TEST_F(TopBarTest, TheOscStatusShowsThePortAndLightsWhileListening) {
    OSCStatusView status(osc);
    EXPECT_EQ(status.text(), "OSC :8000");
    EXPECT_EQ(status.dotColor(), ConsolePalette::panelBorder());
    EXPECT_EQ(status.toolTip(), "Send /kalmo/play/<n> (n = tile position) to take that input directly to Program");

    // A port nobody else holds.
    QUdpSocket probe;
    // Port 0 lets the system pick a free port. The number has to be read before close(), because a
    // closed socket no longer reports it, and the socket has to be closed before osc can bind the
    // same port.
    ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    const quint16 port = probe.localPort();
    probe.close();
    osc.setPort(port);
    EXPECT_EQ(status.text(), QStringLiteral("OSC :%1").arg(port));
    osc.start();
    // Without a live listener the green check below would mean nothing, so the test stops here.
    ASSERT_TRUE(osc.isListening());
    EXPECT_EQ(status.dotColor(), ConsolePalette::accentGreen());
    osc.stop();
    EXPECT_EQ(status.dotColor(), ConsolePalette::panelBorder());
}

TEST(BackgroundLoopSlot, ShowsTheLoopsNameAndClearsBackToTheEmptyLook) {
    BackgroundLoopPlayer loop([](const QString& path) { return std::make_unique<FakeMediaPlayer>(path); });
    int asked = 0;
    std::optional<QString> answer;
    // Takes the place of the file dialog. answer is captured by reference, so the test sets it
    // before a chooseFile() call; while it holds no value the call acts as a cancelled panel.
    BackgroundLoopSlot slot(loop, [&](QWidget*) {
        ++asked;
        return answer;
    });
    EXPECT_FALSE(slot.isLoadedLook());
    EXPECT_EQ(slot.toolTip(), BackgroundLoopSlot::toolTipText);

    slot.chooseFile();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(loop.url()) << "a cancelled panel leaves the loop alone";

    answer = QStringLiteral("/loops/Stage Backdrop.mov");
    slot.chooseFile();
    EXPECT_EQ(loop.url(), answer);
    EXPECT_TRUE(slot.isLoadedLook());
    // The folder and the extension are dropped: /loops/Stage Backdrop.mov shows as Stage Backdrop.
    EXPECT_EQ(slot.shownName(), "Stage Backdrop");

    // Eighty wide letters far exceed the limit, so the name must end in an ellipsis (U+2026). The
    // width is then measured with the slot's own font, with 20 pixels of tolerance over
    // maxNameWidth.
    answer = QStringLiteral("/loops/") + QString(80, QChar('W')) + QStringLiteral(".mov");
    slot.chooseFile();
    EXPECT_TRUE(slot.shownName().endsWith(QChar(0x2026))) << "a long name is cut to fit";
    EXPECT_LE(slot.fontMetrics().horizontalAdvance(slot.shownName()), BackgroundLoopSlot::maxNameWidth + 20);

    slot.clear();
    EXPECT_FALSE(loop.url());
    EXPECT_EQ(loop.player(), nullptr);
    EXPECT_FALSE(slot.isLoadedLook());
}

TEST_F(TopBarTest, EveryCaptionFitsItsButtonsFixedWidth) {
    TopBarView bar(*mixer, osc, &music, allActions());
    for (const TopBarButton& b : topBarButtons()) {
        const ConsoleButton* button = bar.button(b.spec.title);
        const QFont font = button->captionFont();
        // A QFont sized in points returns -1 from pixelSize(), so this also catches a switch of
        // units.
        EXPECT_EQ(font.pixelSize(), 12) << "sized in layout units, not points";
        // Leaves more than 8 pixels free across the button: in Help, 70 wide, the caption must be
        // narrower than 62.
        EXPECT_LT(QFontMetrics(font).horizontalAdvance(button->text()), b.spec.width - 8)
            << b.spec.title.toStdString();
    }
}

TEST_F(TopBarTest, AShortBarClosesItsGapsEvenlyBeforeCuttingItemsOff) {
    TopBarView bar(*mixer, osc, &music, allActions());
    // Wide enough for every item and the music volume's place (kept while no music
    // plays) at the least gap.
    bar.resize(1472 + 64 + TopBarView::minItemSpacing, bar.sizeHint().height());
    bar.show();
    const std::vector<TopBarItem> items = bar.visibleItems();
    // QRect::right() is the last pixel inside, so the gap is left - lastRight - 1: an item ending
    // at 99 and one starting at 111 are 11 apart. Starting from -1 measures the first gap from the
    // bar's left edge.
    int lastRight = -1;
    for (TopBarItem which : items) {
        const QWidget* w = bar.item(which);
        const QRect r(w->mapTo(&bar, QPoint(0, 0)), w->size());
        // The spacer is skipped without updating lastRight, so the gap over it is measured between
        // its two neighbours.
        if (which == TopBarItem::spacer) continue;
        EXPECT_GE(r.left() - lastRight - 1, TopBarView::minItemSpacing) << int(which);
        EXPECT_LE(r.right(), bar.width() - 1) << "in view: " << int(which);
        lastRight = r.right();
    }
    for (const TopBarButton& b : topBarButtons())
        EXPECT_EQ(bar.button(b.spec.title)->width(), b.spec.width) << b.spec.title.toStdString();
    // With room to spare the gaps are the full 16.
    bar.resize(2400, bar.height());
    const QWidget* outputs = bar.button("Outputs");
    const QWidget* save = bar.button("Save");
    // Outputs and Save belong to neighbouring items, so this is the spacing between items, not the
    // one inside the Save and Recall pair. mapTo() puts both points in the bar's coordinates,
    // whatever the nesting.
    EXPECT_EQ(save->mapTo(&bar, QPoint(0, 0)).x() - outputs->mapTo(&bar, QPoint(outputs->width(), 0)).x(),
              TopBarView::itemSpacing);
}

TEST_F(TopBarTest, ANarrowWindowCutsTheBarOffInsteadOfSqueezingIt) {
    TopBarView bar(*mixer, osc, &music, allActions());
    EXPECT_EQ(bar.minimumSizeHint().width(), 0) << "the bar never widens the window";
    // The fixed button widths alone add up to 1040, so 900 cannot hold the bar even without gaps.
    // A button squeezed to fit would fail the width check below.
    bar.resize(900, bar.sizeHint().height());
    bar.show();
    for (const TopBarButton& b : topBarButtons())
        EXPECT_EQ(bar.button(b.spec.title)->width(), b.spec.width) << b.spec.title.toStdString();
    EXPECT_GT(bar.button("Help")->mapTo(&bar, QPoint(0, 0)).x(), bar.width()) << "the last items lie past the edge";
}
