// Movie files written by the channel recorder, read back with ffprobe.

#include "../sources/PlayerDriving.h"
#include "RecordTestSupport.h"
#include "core/ManualScheduler.h"
#include "record/ChannelRecorder.h"
#include "sources/FfmpegMediaPlayer.h"
#include "sources/LogCollector.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <thread>

namespace kalmo::test {
namespace {

// Holds what the recorder tests share: a temporary folder, a clock that moves only when a test
// advances it, and the events reported so far. The writer works on a real thread of its own, so
// the tests wait for it with finish() and caughtUp() and do not rely on the manual clock for that.
class ChannelRecorderTest : public ::testing::Test {
protected:
    // The callback stores events in the fixture, so a recorder made here must not outlive the
    // test. Nothing is written yet: the tests below show that a file starts with the first
    // picture.
    std::unique_ptr<ChannelRecorder> recorder(const QString& name, RecordingFormat format, bool expectsAudio,
                                              MediaTime frameDuration = MediaTime(1, 25)) {
        ChannelRecorderSpec spec;
        spec.path = folder.filePath(name);
        spec.format = format;
        spec.expectsAudio = expectsAudio;
        spec.videoBitRate = 2'000'000;
        spec.frameDuration = frameDuration;
        return std::make_unique<ChannelRecorder>(spec, scheduler, [this](const ChannelWriterEvent& e) {
            events.push_back(e);
        });
    }
    // Finishes the file, waits for its writer and delivers its events.
    void finish(ChannelRecorder& r) {
        // finish() gives no writer when no file was started, and then there is nothing to wait
        // for. A failed ASSERT leaves only this helper, not the test that called it.
        if (auto writer = r.finish()) {
            ASSERT_TRUE(writer->waitUntilFinished(30));
        }
        // Must come after the wait, so that events the writer posted while ending are in `events`
        // when the test looks.
        scheduler.runPending();
    }
    // Lets the writer take everything handed to it (its queue is short).
    static void caughtUp(ChannelRecorder& r) {
        if (r.writer()) r.writer()->waitUntilIdle(30);
    }
    // `count` ticks of one frame (and, with sound, the tick's samples at 48 kHz).
    // The picture is `colour` (R, G, B, A).
    void feed(ChannelRecorder& r, int count, int w, int h, bool withAudio, MediaTime period = MediaTime(1, 25),
              int first = 1, std::array<std::uint8_t, 4> colour = {200, 40, 100, 255}) {
        // Cut to whole samples: 1920 a tick at 25 frames per second. A period of 1001/30000 would
        // give 1601.6, cut to 1601, and the sound would slowly fall behind the pictures; the test
        // that uses that period feeds no sound.
        const int samplesPerTick = static_cast<int>(48000 * period.seconds());
        for (int k = first; k < first + count; ++k) {
            // Ticks count from `first`, 1 by default, so the first picture comes at one period and
            // not at zero. Tests that expect a start time of 0 thereby also check that the file's
            // timeline is moved to its first picture.
            r.appendVideo(solidFrame(w, h, colour[0], colour[1], colour[2], colour[3]), period * k);
            if (withAudio)
                r.appendAudio(sine(48000, 2, samplesPerTick, 440, 0.5f, std::int64_t(k) * samplesPerTick),
                              std::int64_t(k) * samplesPerTick);
            caughtUp(r);
            scheduler.advance(period.seconds());
        }
    }

