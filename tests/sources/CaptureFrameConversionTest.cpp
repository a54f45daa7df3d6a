/*
 * Covers the path of a picture from capture to display: the importer turns an FFmpeg frame into
 * one of our frames, and bgraImageOf turns that into an image to draw. Layouts we also use must
 * keep their bytes, others must become opaque BGRA, and sizes out of bounds must be refused.
 * Inputs are built in memory with known bytes and the results compared with worked-out colours.
 * The last test opens paths that are not cameras with the real V4L2 source.
 */
#include "sources/CaptureFrameImporter.h"
#include "sources/FrameImage.h"
#include "sources/PixelFormatMapping.h"
#include "sources/V4L2FrameSource.h"

#include <QTemporaryFile>
#include <gtest/gtest.h>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

using namespace kalmo;

namespace {

struct AVFrameDeleter {
    // av_frame_free wants the address of the pointer; it clears this local copy, which is fine
    // since the owner is letting go of it anyway.
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using AVFramePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;

AVFramePtr picture(AVPixelFormat format, int w, int h) {
    AVFramePtr f(av_frame_alloc());
    // Format and size must be set before av_frame_get_buffer, which works out the planes from
    // them. Alignment 0 lets FFmpeg choose, so rows may be longer than the picture needs.
    f->format = format;
    f->width = w;
    f->height = h;
    EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
    return f;
}

// Fills every plane with a pattern that tells rows, columns and planes apart.
void fillPattern(AVFrame& f, int planes) {
    for (int p = 0; p < planes; ++p)
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.linesize[p]; ++x)
                f.data[p][y * f.linesize[p] + x] = static_cast<uint8_t>(x * 7 + y * 13 + p * 61);
}

// A frame of our own filled with one value per plane.
FramePtr solidFrame(PixelFormat format, int w, int h, std::initializer_list<uint8_t> perPlane) {
    auto f = Frame::create(format, w, h);
    int p = 0;
    // Values go to the planes in order: {41, 240, 110} fills Y, U and V. Giving more values than
    // the format has planes would index past the last one.
    for (uint8_t v : perPlane) {
        // Fills the whole stride, padding included.
        std::memset(f->data(p), v, static_cast<size_t>(f->stride(p)) * static_cast<size_t>(f->planeHeight(p)));
        ++p;
    }
    return f;
}

struct Bgra {
    int b, g, r, a;
};
Bgra pixelAt(const QImage& image, int x, int y) {
    // Reads the bytes in memory order. Qt keeps an ARGB32 pixel as one 32-bit word, so blue comes
    // first on a little-endian machine.
    const uchar* px = image.constScanLine(y) + x * 4;
    return {px[0], px[1], px[2], px[3]};
}

} // namespace

TEST(CaptureFrameImporter, CopiesTheLayoutsWeKeepAsTheyAre) {
    // The odd size of 7 x 5 makes rounding visible. Seven columns need four chroma samples: 4
    // bytes in each YUV420P chroma row, 8 in NV12 where U and V alternate, and 16 in packed 4:2:2,
    // which stores four pairs of 4 bytes. BGRA needs 7 x 4 = 28.
    const struct {
        AVPixelFormat av;
        PixelFormat ours;
        int planes;
        std::vector<int> rowBytes;  // for a 7 x 5 picture
    } cases[] = {
        {AV_PIX_FMT_NV12, PixelFormat::NV12, 2, {7, 8}},
        {AV_PIX_FMT_YUYV422, PixelFormat::YUYV422, 1, {16}},
        {AV_PIX_FMT_UYVY422, PixelFormat::UYVY422, 1, {16}},
        {AV_PIX_FMT_YUV420P, PixelFormat::YUV420P, 3, {7, 4, 4}},
        {AV_PIX_FMT_BGRA, PixelFormat::BGRA, 1, {28}},
    };
    CaptureFrameImporter importer;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.ours));
        EXPECT_EQ(avPixelFormatOf(c.ours), c.av);
        EXPECT_EQ(pixelFormatOf(c.av), c.ours);
        auto src = picture(c.av, 7, 5);
        fillPattern(*src, c.planes);
        auto frame = importer.import(*src);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->format(), c.ours);
        EXPECT_EQ(frame->width(), 7);
        EXPECT_EQ(frame->height(), 5);
        // The test picture carries no time of its own, so the importer has to supply one.
        EXPECT_GT(frame->timestamp, 0.0);
        for (int p = 0; p < c.planes; ++p) {
            const int rows = p == 0 ? 5 : 3;  // chroma rows of 4:2:0 round up
            EXPECT_EQ(frame->planeHeight(p), rows);
            // Compares row by row and only the picture bytes, because the two frames may have
            // different strides and their padding means nothing.
            for (int y = 0; y < rows; ++y)
                EXPECT_EQ(0, std::memcmp(frame->data(p) + y * frame->stride(p), src->data[p] + y * src->linesize[p],
                                         static_cast<size_t>(c.rowBytes[static_cast<size_t>(p)])))
                    << "plane " << p << " row " << y;
        }
    }
}

