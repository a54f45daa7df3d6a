// Movies written in fragments (by the ffmpeg tool, as a recording writes them) turned into
// standard movies in place: read back with ffprobe, decoded, and compared byte for byte.

#include "RecordTestSupport.h"
#include "record/InPlaceMovieFinisher.h"
#include "sources/FfmpegTool.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>

namespace kalmo::test {
namespace {

// Every packet of a file as ffprobe reads it (stream, size, whether it is a key frame),
// sorted. Durations are left out: a standard movie's edit list trims the first and last
// sound packets, which ffprobe does not apply to fragments. With `mediaEnd`, only the
// packets that lie before it (the media, not what the index carries to fill gaps).
std::vector<std::string> packetsOf(const QString& path, qint64 mediaEnd = -1) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {"-v", "error", "-of", "csv=p=0", "-show_entries", "packet=stream_index,size,pos,flags", path});
    std::vector<std::string> packets;
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return packets;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() < 4) continue;
        if (mediaEnd >= 0 && fields[2].toLongLong() >= mediaEnd) continue;
        packets.push_back((fields[0] + "," + fields[1] + "," + fields[3].left(1)).toStdString());
    }
    std::sort(packets.begin(), packets.end());
    return packets;
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

struct Format {
    const char* name;
    const char* extension;
    QStringList codecs;
    const char* brand;
    const char* videoTag;
    const char* audioCodec;
};

const std::vector<Format>& formats() {
    static const std::vector<Format> all{
        {"ProRes 422", "mov",
         {"-c:v", "prores_aw", "-profile:v", "2", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_f32le"}, "qt  ", "apcn",
         "pcm_f32le"},
        {"H.264", "mp4", {"-c:v", "libx264", "-preset", "superfast", "-c:a", "aac"}, "isom", "avc1", "aac"},
        {"H.265", "mp4",
         {"-c:v", "libx265", "-tag:v", "hvc1", "-x265-params", "log-level=error", "-c:a", "aac"}, "isom", "hvc1", "aac"},
    };
    return all;
}

// Three seconds of pictures and a tone, in fragments of half a second, as a recording
// writes them.
QString fragmented(const QTemporaryDir& folder, const Format& f, const QString& name = "frag") {
    const QString path = folder.filePath(name + "." + f.extension);
    QProcess p;
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x90:r=25", "-f", "lavfi",
                     "-i", "sine=f=440:r=48000", "-t", "3", "-ac", "2"};
    args << f.codecs
         << QStringList{"-movflags", "empty_moov+delay_moov+default_base_moof", "-frag_duration", "500000", path};
    p.start("ffmpeg", args);
    p.waitForFinished(60000);
    return p.exitCode() == 0 ? path : QString();
}

