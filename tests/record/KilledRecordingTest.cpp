// A recording whose process is killed leaves a file that plays up to its last moments.
#include "../sources/PlayerDriving.h"
#include "RecordTestSupport.h"
#include "core/ManualScheduler.h"
#include "record/MovieWriter.h"
#include "record/RecordingFormat.h"
#include "record/InPlaceMovieFinisher.h"
#include "record/RecordingJournal.h"
#include "sources/FfmpegMediaPlayer.h"
#include "sources/FfmpegTool.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <fcntl.h>
#include <stop_token>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalmo::test {
namespace {

// A killed recording leaves its file in fragments, playable up to its last seconds; the
// next start finishes it in place into a standard movie that keeps all of that.
TEST(KilledRecording, TheFileIsFinishedAtTheNextStartAndPlaysUpToItsLastSeconds) {
    for (RecordingFormat format : {RecordingFormat::proRes422, RecordingFormat::h264}) {
        SCOPED_TRACE(toRaw(format).toStdString());
        QTemporaryDir folder;
        const QString path = folder.filePath("Program." + recordingFileExtension(format));
        const QString journalFolder = folder.filePath("journal");
        // Until six seconds of media were handed to the writer.
        QProcess recorder;
        const long long written = recordUntilKilled(recorder, path, format, journalFolder, 150);
        ASSERT_GE(written, 150) << recorder.readAllStandardError().toStdString();
        ASSERT_EQ(recorder.exitStatus(), QProcess::CrashExit);
        const double seconds = static_cast<double>(written) / 25.0;

        // Left in fragments, it plays as it is.
        const auto left = topLevelBoxes(path);
        EXPECT_GT(std::count(left.begin(), left.end(), "moof"), 0);
        const std::vector<double> leftPictures = packetTimes(path, "v");
        ASSERT_FALSE(leftPictures.empty()) << "ffprobe reads the killed file";
        EXPECT_GE(leftPictures.back(), seconds - 2.5) << "at most the last seconds are lost";

        // The next start finishes it, once.
        const auto repaired = RecordingJournal(journalFolder).repairAll();
        ASSERT_EQ(repaired.size(), 1u);
        EXPECT_EQ(repaired[0].path, path);
        EXPECT_TRUE(repaired[0].outcome.ok()) << repaired[0].outcome.error.toStdString();
        RecordingJournal(journalFolder).forgetTold(repaired);
        EXPECT_TRUE(RecordingJournal(journalFolder).repairAll().empty()) << "told, its marker is gone";
        EXPECT_TRUE(filesIn(journalFolder).isEmpty());

        const auto boxes = topLevelBoxes(path);
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moov"), 1);
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0);
        EXPECT_EQ(boxes.back(), "moov");
        const auto probed = probe(path);
        ASSERT_FALSE(probed.is_null());
        const auto video = streamOf(probed, "video");
        ASSERT_FALSE(video.is_null());
        EXPECT_EQ(str(video, "codec_tag_string"), format == RecordingFormat::h264 ? "avc1" : "apcn");
        EXPECT_EQ(countStreams(probed, "audio"), 1);
        const std::vector<double> pictures = packetTimes(path, "v");
        EXPECT_EQ(pictures.size(), leftPictures.size()) << "every whole fragment kept";
        EXPECT_GE(pictures.back(), seconds - 2.5);
        const std::vector<double> sound = packetTimes(path, "a");
        ASSERT_FALSE(sound.empty());
        EXPECT_GE(sound.back(), seconds - 2.5);
        EXPECT_EQ(decodeErrors(path), QString());

        ManualScheduler clock;
        FfmpegMediaPlayer player(path, clock);
        ASSERT_TRUE(waitUntilLoaded(clock, player));
        EXPECT_EQ(player.status(), MediaItemStatus::ready);
        EXPECT_TRUE(player.hasVideo());
        EXPECT_TRUE(player.hasAudio());
        EXPECT_GE(player.duration(), seconds - 2.5);
        player.play();
        advance(clock, player, player.duration() + 0.2, 0.01);
        EXPECT_GE(static_cast<double>(player.convertedFrameCount()), (seconds - 2.5) * 25);
    }
}

// A file still being written is left alone by a repair (another running copy's, or
// this one's), and a marker whose file is gone or replaced is forgotten without a touch.
TEST(KilledRecording, ARepairLeavesFilesBeingWrittenAndFilesThatAreNoLongerTheSame) {
    QTemporaryDir folder;
    const QString journalFolder = folder.filePath("journal");
    const RecordingJournal journal(journalFolder);
    MovieSpec spec;
    spec.format = RecordingFormat::proResProxy;
    spec.width = 64;
    spec.height = 36;
    spec.frameDuration = MediaTime(1, 25);
    MovieWriter writer;
    writer.setJournal(std::make_shared<RecordingJournal>(journalFolder));
    ASSERT_TRUE(writer.open(folder.filePath("Live.mov"), spec)) << writer.error().toStdString();
    for (std::int64_t k = 0; k < 40; ++k) ASSERT_TRUE(writer.writeVideo(*solidFrame(64, 36, 1, 2, 3), k));
    const QByteArray live = bytesOf(folder.filePath("Live.mov"));
    EXPECT_TRUE(journal.repairAll().empty()) << "its writer holds its marker";
    EXPECT_TRUE(bytesOf(folder.filePath("Live.mov")) == live);
    ASSERT_TRUE(writer.finish());
    EXPECT_TRUE(filesIn(journalFolder).isEmpty()) << "a finished file leaves no marker";

    // Markers whose writers are gone (as a killed writer leaves them): one file deleted
    // since, one replaced by another file of the same name.
    for (const char* name : {"Gone.mov", "Replaced.mov"}) {
        const QString path = folder.filePath(name);
        {
            QFile made(path);
            ASSERT_TRUE(made.open(QIODevice::WriteOnly));
            made.write("fragments");
        }
        // The marker its writer made, left as it was when the writer died.
        QFile made(path);
        ASSERT_TRUE(made.open(QIODevice::ReadOnly));
        const QStringList before = filesIn(journalFolder);
        QString markerName;
        QByteArray markerBytes;
        {
            const auto entry = journal.begin(path, made.handle());
            ASSERT_TRUE(entry);
            for (const QString& m : filesIn(journalFolder))
                if (!before.contains(m)) markerName = m;
            markerBytes = bytesOf(QDir(journalFolder).filePath(markerName));
        }
        QFile left(QDir(journalFolder).filePath(markerName));
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
        left.write(markerBytes);
        left.close();
        made.close();
        QFile::remove(path);
        if (std::string(name) == "Replaced.mov") {
            QFile other(path);
            ASSERT_TRUE(other.open(QIODevice::WriteOnly));
            other.write("someone else's file");
        }
    }
    EXPECT_TRUE(journal.repairAll().empty()) << "nothing of ours to finish";
    EXPECT_EQ(bytesOf(folder.filePath("Replaced.mov")), QByteArray("someone else's file"));
    EXPECT_TRUE(filesIn(journalFolder).isEmpty()) << "both markers forgotten";
}