    QTemporaryDir folder;
    ManualScheduler scheduler;
    // In the order delivered; filled only while the scheduler runs its pending work.
    std::vector<ChannelWriterEvent> events;
};

// What our own media player makes of a file: whether it opened it, the pictures it
// decoded while playing it through, and the colour of the last one (B, G, R, A).
struct PlayedBack {
    bool ready = false;
    std::uint64_t pictures = 0;
    // -1 is no possible byte value, so a picture that was never read fails the colour checks
    // instead of passing for black.
    std::array<int, 4> lastColour{-1, -1, -1, -1};
};

// Uses a clock of its own, so playing does not advance the fixture's scheduler. A file that does
// not load, or has no picture, returns with `ready` false and no pictures counted.
PlayedBack playThrough(const QString& path) {
    ManualScheduler clock;
    FfmpegMediaPlayer player(path, clock);
    PlayedBack result;
    if (!waitUntilLoaded(clock, player) || player.status() != MediaItemStatus::ready || !player.hasVideo())
        return result;
    result.ready = true;
    player.play();
    // Goes 0.2 s beyond the duration so that the last picture gets its turn too.
    advance(clock, player, player.duration() + 0.2, 0.01);
    result.pictures = player.convertedFrameCount();
    if (const FramePtr last = player.copyFrame(player.currentTime()); last && last->format() == PixelFormat::BGRA) {
        // The middle pixel, four bytes each: in a 160 x 90 picture row 45, column 80. Rows are
        // stepped by the stride, which may be wider than the visible picture.
        const std::uint8_t* p = last->data() + (last->height() / 2) * last->stride() + 4 * (last->width() / 2);
        result.lastColour = {p[0], p[1], p[2], p[3]};
    }
    return result;
}

TEST_F(ChannelRecorderTest, EachFormatWritesAStandardMovieOfItsCodecProfileAndTagThatDecodesWhole) {
    struct Case {
        RecordingFormat format;
        const char* codec;
        const char* encoder;  // the compressor named in the track
        const char* profile;
        const char* tag;
        const char* pixelFormat;  // as the decoder reads it back
        int alpha;                // of the pictures recorded; only 4444 keeps it
        const char* brand;        // "qt  " for QuickTime, "isom" for MPEG-4
        const char* audioCodec;
        const char* sampleFormat;
    };
    // The ProRes rows expect a QuickTime movie with 32-bit float PCM, the H.264 and H.265 rows an
    // MPEG-4 file with AAC. Only the 4444 row records half-transparent pictures; the others are
    // opaque, as their pixel formats hold no alpha.
    const std::vector<Case> cases{
        {RecordingFormat::proResProxy, "prores", "prores_aw", "Proxy", "apco", "yuv422p10le", 255, "qt  ", "pcm_f32le", "flt"},
        {RecordingFormat::proResLT, "prores", "prores_aw", "LT", "apcs", "yuv422p10le", 255, "qt  ", "pcm_f32le", "flt"},
        {RecordingFormat::proRes422, "prores", "prores_aw", "Standard", "apcn", "yuv422p10le", 255, "qt  ", "pcm_f32le", "flt"},
        {RecordingFormat::proResHQ, "prores", "prores_aw", "HQ", "apch", "yuv422p10le", 255, "qt  ", "pcm_f32le", "flt"},
        {RecordingFormat::proRes4444, "prores", "prores_aw", "4444", "ap4h", "yuva444p12le", 128, "qt  ", "pcm_f32le", "flt"},
        {RecordingFormat::h264, "h264", "libx264", "High", "avc1", "yuv420p", 255, "isom", "aac", "fltp"},
        {RecordingFormat::h265, "hevc", "libx265", "Main", "hvc1", "yuv420p", 255, "isom", "aac", "fltp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toRaw(c.format).toStdString());
        const QString name = "F " + toRaw(c.format) + "." + recordingFileExtension(c.format);
        const QString path = folder.filePath(name);
        auto r = recorder(name, c.format, true);
        // Premultiplied: the colour is scaled by the alpha.
        const auto scaled = [&](int v) { return static_cast<std::uint8_t>(v * c.alpha / 255); };
        // 40 ticks make 1.6 s, long enough for a fragment to be on disk before the file is
        // finished. With an alpha of 128 the colour 200, 40, 100 goes in as 100, 20, 50; with 255
        // it is unchanged.
        feed(*r, 40, 160, 90, true, MediaTime(1, 25), 1, {scaled(200), scaled(40), scaled(100), static_cast<std::uint8_t>(c.alpha)});
        // Written in fragments while it records: a crash would leave the first second.
        const auto whileWritten = boxesOf(path);
        EXPECT_TRUE(std::any_of(whileWritten.begin(), whileWritten.end(), [](const Box& b) { return b.type == "moof"; }));
        const auto media = mediaOf(path);
        // Taken before finish() so that the two states can be compared. The later list may be
        // longer, as the last media is written on finishing, but it must begin with exactly these
        // entries.
        ASSERT_FALSE(media.empty());
        finish(*r);
        // Finished in place: the media written meanwhile did not move.
        const auto finishedMedia = mediaOf(path);
        ASSERT_GE(finishedMedia.size(), media.size());
        EXPECT_TRUE(std::equal(media.begin(), media.end(), finishedMedia.begin()));
        EXPECT_EQ(filesIn(folder.path()), QStringList{name}) << "nothing left beside the movie";
        const auto probed = probe(path);
        ASSERT_FALSE(probed.is_null());
        EXPECT_EQ(str(probed["format"]["tags"], "major_brand"), c.brand);
        const auto video = streamOf(probed, "video");
        ASSERT_FALSE(video.is_null());
        EXPECT_EQ(str(video, "codec_name"), c.codec);
        EXPECT_NE(str(video["tags"], "encoder").find(c.encoder), std::string::npos) << str(video["tags"], "encoder");
        EXPECT_EQ(str(video, "profile"), c.profile);
        EXPECT_EQ(str(video, "codec_tag_string"), c.tag);
        EXPECT_EQ(str(video, "pix_fmt"), c.pixelFormat);
        EXPECT_EQ(video["width"], 160);
        EXPECT_EQ(video["height"], 90);
        // ffprobe gives this count as text but width and height as numbers, hence the different
        // kinds of expected value.
        EXPECT_EQ(video["nb_frames"], "40");
        // The first picture was handed over at 0.04 s, so this shows that the recording starts at
        // its own zero.
        EXPECT_EQ(str(video, "start_time"), "0.000000");
        EXPECT_EQ(str(video, "color_space"), "bt709");
        if (c.alpha < 255) {
            EXPECT_NEAR(firstPictureAlpha(path), c.alpha, 2);
        }
        const auto audio = streamOf(probed, "audio");
        ASSERT_FALSE(audio.is_null());
        EXPECT_EQ(str(audio, "codec_name"), c.audioCodec);
        EXPECT_EQ(str(audio, "sample_fmt"), c.sampleFormat);
        EXPECT_EQ(str(audio, "sample_rate"), "48000");
        EXPECT_EQ(audio["channels"], 2);
        EXPECT_EQ(str(audio, "start_time"), "0.000000");
        // 40 ticks of 1920 samples are 1.6 s. The tolerance is 48 samples, far less than one AAC
        // frame of 1024, so a lost or added frame would show in the MPEG-4 files as well.
        EXPECT_NEAR(std::stod(str(audio, "duration")), 40 * 0.04, 0.001) << "every sample written";
        if (writesMPEG4(c.format)) {
            // 192 kbit/s asked for; a second of sound measures close to it.
            EXPECT_NEAR(std::stod(str(audio, "bit_rate")), 192000, 20000);
        } else {
            EXPECT_EQ(audio["bits_per_sample"], 32);
        }
        // A standard movie: one index, no fragments.
        const auto boxes = topLevelBoxes(path);
        // While recording the file did have fragments; finishing must replace them with a single
        // index, which players that know nothing of fragments can read.
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moov"), 1);
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0);
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "mfra"), 0);
        EXPECT_EQ(decodeErrors(path), QString());
        const PlayedBack played = playThrough(path);
        EXPECT_TRUE(played.ready);
        EXPECT_EQ(played.pictures, 40u);
        EXPECT_NEAR(played.lastColour[3], c.alpha, 2) << "alpha";
        // The colour comes back as it went in, premultiplied by the same alpha (a movie
        // with alpha keeps straight colour, and the player premultiplies it again).
        const std::array<int, 3> bgr{scaled(100), scaled(40), scaled(200)};
        // The tolerance of 6 levels leaves room for lossy compression and for the way from RGB to
        // YUV and back.
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(played.lastColour[i], bgr[i], 6) << i;
        // The next format's check that nothing lies beside its movie lists the whole folder, so
        // this one must be gone by then.
        QFile::remove(path);
    }
}