TEST(InPlaceMovieFinisher, EachFormatBecomesAStandardMovieWithoutMovingAMediaByte) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    for (const Format& f : formats()) {
        SCOPED_TRACE(f.name);
        QTemporaryDir folder;
        const QString path = fragmented(folder, f);
        ASSERT_FALSE(path.isEmpty());
        const auto before = boxesOf(path);
        ASSERT_GT(std::count_if(before.begin(), before.end(), [](const Box& b) { return b.type == "moof"; }), 4);
        const auto media = mediaOf(path);
        const auto packets = packetsOf(path);
        const qint64 sizeBefore = QFileInfo(path).size();

        const auto outcome = InPlaceMovieFinisher::finishFile(path);
        ASSERT_EQ(outcome.kind, InPlaceMovieFinisher::Outcome::Kind::finished) << outcome.error.toStdString();
        EXPECT_EQ(outcome.tailBytes, 0);
        EXPECT_EQ(outcome.fragments, std::count_if(before.begin(), before.end(), [](const Box& b) { return b.type == "moof"; }));

        // Only the index was added, and not one media byte moved.
        const qint64 added = QFileInfo(path).size() - sizeBefore;
        EXPECT_GT(added, 0);
        EXPECT_LT(added, 16 << 10);
        EXPECT_LE(added, outcome.bytesWritten);
        EXPECT_EQ(mediaOf(path), media);
        std::vector<std::string> types;
        for (const Box& b : boxesOf(path)) types.push_back(b.type);
        EXPECT_EQ(std::count(types.begin(), types.end(), "moov"), 1);
        EXPECT_EQ(std::count(types.begin(), types.end(), "moof"), 0);
        EXPECT_EQ(std::count(types.begin(), types.end(), "mfra"), 0);
        EXPECT_EQ(types.back(), "moov");

        // Every packet as it was, with the brand, tags and counts of a standard movie.
        EXPECT_EQ(packetsOf(path), packets);
        const auto probed = probe(path);
        ASSERT_FALSE(probed.is_null());
        EXPECT_EQ(str(probed["format"]["tags"], "major_brand"), f.brand);
        const auto video = streamOf(probed, "video");
        EXPECT_EQ(str(video, "codec_tag_string"), f.videoTag);
        EXPECT_EQ(video["nb_frames"], "75");
        EXPECT_EQ(str(video, "start_time"), "0.000000");
        EXPECT_NEAR(std::stod(str(video, "duration")), 3.0, 0.001);
        const auto audio = streamOf(probed, "audio");
        EXPECT_EQ(str(audio, "codec_name"), f.audioCodec);
        EXPECT_EQ(str(audio, "start_time"), "0.000000") << "AAC's priming is left out by the edit list";
        EXPECT_NEAR(std::stod(str(audio, "duration")), 3.0, 0.025);
        EXPECT_EQ(decodeErrors(path), QString());

        // Done once: a second run finds a standard movie and changes nothing.
        const QByteArray finished = bytesOf(path);
        EXPECT_EQ(InPlaceMovieFinisher::finishFile(path).kind, InPlaceMovieFinisher::Outcome::Kind::alreadyStandard);
        EXPECT_EQ(bytesOf(path), finished);
    }
}

// A file cut short by a crash keeps every whole fragment; what follows the last one is
// given up as free space (nothing is cut off, so a failed finish could be undone).
TEST(InPlaceMovieFinisher, AFileCutShortKeepsEveryWholeFragment) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    const Format& f = formats()[1];
    QTemporaryDir folder;
    const QString original = fragmented(folder, f, "original");
    ASSERT_FALSE(original.isEmpty());
    const auto boxes = boxesOf(original);
    std::vector<Box> moofs;
    for (const Box& b : boxes)
        if (b.type == "moof") moofs.push_back(b);
    ASSERT_GE(moofs.size(), 5u);
    const Box& third = moofs[2];
    const Box& thirdMedia = *std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) {
        return b.type == "mdat" && b.offset > third.offset;
    });
    struct Cut {
        const char* where;
        qint64 at;
        int wholeFragments;
        bool tailCutOff;
    };
    const std::vector<Cut> cuts{
        {"in the middle of a fragment's media", thirdMedia.offset + thirdMedia.size / 2, 2, true},
        {"in the middle of a fragment header", third.offset + third.size / 2, 2, true},
        {"right after a whole fragment", thirdMedia.offset + thirdMedia.size, 3, false},
        {"in the middle of the fragment index", boxes.back().offset + 10, static_cast<int>(moofs.size()), true},
    };
    const auto allPackets = packetsOf(original);
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.where);
        const QString path = folder.filePath("cut.mp4");
        writeBytes(path, bytesOf(original, 0, cut.at));
        const auto outcome = InPlaceMovieFinisher::finishFile(path);
        ASSERT_EQ(outcome.kind, InPlaceMovieFinisher::Outcome::Kind::finished) << outcome.error.toStdString();
        EXPECT_EQ(outcome.fragments, cut.wholeFragments);
        EXPECT_EQ(outcome.tailBytes > 0, cut.tailCutOff);
        EXPECT_EQ(outcome.lostAtEndSeconds > 0, cut.tailCutOff);
        EXPECT_EQ(QFileInfo(path).size() >= cut.at, true) << "nothing cut off";
        const auto types = topLevelBoxes(path);
        EXPECT_EQ(std::count(types.begin(), types.end(), "moof"), 0);
        EXPECT_EQ(types.back(), "moov");
        EXPECT_EQ(decodeErrors(path), QString());
        // The packets of the whole fragments, as they were.
        const auto packets = packetsOf(path);
        ASSERT_FALSE(packets.empty());
        EXPECT_LE(packets.size(), allPackets.size());
        EXPECT_TRUE(std::includes(allPackets.begin(), allPackets.end(), packets.begin(), packets.end()));
        const auto probed = probe(path);
        const double expected = cut.wholeFragments == static_cast<int>(moofs.size()) ? 3.0 : 0.5 * cut.wholeFragments;
        EXPECT_NEAR(std::stod(str(streamOf(probed, "video"), "duration")), expected, 0.25);
        QFile::remove(path);
    }
}

