// Pictures handed to the encoders: each one written is the one decoded, in order, also
// while frame-threaded encoders still hold earlier ones and their memory is written over
// again.

#include "RecordTestSupport.h"
#include "record/EncoderThreadPlan.h"
#include "record/MovieWriter.h"
#include "sources/FfmpegTool.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace kalmo::test {
namespace {

// The mean luma of each decoded picture, in 8-bit units, read by the ffmpeg tool.
std::vector<double> lumaPerPicture(const QString& path) {
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-i", path, "-vf",
                       "format=yuv420p,signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-", "-f", "null",
                       "-"});
    p.waitForFinished(60000);
    std::vector<double> lumas;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (line.contains("YAVG=")) lumas.push_back(line.split('=').last().toDouble());
    return lumas;
}

// A small file of `format` at 30 periods a second.
MovieSpec smallSpec(RecordingFormat format, int videoBitRate) {
    MovieSpec spec;
    spec.format = format;
    spec.width = 320;
    spec.height = 180;
    spec.frameDuration = MediaTime{1, 30};
    spec.videoBitRate = videoBitRate;
    return spec;
}

// Paints `picture` opaque grey, each pixel the level `grey(x, y)` gives.
void paintGrey(Frame& picture, const std::function<std::uint8_t(int, int)>& grey) {
    for (int y = 0; y < picture.height(); ++y) {
        std::uint8_t* row = picture.data() + static_cast<std::ptrdiff_t>(y) * picture.stride();
        for (int x = 0; x < picture.width(); ++x) {
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = grey(x, y);
            row[4 * x + 3] = 255;
        }
    }
}

TEST(MovieWriter, EveryPictureIsWrittenAsItWasGivenWhileTheEncoderHoldsEarlierOnes) {
    // Two encoders' share of the cores, so the encoders run frame-threaded.
    auto share = EncoderThreadPlan::reserve(1);
    for (RecordingFormat format : {RecordingFormat::proRes422, RecordingFormat::proRes4444, RecordingFormat::h264}) {
        SCOPED_TRACE(recordingFileExtension(format).toStdString() + " " + std::to_string(static_cast<int>(format)));
        QTemporaryDir folder;
        const QString path = folder.filePath("steps." + recordingFileExtension(format));
        const MovieSpec spec = smallSpec(format, 4'000'000);
        MovieWriter writer;
        ASSERT_TRUE(writer.open(path, spec)) << writer.error().toStdString();
        // Grey steps from dark to light and back, one level a picture, given from the
        // same source picture painted over each time.
        const int count = 40;
        auto picture = Frame::create(PixelFormat::BGRA, spec.width, spec.height);
        std::vector<int> levels;
        for (int i = 0; i < count; ++i) {
            const int level = i < count / 2 ? 30 + 9 * i : 30 + 9 * (count - 1 - i);
            levels.push_back(level);
            paintGrey(*picture, [v = static_cast<std::uint8_t>(level)](int, int) { return v; });
            ASSERT_TRUE(writer.writeVideo(*picture, i));
        }
        ASSERT_TRUE(writer.finish()) << writer.error().toStdString();

        const std::vector<double> lumas = lumaPerPicture(path);
        ASSERT_EQ(lumas.size(), levels.size());
        for (std::size_t i = 0; i < lumas.size(); ++i) {
            // Studio-range luma of a full-range grey.
            const double expected = 16 + levels[i] * 219.0 / 255.0;
            EXPECT_NEAR(lumas[i], expected, 3.0) << "picture " << i;
        }
    }
}


// A recording leaves periods out (a source that sent none, an encoder behind): every
// picture keeps the time it was given, so the file lacks exactly those periods. H.264
// goes in order, each picture decoded at its own time: the encoder's reordering put a
// few pictures at a neighbour's time where periods were left out.
TEST(MovieWriter, EveryPictureKeepsTheTimeItWasGivenAcrossLeftOutPeriods) {
    // H.265 keeps its reordering: its pictures must still show at their own times.
    for (RecordingFormat format : {RecordingFormat::h264, RecordingFormat::h265, RecordingFormat::proResProxy}) {
        SCOPED_TRACE(recordingFileExtension(format).toStdString() + " " + std::to_string(static_cast<int>(format)));
        QTemporaryDir folder;
        const QString path = folder.filePath("gaps." + recordingFileExtension(format));
        const MovieSpec spec = smallSpec(format, 2'000'000);
        MovieWriter writer;
        ASSERT_TRUE(writer.open(path, spec)) << writer.error().toStdString();
        auto picture = Frame::create(PixelFormat::BGRA, spec.width, spec.height);
        std::vector<std::int64_t> given;
        std::int64_t number = 0;
        for (int i = 0; i < 120; ++i) {
            paintGrey(*picture, [i](int x, int y) { return static_cast<std::uint8_t>((x + y + 3 * i) & 0xff); });
            ASSERT_TRUE(writer.writeVideo(*picture, number));
            given.push_back(number);
            number += 1 + (i % 3 == 1 ? i % 4 : 0);  // now and then one to three periods left out
        }
        ASSERT_TRUE(writer.finish()) << writer.error().toStdString();
        std::vector<std::int64_t> shown, decoded;
        for (const double t : packetTimes(path, "v")) shown.push_back(std::llround(t * 30));
        for (const double t : packetTimes(path, "v", "dts_time")) decoded.push_back(std::llround(t * 30));
        EXPECT_EQ(shown, given);
        if (format != RecordingFormat::h265) {
            EXPECT_EQ(decoded, given) << "in order, each decoded at its own time";
        }
    }
}