void editMarker(const QString& marker, const std::function<void(nlohmann::json&)>& edit) {
    auto note = nlohmann::json::parse(bytesOf(marker).toStdString());
    edit(note);
    QFile file(marker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(note.dump()));
}

QByteArray box(const char* type, const QByteArray& payload) {
    QByteArray b(4, '\0');
    const auto size = static_cast<std::uint32_t>(payload.size() + 8);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(size >> (8 * (3 - i)));
    return b + QByteArray(type, 4) + payload;
}

QByteArray be32(std::uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * (3 - i)));
    return b;
}

std::vector<Box> boxesOfType(const QString& path, const std::string& type) {
    std::vector<Box> found;
    for (const Box& b : boxesOf(path))
        if (b.type == type) found.push_back(b);
    return found;
}

void replaceBytes(const QString& path, qint64 at, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(at);
    file.write(bytes);
}

using Result = RecordingJournal::Repaired::Result;

// Whether the file system at `folder` keeps when each file was made.
bool keepsBirthTimes(const QString& folder) {
    const QString probe = folder + "/birth probe";
    if (!QFile(probe).open(QIODevice::WriteOnly)) return false;
    struct statx info {};
    const bool kept = ::statx(AT_FDCWD, QFile::encodeName(probe).constData(), 0, STATX_BTIME, &info) == 0 &&
                      (info.stx_mask & STATX_BTIME);
    QFile::remove(probe);
    return kept;
}

// The files a marker may name at the next start, what lies beside the marker, and what
// the repair must do with each: only Kalmo's own unfinished recording is touched, every
// whole fragment of it kept; the rest is left byte for byte as it is; a file it cannot
// write now waits with its marker.
struct RepairCase {
    const char* what;
    // Makes the file (and its marker) in `folder`; returns the file's path.
    std::function<QString(const RecordingJournal&, const QString& folder)> make;
    std::optional<Result> result;  // none: forgotten without a word
    bool unchanged;                // the file's bytes stay as they were
    bool markerStays;
    const char* notice;            // a part of what the operator is told (the line or its list)
    double pictures = 75 - 12.5;   // a finished file's: all but a damaged fragment
    // What else must hold after the repair, of the journal's folder and the files.
    std::function<void(const RecordingJournal&, const QString& folder)> check = nullptr;
};

const QByteArray ownToken = "0123456789abcdef0123456789abcdef";

void putBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Whatever lies in a journal's folder at a marker's next note's name.
QStringList nextNotesIn(const QString& folder) {
    return QDir(folder).entryList({"*.new"}, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

void expectRepair(const RepairCase& c) {
    SCOPED_TRACE(c.what);
    QTemporaryDir folder;
    RecordingJournal journal(folder.filePath("journal"));
    const QString path = c.make(journal, folder.path());
    ASSERT_FALSE(path.isEmpty());
    const QByteArray before = bytesOf(path);
    const bool readOnly = std::string(c.what).find("cannot be written") != std::string::npos;
    if (readOnly)
        journal.openForWriting = [](const QByteArray&) {
            errno = EROFS;
            return -1;
        };
    const auto repaired = journal.repairAll();
    const auto told = RecordingJournal::notice(repaired);
    const QString notice = told.text + "\n" + told.list;
    if (c.result) {
        ASSERT_EQ(repaired.size(), 1u);
        EXPECT_EQ(repaired[0].result, *c.result) << repaired[0].outcome.error.toStdString();
        EXPECT_TRUE(notice.contains(QString::fromUtf8(c.notice))) << notice.toStdString();
    } else {
        EXPECT_TRUE(repaired.empty());
        EXPECT_TRUE(told.isEmpty()) << notice.toStdString();
    }
    if (c.unchanged) {
        EXPECT_TRUE(bytesOf(path) == before) << "left byte for byte as it was";
    }
    if (c.check) c.check(journal, folder.path());
    // What the operator must be told stays until told, and no longer.
    EXPECT_EQ(filesIn(journal.folder()).isEmpty(), !c.markerStays && !c.result);
    journal.forgetTold(repaired);
    EXPECT_EQ(filesIn(journal.folder()).isEmpty(), !c.markerStays);
    if (c.result == Result::finished) {
        const auto types = topLevelBoxes(path);
        EXPECT_EQ(std::count(types.begin(), types.end(), "moof"), 0);
        EXPECT_EQ(types.back(), "moov");
        EXPECT_EQ(decodeErrors(path), QString());
        EXPECT_NEAR(packetTimes(path, "v").size(), c.pictures, 2);
    }
    if (std::string(c.what).find("killed before") != std::string::npos) {
        EXPECT_FALSE(QFile::exists(path)) << "nothing left";
    }
    if (readOnly) {
        // Writable again at a later start: finished then, and its marker goes.
        journal.openForWriting = nullptr;
        const auto later = journal.repairAll();
        ASSERT_EQ(later.size(), 1u);
        EXPECT_EQ(later[0].result, Result::finished) << later[0].outcome.error.toStdString();
        journal.forgetTold(later);
        EXPECT_TRUE(filesIn(journal.folder()).isEmpty());
        EXPECT_EQ(packetTimes(path, "v").size(), 75u);
        EXPECT_EQ(decodeErrors(path), QString());
    }
}

TEST(KilledRecording, ARepairTouchesOnlyItsOwnUnfinishedRecordings) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    const std::vector<RepairCase> cases{
        {"another movie at the inode of a deleted recording",
         [](const RecordingJournal& j, const QString& folder) {
             const QString path = fragmentedMovie(folder + "/Program.mp4", {});
             leaveMarker(j, path, ownToken);
             return path;
         },
         std::nullopt, true, false, ""},
        {"a standard movie with a last media box of size 0",
         [](const RecordingJournal& j, const QString& folder) {
             const QString path = fragmentedMovie(folder + "/Program.mp4", {}, {"-movflags", "+faststart"});
             const Box last = boxesOf(path).back();
             EXPECT_EQ(last.type, "mdat");
             replaceBytes(path, last.offset, be32(0));
             leaveMarker(j, path, ownToken);
             return path;
         },
         std::nullopt, true, false, ""},
        {"our own recording, finished already",
         [](const RecordingJournal& j, const QString& folder) {
             const QString path = fragmentedMovie(folder + "/Program.mp4", ownToken);
             EXPECT_TRUE(InPlaceMovieFinisher::finishFile(path).ok());
             leaveMarker(j, path, ownToken);
             return path;
         },
         std::nullopt, true, false, ""},
        {"a damaged box header between whole fragments",
         [](const RecordingJournal& j, const QString& folder) {
             const QString path = fragmentedMovie(folder + "/Program.mp4", ownToken);
             replaceBytes(path, boxesOfType(path, "moof")[2].offset, QByteArray(8, '\0'));
             leaveMarker(j, path, ownToken);
             return path;
         },
         Result::finished, false, false, "lost at a damaged spot)"},
        {"a fragment whose sample count cannot be read",
         [](const RecordingJournal& j, const QString& folder) {
             const QString path = fragmentedMovie(folder + "/Program.mp4", ownToken);
             const qint64 trun = bytesOf(path).indexOf("trun", boxesOfType(path, "moof")[2].offset);
             // After the box's type: its version and flags, then the count.
             replaceBytes(path, trun + 8, be32(0x7fffffff));
             leaveMarker(j, path, ownToken);
             return path;
         },
         Result::finished, false, false, "lost at a damaged spot)"},
        {"our own recording whose movie header is damaged",
         [](const RecordingJournal& j, const QString& folder) {
             const QString path = fragmentedMovie(folder + "/Program.mp4", ownToken);
             // The size of the movie header's first box runs past its end.
             replaceBytes(path, boxesOfType(path, "moov")[0].offset + 8, be32(0x7ffffff0));
             leaveMarker(j, path, ownToken);
             return path;
         },
         Result::failed, true, false, "Could not recover Program.mp4"},
        {"our own recording whose movie header is damaged, where the file system keeps no birth times",
         [](const RecordingJournal& j, const QString& folder) {
             const QString path = fragmentedMovie(folder + "/Program.mp4", ownToken);
             replaceBytes(path, boxesOfType(path, "moov")[0].offset + 8, be32(0x7ffffff0));
             editMarker(leaveMarker(j, path, ownToken), [](nlohmann::json& note) { note.erase("born"); });
             return path;
         },
         Result::failed, true, false, "its movie header is damaged"},
        {"a file of the user's written over our recording (the same inode and birth)",
         [](const RecordingJournal& j, const QString& folder) {
             const QString path = fragmentedMovie(folder + "/Program.mp4", ownToken);
             leaveMarker(j, path, ownToken);
             QFile over(path);
             EXPECT_TRUE(over.open(QIODevice::WriteOnly | QIODevice::Truncate));
             over.write("notes for the show, written where the recording was\n");
             return path;
         },
         std::nullopt, true, false, ""},
        {"a run announcing 2^24 samples of no size, 64 times",
         [](const RecordingJournal& j, const QString& folder) {
             const QString path = fragmentedMovie(folder + "/Program.mp4", ownToken);
             QByteArray runs;
             for (int i = 0; i < 64; ++i) runs += box("trun", be32(0) + be32(1u << 24));
             const QByteArray bomb = box("moof", box("mfhd", be32(0) + be32(99)) +
                                                     box("traf", box("tfhd", be32(0x020010) + be32(1) + be32(0)) + runs)) +
                                     box("mdat", QByteArray(8, '\0'));
             // In the middle, before the last fragment.
             QByteArray bytes = bytesOf(path);
             bytes.insert(boxesOfType(path, "moof").back().offset, bomb);
             QFile file(path);
             EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(bytes);
             file.close();
             leaveMarker(j, path, ownToken);
             return path;
         },
         Result::failed, true, false, "Could not recover Program.mp4"},
        {"a fragment whose decode time lies 2^63 on",
         [](const RecordingJournal& j, const QString& folder) {
             const QString path = fragmentedMovie(folder + "/Program.mp4", ownToken);
             const Box third = boxesOfType(path, "moof")[2];
             const qint64 tfdt = bytesOf(path).indexOf("tfdt", third.offset);
             EXPECT_EQ(bytesOf(path, tfdt + 4, 1), QByteArray(1, '\1')) << "a 64-bit decode time";
             replaceBytes(path, tfdt + 8, QByteArray::fromHex("7ffffffffffffff0"));
             leaveMarker(j, path, ownToken);
             return path;
         },
         Result::failed, true, false, "Could not recover Program.mp4"},
        {"a drive that cannot be written now",
         [](const RecordingJournal& j, const QString& folder) {
             const QString path = fragmentedMovie(folder + "/Program.mp4", ownToken);
             leaveMarker(j, path, ownToken);
             return path;
         },
         Result::waitsForDrive, true, true, "Program.mp4 waits for its drive to be writable"},
        {"a drive that is not mounted",
         [](const RecordingJournal& j, const QString& folder) {
             const QString path = folder + "/Show drive/Program.mp4";
             struct stat info {};
             EXPECT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
             QDir().mkpath(j.folder());
             QFile marker(QDir(j.folder()).filePath("left.recording"));
             EXPECT_TRUE(marker.open(QIODevice::WriteOnly));
             marker.write(QByteArray::fromStdString(nlohmann::json{{"path", path.toStdString()},
                                                                   {"device", static_cast<std::uint64_t>(info.st_dev) + 1},
                                                                   {"inode", 12345u},
                                                                   {"token", ownToken.toStdString()}}
                                                        .dump()));
             return path;
         },
         Result::waitsForDrive, true, true, "Program.mp4 waits for its drive to be writable"},
        {"a file made with its first picture, killed before its first fragment",
         [](const RecordingJournal& j, const QString& folder) {
             const QString path = folder + "/Program.mp4";
             QFile(path).open(QIODevice::WriteOnly);
             leaveMarker(j, path, ownToken);
             return path;
         },
         std::nullopt, false, false, ""},
        {"as many repairs of it as are tried, each of which ended the process",
         [](const RecordingJournal& j, const QString& folder) {
             const QString path = fragmentedMovie(folder + "/Program.mp4", ownToken);
             editMarker(leaveMarker(j, path, ownToken),
                        [](nlohmann::json& note) { note["attempts"] = RecordingJournal::maxAttempts; });
             return path;
         },
         Result::notTriedAgain, true, false, "Left Program.mp4 as it was: its repairs crashed"},
        {"one repair fewer than are tried, each of which ended the process",
         [](const RecordingJournal& j, const QString& folder) {
             const QString path = fragmentedMovie(folder + "/Program.mp4", ownToken);
             editMarker(leaveMarker(j, path, ownToken),
                        [](nlohmann::json& note) { note["attempts"] = RecordingJournal::maxAttempts - 1; });
             return path;
         },
         Result::finished, false, false, "Recovered Program.mp4", 75},
        {"a marker that is a link to a movie",
         [](const RecordingJournal& j, const QString& folder) {
             const QString path = fragmentedMovie(folder + "/Program.mp4", ownToken);
             const QString marker = leaveMarker(j, path, ownToken);
             QFile::rename(marker, folder + "/real marker");
             QFile::link(folder + "/real marker", marker);
             return path;
         },
         std::nullopt, true, false, ""},
        {"a link at its marker's next note's name (to a file of the user's)",
         [](const RecordingJournal& j, const QString& folder) {
             const QString path = fragmentedMovie(folder + "/Program.mp4", ownToken);
             const QString marker = leaveMarker(j, path, ownToken);
             putBytes(folder + "/notes.txt", "the user's notes");
             QFile::link(folder + "/notes.txt", marker + ".new");
             return path;
         },
         Result::finished, false, false, "Recovered Program.mp4", 75,
         [](const RecordingJournal& j, const QString& folder) {
             EXPECT_EQ(bytesOf(folder + "/notes.txt"), QByteArray("the user's notes")) << "what the link named stays";
             EXPECT_TRUE(nextNotesIn(j.folder()).isEmpty()) << "the link is gone";
         }},
        {"a folder at its marker's next note's name, holding a file",
         [](const RecordingJournal& j, const QString& folder) {
             const QString path = fragmentedMovie(folder + "/Program.mp4", ownToken);
             const QString marker = leaveMarker(j, path, ownToken);
             QDir().mkpath(marker + ".new");
             putBytes(marker + ".new/kept.txt", "what the folder holds");
             return path;
         },
         Result::finished, false, false, "Recovered Program.mp4", 75,
         [](const RecordingJournal& j, const QString&) {
             EXPECT_TRUE(nextNotesIn(j.folder()).isEmpty()) << "moved out of the way";
             const QStringList aside = QDir(j.folder()).entryList({"*.new moved aside*"}, QDir::Dirs | QDir::Hidden);
             ASSERT_EQ(aside.size(), 1);
             EXPECT_EQ(bytesOf(QDir(j.folder()).filePath(aside[0] + "/kept.txt")), QByteArray("what the folder holds"));
         }},
    };
    for (const RepairCase& c : cases) expectRepair(c);
}

// The file written is known by its inode and its time of birth where the file system
// keeps it, on whatever device the drive came back as.
TEST(KilledRecording, ARepairFindsItsRecordingOnADriveThatCameBackAsAnotherDevice) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    QTemporaryDir probe;
    if (!keepsBirthTimes(probe.path()))
        GTEST_SKIP() << "the temporary folder's file system keeps no birth times, which this case needs";
    expectRepair({"a drive that came back as another device (same inode, birth and token)",
                  [](const RecordingJournal& j, const QString& folder) {
                      const QString path = fragmentedMovie(folder + "/Program.mp4", ownToken);
                      editMarker(leaveMarker(j, path, ownToken),
                                 [](nlohmann::json& note) { note["device"] = note["device"].get<std::uint64_t>() + 1; });
                      return path;
                  },
                  Result::finished, false, false, "Recovered Program.mp4", 75});
}