// Each case records 12 ticks, 0.48 s, and compares the track's rate and channel count with the
// source's. Six channels stay six in QuickTime but become two with AAC, and 37800 Hz, which is no
// AAC rate, becomes 48000.
TEST_F(ChannelRecorderTest, TheSoundTrackKeepsTheSourcesFormatWhereTheContainerAllows) {
    struct Case {
        RecordingFormat format;
        double rate;
        int channels;
        const char* trackRate;
        int trackChannels;
    };
    // QuickTime keeps any float format; AAC takes one or two channels at its own rates.
    for (const Case& c : {Case{RecordingFormat::proResProxy, 44100, 6, "44100", 6},
                          Case{RecordingFormat::h264, 44100, 6, "44100", 2},
                          Case{RecordingFormat::h264, 48000, 1, "48000", 1},
                          Case{RecordingFormat::h264, 37800, 2, "48000", 2}}) {
        SCOPED_TRACE(c.channels);
        const QString name = QStringLiteral("Sound %1 %2 %3.%4")
                                 .arg(toRaw(c.format))
                                 .arg(c.rate)
                                 .arg(c.channels)
                                 .arg(recordingFileExtension(c.format));
        auto r = recorder(name, c.format, true);
        // The rates used all divide evenly by 25 (1764, 1920 and 1512 samples), so sound positions
        // and picture times stay exactly in step. feed() is no use here, as it makes only 48 kHz
        // stereo.
        const int perTick = static_cast<int>(c.rate / 25);
        for (int k = 1; k <= 12; ++k) {
            r->appendVideo(solidFrame(32, 18, 1, 1, 1), MediaTime(k, 25));
            r->appendAudio(sine(c.rate, c.channels, perTick, 440, 0.5f, std::int64_t(k) * perTick),
                           std::int64_t(k) * perTick);
            caughtUp(*r);
        }
        finish(*r);
        const auto audio = streamOf(probe(folder.filePath(name)), "audio");
        ASSERT_FALSE(audio.is_null());
        EXPECT_EQ(str(audio, "sample_rate"), c.trackRate);
        EXPECT_EQ(audio["channels"], c.trackChannels);
        // Sound the container keeps as it is comes through at its level (folded
        // channels are summed by the converter's own mix).
        if (c.trackChannels == c.channels) {
            // A sine of amplitude 0.5 peaks at 20 * log10(0.5), about -6 dB. The resampled 37800
            // Hz case is checked too, because its channel count stays the same.
            EXPECT_NEAR(maxVolume(folder.filePath(name)), -6.0, 1.0);
        }
    }
}

