// Recordings damaged where they lie on the disk (a zeroed spot, a fragment header that
// cannot be read) and recordings killed while written, finished in place as the start-up
// repair finishes them: sound and picture keep their times past a damaged spot, a repair
// killed at any of its changes ends at the next start in the file and the account of one
// never killed, and the space the writer set aside for the index is given back.

#include "AVSyncProbe.h"
#include "RecordTestSupport.h"
#include "record/InPlaceMovieFinisher.h"
#include "record/RecordingFormat.h"
#include "record/RecordingJournal.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace kalmo::test {
namespace {

using Kind = InPlaceMovieFinisher::Outcome::Kind;
using Step = InPlaceMovieFinisher::Step;

const QByteArray token = "0123456789abcdef0123456789abcdef";
constexpr double framePeriod = 1.0 / 25;

struct Format {
    const char* name;
    const char* extension;
    QStringList codecs;
};
const Format proRes{"ProRes with uncompressed sound", "mov",
                    {"-c:v", "prores_aw", "-profile:v", "2", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_f32le"}};
// A key frame a second and none more (not at a flash): each fragment decodes without
// those before it.
const Format h264{"H.264 with AAC", "mp4",
                  {"-c:v", "libx264", "-preset", "superfast", "-g", "25", "-sc_threshold", "0", "-c:a", "aac"}};

// A flash and a beep every `flashPeriod`, from 0.48 s on: a period that no damaged spot
// of whole seconds below is a multiple of, so that sound that moved by a spot's length
// meets no other flash.
constexpr double flashPeriod = 37 * framePeriod;

// `seconds` of a moving picture and a quiet tone in fragments of a second, with a white
// picture and the start of a loud 1 kHz beep of 40 ms together every `flashPeriod`,
// carrying the token in its movie header, as a recording writes them.
QString recording(const QString& folder, const Format& f, int seconds) {
    const QString path = folder + "/Program." + f.extension;
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=s=96x54:r=25,drawbox=c=white:t=fill:enable='eq(mod(n\\,37)\\,12)'", "-f", "lavfi", "-i",
                     QStringLiteral("aevalsrc='0.1*sin(2*PI*440*t)+if(lt(mod(t-0.48\\,%1)\\,0.04)\\,0.7*sin(2*PI*1000*t)\\,0)'"
                                    ":s=48000:c=stereo")
                         .arg(flashPeriod),
                     "-t", QString::number(seconds), "-ac", "2"};
    args << f.codecs << "-movflags" << "empty_moov+delay_moov+default_base_moof+use_metadata_tags"
         << "-frag_duration" << "1000000" << "-metadata" << "com.mervaloft.kalmo.recording=" + QString::fromLatin1(token)
         << path;
    QProcess p;
    p.start("ffmpeg", args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
    return path;
}

void putBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void replaceBytes(const QString& path, qint64 at, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(at));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Fragment `n`'s header and its media box.
std::pair<Box, Box> fragment(const QString& path, int n) {
    const auto boxes = boxesOf(path);
    int seen = 0;
    for (std::size_t i = 0; i + 1 < boxes.size(); ++i)
        if (boxes[i].type == "moof" && seen++ == n) return {boxes[i], boxes[i + 1]};
    ADD_FAILURE() << "no fragment " << n;
    return {};
}

// Fragments `first` to `last` zeroed, headers and media; returns where the spot ends.
qint64 zeroFragments(const QString& path, int first, int last) {
    const qint64 from = fragment(path, first).first.offset;
    const Box media = fragment(path, last).second;
    replaceBytes(path, from, QByteArray(media.offset + media.size - from, '\0'));
    return media.offset + media.size;
}

// Fragment `n`'s sample count made one no run could hold; returns where its media ends.
qint64 unreadableSampleCount(const QString& path, int n) {
    const auto [header, media] = fragment(path, n);
    const qint64 run = bytesOf(path).indexOf("trun", header.offset);
    // After the box's type: its version and flags, then the count.
    replaceBytes(path, run + 8, QByteArray::fromHex("7fffffff"));
    return media.offset + media.size;
}

// Every packet of a file as ffprobe reads it: stream, time, place in the file, size.
std::vector<std::string> packetsOf(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {"-v", "error", "-of", "csv=p=0", "-show_entries", "packet=stream_index,pts_time,pos,size", path});
    std::vector<std::string> packets;
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return packets;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty()) packets.push_back(line.trimmed().toStdString());
    return packets;
}

// The time of every packet of a stream ("v", "a"), by its place in the file.
std::map<qint64, double> timesByPlace(const QString& path, const char* stream) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {"-v", "error", "-of", "csv=p=0", "-select_streams", QString(stream) + ":0",
                                        "-show_entries", "packet=pos,pts_time", path});
    std::map<qint64, double> times;
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return times;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() == 2 && fields[0] != "N/A" && fields[1] != "N/A") times[fields[1].toLongLong()] = fields[0].toDouble();
    }
    return times;
}