// Whether `path` is a finished movie of `pictures` pictures that decodes without error.
void expectFinished(const QString& path, std::size_t pictures) {
    const auto types = topLevelBoxes(path);
    EXPECT_EQ(std::count(types.begin(), types.end(), "moof"), 0);
    EXPECT_EQ(types.back(), "moov");
    EXPECT_EQ(packetTimes(path, "v").size(), pictures);
    EXPECT_EQ(decodeErrors(path), QString());
}

// Sets or clears the immutable attribute of `path` (which keeps it from being renamed or
// removed, even by root); false where the file system or the process cannot.
bool setImmutable(const QString& path, bool on) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// What lies at a marker's next note's name and cannot be taken away (here a folder that
// cannot be moved) leaves that recording as it is at this start, and the operator is
// told which and why; a later start that can take it away finishes the file.
TEST(KilledRecording, ALeftoverThatCannotBeTakenAwayIsToldAndLeavesItsRecordingToALaterStart) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    QTemporaryDir folder;
    RecordingJournal journal(folder.filePath("journal"));
    const QString path = fragmentedMovie(folder.filePath("Program.mp4"), ownToken);
    ASSERT_FALSE(path.isEmpty());
    const QString marker = leaveMarker(journal, path, ownToken);
    ASSERT_FALSE(marker.isEmpty());
    const QString leftover = marker + ".new";
    ASSERT_TRUE(QDir().mkpath(leftover));
    if (!setImmutable(leftover, true))
        GTEST_SKIP() << "no folder can be kept from moving here (the immutable attribute needs a file system that "
                        "keeps it and the privilege to set it)";
    // Movable again whatever the outcome, so that the temporary folder goes.
    const std::unique_ptr<const QString, void (*)(const QString*)> movable(&leftover, [](const QString* p) { setImmutable(*p, false); });
    const QByteArray before = bytesOf(path);
    const QByteArray noteBefore = bytesOf(marker);

    const auto repaired = journal.repairAll();
    ASSERT_EQ(repaired.size(), 1u);
    EXPECT_EQ(repaired[0].result, Result::retryLater);
    const auto told = RecordingJournal::notice(repaired);
    EXPECT_EQ(told.text, "Could not recover Program.mp4 yet; it will be tried again at the next start");
    EXPECT_EQ(told.list, "Not recovered: Program.mp4 (its note cannot be written: a folder at " + leftover +
                             " cannot be moved aside (Operation not permitted); it is tried again at the next start)");
    EXPECT_TRUE(bytesOf(path) == before) << "not touched";
    EXPECT_TRUE(bytesOf(marker) == noteBefore) << "its marker as it was, the start not counted";
    journal.forgetTold(repaired);
    EXPECT_TRUE(QFile::exists(marker));

    ASSERT_TRUE(setImmutable(leftover, false));
    const auto later = journal.repairAll();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].result, Result::finished) << later[0].outcome.error.toStdString();
    journal.forgetTold(later);
    EXPECT_TRUE(filesIn(journal.folder()).isEmpty());
    expectFinished(path, 75);
}