// Checks a whole-number rate and a fractional one: pictures must lie 0.04 s apart for 1/25 and
// about 0.03337 s apart for 1001/30000. The timescale in the name keeps the two files apart.
TEST_F(ChannelRecorderTest, FramesArePacedByTheRecordingsFramePeriod) {
    for (const MediaTime period : {MediaTime(1, 25), MediaTime(1001, 30000)}) {
        SCOPED_TRACE(period.timescale);
        const QString name = QStringLiteral("Paced %1.mov").arg(period.timescale);
        auto r = recorder(name, RecordingFormat::proResProxy, false, period);
        feed(*r, 10, 64, 36, false, period, 1);
        finish(*r);
        const auto times = packetTimes(folder.filePath(name), "v");
        ASSERT_EQ(times.size(), 10u);
        EXPECT_DOUBLE_EQ(times.front(), 0.0);
        for (std::size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], period.seconds(), 1e-4);
    }
}

TEST_F(ChannelRecorderTest, ALateTickLeavesAGapOfWholePeriods) {
    auto r = recorder("Gap.mov", RecordingFormat::proResProxy, false);
    const MediaTime period(1, 25);
    // Ticks 3 to 6 are left out. The pictures should lie at 0, 0.04, 0.24 and 0.28 s: the count of
    // four below shows that none is repeated to fill the gap, and the spacing shows that the gap
    // is not closed up.
    for (int k : {1, 2, 7, 8}) {
        r->appendVideo(solidFrame(32, 18, 1, 2, 3), period * k);
        caughtUp(*r);
    }
    finish(*r);
    const auto times = packetTimes(folder.filePath("Gap.mov"), "v");
    ASSERT_EQ(times.size(), 4u);
    EXPECT_NEAR(times[2] - times[1], 5 * 0.04, 1e-4);
}