// A damaged recording's sound and picture, after the spot, play when they played before
// it was damaged: the time a spot held stays in the time line, for sound of every kind
// as for the picture, whatever the length of the spot. Sound fills it with silence
// (uncompressed sound with silent samples, AAC with silent frames), so that it keeps
// its length and its times also where it is read in sequence.
TEST(DamagedRecordingRepair, SoundAndPictureKeepTheirTimesPastADamagedSpot) {
    struct Case {
        const Format& format;
        const char* damage;
        std::function<qint64(const QString&)> make;  // returns where the damage ends
        double lostSeconds;
    };
    const std::vector<Case> cases{
        {proRes, "an unreadable sample count in fragment 10", [](const QString& p) { return unreadableSampleCount(p, 10); }, 1},
        {proRes, "fragments 10 to 24 zeroed", [](const QString& p) { return zeroFragments(p, 10, 24); }, 15},
        {h264, "an unreadable sample count in fragment 10", [](const QString& p) { return unreadableSampleCount(p, 10); }, 1},
        {h264, "fragments 10 to 24 zeroed", [](const QString& p) { return zeroFragments(p, 10, 24); }, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format.name) + ", " + c.damage);
        QTemporaryDir folder;
        const QString path = recording(folder.path(), c.format, 30);
        ASSERT_FALSE(path.isEmpty());
        const std::map<qint64, double> pictures = timesByPlace(path, "v");
        const std::map<qint64, double> sound = timesByPlace(path, "a");
        ASSERT_FALSE(pictures.empty());
        ASSERT_FALSE(sound.empty());
        const qint64 spotEnd = c.make(path);

        const auto outcome = InPlaceMovieFinisher::finishFile(path);
        ASSERT_EQ(outcome.kind, Kind::finished) << outcome.error.toStdString();
        EXPECT_EQ(outcome.damagedSpots, 1);
        EXPECT_NEAR(outcome.lostAtDamageSeconds, c.lostSeconds, 0.05);
        EXPECT_NEAR(outcome.keptSeconds, 30 - c.lostSeconds, 0.05);
        EXPECT_EQ(decodeErrors(path), QString());

        // Each packet past the spot, found where it was in the file, plays within a
        // frame of when it played before.
        for (const auto& [stream, before] : {std::pair{"v", &pictures}, std::pair{"a", &sound}}) {
            SCOPED_TRACE(stream);
            int found = 0;
            double worst = 0;
            for (const auto& [place, time] : timesByPlace(path, stream)) {
                const auto it = before->find(place);
                if (place < spotEnd || it == before->end()) continue;
                ++found;
                worst = std::max(worst, std::abs(time - it->second));
            }
            EXPECT_GT(found, 100);
            EXPECT_LT(worst, framePeriod);
        }
        const auto probed = probe(path);
        EXPECT_NEAR(std::stod(str(streamOf(probed, "audio"), "duration")),
                    std::stod(str(streamOf(probed, "video"), "duration")), framePeriod);

        // Read in sequence, as a tool that takes the sound's samples one after another
        // (and not by their times) reads it: the sound is as long as the picture, and
        // each beep after the spot still comes with its flash.
        const QString inSequence = folder.filePath("in sequence.mov");
        QProcess copy;
        copy.start("ffmpeg", {"-v", "error", "-y", "-i", path, "-c:v", "copy", "-c:a", "pcm_s16le", inSequence});
        ASSERT_TRUE(copy.waitForFinished(120000) && copy.exitCode() == 0) << copy.readAllStandardError().toStdString();
        const auto sequenced = probe(inSequence);
        EXPECT_NEAR(std::stod(str(streamOf(sequenced, "audio"), "duration")),
                    std::stod(str(streamOf(sequenced, "video"), "duration")), framePeriod);
        const double spotEndsAt = 10 + c.lostSeconds;
        const AVSyncResult sync = measureAVSync(inSequence, spotEndsAt);
        ASSERT_FALSE(sync.error) << sync.error->toStdString();
        EXPECT_GE(sync.flashes.size(), static_cast<std::size_t>((30 - spotEndsAt) / flashPeriod) - 1);
        EXPECT_EQ(sync.offsets.size(), sync.flashes.size()) << "a beep with every flash";
        for (std::size_t i = 0; i < sync.offsets.size(); ++i)
            EXPECT_LE(std::abs(sync.offsets[i]), 0.02) << "the flash at " << sync.pairedFlashes[i] << " s";
    }
}