// A finish that was itself cut short (a crash while it ran) is taken up by running it
// again, and ends in exactly the file an uninterrupted finish makes.
TEST(InPlaceMovieFinisher, AnInterruptedFinishIsTakenUpAgainAndEndsTheSame) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    for (const Format& f : {formats()[0], formats()[1]}) {
        SCOPED_TRACE(f.name);
        QTemporaryDir folder;
        const QString original = fragmented(folder, f, "original");
        ASSERT_FALSE(original.isEmpty());
        const QByteArray fragmentedBytes = bytesOf(original);
        const QString reference = folder.filePath(QString("reference.") + f.extension);
        writeBytes(reference, fragmentedBytes);
        ASSERT_TRUE(InPlaceMovieFinisher::finishFile(reference).ok());
        const QByteArray finished = bytesOf(reference);
        const QByteArray index = finished.mid(fragmentedBytes.size());
        ASSERT_FALSE(index.isEmpty());

        const auto moofs = [&] {
            std::vector<Box> found;
            for (const Box& b : boxesOf(original))
                if (b.type == "moof") found.push_back(b);
            return found;
        }();
        QByteArray someFreed = fragmentedBytes + index;
        someFreed.replace(moofs[0].offset + 4, 4, "free");
        someFreed.replace(moofs[1].offset + 4, 4, "free");
        struct State {
            const char* when;
            QByteArray bytes;
        };
        const std::vector<State> states{
            {"while the index was written", fragmentedBytes + index.left(index.size() / 2)},
            {"after the index, before the fragment headers were given up", fragmentedBytes + index},
            {"while the fragment headers were given up", someFreed},
        };
        for (const State& s : states) {
            SCOPED_TRACE(s.when);
            const QString path = folder.filePath(QString("again.") + f.extension);
            writeBytes(path, s.bytes);
            const auto outcome = InPlaceMovieFinisher::finishFile(path);
            EXPECT_EQ(outcome.kind, InPlaceMovieFinisher::Outcome::Kind::finished) << outcome.error.toStdString();
            if (s.bytes.size() == fragmentedBytes.size() + index.size()) {
                EXPECT_TRUE(bytesOf(path) == finished) << "the same file as a finish in one go";
            } else {
                // The half-written index is given up as free space; the new one follows.
                EXPECT_EQ(packetsOf(path), packetsOf(reference));
                EXPECT_EQ(decodeErrors(path), QString());
            }
        }
    }
}