// A file that expects sound has its sound track from its first frame, silent until
// the sound comes, so no picture waits for it and a recording of any length leaves a
// file of every picture it was given.
TEST_F(ChannelRecorderTest, AFileThatExpectsSoundHasItsTrackFromItsFirstFrame) {
    struct Case {
        const char* name;
        RecordingFormat format;
        int frames;
        std::optional<std::pair<double, int>> expected;  // the format told before the first frame
        int soundFrom;                                    // the tick the sound starts at; 0: never
        int trackRate;
        int trackChannels;
    };
    const std::vector<Case> cases{
        {"Never a sound.mov", RecordingFormat::proRes422, 100, std::nullopt, 0, 48000, 2},
        {"Music later.mp4", RecordingFormat::h264, 100, std::nullopt, 50, 48000, 2},
        {"Told its format.mov", RecordingFormat::proResProxy, 30, std::pair{44100.0, 1}, 0, 44100, 1},
        {"One frame.mov", RecordingFormat::proResProxy, 1, std::nullopt, 0, 48000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = recorder(c.name, c.format, true);
        // Told in time, the format shapes the track even though no sound ever comes: 44100 Hz mono
        // here. The cases that are told nothing expect 48000 Hz stereo.
        if (c.expected) r->expectAudioFormat(c.expected->first, c.expected->second);
        for (int k = 1; k <= c.frames; ++k) {
            r->appendVideo(solidFrame(64, 36, 9, 9, 9), MediaTime(1, 25) * k);
            EXPECT_TRUE(r->hasFrames()) << "from its first frame on";
            if (c.soundFrom > 0 && k >= c.soundFrom)
                r->appendAudio(sine(48000, 2, 1920, 440, 0.5f, std::int64_t(k) * 1920), std::int64_t(k) * 1920);
            caughtUp(*r);
            scheduler.advance(0.04);
        }
        finish(*r);
        const QString path = folder.filePath(c.name);
        const auto probed = probe(path);
        EXPECT_EQ(streamOf(probed, "video")["nb_frames"], std::to_string(c.frames));
        const auto audio = streamOf(probed, "audio");
        ASSERT_FALSE(audio.is_null()) << "the sound track is there";
        EXPECT_EQ(str(audio, "sample_rate"), std::to_string(c.trackRate));
        EXPECT_EQ(audio["channels"], c.trackChannels);
        // The tolerance is a little more than one AAC frame (1024 samples at 48 kHz, 21.3 ms), as
        // an AAC track ends on a whole frame.
        EXPECT_NEAR(std::stod(str(audio, "duration")), c.frames * 0.04, 0.025) << "as long as the pictures";
        if (c.soundFrom > 0) {
            // For sound from tick 50 this measures from 2.2 s on. That tick lies at 1.96 s in the
            // file, since tick 1 is its zero, so the point is well inside the music and clear of
            // the silence before it.
            EXPECT_GT(maxVolume(path, c.soundFrom * 0.04 + 0.2), -10.0) << "the music, where it came";
        } else {
            EXPECT_LT(maxVolume(path), -90.0) << "silence";
        }
        EXPECT_EQ(decodeErrors(path), QString());
    }
}

TEST_F(ChannelRecorderTest, SoundBeforeTheFirstFrameWaitsForIt) {
    auto r = recorder("Early sound.mp4", RecordingFormat::h264, true);
    // Three ticks of sound, then pictures from the fourth tick on.
    for (int k = 1; k <= 3; ++k) r->appendAudio(sine(48000, 2, 1920, 440, 0.5f, k * 1920), k * 1920);
    // Sound alone must not start the file, even where sound is expected; the first picture decides
    // where the timeline begins.
    EXPECT_FALSE(r->didStartWriting());
    feed(*r, 25, 64, 36, true, MediaTime(1, 25), 4);
    EXPECT_TRUE(r->didStartWriting());
    finish(*r);
    const auto probed = probe(folder.filePath("Early sound.mp4"));
    ASSERT_EQ(countStreams(probed, "audio"), 1);
    // The sound starts with the first frame, not before it.
    const double duration = std::stod(str(streamOf(probed, "audio"), "duration"));
    // The 25 ticks with pictures give 1.0 s. Had the three early blocks been kept, the track would
    // last 1.12 s, beyond the tolerance.
    EXPECT_NEAR(duration, 25 * 0.04, 0.05);
}

// The counterpart of the tests that expect sound: one picture starts the file at once, and that
// single picture is enough for a readable movie.
TEST_F(ChannelRecorderTest, AStreamWithoutExpectedSoundStartsOnItsFirstFrame) {
    auto r = recorder("Camera.mov", RecordingFormat::proResLT, false);
    r->appendVideo(solidFrame(64, 36, 9, 9, 9), MediaTime(1, 25));
    EXPECT_TRUE(r->didStartWriting());
    finish(*r);
    EXPECT_EQ(countStreams(probe(folder.filePath("Camera.mov")), "video"), 1);
}

TEST_F(ChannelRecorderTest, SoundAloneNeverMakesAFile) {
    auto r = recorder("Sound only.mov", RecordingFormat::proRes422, true);
    // Four seconds of sound with the clock moving along, so that a start set off by a timer would
    // show up as well as one set off by the sound.
    for (int k = 1; k <= 100; ++k) {
        r->appendAudio(sine(48000, 2, 1920), k * 1920);
        scheduler.advance(0.04);
    }
    EXPECT_FALSE(r->didStartWriting());
    // No writer was made, so there is nothing to wait for and no empty file is left behind.
    EXPECT_EQ(r->finish(), nullptr);
    EXPECT_TRUE(filesIn(folder.path()).isEmpty());
}

TEST_F(ChannelRecorderTest, FramesOfAnotherSizeAreScaledToTheTrack) {
    auto r = recorder("Sizes.mov", RecordingFormat::proResProxy, false);
    const MediaTime period(1, 25);
    // The first picture fixes the track at 64 x 36. The next two, one larger and one smaller with
    // odd sides, must fit that size and not end the file or change it.
    r->appendVideo(solidFrame(64, 36, 10, 200, 10), period * 1);
    r->appendVideo(solidFrame(128, 72, 10, 200, 10), period * 2);
    r->appendVideo(solidFrame(33, 17, 10, 200, 10), period * 3);
    caughtUp(*r);
    finish(*r);
    // Makes ffprobe decode the pictures and count them, so the check covers frames that can really
    // be read, not just the number noted in the index.
    const auto probed = probe(folder.filePath("Sizes.mov"), {"-count_frames"});
    const auto video = streamOf(probed, "video");
    EXPECT_EQ(video["width"], 64);
    EXPECT_EQ(video["height"], 36);
    EXPECT_EQ(str(video, "nb_read_frames"), "3");
}

TEST_F(ChannelRecorderTest, OddSizesBecomeEvenForTheYUVFormats) {
    auto r = recorder("Odd.mp4", RecordingFormat::h264, false);
    // Chroma in yuv420p has half the width and height, so both sides must be even. They are
    // rounded down: 65 x 37 becomes 64 x 36.
    r->appendVideo(solidFrame(65, 37, 10, 200, 10), MediaTime(1, 25));
    finish(*r);
    const auto video = streamOf(probe(folder.filePath("Odd.mp4")), "video");
    EXPECT_EQ(video["width"], 64);
    EXPECT_EQ(video["height"], 36);
}

TEST_F(ChannelRecorderTest, AnExistingFileIsNeverOverwritten) {
    {
        QFile existing(folder.filePath("Program 2025-03-14 19.05.00.mov"));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("earlier recording");
    }
    // Two files of the same name within the same second, while the first exists.
    auto a = recorder("Program 2025-03-14 19.05.00.mov", RecordingFormat::proResProxy, false);
    // Both recorders are given the same path before either has a picture, so the second must step
    // past the first one's file as well as the earlier recording. The names gain (2) and (3)
    // before the extension.
    auto b = recorder("Program 2025-03-14 19.05.00.mov", RecordingFormat::proResProxy, false);
    a->appendVideo(solidFrame(32, 18, 1, 1, 1), MediaTime(1, 25));
    b->appendVideo(solidFrame(32, 18, 1, 1, 1), MediaTime(1, 25));
    finish(*a);
    finish(*b);
    EXPECT_EQ(filesIn(folder.path()), (QStringList{"Program 2025-03-14 19.05.00 (2).mov",
                                                   "Program 2025-03-14 19.05.00 (3).mov",
                                                   "Program 2025-03-14 19.05.00.mov"}));
    QFile earlier(folder.filePath("Program 2025-03-14 19.05.00.mov"));
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), "earlier recording");
    for (const char* n : {"Program 2025-03-14 19.05.00 (2).mov", "Program 2025-03-14 19.05.00 (3).mov"})
        EXPECT_EQ(countStreams(probe(folder.filePath(n)), "video"), 1);
}