// A file with a sound track whose sound stays away (no audio device, a source gone
// quiet) still reaches the disk while it is written, silence standing in for the sound;
// sound that comes back keeps its time.
TEST(MovieWriter, PicturesReachTheDiskWhileTheSoundStaysAway) {
    for (RecordingFormat format : {RecordingFormat::proResProxy, RecordingFormat::h264}) {
        SCOPED_TRACE(recordingFileExtension(format).toStdString());
        QTemporaryDir folder;
        const QString path = folder.filePath("quiet." + recordingFileExtension(format));
        MovieSpec spec;
        spec.format = format;
        spec.width = 160;
        spec.height = 90;
        spec.frameDuration = MediaTime{1, 25};
        spec.videoBitRate = 1'000'000;
        spec.audio = MovieAudioFormat{48000, 2};
        MovieWriter writer;
        ASSERT_TRUE(writer.open(path, spec)) << writer.error().toStdString();
        const auto picture = solidFrame(spec.width, spec.height, 90, 120, 200);
        // No sound for 8 s.
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(writer.writeVideo(*picture, i));
        EXPECT_GT(QFileInfo(path).size(), 0) << "the pictures reached the file before it ends";
        // The sound comes back at 8 s and is kept where it belongs.
        ASSERT_TRUE(writer.writeAudio(sine(48000, 2, 48000, 440, 0.5f, 0), 8 * 48000));
        for (int i = 200; i < 250; ++i) ASSERT_TRUE(writer.writeVideo(*picture, i));
        ASSERT_TRUE(writer.finish()) << writer.error().toStdString();
        EXPECT_EQ(packetTimes(path, "v").size(), 250u);
        EXPECT_GT(maxVolume(path, 8.1), -20) << "the sound that came back is there";
    }
}

// The size of each video packet of a file, in decoding order.
std::vector<long> packetSizes(const QString& path) {
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-of", "csv=p=0", "-select_streams", "v:0", "-show_entries", "packet=size", path});
    p.waitForFinished(60000);
    std::vector<long> sizes;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty()) sizes.push_back(line.trimmed().toLong());
    return sizes;
}

// A cut from a still picture to noise: the encoder keeps to its rate within its
// buffer of a second, so that the frames after the cut, taken from the cut on, never
// exceed the rate by more than that buffer (without the cap the first ones are 85
// times the rate's average frame: what the still picture saved, spent at once; with a
// peak above the rate the busy picture gets those savings for seconds on end), and no
// frame takes its encoder much longer than a steady busy picture.
TEST(MovieWriter, AFilesEncoderKeepsToItsRateWithinASecondAfterACutToABusyPicture) {
    // H.265 gets the same cap; at its fastest preset it cannot bring pure noise at this
    // size down to the rate at all, so only H.264 is measured here.
    for (RecordingFormat format : {RecordingFormat::h264}) {
        QTemporaryDir folder;
        const QString path = folder.filePath("cut." + recordingFileExtension(format));
        MovieSpec spec = smallSpec(format, 0);
        spec.width = 640;
        spec.height = 360;
        // The Standard rate's share of this size.
        spec.videoBitRate = static_cast<int>(spec.width * spec.height * 0.12 * 30);
        MovieWriter writer;
        ASSERT_TRUE(writer.open(path, spec)) << writer.error().toStdString();
        auto picture = Frame::create(PixelFormat::BGRA, spec.width, spec.height);
        const int still = 120;
        const int total = 210;
        std::uint32_t noise = 12345;
        for (int i = 0; i < total; ++i) {
            if (i < still)
                paintGrey(*picture, [](int, int) { return std::uint8_t{128}; });
            else
                paintGrey(*picture, [&noise](int, int) {
                    noise = noise * 1664525u + 1013904223u;
                    return static_cast<std::uint8_t>(noise >> 24);
                });
            ASSERT_TRUE(writer.writeVideo(*picture, i));
        }
        ASSERT_TRUE(writer.finish()) << writer.error().toStdString();
        const std::vector<long> sizes = packetSizes(path);
        ASSERT_EQ(sizes.size(), static_cast<std::size_t>(total));
        const double average = spec.videoBitRate / 8.0 / 30;
        const double buffer = 30 * average;
        double spent = 0;
        for (int i = still; i < total; ++i) {
            spent += static_cast<double>(sizes[static_cast<std::size_t>(i)]);
            const int frames = i - still + 1;
            ASSERT_LE(spent, frames * average + 1.05 * buffer)
                << frames << " frames after the cut; the rate's average frame is " << average << " bytes";
        }
    }
}