// A repair cut short by a crash right before any of its changes, or stopped by a quit
// wherever it stood, is taken up again at the next start, and the file ends finished
// with every whole fragment, as an uninterrupted repair leaves it.
TEST(KilledRecording, ARepairCutShortAtAnyOfItsChangesIsTakenUpAgain) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    using Kind = InPlaceMovieFinisher::Outcome::Kind;
    const QByteArray token = "0123456789abcdef0123456789abcdef";
    QTemporaryDir folder;
    // A damaged spot and a cut-off end: its repair makes every kind of change.
    const QString original = fragmentedMovie(folder.filePath("original.mp4"), token);
    ASSERT_FALSE(original.isEmpty());
    replaceBytes(original, boxesOfType(original, "moof")[2].offset, QByteArray(8, '\0'));
    const QByteArray damaged = bytesOf(original).chopped(1000);

    // The file as the disk holds it before each change of an uninterrupted repair.
    std::vector<QByteArray> beforeChange;
    const QString whole = folder.filePath("whole.mp4");
    putBytes(whole, damaged);
    {
        QFile file(whole);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        InPlaceMovieFinisher::Options options;
        options.token = token;
        options.fault = [&](InPlaceMovieFinisher::Step, bool) {
            beforeChange.push_back(bytesOf(whole));
            return false;
        };
        ASSERT_EQ(InPlaceMovieFinisher::finish(file.handle(), options).kind, Kind::finished);
    }
    const std::size_t pictures = packetTimes(whole, "v").size();
    ASSERT_GT(pictures, 50u);
    ASSERT_LT(pictures, 75u);
    ASSERT_GE(beforeChange.size(), 8u) << "the index, two free spots, the headers and the syncs";

    for (std::size_t k = 0; k < beforeChange.size(); ++k) {
        SCOPED_TRACE("change " + std::to_string(k));
        {
            // A crash right before change k, in a repair whose attempt the marker counts.
            QTemporaryDir run;
            RecordingJournal journal(run.filePath("journal"));
            const QString path = run.filePath("Program.mp4");
            putBytes(path, beforeChange[k]);
            editMarker(leaveMarker(journal, path, token), [](nlohmann::json& note) { note["attempts"] = 1; });
            const auto repaired = journal.repairAll();
            // Before the last one (a sync) the file is finished already, and nothing is said.
            if (k + 1 < beforeChange.size()) {
                ASSERT_EQ(repaired.size(), 1u);
                EXPECT_EQ(repaired[0].result, Result::finished) << repaired[0].outcome.error.toStdString();
            }
            journal.forgetTold(repaired);
            EXPECT_TRUE(filesIn(journal.folder()).isEmpty());
            expectFinished(path, pictures);
        }
        {
            // A quit asked for right before change k: once the file is changed the finish
            // goes on to the end, never leaving the file between.
            QTemporaryDir run;
            const QString path = run.filePath("Program.mp4");
            putBytes(path, damaged);
            std::stop_source quit;
            std::size_t changes = 0;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            InPlaceMovieFinisher::Options options;
            options.token = token;
            options.stop = quit.get_token();
            options.fault = [&](InPlaceMovieFinisher::Step, bool) {
                if (changes++ == k) quit.request_stop();
                return false;
            };
            const auto outcome = InPlaceMovieFinisher::finish(file.handle(), options);
            file.close();
            EXPECT_EQ(outcome.kind, Kind::finished) << outcome.error.toStdString();
            expectFinished(path, pictures);
        }
    }
    // A quit asked for before the finish: it stops before its first change, the file as
    // it was; the next start's repair finishes it.
    QTemporaryDir run;
    RecordingJournal journal(run.filePath("journal"));
    const QString path = run.filePath("Program.mp4");
    putBytes(path, damaged);
    leaveMarker(journal, path, token);
    std::stop_source quit;
    quit.request_stop();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        InPlaceMovieFinisher::Options options;
        options.token = token;
        options.stop = quit.get_token();
        EXPECT_EQ(InPlaceMovieFinisher::finish(file.handle(), options).kind, Kind::stopped);
        // What the repair reads first stops too.
        EXPECT_TRUE(InPlaceMovieFinisher::identify(file.handle(), token, quit.get_token()).stopped);
        EXPECT_FALSE(InPlaceMovieFinisher::identify(file.handle(), token).stopped);
    }
    EXPECT_TRUE(bytesOf(path) == damaged);
    const auto later = journal.repairAll();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].result, Result::finished) << later[0].outcome.error.toStdString();
    expectFinished(path, pictures);
}

// A quit during the start-up repair stops it: the file it was at (before its first
// change) and those it did not reach keep their markers, and the next start finishes them.
TEST(KilledRecording, AQuitStopsTheRepairAndKeepsWhatItDidNotReach) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    const QByteArray token = "0123456789abcdef0123456789abcdef";
    QTemporaryDir folder;
    RecordingJournal journal(folder.filePath("journal"));
    const QStringList paths = fragmentedMovieCopies(folder.path(), token, 5);
    ASSERT_EQ(paths.size(), 5);
    const QByteArray fragmented = bytesOf(paths[0]);
    for (const QString& path : paths) ASSERT_FALSE(leaveMarker(journal, path, token).isEmpty());

    std::stop_source quit;
    int opened = 0;
    journal.openForWriting = [&](const QByteArray& path) {
        // The quit comes while the second file is being repaired.
        if (++opened == 2) quit.request_stop();
        return ::open(path.constData(), O_RDWR | O_CLOEXEC);
    };
    const auto repaired = journal.repairAll(quit.get_token());
    EXPECT_EQ(opened, 2) << "no file after the quit";
    ASSERT_EQ(repaired.size(), 1u);
    EXPECT_EQ(repaired[0].result, Result::finished);
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(), [&](const QString& p) { return bytesOf(p) == fragmented; }), 4)
        << "the file it stopped at is as it was";
    // The quit came before the operator was told of the file it finished: its account
    // stays, with the markers of the four it did not.
    EXPECT_EQ(filesIn(journal.folder()).size(), 5);

    journal.openForWriting = nullptr;
    const auto later = journal.repairAll();
    ASSERT_EQ(later.size(), 5u) << "every file told, the one finished before the quit too";
    for (const auto& r : later) EXPECT_EQ(r.result, Result::finished) << r.outcome.error.toStdString();
    EXPECT_EQ(std::count_if(later.begin(), later.end(), [&](const auto& r) { return r.path == repaired[0].path; }), 1);
    const auto again = std::find_if(later.begin(), later.end(), [&](const auto& r) { return r.path == repaired[0].path; });
    ASSERT_NE(again, later.end());
    EXPECT_EQ(RecordingJournal::account(again->outcome), RecordingJournal::account(repaired[0].outcome));
    journal.forgetTold(later);
    EXPECT_TRUE(filesIn(journal.folder()).isEmpty());
    EXPECT_TRUE(journal.repairAll().empty()) << "told once, not again";
    for (const QString& path : paths) expectFinished(path, 75);
}

