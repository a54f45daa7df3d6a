/*
 * Checks how image files, plain colours and ready-made frames become still inputs with one
 * premultiplied BGRA frame. An input built from a picture makes its frame on the first
 * cachedFrame() call and hands out the same one from then on, also to threads that ask at the same
 * time; an input built from a frame has it at once and offers its image as a view of those pixels.
 * Pictures that can't be read or are too large still give an input, but one with no frame. The
 * tests write their files into a temporary directory and compare single pixels byte by byte.
 */
#include "sources/StillImageInput.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

using namespace kalmo;

namespace {

// Steps down by the stride and not by width times 4, since rows may be padded. There is no range
// check: the point must lie inside the frame and the format must have 4 bytes a pixel. Returning
// ints makes a failed comparison print numbers.
std::vector<int> bgraAt(const Frame& f, int x, int y) {
    const uint8_t* p = f.data(0) + y * f.stride(0) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

// The CRC-32 that PNG chunks carry, worked out bit by bit: it starts at all ones and is inverted
// at the end. The term 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so
// it applies the polynomial without a branch.
uint32_t crc32(const QByteArray& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char ch : bytes) {
        // Without the cast a negative char would be sign-extended and disturb the upper 24 bits
        // too.
        crc ^= static_cast<uint8_t>(ch);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Overwrites four bytes in place, the highest first as PNG stores them: 60000 is 0xEA60 and
// becomes 00 00 EA 60. The array must already reach to at + 3.
void putBigEndian(QByteArray& bytes, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

} // namespace

class StillImageInputTest : public ::testing::Test {
protected:
    // Each test gets its own directory, removed along with the fixture, so tests may reuse file
    // names.
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.path() + "/" + name; }
};

TEST_F(StillImageInputTest, ImageFilesBecomePremultipliedBgraFrames) {
    // PNG keeps straight alpha exactly: a half-transparent pixel checks the premultiplying.
    QImage png(4, 3, QImage::Format_ARGB32);
    png.fill(QColor(255, 255, 255, 255));
    png.setPixelColor(1, 2, QColor(200, 100, 50, 128));
    ASSERT_TRUE(png.save(path("logo.final.png")));

    auto still = StillImageInput::fromFile(path("logo.final.png"));
    EXPECT_EQ(still->name(), "logo.final") << "the file's name without its extension";
    EXPECT_EQ(still->kind(), InputKind::stillImage);
    EXPECT_FALSE(still->hasAudio());
    EXPECT_TRUE(still->isAvailable());
    ASSERT_TRUE(still->sourceURL());
    EXPECT_EQ(still->sourceURL()->toLocalFile(), path("logo.final.png"));
    auto frame = still->cachedFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(static_cast<const FrameProvider&>(*still).currentFrame(), frame) << "renderers get the cached frame";
    EXPECT_EQ(frame->format(), PixelFormat::BGRA);
    EXPECT_EQ(frame->width(), 4);
    EXPECT_EQ(frame->height(), 3);
    // Each colour is scaled by 128/255: 200 gives 100, 100 gives 50 and 50 gives 25, listed here
    // as blue, green, red, alpha.
    EXPECT_EQ(bgraAt(*frame, 1, 2), (std::vector<int>{25, 50, 100, 128}));
    EXPECT_EQ(bgraAt(*frame, 0, 0), (std::vector<int>{255, 255, 255, 255}));

    QImage jpeg(32, 16, QImage::Format_RGB32);
    jpeg.fill(QColor(20, 120, 220));
    ASSERT_TRUE(jpeg.save(path("sky.jpg"), "JPEG", 95));
    auto sky = StillImageInput::fromFile(path("sky.jpg"));
    EXPECT_EQ(sky->name(), "sky");
    frame = sky->cachedFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 32);
    const auto px = bgraAt(*frame, 10, 8);
    // JPEG is lossy, so the colours may be a few steps off; it has no alpha, so that byte must be
    // exactly 255.
    EXPECT_NEAR(px[0], 220, 6);
    EXPECT_NEAR(px[1], 120, 6);
    EXPECT_NEAR(px[2], 20, 6);
    EXPECT_EQ(px[3], 255);
}

TEST_F(StillImageInputTest, ColorCardsAreFullHdInTheirColourWithNoFile) {
    const struct {
        QColor color;
        std::vector<int> bgra;
    } cases[] = {
        {QColor(255, 0, 0), {0, 0, 255, 255}},
        {QColor(0, 128, 255), {255, 128, 0, 255}},
        {QColor(0, 0, 255, 128), {128, 0, 0, 128}},  // premultiplied over nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.color.name(QColor::HexArgb).toStdString());
        auto card = StillImageInput::colorCard("Color Card", c.color);
        EXPECT_EQ(card->name(), "Color Card");
        EXPECT_FALSE(card->sourceURL()) << "a colour card has no file to save or copy";
        EXPECT_EQ(card->image().size(), QSize(1920, 1080));
        auto frame = card->cachedFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width(), 1920);
        EXPECT_EQ(frame->height(), 1080);
        // The first and the last pixel together show that the colour reaches the far corner. The
        // half-transparent blue is stored as 128, from 255 * 128 / 255.
        EXPECT_EQ(bgraAt(*frame, 0, 0), c.bgra);
        EXPECT_EQ(bgraAt(*frame, 1919, 1079), c.bgra);
    }
}