// What is not a movie in fragments is left exactly as it was, and says why.
TEST(InPlaceMovieFinisher, WhatItCannotReadIsLeftAsItWas) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    QTemporaryDir folder;
    const QString movie = fragmented(folder, formats()[1], "movie");
    ASSERT_FALSE(movie.isEmpty());
    const QByteArray movieBytes = bytesOf(movie);
    const auto boxes = boxesOf(movie);
    const Box& secondMoof = [&]() -> const Box& {
        int seen = 0;
        for (const Box& b : boxes)
            if (b.type == "moof" && ++seen == 2) return b;
        return boxes.front();
    }();
    QByteArray brokenMiddle = movieBytes;
    // The second fragment's media starts 8 bytes before its header: the fragment reads,
    // but contradicts the file.
    const qint64 trun = brokenMiddle.indexOf("trun", secondMoof.offset);
    brokenMiddle.replace(trun + 12, 4, QByteArray::fromHex("fffffff8"));

    struct Case {
        const char* what;
        QByteArray bytes;
        InPlaceMovieFinisher::Outcome::Kind kind;
    };
    const std::vector<Case> cases{
        {"a text file", "These are not the pictures you are looking for.\n", InPlaceMovieFinisher::Outcome::Kind::failed},
        {"an empty file", "", InPlaceMovieFinisher::Outcome::Kind::failed},
        {"a movie whose fragment in the middle points outside its media", brokenMiddle, InPlaceMovieFinisher::Outcome::Kind::failed},
        {"a movie with its header alone", movieBytes.left(boxes[1].offset + boxes[1].size),
         InPlaceMovieFinisher::Outcome::Kind::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = folder.filePath("case.mp4");
        writeBytes(path, c.bytes);
        const auto outcome = InPlaceMovieFinisher::finishFile(path);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_FALSE(outcome.error.isEmpty());
        EXPECT_TRUE(bytesOf(path) == c.bytes) << "left as it was";
        QFile::remove(path);
    }
    // A link is not followed.
    const QString link = folder.filePath("link.mp4");
    ASSERT_TRUE(QFile::link(movie, link));
    EXPECT_EQ(InPlaceMovieFinisher::finishFile(link).kind, InPlaceMovieFinisher::Outcome::Kind::failed);
    EXPECT_TRUE(bytesOf(movie) == movieBytes);
}

// A damaged box header between whole fragments (what a power cut can leave) loses that
// fragment only: the finish goes on from the next fragment that reads whole, and says
// how much time was lost there.
TEST(InPlaceMovieFinisher, PastADamagedHeaderEveryWholeFragmentIsKept) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    for (const Format& f : {formats()[0], formats()[1]}) {
        SCOPED_TRACE(f.name);
        QTemporaryDir folder;
        const QString original = fragmented(folder, f, "original");
        ASSERT_FALSE(original.isEmpty());
        const auto boxes = boxesOf(original);
        std::vector<std::size_t> moofs;
        for (std::size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].type == "moof") moofs.push_back(i);
        ASSERT_GE(moofs.size(), 5u);
        const auto allPackets = packetsOf(original);
        for (const char* which : {"moof", "mdat"}) {
            SCOPED_TRACE(which);
            // The 8 header bytes of the third fragment's header (or of its media) zeroed.
            const Box& damaged = boxes[moofs[2] + (std::string(which) == "mdat" ? 1 : 0)];
            QByteArray bytes = bytesOf(original);
            bytes.replace(damaged.offset, 8, QByteArray(8, '\0'));
            const QString path = folder.filePath(QString("damaged.") + f.extension);
            writeBytes(path, bytes);
            const auto media = mediaOf(original);
            const auto outcome = InPlaceMovieFinisher::finishFile(path);
            ASSERT_EQ(outcome.kind, InPlaceMovieFinisher::Outcome::Kind::finished) << outcome.error.toStdString();
            EXPECT_EQ(outcome.fragments, static_cast<std::int64_t>(moofs.size()) - 1);
            EXPECT_EQ(outcome.damagedSpots, 1);
            EXPECT_NEAR(outcome.lostAtDamageSeconds, 0.5, 0.15);
            EXPECT_NEAR(outcome.keptSeconds, 2.5, 0.2);
            EXPECT_EQ(outcome.tailBytes, 0);
            // Every media byte of the other fragments is where it was.
            for (const auto& [offset, hash] : media)
                if (offset != boxes[moofs[2] + 1].offset) {
                    const Box m = *std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) { return b.offset == offset; });
                    EXPECT_EQ(QCryptographicHash::hash(bytesOf(path, m.offset + 8, m.size - 8), QCryptographicHash::Sha1),
                              QCryptographicHash::hash(bytesOf(original, m.offset + 8, m.size - 8), QCryptographicHash::Sha1));
                }
            const auto types = topLevelBoxes(path);
            EXPECT_EQ(std::count(types.begin(), types.end(), "moof"), 0);
            EXPECT_EQ(types.back(), "moov");
            EXPECT_EQ(decodeErrors(path), QString());
            // Each packet of its media was a packet of the original (the silence that fills
            // the damaged spot's sound lies in the index, after the media).
            const auto packets = packetsOf(path, boxesOf(path).back().offset);
            EXPECT_TRUE(std::includes(allPackets.begin(), allPackets.end(), packets.begin(), packets.end()));
            // Half a second of 25 pictures a second is lost, and no more.
            const auto pictures = std::count_if(packets.begin(), packets.end(), [](const std::string& p) { return p[0] == '0'; });
            const auto allPictures = std::count_if(allPackets.begin(), allPackets.end(), [](const std::string& p) { return p[0] == '0'; });
            EXPECT_NEAR(static_cast<double>(allPictures - pictures), 12.5, 2);
            // A second finish finds a standard movie and changes nothing.
            const QByteArray finished = bytesOf(path);
            EXPECT_EQ(InPlaceMovieFinisher::finishFile(path).kind, InPlaceMovieFinisher::Outcome::Kind::alreadyStandard);
            EXPECT_TRUE(bytesOf(path) == finished);
        }
    }
}

