/*
 * Puts a red card on Program by way of preview and cut, asks the bus renderer for output 1's size
 * and picture, and checks the centre pixel byte by byte in blue, green, red, alpha order.
 */
#include "mixer/MixerFakes.h"
#include "render/BusFrameRenderer.h"
#include "sources/StillImageInput.h"

#include <QColor>

using namespace kalmo;
using namespace kalmo::test;

class BusFrameRendererTest : public MixerFixture {};

TEST_F(BusFrameRendererTest, AnOutputShowingProgramGetsTheProgramPictureAtItsSize) {
    auto red = StillImageInput::colorCard(QStringLiteral("Red"), QColor(255, 0, 0));
    byName["Red"] = red->id();
    mixer->addInput(std::make_shared<AnyInputSource>(red));
    mixer->selectPreview(1);
    mixer->cut();

    BusFrameRenderer renderer;
    const OutputRenderSize size = renderer.outputRenderSize(1, *mixer);
    EXPECT_EQ(size, (OutputRenderSize{1920, 1080}));
    auto rasterise = renderer.renderBusForOutput(1, *mixer, size);
    ASSERT_TRUE(rasterise);
    mixer.reset();  // the picture no longer needs the mixer once composed
    const FramePtr frame = rasterise();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 1920);
    EXPECT_EQ(frame->height(), 1080);
    // Rows are stride() bytes apart and a pixel takes four bytes, so the centre pixel starts 960 *
    // 4 = 3840 bytes into row 540.
    const uint8_t* centre = frame->data() + 540 * frame->stride() + 960 * 4;
    EXPECT_EQ(centre[0], 0);    // blue
    EXPECT_EQ(centre[1], 0);    // green
    EXPECT_EQ(centre[2], 255);  // red
    EXPECT_EQ(centre[3], 255);  // opaque
}