TEST(CaptureFrameImporter, ConvertsOtherLayoutsToOpaqueBgra) {
    CaptureFrameImporter importer;
    // A JPEG camera's full-range 4:2:2, in the old "J" layout or marked by its range:
    // a dark grey of 16 stays 16 (read as video range it would turn black).
    const struct {
        AVPixelFormat format;
        AVColorRange range;
    } fullRange[] = {{AV_PIX_FMT_YUVJ422P, AVCOL_RANGE_UNSPECIFIED}, {AV_PIX_FMT_YUV422P, AVCOL_RANGE_JPEG}};
    FramePtr frame;
    for (const auto& c : fullRange) {
        auto grey = picture(c.format, 16, 8);
        grey->color_range = c.range;
        std::memset(grey->data[0], 16, static_cast<size_t>(grey->linesize[0]) * 8);
        // 128 is neutral chroma, so the result is pure grey. 4:2:2 halves only the width, so these
        // planes have all 8 rows.
        for (int p = 1; p < 3; ++p) std::memset(grey->data[p], 128, static_cast<size_t>(grey->linesize[p]) * 8);
        frame = importer.import(*grey);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->format(), PixelFormat::BGRA);
        const uint8_t* px = frame->data(0) + 3 * frame->stride(0) + 5 * 4;
        // The tolerance of 2 allows for rounding. Reading 16 as video range would give (16 - 16) x
        // 255 / 219 = 0 and fail here.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(px[i], 16, 2) << c.format;
        EXPECT_EQ(px[3], 255);
    }

    auto red = picture(AV_PIX_FMT_RGB24, 4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = red->data[0] + y * red->linesize[0] + x * 3;
            p[0] = 255, p[1] = 0, p[2] = 0;
        }
    frame = importer.import(*red);
    ASSERT_TRUE(frame);
    // Looks at row 1, column 1, so a wrong stride or pixel step shows up as well as swapped
    // channels.
    const uint8_t* q = frame->data(0) + frame->stride(0) + 4;
    EXPECT_EQ((std::vector<int>{q[0], q[1], q[2], q[3]}), (std::vector<int>{0, 0, 255, 255}));
}

TEST(CaptureFrameImporter, RefusesSizesOutsideTheBoundBeforeAllocating) {
    CaptureFrameImporter importer;
    // Covers zero, negative and just-too-large values on either side. The last pair multiplies to
    // 2^60, which does not fit in an int, so each side has to be checked before any area is
    // computed.
    const struct {
        int w, h;
    } sizes[] = {{0, 480}, {640, 0}, {-1, 480}, {CaptureFrameImporter::maxExtent + 1, 16},
                 {16, CaptureFrameImporter::maxExtent + 1}, {1 << 30, 1 << 30}};
    for (const auto& s : sizes) {
        AVFramePtr f(av_frame_alloc());  // no picture memory: the size alone must refuse it
        f->format = AV_PIX_FMT_YUYV422;
        f->width = s.w;
        f->height = s.h;
        EXPECT_FALSE(importer.import(*f)) << s.w << " x " << s.h;
        EXPECT_FALSE(CaptureFrameImporter::sizeAllowed(s.w, s.h));
    }
    EXPECT_TRUE(CaptureFrameImporter::sizeAllowed(3840, 2160));
}