TEST_F(ChannelRecorderTest, AFileThatCannotBeMadeIsReportedAndNeverTriedAgain) {
    ChannelRecorderSpec spec;
    spec.path = folder.filePath("missing folder/Program.mov");
    spec.format = RecordingFormat::proRes422;
    ChannelRecorder r(spec, scheduler, [this](const ChannelWriterEvent& e) { events.push_back(e); });
    r.appendVideo(solidFrame(32, 18, 1, 1, 1), MediaTime(1, 25));
    // Kept to compare with later: the writer exists as soon as a picture is handed over, even
    // though its file cannot be opened. The failure comes from the writer's own thread, so the
    // test waits in real time, up to a second, where advancing the manual clock would not help.
    const auto writer = r.writer();
    ASSERT_TRUE(writer);
    // The writer thread reports; more frames go nowhere and no second writer is made.
    for (int i = 0; i < 200 && !writer->hasFailed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    r.appendVideo(solidFrame(32, 18, 1, 1, 1), MediaTime(2, 25));
    EXPECT_EQ(r.writer(), writer);
    finish(r);
    // The failure must be reported first and the end last. A recorder whose file never opened
    // still sends `finished`, with `completed` false, so a listener that waits for the end is not
    // left waiting.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].kind, ChannelWriterEvent::Kind::failed);
    EXPECT_EQ(events[0].text, "No such file or directory");
    EXPECT_EQ(events.back().kind, ChannelWriterEvent::Kind::finished);
    EXPECT_FALSE(events.back().completed);
}

TEST_F(ChannelRecorderTest, ItsLogLinesSayWhatHappenedInTheirOwnWords) {
    LogCollector log("kalmo.ChannelRecorder");
    struct Case {
        QString name;
        RecordingFormat format;
        bool expectsAudio;
        std::function<void(ChannelRecorder&)> run;
        QStringList lines;  // each must appear exactly as written
    };
    const Case cases[] = {
        {"Camera.mov", RecordingFormat::proRes422, false,
         [&](ChannelRecorder& r) {
             // The file starts without a sound track, and the blocks at ticks 6 and 7 come too
             // late to add one. Two blocks must give two equal lines: the refusal is logged for
             // each, not just once.
             feed(r, 3, 32, 18, false);
             // Sound that comes after a video-only start: each block is refused.
             r.appendAudio(constant(48000, 2, 1920, 0.1f), 6 * 1920);
             r.appendAudio(constant(48000, 2, 1920, 0.1f), 7 * 1920);
         },
         {"setUpAudio bailed early: didStartWriting=true, writer=true, formatDescription usable=true",
          "setUpAudio bailed early: didStartWriting=true, writer=true, formatDescription usable=true"}},
        {"Sound.mp4", RecordingFormat::h264, true, [&](ChannelRecorder& r) { feed(r, 3, 32, 18, true); },
         {"audio track added — {format: AAC, sampleRate: 48000, channels: 2, bitRate: 192000}"}},
        {"Sound.mov", RecordingFormat::proResProxy, true, [&](ChannelRecorder& r) { feed(r, 3, 32, 18, true); },
         {"audio track added — {format: LinearPCM, sampleRate: 48000, channels: 2, bitDepth: 32, float: true, "
          "nonInterleaved: false, bigEndian: false}"}},
        {"no such folder/Camera.mov", RecordingFormat::proRes422, false,
         [&](ChannelRecorder& r) {
             r.appendVideo(solidFrame(32, 18, 1, 1, 1), MediaTime(1, 25));
             ASSERT_TRUE(r.writer());
             // Waits for the failure before finishing, for up to two seconds of real time, and
             // then lets the scheduler deliver what the writer reported.
             for (int i = 0; i < 400 && !r.writer()->hasFailed(); ++i)
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
             scheduler.runPending();
         },
         {"writer.startWriting() returned false: No such file or directory"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // The collector gathers lines across all the cases, so only those added after this point
        // belong to the present one.
        const std::size_t before = log.messages().size();
        auto r = recorder(c.name, c.format, c.expectsAudio);
        c.run(*r);
        finish(*r);
        const auto all = log.messages();
        const QStringList seen(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        // The whole list is compared, in order, so an extra line fails the test just as a missing
        // one does.
        EXPECT_EQ(seen, c.lines) << seen.join("\n").toStdString();
    }
}

TEST_F(ChannelRecorderTest, SoundTimesComeFromSampleCountsAndGapsBecomeSilence) {
    auto r = recorder("Timed.mov", RecordingFormat::proResProxy, true);
    const MediaTime period(1, 25);
    // Frames for 2 s; sound for the first and the last half second only.
    for (int k = 1; k <= 50; ++k) {
        r->appendVideo(solidFrame(32, 18, 5, 5, 5), period * k);
        // Sound comes with ticks 1 to 12 and 38 to 50, which leaves a gap of 25 ticks, one second.
        // The blocks carry their true positions, and these are all the recorder has to tell how
        // much silence belongs between them.
        if (k <= 12 || k > 37) r->appendAudio(constant(48000, 2, 1920, 0.25f), std::int64_t(k) * 1920);
        caughtUp(*r);
        scheduler.advance(0.04);
    }
    finish(*r);
    const auto audio = streamOf(probe(folder.filePath("Timed.mov")), "audio");
    ASSERT_FALSE(audio.is_null());
    // Sound from the first frame to the end of the last block, the gap filled: 50 ticks.
    EXPECT_EQ(audio["duration_ts"], 50 * 1920);
    const auto times = packetTimes(folder.filePath("Timed.mov"), "a");
    // Times must rise strictly: filled-in silence that overlapped the sound around it would show
    // as a repeated or backward step.
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]);
}

} // namespace
} // namespace kalmo::test