TEST_F(StillImageInputTest, FrameIsMadeOnceAlsoWhenReadersRace) {
    auto card = StillImageInput::colorCard("Color Card", Qt::green);
    // Sized before the threads start and never grown, so each reader writes its own slot and needs
    // no lock.
    std::vector<FramePtr> seen(8);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < seen.size(); ++i) readers.emplace_back([&, i] { seen[i] = card->cachedFrame(); });
    for (auto& t : readers) t.join();
    // Compares pointers: equal-looking frames made separately by two readers would fail.
    for (const auto& f : seen) EXPECT_EQ(f, seen[0]);
    EXPECT_EQ(card->cachedFrame(), seen[0]);
}

TEST_F(StillImageInputTest, UnreadableOrHugePicturesGiveAnInputThatShowsNothing) {
    QFile broken(path("broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The PNG signature is right, but plain text follows where the first chunk should be.
    broken.write("\x89PNG\r\n\x1a\nthis is not a picture");
    broken.close();

    // A valid PNG whose header claims 60000 x 60000 pixels: refused from the header,
    // before anything of that size is allocated.
    QImage small(2, 2, QImage::Format_RGB32);
    small.fill(Qt::black);
    ASSERT_TRUE(small.save(path("bomb.png")));
    QFile bombFile(path("bomb.png"));
    ASSERT_TRUE(bombFile.open(QIODevice::ReadOnly));
    QByteArray bomb = bombFile.readAll();
    bombFile.close();
    // A PNG opens with an 8-byte signature and a 4-byte chunk length, so the chunk type sits at
    // 12, the width at 16, the height at 20 and the checksum at 29.
    ASSERT_EQ(bomb.mid(12, 4), "IHDR");
    putBigEndian(bomb, 16, 60000);
    putBigEndian(bomb, 20, 60000);
    // The checksum covers the 4 type bytes and 13 data bytes, hence 17. It has to be worked out
    // after both sizes are written; with a stale one the file could be refused as damaged and the
    // size check would go untested.
    putBigEndian(bomb, 29, crc32(bomb.mid(12, 17)));
    ASSERT_TRUE(bombFile.open(QIODevice::WriteOnly));
    bombFile.write(bomb);
    bombFile.close();

    // One pixel too wide but only 2 high, so it is the length of a side that rules it out, not the
    // area.
    QImage wide(StillImageInput::maxExtent + 1, 2, QImage::Format_RGB32);
    wide.fill(Qt::white);
    ASSERT_TRUE(wide.save(path("wide.png")));

    for (const char* name : {"broken.png", "missing.png", "bomb.png", "wide.png"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(StillImageInput::loadImage(path(name)).isNull());
        auto still = StillImageInput::fromFile(path(name));
        ASSERT_TRUE(still);
        EXPECT_TRUE(still->image().isNull());
        EXPECT_FALSE(still->cachedFrame());
        EXPECT_FALSE(still->cachedFrame()) << "absent for good";
    }

    // A picture handed over directly (a grab) is bounded too.
    StillImageInput direct("Snapshot 14:05:09", wide);
    EXPECT_FALSE(direct.sourceURL());
    EXPECT_FALSE(direct.cachedFrame());
    StillImageInput empty("Nothing", QImage());
    EXPECT_FALSE(empty.cachedFrame());

    // Both the sides and the area are bounded: 16384 x 4096 is 67,108,864 pixels and passes, while
    // 9000 x 9000 is 81,000,000 and fails although each side alone would do.
    const struct {
        qint64 w, h;
        bool allowed;
    } sizes[] = {{1, 1, true}, {16384, 4096, true}, {16385, 1, false}, {9000, 9000, false},
                 {0, 10, false}, {10, -1, false}};
    for (const auto& s : sizes) EXPECT_EQ(StillImageInput::sizeAllowed(s.w, s.h), s.allowed) << s.w << "x" << s.h;
}

TEST_F(StillImageInputTest, AFramePreparedBeforehandIsShownAsItIsAndItsImageIsAViewOfIt) {
    QImage png(5, 4, QImage::Format_ARGB32);
    png.fill(QColor(200, 100, 50, 128));
    ASSERT_TRUE(png.save(path("half.png")));
    const FramePtr prepared = StillImageInput::makeFrame(StillImageInput::loadImage(path("half.png")));
    ASSERT_TRUE(prepared);
    EXPECT_EQ(bgraAt(*prepared, 4, 3), (std::vector<int>{25, 50, 100, 128})) << "premultiplied as on a first read";

    auto still = std::make_shared<StillImageInput>("Half", prepared, QUrl::fromLocalFile(path("half.png")));
    EXPECT_EQ(still->madeFrame(), prepared) << "made before the input, not on its first read";
    EXPECT_EQ(still->cachedFrame(), prepared);
    EXPECT_EQ(still->image().size(), QSize(5, 4));
    // Equal addresses prove that no pixels were copied. constBits() is needed, because bits() may
    // detach the image and give it a copy of its own.
    EXPECT_EQ(still->image().constBits(), prepared->data(0)) << "the image shares the frame's pixels";
    // Read back from premultiplied pixels, as any premultiplied picture reads.
    const QColor seen = png.convertToFormat(QImage::Format_ARGB32_Premultiplied).pixelColor(0, 0);
    EXPECT_EQ(still->image().pixelColor(4, 3), seen);

    // A copy of the image keeps the pixels after the input goes, and lets them go last.
    std::weak_ptr<Frame> frameAlive;
    {
        auto own = std::make_shared<StillImageInput>(
            "Own", StillImageInput::makeFrame(StillImageInput::loadImage(path("half.png"))));
        // Watched through a weak pointer, since a strong one would itself keep the frame alive and
        // prove nothing. Once the input is reset, only the kept image can be holding the frame,
        // until the block ends.
        frameAlive = own->madeFrame();
        QImage kept = own->image();
        own.reset();
        EXPECT_FALSE(frameAlive.expired());
        EXPECT_EQ(kept.pixelColor(0, 0), seen);
    }
    EXPECT_TRUE(frameAlive.expired());

    StillImageInput nothing("Nothing", FramePtr());
    EXPECT_FALSE(nothing.cachedFrame());
    EXPECT_TRUE(nothing.image().isNull());

    auto lazy = StillImageInput::fromFile(path("half.png"));
    // madeFrame() only reports a frame that exists, while cachedFrame() makes it; asking in the
    // other order would hide the difference.
    EXPECT_FALSE(lazy->madeFrame()) << "a picture read on the main thread waits for its first read";
    const FramePtr made = lazy->cachedFrame();
    EXPECT_EQ(lazy->madeFrame(), made);
    ASSERT_TRUE(made);
    EXPECT_EQ(bgraAt(*made, 2, 2), bgraAt(*prepared, 2, 2));
}