// The changes a repair makes, in order (each a write, a flush or a cut), as the fault
// seam sees them, and its outcome.
InPlaceMovieFinisher::Outcome repairCountingChanges(const QString& path, std::vector<Step>& changes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) return {};
    InPlaceMovieFinisher::Options options;
    options.token = token;
    options.fault = [&](Step step, bool) {
        changes.push_back(step);
        return false;
    };
    return InPlaceMovieFinisher::finish(file.handle(), options);
}

// A repair run in a process of its own, killed right before its change `change`; false
// when it was not killed.
bool repairKilledBefore(const QString& path, const QByteArray& withToken, std::size_t change) {
    QProcess repair;
    repair.start(QStringLiteral(KALMO_FINISH_UNTIL_KILLED), {path, QString::fromLatin1(withToken), QString::number(change)});
    return repair.waitForFinished(60000) && repair.exitStatus() == QProcess::CrashExit;
}

// A repair killed (a crash, a power cut) right before any of its changes, or while its
// index was written, leaves a file the next start finishes: into the same file (so with
// the same frames) as a repair never killed, and told the same way (what was kept, what
// was lost at the damaged spot and at the cut-off end). What the killed repair changed
// (a spot made free space, a cut-off end given up, its index, the headers given up) is
// read as its own. For each of `cases`: a damaged spot zeroed from fragment 3 on, of
// that many seconds (0: none).
void expectKilledRepairsToEndAsOneNeverKilled(const Format& format, const std::vector<int>& cases) {
    for (const int spotSeconds : cases) {
        SCOPED_TRACE(std::string(format.name) + ", a damaged spot of " + std::to_string(spotSeconds) + " s");
        QTemporaryDir folder;
        const QString original = recording(folder.path(), format, 22);
        ASSERT_FALSE(original.isEmpty());
        if (spotSeconds > 0) zeroFragments(original, 3, 3 + spotSeconds - 1);
        // Cut off in its last fragment, as a crash leaves it.
        const QByteArray damaged = bytesOf(original).chopped(1000);

        const QString reference = folder.filePath(QString("reference.") + format.extension);
        putBytes(reference, damaged);
        std::vector<Step> changes;
        const auto uninterrupted = repairCountingChanges(reference, changes);
        ASSERT_EQ(uninterrupted.kind, Kind::finished) << uninterrupted.error.toStdString();
        EXPECT_EQ(uninterrupted.damagedSpots, spotSeconds > 0 ? 1 : 0);
        EXPECT_NEAR(uninterrupted.lostAtDamageSeconds, spotSeconds, 0.05);
        EXPECT_GT(uninterrupted.tailBytes, 0);
        // The spot's time stays in the movie (its picture before it held), not kept.
        EXPECT_NEAR(uninterrupted.keptSeconds + spotSeconds, durationOf(reference), 0.05);
        const QString account = RecordingJournal::account(uninterrupted);
        const QByteArray finished = bytesOf(reference);
        const auto packets = packetsOf(reference);
        ASSERT_FALSE(packets.empty());
        const auto indexFlushed = std::find(changes.begin(), changes.end(), Step::sync);
        ASSERT_NE(indexFlushed, changes.end());
        const auto indexWritten = static_cast<std::size_t>(indexFlushed - changes.begin());

        struct State {
            std::size_t killedBefore;
            bool indexCutShort = false;  // the kill came while the index was written
        };
        std::vector<State> states;
        for (std::size_t k = 0; k < changes.size(); ++k) states.push_back({k});
        states.push_back({indexWritten, true});
        const QString path = folder.filePath(QString("Killed.") + format.extension);
        for (const State& s : states) {
            SCOPED_TRACE("killed before change " + std::to_string(s.killedBefore) + " of " + std::to_string(changes.size()) +
                         (s.indexCutShort ? ", with half its index written" : ""));
            putBytes(path, damaged);
            ASSERT_TRUE(repairKilledBefore(path, token, s.killedBefore));
            if (s.indexCutShort) {
                ASSERT_TRUE(QFile::resize(path, QFileInfo(path).size() - (finished.size() - damaged.size()) / 2));
            }

            // The next start.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            InPlaceMovieFinisher::Options options;
            options.token = token;
            const auto outcome = InPlaceMovieFinisher::finish(file.handle(), options);
            file.close();
            if (s.killedBefore + 1 < changes.size()) {
                ASSERT_EQ(outcome.kind, Kind::finished) << outcome.error.toStdString();
                EXPECT_EQ(RecordingJournal::account(outcome), account);
            } else {
                // Killed before its last flush only: finished already, and nothing is said.
                EXPECT_EQ(outcome.kind, Kind::alreadyStandard);
            }
            const bool same = bytesOf(path) == finished;
            EXPECT_TRUE(same) << "the same file as a repair never killed";
            if (!same) {
                EXPECT_EQ(packetsOf(path), packets);
            }
        }
    }
}

