#include "core/ManualScheduler.h"
#include "mixer/MixerFakes.h"
#include "render/ChromaKeyedFrameRenderer.h"
#include "sources/StillImageInput.h"
#include "ui/views/KeyedCrossfadeView.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

ChromaKeyConfig greenKey() {
    ChromaKeyConfig k;
    k.isEnabled = true;
    return k;
}

// A still whose left half is key green and right half `right`.
std::shared_ptr<StillImageInput> greenAnd(const QString& name, QColor right) {
    QImage image(160, 90, QImage::Format_ARGB32);
    QPainter p(&image);
    p.fillRect(0, 0, 80, 90, QColor(0, 255, 0));
    p.fillRect(80, 0, 80, 90, right);
    p.end();
    return std::make_shared<StillImageInput>(name, image);
}

bool near(QColor a, QColor b, int tolerance = 8) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class KeyedView : public MixerFixture {
protected:
    // Lets every requested keyed render finish and publish.
    void settle(KeyedCrossfadeView& view) {
        view.renderer().waitUntilIdle();
        scheduler.runPending();
    }
    // Counts the renders requested of the view's renderer by watching its timer fire.
    InputRef ref(const std::shared_ptr<InputSource>& in) { return mixer->input(in->id()); }
};

} // namespace

TEST_F(KeyedView, FirstPictureIsRequestedOnAppearanceAndKeyedOnBlack) {
    const auto red = add(greenAnd("Red", Qt::red));
    KeyedCrossfadeView view(*mixer, scheduler, ref(red), greenKey(), true);
    view.resize(320, 180);
    EXPECT_FALSE(view.renderer().timer().isActive());
    view.show();
    EXPECT_TRUE(view.renderer().timer().isActive());
    settle(view);  // no time has passed: the picture came from the request at appearance
    ASSERT_TRUE(view.renderer().image());
    const QImage shot = view.grab().toImage();
    // The keyed-out half shows the black ground; the rest is stretched over the view.
    EXPECT_TRUE(near(shot.pixelColor(40, 90), Qt::black));
    EXPECT_TRUE(near(shot.pixelColor(280, 90), Qt::red));
    view.hide();
    EXPECT_FALSE(view.renderer().timer().isActive());
}

TEST_F(KeyedView, InputChangeFadesTheOldPictureOrDropsIt) {
    struct Case {
        const char* name;
        bool crossfade;
        double lastDuration;
        bool fades;
    };
    const Case cases[] = {
        {"fade with crossfade on", true, 2.0, true},
        {"cut with crossfade on", true, 0.0, false},
        {"fade with crossfade off", false, 2.0, false},
    };
    const auto red = add(greenAnd("Red", Qt::red));
    const auto blue = add(greenAnd("Blue", Qt::blue));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mixer->setProgramInputID(red->id());
        mixer->setPreviewInputID(blue->id());
        if (c.lastDuration > 0)
            mixer->fade(blue->id(), c.lastDuration);
        else
            mixer->cut();
        KeyedCrossfadeView view(*mixer, scheduler, ref(red), greenKey(), c.crossfade);
        view.resize(320, 180);
        view.show();
        settle(view);
        const FramePtr redPicture = view.renderer().image();
        view.setInput(ref(blue));
        if (!c.fades) {
            EXPECT_FALSE(view.previousImage());
            continue;
        }
        EXPECT_EQ(view.previousImage(), redPicture);
        EXPECT_EQ(view.previousOpacity(), 1.0);
        // Until the new input's picture comes, the old one shows.
        EXPECT_TRUE(near(view.grab().toImage().pixelColor(280, 90), Qt::red));
        scheduler.advance(1.0);
        settle(view);
        EXPECT_NEAR(view.previousOpacity(), 0.5, 1e-9);
        // The new keyed picture lies above; the old shows through its keyed-out half.
        const QImage shot = view.grab().toImage();
        EXPECT_TRUE(near(shot.pixelColor(280, 90), Qt::blue));
        EXPECT_TRUE(near(shot.pixelColor(40, 90), QColor(0, 0, 0)));
        scheduler.advance(1.0);
        EXPECT_EQ(view.previousOpacity(), 0.0);
    }
}

TEST_F(KeyedView, RefreshesTwelveTimesASecondAndRestartsOnNewSettings) {
    const auto red = add(greenAnd("Red", Qt::red));
    KeyedCrossfadeView view(*mixer, scheduler, ref(red), greenKey(), true);
    view.resize(160, 90);
    view.show();
    settle(view);
    int published = 0;
    QObject::connect(&view.renderer(), &ChromaKeyedFrameRenderer::imageChanged, &view, [&] { ++published; });
    for (int i = 0; i < 12; ++i) {
        scheduler.advance(KeyedCrossfadeView::refreshInterval);
        settle(view);
    }
    EXPECT_EQ(published, 12);
    // New settings: the old timer is cancelled, a new one runs, and a picture is asked
    // for at once. Keying red now leaves the green half opaque.
    const TimerHandle before = view.renderer().timer();
    ChromaKeyConfig redKey = greenKey();
    redKey.colorRed = 1.0;
    redKey.colorGreen = 0.0;
    view.setConfig(redKey);
    EXPECT_FALSE(before.isActive());
    EXPECT_TRUE(view.renderer().timer().isActive());
    settle(view);
    const QImage shot = view.grab().toImage();
    EXPECT_TRUE(near(shot.pixelColor(40, 45), QColor(0, 255, 0), 40));
    EXPECT_TRUE(near(shot.pixelColor(120, 45), Qt::black));
}

TEST_F(KeyedView, NoInputKeepsTheLastPicture) {
    const auto red = add(greenAnd("Red", Qt::red));
    KeyedCrossfadeView view(*mixer, scheduler, ref(red), greenKey(), false);
    view.resize(160, 90);
    view.show();
    settle(view);
    const FramePtr last = view.renderer().image();
    ASSERT_TRUE(last);
    view.setInput(nullptr);
    scheduler.advance(1.0);
    settle(view);
    EXPECT_EQ(view.renderer().image(), last);
}