// A finish whose disk fails at any step (a write, a sync, cutting off what it added)
// leaves the file as it was, in fragments that play; only when undoing fails too is it
// left between, with its index in place, and the next run finishes it.
TEST(InPlaceMovieFinisher, AFailureAtAnyStepLeavesAFileThatPlays) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    for (const Format& f : {formats()[0], formats()[1]}) {
        SCOPED_TRACE(f.name);
        QTemporaryDir folder;
        const QString original = fragmented(folder, f, "original");
        ASSERT_FALSE(original.isEmpty());
        const QByteArray before = bytesOf(original);
        const QString reference = folder.filePath(QString("reference.") + f.extension);
        writeBytes(reference, before);
        ASSERT_TRUE(InPlaceMovieFinisher::finishFile(reference).ok());
        EXPECT_EQ(packetsOf(reference), packetsOf(original));
        const QString path = folder.filePath(QString("failing.") + f.extension);
        for (const bool undoFails : {false, true}) {
            int steps = 0;
            for (int failAt = 1;; ++failAt) {
                SCOPED_TRACE(testing::Message() << "change " << failAt << (undoFails ? ", undoing fails too" : ""));
                writeBytes(path, before);
                const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
                ASSERT_GE(fd, 0);
                int changes = 0;
                InPlaceMovieFinisher::Options options;
                options.fault = [&](InPlaceMovieFinisher::Step, bool undoing) {
                    if (undoing) return undoFails;
                    return ++changes == failAt;
                };
                const auto outcome = InPlaceMovieFinisher::finish(fd, options);
                ::close(fd);
                if (changes < failAt) {
                    // No change was left to fail: the finish went through.
                    EXPECT_EQ(outcome.kind, InPlaceMovieFinisher::Outcome::Kind::finished);
                    EXPECT_TRUE(bytesOf(path) == bytesOf(reference));
                    break;
                }
                ++steps;
                EXPECT_EQ(outcome.kind, InPlaceMovieFinisher::Outcome::Kind::failed);
                EXPECT_TRUE(outcome.diskError);
                EXPECT_FALSE(outcome.error.isEmpty());
                if (!outcome.leftBetween) {
                    // As it was, so it plays in fragments as it did.
                    EXPECT_FALSE(undoFails);
                    EXPECT_TRUE(bytesOf(path) == before) << "left as it was";
                } else {
                    EXPECT_TRUE(undoFails);
                    // The next run, on a disk that works again, finishes it (or finds
                    // it finished, when only the last sync failed).
                    const auto again = InPlaceMovieFinisher::finishFile(path);
                    EXPECT_TRUE(again.ok()) << again.error.toStdString();
                    EXPECT_TRUE(bytesOf(path) == bytesOf(reference)) << "the same file as a finish in one go";
                }
            }
            // The index, the free space, a sync, the headers given up, a sync.
            EXPECT_GE(steps, 5);
        }
    }
}

} // namespace
} // namespace kalmo::test