// A file whose writer gets no picture makes no file and no marker, so a crash then
// leaves nothing; the first picture makes both (or the open, for a part opened ahead).
TEST(KilledRecording, NothingIsLeftBeforeTheFirstPicture) {
    QTemporaryDir folder;
    const QString journalFolder = folder.filePath("journal");
    MovieSpec spec;
    spec.format = RecordingFormat::h264;
    spec.width = 64;
    spec.height = 36;
    spec.frameDuration = MediaTime(1, 25);
    spec.videoBitRate = 1'000'000;
    const QString path = folder.filePath("Program.mp4");
    MovieWriter writer;
    writer.setJournal(std::make_shared<RecordingJournal>(journalFolder));
    ASSERT_TRUE(writer.open(path, spec)) << writer.error().toStdString();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(filesIn(journalFolder).isEmpty());
    ASSERT_TRUE(writer.writeVideo(*solidFrame(64, 36, 1, 2, 3), 0));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(filesIn(journalFolder).size(), 1);
    ASSERT_TRUE(writer.finish());
    EXPECT_TRUE(filesIn(journalFolder).isEmpty());

    // One that never got a picture finishes without a file, and says nothing failed.
    MovieWriter unused;
    unused.setJournal(std::make_shared<RecordingJournal>(journalFolder));
    ASSERT_TRUE(unused.open(folder.filePath("Part 2.mp4"), spec));
    EXPECT_TRUE(unused.finish());
    EXPECT_FALSE(QFile::exists(folder.filePath("Part 2.mp4")));
    EXPECT_TRUE(filesIn(journalFolder).isEmpty());

    // A part opened ahead of its roll makes its file and marker at once; the file holds
    // nothing until its first picture (so the next start clears it after a crash), and
    // is gone with its marker when no picture came.
    spec.fileAtOpen = true;
    const QString ahead = folder.filePath("The next part.mp4");
    {
        MovieWriter opened;
        opened.setJournal(std::make_shared<RecordingJournal>(journalFolder));
        ASSERT_TRUE(opened.open(ahead, spec)) << opened.error().toStdString();
        EXPECT_TRUE(QFile::exists(ahead));
        EXPECT_EQ(QFileInfo(ahead).size(), 0);
        EXPECT_EQ(filesIn(journalFolder).size(), 1);
        EXPECT_TRUE(opened.finish());
        EXPECT_FALSE(QFile::exists(ahead));
        EXPECT_TRUE(filesIn(journalFolder).isEmpty());
    }
    MovieWriter used;
    used.setJournal(std::make_shared<RecordingJournal>(journalFolder));
    ASSERT_TRUE(used.open(ahead, spec)) << used.error().toStdString();
    ASSERT_TRUE(used.writeVideo(*solidFrame(64, 36, 1, 2, 3), 0));
    ASSERT_TRUE(used.finish());
    EXPECT_EQ(packetTimes(ahead, "v").size(), 1u);
    EXPECT_TRUE(filesIn(journalFolder).isEmpty());
}

