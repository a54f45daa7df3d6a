/*
 * Checks that a still grabbed from Preview is made from the newest picture of a network input and
 * added to the mixer as a new input. A grab without any picture must report failure at once and
 * add nothing; after a sender has delivered one, the result arrives later and is pumped for.
 */
#include "mixer/MixerFakes.h"
#include "sources/NetworkInputRig.h"
#include "sources/StillImageInput.h"

using namespace kalmo;
using namespace kalmo::test;

// The still grab from Preview takes a network input's newest received picture.
class NetworkStillGrab : public NetworkRig<Ndi> {};

TEST_F(NetworkStillGrab, TheNewestReceivedPictureBecomesANewStill) {
    auto link = connectedLink("Grab");
    MemorySettings settings;
    MixerState mixer(std::make_shared<FakeAudioRouter>(), std::make_shared<FakeCompositor>(), scheduler, settings);
    mixer.addInput(std::make_shared<AnyInputSource>(link.input));
    mixer.selectPreview(1);

    // Nothing received yet: the grab fails before the call returns.
    std::optional<bool> added;
    bool returned = false;
    // The callback sets added before returned turns true, which proves that it ran inside the
    // call.
    mixer.grabStill([&](bool ok) {
        added = ok;
        EXPECT_FALSE(returned) << "the failure is reported at once";
    });
    returned = true;
    ASSERT_TRUE(added.has_value());
    EXPECT_FALSE(*added);
    EXPECT_EQ(mixer.inputs().size(), 1u);
    // Cleared so that the wait below cannot end on the first grab's result.
    added.reset();

    // 4 x 2 opaque blue (BGRA), with a padded stride.
    const int width = 4, height = 2, stride = 20;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride * height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = bytes.data() + y * stride + x * 4;
            p[0] = 255;
            p[3] = 255;
        }
    ASSERT_TRUE(Ndi::sendPicture(*link.sender, bytes, width, height, stride));
    ASSERT_TRUE(pump([&] { return link.input->latestPixelBuffer() != nullptr; }));

    mixer.grabStill([&](bool ok) { added = ok; });
    ASSERT_TRUE(pump([&] { return added.has_value(); }));
    EXPECT_TRUE(*added);
    ASSERT_EQ(mixer.inputs().size(), 2u);
    auto* still = mixer.inputs().back()->as<StillImageInput>();
    ASSERT_NE(still, nullptr);
    EXPECT_TRUE(still->name().startsWith("Snapshot "));
    ASSERT_EQ(still->image().size(), QSize(width, height));
    // This last pixel lies at byte 1 * 20 + 3 * 4 = 32. Byte 0 of a BGRA pixel must come out as
    // blue, not red.
    EXPECT_EQ(still->image().pixel(3, 1), qRgba(0, 0, 255, 255));
    link.input->stop();
}