TEST(FrameImage, ConvertsEachLayoutToPremultipliedBgra) {
    // Frames filled with 0 are placeholders whose bytes are set below. That works on a const table
    // because only the pointers are const, not the frames they point to.
    const struct {
        const char* what;
        FramePtr frame;
        Bgra expected;
    } cases[] = {
        {"YUYV white", solidFrame(PixelFormat::YUYV422, 8, 4, {0}), {255, 255, 255, 255}},
        {"UYVY black", solidFrame(PixelFormat::UYVY422, 8, 4, {0}), {0, 0, 0, 255}},
        {"NV12 red", solidFrame(PixelFormat::NV12, 8, 4, {81, 0}), {0, 0, 255, 255}},
        {"YUV420P blue", solidFrame(PixelFormat::YUV420P, 8, 4, {41, 240, 110}), {255, 0, 0, 255}},
        {"BGRA half-transparent", solidFrame(PixelFormat::BGRA, 8, 4, {0}), {10, 20, 30, 128}},
    };
    // Packed 4:2:2 and interleaved chroma need their bytes set in order.
    auto fillPacked = [](Frame& f, uint8_t a, uint8_t b, uint8_t c, uint8_t d, int plane = 0) {
        // Writes whole groups of four bytes and stops where one would cross the end of the row. In
        // an NV12 chroma plane a group is two U V pairs.
        for (int y = 0; y < f.planeHeight(plane); ++y)
            for (int x = 0; x + 3 < f.stride(plane); x += 4) {
                uint8_t* p = f.data(plane) + y * f.stride(plane) + x;
                p[0] = a, p[1] = b, p[2] = c, p[3] = d;
            }
    };
    fillPacked(*cases[0].frame, 235, 128, 235, 128);  // Y U Y V
    // In video range 235 is white and 16 is black, and 128 in both chroma bytes means no colour.
    fillPacked(*cases[1].frame, 128, 16, 128, 16);    // U Y V Y
    fillPacked(*cases[2].frame, 90, 240, 90, 240, 1); // U V of red
    // The colours are already premultiplied, none being above the alpha of 128, so they must come
    // out unchanged.
    fillPacked(*cases[4].frame, 10, 20, 30, 128);     // B G R A

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage image = bgraImageOf(*c.frame);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(image.size(), QSize(8, 4));
        const Bgra px = pixelAt(image, 5, 2);
        // Colours may be off by 4 from YUV rounding; alpha involves no such conversion and must
        // match exactly.
        EXPECT_NEAR(px.b, c.expected.b, 4);
        EXPECT_NEAR(px.g, c.expected.g, 4);
        EXPECT_NEAR(px.r, c.expected.r, 4);
        EXPECT_EQ(px.a, c.expected.a);
    }
}

TEST(V4L2FrameSource, FailsWithAReasonWhereThereIsNoCaptureDevice) {
    // No camera on this machine: what can be checked is that the real source refuses
    // what is not a capture device, says why, and never reports a frame.
    QTemporaryFile plain;
    ASSERT_TRUE(plain.open());
    plain.write("not a device");
    // Pushes the bytes out of Qt's buffer so that the file has its content when the source opens
    // it by path.
    plain.flush();
    const struct {
        const char* what;
        QString path;
        const char* error;
    } cases[] = {{"missing node", "/dev/kalmo-no-such-video9", "No such file"},
                 {"ordinary file", plain.fileName(), "not a video device"},
                 {"device that is not V4L2", "/dev/null", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        V4L2FrameSource source;
        QString error;
        EXPECT_FALSE(source.open({c.path, "Nothing", c.path, false}, error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
        FramePtr frame;
        QString readError;
        // The answer after a failed open is failed, not again, since again would tell a capture
        // loop to keep polling.
        EXPECT_EQ(source.read(frame, readError), CaptureFrameSource::ReadStatus::failed);
        EXPECT_FALSE(frame);
        source.close();
        source.close();  // closing twice is harmless
    }
}