// The notice is a short line that names a file only when there was one, failures
// first; its list names the files, failures first, up to a bound, and counts the rest.
TEST(KilledRecording, TheNoticeTellsFailuresFirstAndStaysShortWhateverTheNumberOfFiles) {
    const auto files = [](int finished, int failed, int waiting, int left, int later = 0) {
        std::vector<RecordingJournal::Repaired> repaired;
        int n = 0;
        for (const auto& [count, result] : {std::pair{finished, Result::finished}, std::pair{failed, Result::failed},
                                            std::pair{waiting, Result::waitsForDrive}, std::pair{left, Result::notTriedAgain},
                                            std::pair{later, Result::retryLater}})
            for (int i = 0; i < count; ++i) {
                RecordingJournal::Repaired r;
                r.path = QStringLiteral("/shows/Cam %1 2025-03-14 19.05.00.mp4").arg(++n);
                r.result = result;
                r.outcome.keptSeconds = 19.6;
                r.outcome.damagedSpots = 1;
                r.outcome.lostAtDamageSeconds = 0.4;
                r.outcome.tailBytes = 1000;
                r.outcome.lostAtEndSeconds = 1.1;
                if (result != Result::finished) r.outcome.error = "its movie header is damaged";
                repaired.push_back(r);
            }
        return repaired;
    };
    const struct {
        const char* what;
        std::vector<RecordingJournal::Repaired> repaired;
        const char* text;
        const char* firstInList;
        const char* lastInList;
    } cases[] = {
        {"3 recovered, 1 not", files(3, 1, 0, 0), "Recordings left unfinished when Kalmo stopped: 1 not recovered, 3 recovered",
         "Not recovered: Cam 4 2025-03-14 19.05.00.mp4 (its movie header is damaged; it stays as it was left)",
         "Recovered: Cam 3 2025-03-14 19.05.00.mp4 (19.6 s kept, 0.4 s lost at a damaged spot and 1.1 s at the end)"},
        {"5,000 recovered and 5,000 not", files(5000, 5000, 0, 0),
         "Recordings left unfinished when Kalmo stopped: 5000 not recovered, 5000 recovered",
         "Not recovered: Cam 5001 2025-03-14 19.05.00.mp4", "… and 9980 more, each named in the log"},
        {"one of each", files(1, 1, 1, 1),
         "Recordings left unfinished when Kalmo stopped: 1 not recovered, 1 left as they were, 1 waiting for their drive, "
         "1 recovered",
         "Not recovered: Cam 2", "Recovered: Cam 1"},
        {"one not recovered", files(0, 1, 0, 0), "Could not recover Cam 1 2025-03-14 19.05.00.mp4, left unfinished when Kalmo stopped",
         "Not recovered: Cam 1", "Not recovered: Cam 1"},
        // A file left for a later start is not told as one lost for good.
        {"one to be tried again", files(0, 0, 0, 0, 1),
         "Could not recover Cam 1 2025-03-14 19.05.00.mp4 yet; it will be tried again at the next start",
         "Not recovered: Cam 1 2025-03-14 19.05.00.mp4 (its movie header is damaged; it is tried again at the next start)",
         "Not recovered: Cam 1"},
        {"one of each and one to be tried again", files(1, 1, 1, 1, 1),
         "Recordings left unfinished when Kalmo stopped: 1 not recovered, 1 retried at next start, "
         "1 left as they were, 1 waiting for their drive, 1 recovered",
         "Not recovered: Cam 2 2025-03-14 19.05.00.mp4 (its movie header is damaged; it stays as it was left)",
         "Recovered: Cam 1"},
        {"two to be tried again, one recovered", files(1, 0, 0, 0, 2),
         "Recordings left unfinished when Kalmo stopped: 2 retried at next start, 1 recovered",
         "Not recovered: Cam 2 2025-03-14 19.05.00.mp4 (its movie header is damaged; it is tried again at the next start)",
         "Recovered: Cam 1"},
        {"one recovered", files(1, 0, 0, 0), "Recovered Cam 1 2025-03-14 19.05.00.mp4, left unfinished when Kalmo stopped",
         "Recovered: Cam 1", "Recovered: Cam 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto notice = RecordingJournal::notice(c.repaired);
        EXPECT_EQ(notice.text, c.text);
        const QStringList list = notice.list.split('\n');
        EXPECT_LE(list.size(), RecordingJournal::namesInList + 1);
        EXPECT_TRUE(list.front().startsWith(c.firstInList)) << notice.list.toStdString();
        EXPECT_TRUE(list.back().startsWith(c.lastInList)) << notice.list.toStdString();
    }
    EXPECT_TRUE(RecordingJournal::notice({}).isEmpty());

    // A file left as it was is told by its cause.
    for (const bool crashed : {true, false}) {
        RecordingJournal::Repaired left;
        left.path = "/shows/Program.mp4";
        left.result = Result::notTriedAgain;
        left.repairsCrashed = crashed;
        left.outcome.error = crashed ? "3 repairs of it crashed" : "10 repairs of it did not end";
        const auto notice = RecordingJournal::notice({left});
        EXPECT_EQ(notice.text, crashed ? "Left Program.mp4 as it was: its repairs crashed"
                                       : "Left Program.mp4 as it was: its repairs did not end");
        EXPECT_EQ(notice.list, "Left as it was: Program.mp4 (" + left.outcome.error + ")");
    }

    // Most of a file lost is not said like a second lost.
    InPlaceMovieFinisher::Outcome most;
    most.keptSeconds = 2.1;
    most.damagedSpots = 2;
    most.lostAtDamageSeconds = 17.3;
    EXPECT_EQ(RecordingJournal::account(most), "most of it lost: 2.1 s kept, 17.3 s lost at 2 damaged spots");
}

// A file left in fragments because writing it failed keeps its marker, for the next
// start; one that is gone by then is forgotten.
TEST(KilledRecording, AFileThatFailedWhileWrittenKeepsItsMarker) {
    QTemporaryDir folder;
    const QString journalFolder = folder.filePath("journal");
    MovieSpec spec;
    spec.format = RecordingFormat::proResProxy;
    spec.width = 64;
    spec.height = 36;
    spec.frameDuration = MediaTime(1, 25);
    const QString path = folder.filePath("Live.mov");
    MovieWriter writer;
    writer.setJournal(std::make_shared<RecordingJournal>(journalFolder));
    ASSERT_TRUE(writer.open(path, spec));
    for (std::int64_t k = 0; k < 40; ++k) ASSERT_TRUE(writer.writeVideo(*solidFrame(64, 36, 1, 2, 3), k));
    QFile::remove(path);
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(filesIn(journalFolder).size(), 1) << "its marker stays";
    EXPECT_TRUE(RecordingJournal(journalFolder).repairAll().empty());
    EXPECT_TRUE(filesIn(journalFolder).isEmpty());
}

// Why the repair cannot be run under strace here ("" when it can): strace ends it at a
// chosen system call, as a crash or a power cut would.
std::string straceMissing() {
    if (QStandardPaths::findExecutable("strace").isEmpty()) return "strace is not installed";
    QProcess probe;
    probe.start("strace", {"-f", "-qq", "-o", "/dev/null", "true"});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return "strace cannot trace a process here: " + probe.readAllStandardError().trimmed().toStdString();
    return {};
}

// Runs the start-up repair of `journalFolder` in a process of its own, killed (SIGKILL)
// at its `when`-th call of `call` (only calls on `onlyPath`, when given). Whether it was
// killed (it ran to its end otherwise).
bool repairKilledAt(const QString& journalFolder, const QString& call, int when, const QString& onlyPath = {}) {
    QStringList args{"-f", "-qq", "-o", "/dev/null"};
    if (!onlyPath.isEmpty()) args << "-P" << onlyPath;
    args << "-e" << QString("inject=%1:signal=KILL:when=%2").arg(call).arg(when) << KALMO_REPAIR_AT_START << journalFolder;
    QProcess strace;
    strace.start("strace", args);
    EXPECT_TRUE(strace.waitForFinished(120000));
    return strace.exitStatus() == QProcess::CrashExit;
}

// The note of the one marker in `folder`.
nlohmann::json noteIn(const QString& folder) {
    const QStringList markers = QDir(folder).entryList({"*.recording"}, QDir::Files);
    EXPECT_EQ(markers.size(), 1) << filesIn(folder).join(", ").toStdString();
    if (markers.size() != 1) return {};
    return nlohmann::json::parse(bytesOf(QDir(folder).filePath(markers[0])).toStdString(), nullptr, false);
}

// A start killed at any of the calls by which the repair reads, writes and flushes the
// file and its marker (a power cut, the OOM killer) leaves the marker whole, old or new:
// the next start finishes the file as an uninterrupted repair does, byte for byte, and
// tells the operator of it.
TEST(KilledRecording, AStartKilledAtAnyCallOfItsRepairLeavesTheRepairToTheNextStart) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    if (const std::string missing = straceMissing(); !missing.empty()) GTEST_SKIP() << missing;
    const QByteArray token = "0123456789abcdef0123456789abcdef";
    QTemporaryDir folder;
    // A damaged spot and a cut-off end: its repair makes every kind of change.
    const QString original = fragmentedMovie(folder.filePath("original.mp4"), token);
    ASSERT_FALSE(original.isEmpty());
    replaceBytes(original, boxesOfType(original, "moof")[2].offset, QByteArray(8, '\0'));
    const QByteArray damaged = bytesOf(original).chopped(1000);
    const QString reference = folder.filePath("reference.mp4");
    putBytes(reference, damaged);
    QString account;
    {
        QFile file(reference);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        InPlaceMovieFinisher::Options options;
        options.token = token;
        const auto outcome = InPlaceMovieFinisher::finish(file.handle(), options);
        ASSERT_EQ(outcome.kind, InPlaceMovieFinisher::Outcome::Kind::finished);
        account = RecordingJournal::account(outcome);
    }
    const QByteArray finished = bytesOf(reference);

    for (const char* call : {"write", "rename", "renameat", "renameat2", "fdatasync", "fsync", "pread64", "pwrite64", "ftruncate"}) {
        bool killed = true;
        for (int when = 1; killed && when < 400; ++when) {
            SCOPED_TRACE(std::string(call) + " number " + std::to_string(when));
            QTemporaryDir run;
            RecordingJournal journal(run.filePath("journal"));
            const QString path = run.filePath("Program.mp4");
            putBytes(path, damaged);
            ASSERT_FALSE(leaveMarker(journal, path, token).isEmpty());
            killed = repairKilledAt(journal.folder(), call, when);
            const auto later = journal.repairAll();
            ASSERT_EQ(later.size(), 1u) << "the operator is told";
            EXPECT_EQ(later[0].result, Result::finished) << later[0].outcome.error.toStdString();
            EXPECT_EQ(RecordingJournal::account(later[0].outcome), account) << "told as an uninterrupted repair tells it";
            EXPECT_TRUE(bytesOf(path) == finished) << "finished as an uninterrupted repair finishes it";
            journal.forgetTold(later);
            EXPECT_TRUE(filesIn(journal.folder()).isEmpty()) << filesIn(journal.folder()).join(", ").toStdString();
            if (HasFatalFailure()) return;
        }
        EXPECT_FALSE(killed) << call << ": the repair never ran to its end";
    }
}

