#include "platform/LoopbackPayloadPool.h"

#include <gtest/gtest.h>


namespace kalmo {
namespace {

LoopbackBytes bytesCounting(std::size_t size, int from) {
    LoopbackBytes v(size);
    for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::byte>((from + static_cast<int>(i)) & 0xff);
    return v;
}

TEST(LoopbackPayloadPool, APayloadLetGoIsReusedForTheNextCopyWithTheNewBytes) {
    LoopbackPayloadPool pool(2);
    const auto first = bytesCounting(4096, 1);
    auto a = pool.copy(first.data(), first.size());
    EXPECT_EQ(*a, first);
    const std::byte* memory = a->data();
    a.reset();
    EXPECT_EQ(pool.idleCount(), 1u);

    // The same memory, holding the new bytes whole; a shorter copy fits it too.
    const auto second = bytesCounting(3000, 7);
    auto b = pool.copy(second.data(), second.size());
    EXPECT_EQ(b->data(), memory);
    EXPECT_EQ(*b, second);
    EXPECT_EQ(pool.idleCount(), 0u);

    // While it is held, a copy gets memory of its own.
    auto c = pool.copy(first.data(), first.size());
    EXPECT_NE(c->data(), b->data());
    EXPECT_EQ(*c, first);
}

TEST(LoopbackPayloadPool, KeepsWhatWasOutAtOnceAndNoPictureBufferForASmallBlock) {
    LoopbackPayloadPool pool(2);
    const auto picture = bytesCounting(1 << 20, 3);
    const std::byte* memory[3] = {};
    {
        auto a = pool.copy(picture.data(), picture.size());
        auto b = pool.copy(picture.data(), picture.size());
        auto c = pool.copy(picture.data(), picture.size());
        memory[0] = a->data(), memory[1] = b->data(), memory[2] = c->data();
    }
    // Receivers held three at once: the third is kept too, so that holding three again
    // takes no fresh memory.
    EXPECT_EQ(pool.idleCount(), 3u);
    {
        auto a = pool.copy(picture.data(), picture.size());
        auto b = pool.copy(picture.data(), picture.size());
        auto c = pool.copy(picture.data(), picture.size());
        for (const auto& p : {a, b, c})
            EXPECT_TRUE(p->data() == memory[0] || p->data() == memory[1] || p->data() == memory[2]);
    }
    const auto sound = bytesCounting(4096, 5);
    auto block = pool.copy(sound.data(), sound.size());
    EXPECT_EQ(*block, sound);
    EXPECT_LT(block->capacity(), picture.size());
    EXPECT_EQ(pool.idleCount(), 3u);
}

TEST(LoopbackPayloadPool, APayloadOutlivesItsPool) {
    std::shared_ptr<const LoopbackBytes> kept;
    const auto bytes = bytesCounting(512, 9);
    {
        LoopbackPayloadPool pool;
        kept = pool.copy(bytes.data(), bytes.size());
        auto other = pool.copy(bytes.data(), bytes.size());
    }
    EXPECT_EQ(*kept, bytes);
    kept.reset(); // freed, not returned to the pool that is gone
}

} // namespace
} // namespace kalmo
