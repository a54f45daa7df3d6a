/*
 * Checks that a holder of one frame stores a new value before signalling it, stays silent when the
 * value is unchanged, and accepts null to clear it.
 */
#include "sources/NDIFrameBuffer.h"

#include <gtest/gtest.h>
#include <vector>

using namespace kalmo;

TEST(NDIFrameBuffer, PublishesEveryNewFrameAndItsRemovalOnce) {
    NDIFrameBuffer buffer;
    EXPECT_FALSE(buffer.pixelBuffer());
    std::vector<FramePtr> seen;
    QObject::connect(&buffer, &NDIFrameBuffer::pixelBufferChanged, &buffer, [&](FramePtr f) {
        EXPECT_EQ(buffer.pixelBuffer(), f) << "observers see the stored value";
        seen.push_back(f);
    });
    auto a = Frame::create(PixelFormat::BGRA, 4, 4);
    auto b = Frame::create(PixelFormat::BGRA, 4, 4);
    buffer.setPixelBuffer(a);
    buffer.setPixelBuffer(a);  // the same frame again is no new frame
    buffer.setPixelBuffer(b);
    buffer.setPixelBuffer(nullptr);
    buffer.setPixelBuffer(nullptr);
    // Five calls give three signals: the second a and the second null change nothing.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], a);
    EXPECT_EQ(seen[1], b);
    EXPECT_EQ(seen[2], nullptr);
    EXPECT_FALSE(buffer.pixelBuffer());
}