// A repair that crashes the process (a fault on its own thread) counts against its file,
// and after `maxAttempts` of them the file is left as it is; a crash of another thread or
// a kill during the repair does not count, and a sound file is finished however many of
// those came before. A start ended inside the file's very first read is counted too,
// and after `maxUnendedStarts` of them the file is left as it is.
TEST(KilledRecording, OnlyACrashOfTheRepairItselfCountsAgainstItsFile) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    const QByteArray token = "0123456789abcdef0123456789abcdef";
    const auto run = [](const RecordingJournal& journal, const char* end) {
        QProcess repair;
        repair.start(KALMO_REPAIR_AT_START, {journal.folder(), end});
        EXPECT_TRUE(repair.waitForFinished(60000));
        EXPECT_EQ(repair.exitStatus(), QProcess::CrashExit) << end << ": " << repair.readAllStandardError().toStdString();
    };
    {
        QTemporaryDir folder;
        RecordingJournal journal(folder.filePath("journal"));
        const QString path = fragmentedMovie(folder.filePath("Program.mp4"), token);
        ASSERT_FALSE(leaveMarker(journal, path, token).isEmpty());
        struct Step {
            const char* end;
            int attempts, starts;  // the marker's counts after it
        };
        const Step steps[] = {{"crashElsewhere", 0, 1}, {"killed", 0, 2}, {"crashElsewhere", 0, 3}, {"killed", 0, 4},
                              {"crash", 1, 5},          {"crash", 2, 6}};
        for (const Step& step : steps) {
            SCOPED_TRACE(step.end);
            run(journal, step.end);
            const nlohmann::json note = noteIn(journal.folder());
            EXPECT_EQ(note.value("attempts", 0), step.attempts);
            EXPECT_EQ(note.value("starts", 0), step.starts);
        }
        const auto repaired = journal.repairAll();
        ASSERT_EQ(repaired.size(), 1u);
        EXPECT_EQ(repaired[0].result, Result::finished) << repaired[0].outcome.error.toStdString();
        expectFinished(path, 75);
    }
    {
        QTemporaryDir folder;
        RecordingJournal journal(folder.filePath("journal"));
        const QString path = fragmentedMovie(folder.filePath("Program.mp4"), token);
        ASSERT_FALSE(leaveMarker(journal, path, token).isEmpty());
        const QByteArray before = bytesOf(path);
        for (int k = 0; k < RecordingJournal::maxAttempts; ++k) run(journal, "crash");
        EXPECT_EQ(noteIn(journal.folder()).value("attempts", 0), RecordingJournal::maxAttempts);
        const auto repaired = journal.repairAll();
        ASSERT_EQ(repaired.size(), 1u);
        EXPECT_EQ(repaired[0].result, Result::notTriedAgain);
        EXPECT_EQ(RecordingJournal::notice(repaired).text, "Left Program.mp4 as it was: its repairs crashed");
        EXPECT_TRUE(bytesOf(path) == before);
        // Not told before a quit: the next start tells it the same way.
        const auto again = journal.repairAll();
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(RecordingJournal::notice(again).text, "Left Program.mp4 as it was: its repairs crashed");
    }
    if (const std::string missing = straceMissing(); !missing.empty()) GTEST_SKIP() << missing;
    QTemporaryDir folder;
    RecordingJournal journal(folder.filePath("journal"));
    const QString path = fragmentedMovie(folder.filePath("Program.mp4"), token);
    ASSERT_FALSE(leaveMarker(journal, path, token).isEmpty());
    const QByteArray before = bytesOf(path);
    for (int k = 1; k <= RecordingJournal::maxUnendedStarts; ++k) {
        ASSERT_TRUE(repairKilledAt(journal.folder(), "pread64", 1, path)) << "killed in the file's first read";
        EXPECT_EQ(noteIn(journal.folder()).value("starts", 0), k);
    }
    const auto repaired = journal.repairAll();
    ASSERT_EQ(repaired.size(), 1u);
    EXPECT_EQ(repaired[0].result, Result::notTriedAgain);
    EXPECT_EQ(RecordingJournal::notice(repaired).text, "Left Program.mp4 as it was: its repairs did not end");
    EXPECT_TRUE(bytesOf(path) == before);
}

} // namespace
} // namespace kalmo::test