TEST(DamagedRecordingRepair, AnH264RepairKilledAtAnyOfItsChangesEndsAtTheNextStartAsOneNeverKilled) {
    expectKilledRepairsToEndAsOneNeverKilled(h264, {0, 2, 15});
}

TEST(DamagedRecordingRepair, AProResRepairKilledAtAnyOfItsChangesEndsAtTheNextStartAsOneNeverKilled) {
    expectKilledRepairsToEndAsOneNeverKilled(proRes, {2, 15});
}

// The space a writer sets aside past the end of its file (for the index, should the disk
// fill up) is given back by the repair of a killed recording, as a writer's stop gives it
// back, also when the repair itself was killed after writing its index; and the account
// of that repair is what the file holds.
TEST(DamagedRecordingRepair, ARepairGivesBackTheSpaceSetAsideForTheIndex) {
    for (const RecordingFormat format : {RecordingFormat::proRes422, RecordingFormat::h264})
        for (const bool repairKilledPastItsIndex : {false, true}) {
            SCOPED_TRACE(toRaw(format).toStdString() + (repairKilledPastItsIndex ? ", a repair killed past its index" : ""));
            QTemporaryDir folder;
            const QString path = folder.filePath("Program." + recordingFileExtension(format));
            const QString journalFolder = folder.filePath("journal");
            QProcess recorder;
            ASSERT_GE(recordUntilKilled(recorder, path, format, journalFolder, 75), 75)
                << recorder.readAllStandardError().toStdString();

            struct stat info {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
            const std::int64_t blockSize = std::max<std::int64_t>(info.st_blksize, 512);
            if (static_cast<std::int64_t>(info.st_blocks) * 512 < info.st_size + (1 << 20))
                GTEST_SKIP() << "this file system sets no space aside past the end of a file";

            if (repairKilledPastItsIndex) {
                const QString copy = folder.filePath("copy");
                ASSERT_TRUE(QFile::copy(path, copy));
                std::vector<Step> changes;
                QFile file(copy);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                InPlaceMovieFinisher::Options options;
                options.fault = [&](Step step, bool) {
                    changes.push_back(step);
                    return false;
                };
                ASSERT_TRUE(InPlaceMovieFinisher::finish(file.handle(), options).ok());
                const auto indexFlushed = std::find(changes.begin(), changes.end(), Step::sync);
                ASSERT_NE(indexFlushed, changes.end());
                ASSERT_TRUE(repairKilledBefore(path, {}, static_cast<std::size_t>(indexFlushed - changes.begin()) + 1));
                const auto types = topLevelBoxes(path);
                ASSERT_GT(std::count(types.begin(), types.end(), "moof"), 0) << "killed before the headers were given up";
            }

            const auto repaired = RecordingJournal(journalFolder).repairAll();
            ASSERT_EQ(repaired.size(), 1u);
            ASSERT_EQ(repaired[0].result, RecordingJournal::Repaired::Result::finished) << repaired[0].outcome.error.toStdString();
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
            const std::int64_t wholeBlocks = (info.st_size + blockSize - 1) / blockSize * blockSize;
            EXPECT_LE(static_cast<std::int64_t>(info.st_blocks) * 512, wholeBlocks + blockSize)
                << "allocated past the end of a file of " << info.st_size << " bytes";
            EXPECT_NEAR(repaired[0].outcome.keptSeconds, durationOf(path), 0.05);
            EXPECT_EQ(decodeErrors(path), QString());
        }
}

} // namespace
} // namespace kalmo::test