// Ordinary moving pictures keep their file at its rate: the rate buffer holds what the
// key frames need (one of three frame periods starved them and left the file a fifth or
// more under its rate, and worse for it), and it still caps the rate. The file is
// alone, so its encoder gets the most threads the plan gives one: given all of eight
// cores, an H.264 file of the fractal zoom (its detail grows from picture to picture)
// spent only 92 to 94 % of its rate, at 24 and 30p.
TEST(MovieWriter, AFileOfOrdinaryMovingPicturesKeepsItsRate) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    constexpr int width = 640;
    constexpr int height = 360;
    struct Case {
        const char* name;
        const char* source;  // the ffmpeg tool's lavfi source
        int framesPerSecond;
        int total;
        std::vector<RecordingFormat> formats;
    };
    const std::vector<RecordingFormat> both{RecordingFormat::h264, RecordingFormat::h265};
    // H.265 kept its rate at any thread count: its files are measured on the grain alone.
    for (const Case& c : {
             Case{"test pattern with grain", "testsrc2=size=640x360:rate=30,noise=alls=6:allf=t+u:all_seed=5", 30, 300,
                  both},
             Case{"fractal zoom", "mandelbrot=size=640x360:rate=30:maxiter=256", 30, 600, {RecordingFormat::h264}},
             Case{"fractal zoom", "mandelbrot=size=640x360:rate=24:maxiter=256", 24, 480, {RecordingFormat::h264}},
         })
        for (const RecordingFormat format : c.formats) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << c.framesPerSecond << "p, "
                                            << labelOf(format).toStdString());
            QTemporaryDir folder;
            const QString path = folder.filePath("moving." + recordingFileExtension(format));
            MovieSpec spec = smallSpec(format, 0);
            spec.width = width;
            spec.height = height;
            spec.frameDuration = MediaTime{1, c.framesPerSecond};
            // The Standard rate's share of this size (as at 30p, whatever the frame rate).
            spec.videoBitRate = static_cast<int>(width * height * 0.12 * 30);
            MovieWriter writer;
            ASSERT_TRUE(writer.open(path, spec)) << writer.error().toStdString();
            const std::string command = std::string("ffmpeg -v error -f lavfi -i ") + c.source + " -frames:v " +
                                        std::to_string(c.total) + " -f rawvideo -pix_fmt bgra -";
            FILE* source = popen(command.c_str(), "r");
            ASSERT_NE(source, nullptr);
            auto picture = Frame::create(PixelFormat::BGRA, width, height);
            int given = 0;
            for (bool whole = true; whole && given < c.total;) {
                for (int y = 0; y < height && whole; ++y)
                    whole = std::fread(picture->data() + static_cast<std::ptrdiff_t>(y) * picture->stride(), 4, width,
                                       source) == static_cast<std::size_t>(width);
                if (whole) {
                    ASSERT_TRUE(writer.writeVideo(*picture, given++));
                }
            }
            pclose(source);
            ASSERT_EQ(given, c.total);
            ASSERT_TRUE(writer.finish()) << writer.error().toStdString();
            const std::vector<long> sizes = packetSizes(path);
            ASSERT_EQ(sizes.size(), static_cast<std::size_t>(c.total));
            double bytes = 0;
            for (const long size : sizes) bytes += static_cast<double>(size);
            const double rateBytes = spec.videoBitRate / 8.0 * c.total / c.framesPerSecond;
            EXPECT_GE(bytes, 0.95 * rateBytes);
            EXPECT_LE(bytes, 1.05 * rateBytes);
        }
}

} // namespace
} // namespace kalmo::test
