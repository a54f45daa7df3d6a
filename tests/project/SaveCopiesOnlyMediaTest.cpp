// A save with media copies only media into the folder beside the show: every file passes
// the check its input makes when it opens one, on the very descriptor it is copied from.
// Anything else keeps its path, and the save names it.
#include "ProjectTestSupport.h"

#include "project/FileWriting.h"
#include "project/ProjectError.h"
#include "sources/MediaFileCheck.h"

#include <QProcess>
#include <QSet>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
// regular file whose st_mode is 0100640 gives 0640. stat follows links, so a link reports its
// target's mode, and the zeroed struct makes a failed stat read as 0.
mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Whether ffprobe finds a picture or sound stream in the file.
bool probesAsMedia(const QString& path) {
    // ffprobe prints one stream type to a line, such as "video" then "audio", and finding either
    // word is enough. A file that holds only streams of another type gives false.
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", path});
    // A program that cannot start, or one still running after 30 seconds, counts as no media, like
    // a nonzero exit code.
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0) return false;
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    return out.contains(QStringLiteral("video")) || out.contains(QStringLiteral("audio"));
}

// A file that cannot be opened reads as an empty array, the same as an empty file.
QByteArray contentOf(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The parent folder is made first and whatever file or link stands at `at` is removed, because
// symlink fails on a name that exists. Removing an old link leaves its target alone, and the new
// target need not exist.
bool linkTo(const QString& target, const QString& at) {
    QDir().mkpath(QFileInfo(at).absolutePath());
    QFile::remove(at);
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
}

// A file of `bytes`, all of them a hole.
bool makeSparse(const QString& path, qint64 bytes, const QByteArray& head = {}) {
    // O_TRUNC empties an existing file first, so no blocks of older content remain allocated under
    // the new length.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The head goes in before ftruncate stretches the file to its full length. The part past the
    // head reads as zeros and takes no blocks where the file system supports holes. `bytes` must
    // be at least the head's size, or the head is cut. The descriptor is closed whether or not
    // these steps succeed.
    const bool ok = (head.isEmpty() || FileWriting::writeAll(fd, head.constData(), head.size())) &&
                    ::ftruncate(fd, bytes) == 0;
    ::close(fd);
    return ok;
}

qint64 allocatedBytes(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    // Linux counts st_blocks in units of 512 bytes whatever block size the file system uses, so 8
    // blocks are 4096 bytes on disk. The file's length plays no part in it.
    return qint64(st.st_blocks) * 512;
}

// A skip in SetUp keeps the test body from running, so the tests can use the fixtures without
// asking whether they were made.
class SaveCopiesOnlyMedia : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MediaFixtures::get().ok) GTEST_SKIP() << "ffmpeg could not make the media fixtures";
    }
};

} // namespace

// One table drives both halves of the test: each row becomes a track, a still or a clip, and after
// a single save its record, its place in the report and its copy are checked against `copied`.
TEST_F(SaveCopiesOnlyMedia, WhatIsNotMediaKeepsItsPathAndTheSaveNamesIt) {
    ProjectRig r;
    const MediaFixtures& fx = MediaFixtures::get();
    // The word in the middle of this text is a marker: each file in the media folder is searched
    // for it later, which shows whether the private file's bytes got there under another name.
    const QByteArray secretBytes = "root:$6$K4lm0$notforthemediafolder:19000:0:99999:7:::\n";
    const QString secret = r.writeFile("private/shadow", secretBytes);
    // A mode set by hand, not left to the umask, gives the last check of the test an exact value
    // to compare with.
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0640), 0);
    const QString sparse = r.path("footage/sparse.mov");
    QDir().mkpath(r.path("footage"));
    // The cast comes before the shift because 4 << 30 is 4294967296, which does not fit a 32-bit
    // int.
    ASSERT_TRUE(makeSparse(sparse, qint64(4) << 30)) << "a 4 GB file of nothing";
    const QString fifo = r.path("footage/feed.mp4");
    // Nothing ever writes to this fifo, so a plain blocking open for reading would wait for ever
    // and hang the save.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(linkTo(QStringLiteral("/proc/self/environ"), r.path("links/environ.mov")));
    // The links carry media suffixes while their target has none, so a check by name alone would
    // let them through.
    ASSERT_TRUE(linkTo(secret, r.path("links/shadow.mov")));
    ASSERT_TRUE(linkTo(secret, r.path("links/shadow.png")));

    struct Row {
        const char* what;
        QString name;
        QString path;
        enum { clip, still, track } kind;
        bool copied;
    };
    // Building the table also writes the files, since the helpers that return the paths run as
    // each row is made. Names must differ from row to row: the records and the report are matched
    // by name further down.
    const std::vector<Row> rows{
        {"a clip", "Clip", r.writeMedia("footage/clip.mp4"), Row::clip, true},
        {"a picture", "Logo", r.writePNG("art/logo.png"), Row::still, true},
        {"a music track", "Bed", r.writeMedia("music/bed.m4a", fx.audioOnlyMono), Row::track, true},
        {"the process's environment as a track", "Track environ", QStringLiteral("/proc/self/environ"), Row::track,
         false},
        {"a link to the environment as a track", "Track link", r.path("links/environ.mov"), Row::track, false},
        {"a link to a private file as a track", "Track shadow", r.path("links/shadow.mov"), Row::track, false},
        {"a link to a private file as a clip", "Shadow clip", r.path("links/shadow.mov"), Row::clip, false},
        {"a link to a private file as a picture", "Shadow still", r.path("links/shadow.png"), Row::still, false},
        {"a text file as a clip", "Notes", r.writeFile("footage/notes.mov", "Segment 1: host, guest.\n"), Row::clip,
         false},
        {"a 4 GB sparse file", "Sparse", sparse, Row::clip, false},
        {"a fifo", "Feed", fifo, Row::clip, false},
    };
    // Tracks are put straight into the playlist, so no input opens their files before the save
    // does.
    for (const Row& row : rows) {
        if (row.kind == Row::track) {
            r.music->tracks.push_back({QUuid::createUuid(), row.path, row.name});
        } else if (row.kind == Row::still) {
            // The picture as the console holds it: a file it once read.
            auto still = std::make_shared<StillImageInput>(row.name, QImage(4, 4, QImage::Format_RGB32),
                                                           QUrl::fromLocalFile(row.path));
            r.add(still);
        } else {
            // The name matters to the result: the copy is called after the input and keeps the
            // source's suffix, so clip.mp4 named "Clip" becomes Clip.mp4.
            r.addMedia(row.path)->setName(row.name);
        }
    }

    const QString show = r.path("Show.json");
    const std::vector<ProjectManager::NotCopied> notCopied = r.project->save(show, true);

    const QString media = r.path("Show Media");
    // System lists fifos and broken links and Hidden lists dot files, so a leftover of those sorts
    // would also fail the exact comparison below.
    const QStringList files = QDir(media).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    EXPECT_EQ(files, (QStringList{"Bed.m4a", "Clip.mp4", "Logo.png"}));
    for (const QString& f : files) {
        const QString path = media + "/" + f;
        EXPECT_FALSE(contentOf(path).contains("notforthemediafolder")) << f.toStdString();
        EXPECT_FALSE(QFileInfo(path).isSymLink()) << f.toStdString();
        // The picture is checked by decoding it after the loop instead.
        if (!f.endsWith(".png")) {
            EXPECT_TRUE(probesAsMedia(path)) << f.toStdString();
        }
    }
    EXPECT_FALSE(QImage(media + "/Logo.png").isNull());

    const KalmoProjectFile file = KalmoProjectFile::decode(r.read(show));
    // The report is reduced to names, so its order does not matter in this test.
    QSet<QString> named;
    for (const auto& n : notCopied) named.insert(n.name);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::optional<QString> relative;
        std::optional<QString> absolute;
        if (row.kind == Row::track) {
            const auto t = std::find_if(file.musicPlaylist->tracks.begin(), file.musicPlaylist->tracks.end(),
                                        [&](const SavedMusicTrack& s) { return s.name == row.name; });
            // The assertion leaves the test when the record is absent, before the end iterator
            // could be dereferenced.
            ASSERT_NE(t, file.musicPlaylist->tracks.end());
            relative = t->mediaRelativePath;
            absolute = t->mediaAbsolutePath;
        } else {
            const auto s = std::find_if(file.inputs.begin(), file.inputs.end(),
                                        [&](const SavedInput& s) { return s.name == row.name; });
            ASSERT_NE(s, file.inputs.end());
            relative = s->mediaRelativePath;
            absolute = s->mediaAbsolutePath;
        }
        EXPECT_EQ(named.contains(row.name), !row.copied) << "named in the save's report";
        // A record carries one path or the other: relative for a file that was copied, absolute
        // for one left in place.
        if (row.copied) {
            EXPECT_TRUE(relative);
            EXPECT_FALSE(absolute);
        } else {
            EXPECT_FALSE(relative);
            // absoluteFilePath does not resolve links, so the expected path for links/shadow.mov
            // is the link's own and not that of private/shadow.
            EXPECT_EQ(absolute, QFileInfo(row.path).absoluteFilePath()) << "it keeps its path";
        }
    }
    for (const auto& n : notCopied) EXPECT_FALSE(n.reason.isEmpty()) << n.name.toStdString();
    const QString report = ProjectManager::describeNotCopied(notCopied);
    EXPECT_TRUE(report.contains(QStringLiteral("Track environ")) && report.contains(QStringLiteral("/proc/self/environ")))
        << report.toStdString();
    EXPECT_TRUE(ProjectManager::describeNotCopied({}).isEmpty());
    EXPECT_EQ(modeOf(secret), mode_t(0640)) << "the private file is untouched";
}

// The inputs were good when they were made and recalled, and only then do their paths change, so a
// save that relied on the earlier check would copy the wrong bytes.
TEST_F(SaveCopiesOnlyMedia, AFileSwappedForALinkAfterTheRecallIsNotFollowedIntoTheMediaFolder) {
    ProjectRig r;
    const QString secret = r.writeFile("private/shadow", "root:$6$K4lm0$secret:19000:0:99999:7:::\n");
    const QString clip = r.writeMedia("footage/clip.mp4");
    const QString picture = r.writePNG("art/logo.png");
    r.addMedia(clip)->setName("Clip");
    r.add(StillImageInput::fromFile(picture));
    // Saved without media, the show points at the original files, which are the paths swapped
    // below.
    r.project->save(r.path("First.json"), false);
    r.project->load(r.path("First.json"));
    ASSERT_EQ(r.kinds(), (QStringList{"mediaFile", "stillImage"}));

    // The files the recalled inputs came from are now links elsewhere.
    ASSERT_TRUE(linkTo(secret, clip));
    ASSERT_TRUE(linkTo(QStringLiteral("/proc/self/environ"), picture));
    const auto notCopied = r.project->save(r.path("Show.json"), true);
    EXPECT_TRUE(QDir(r.path("Show Media")).entryList(QDir::Files | QDir::System).isEmpty());
    // The count is asserted before the entries are indexed. They come in strip order, the clip
    // first and the picture second.
    ASSERT_EQ(notCopied.size(), 2u);
    EXPECT_EQ(notCopied[0].path, clip);
    EXPECT_EQ(notCopied[0].reason, MediaFileCheck::notMediaReason());
    EXPECT_EQ(notCopied[1].path, picture);
    // The two links fail for different reasons: the first leads to an ordinary file whose content
    // is not media, the second into /proc.
    EXPECT_EQ(notCopied[1].reason, "It is a system file, not a media file.");
    const KalmoProjectFile file = KalmoProjectFile::decode(r.read(r.path("Show.json")));
    EXPECT_EQ(file.inputs[0].mediaAbsolutePath, clip);
    EXPECT_EQ(file.inputs[1].mediaAbsolutePath, picture);
}

// The copy must keep the full length and the leading bytes while taking little room on disk, so
// size, content and allocated blocks are checked apart.
TEST_F(SaveCopiesOnlyMedia, ASparseClipIsCopiedHoleAndAll) {
    ProjectRig r;
    // A real clip followed by a gigabyte of nothing still plays: it is copied, and its
    // hole costs the copy nothing.
    const QString clip = r.path("footage/padded.mp4");
    QDir().mkpath(r.path("footage"));
    const QByteArray bytes = contentOf(MediaFixtures::get().counterH264);
    // The clip's own bytes are the head, and the file is then stretched to 1073741824 bytes,
    // nearly all of it a hole.
    ASSERT_TRUE(makeSparse(clip, qint64(1) << 30, bytes));
    r.addMedia(clip)->setName("Padded");
    EXPECT_TRUE(r.project->save(r.path("Show.json"), true).empty());
    const QString copy = r.path("Show Media/Padded.mp4");
    ASSERT_TRUE(QFileInfo::exists(copy));
    EXPECT_EQ(QFileInfo(copy).size(), qint64(1) << 30);
    EXPECT_EQ(contentOf(copy).left(bytes.size()), bytes);
    // The limit is 16777216 bytes, a sixty-fourth of the length: room for the clip itself, but far
    // too little for a copy that wrote the zeros out.
    EXPECT_LT(allocatedBytes(copy), qint64(16) << 20) << "the hole is not written out";
    EXPECT_TRUE(probesAsMedia(copy));
}

// A recalled show whose file could not be opened holds a placeholder for it; a save
// with media cannot copy that file, and its closing notice names it with the reason,
// in the words an input of it gives, instead of leaving it out unsaid.
TEST_F(SaveCopiesOnlyMedia, AFileAPlaceholderStandsForIsNamedInTheSavesNotice) {
    ProjectRig r;
    r.useRealPlayers();
    struct Row {
        const char* what;
        QString name;
        QString file;
        bool picture;
        // Run on the row's path after the first save and before the recall, so the show file
        // records a good file that the load then finds spoiled.
        std::function<void(const QString& path)> spoil;
        QString reason;
    };
    // The file has to go first, because mkpath cannot make a folder where a file stands.
    const auto becomeFolder = [](const QString& p) {
        QFile::remove(p);
        QDir().mkpath(p);
    };
    const auto becomeFifo = [](const QString& p) {
        QFile::remove(p);
        // A failed assertion here leaves only the lambda; the test goes on with the failure
        // recorded.
        ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0);
    };
    // The path stays a regular file that opens, so only its content can give it away.
    const auto becomeText = [](const QString& p) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("Segment 1: host, guest.\n");
    };
    const auto vanish = [](const QString& p) { QFile::remove(p); };
    const QString notRegular = QStringLiteral("It is not a regular file.");
    const Row rows[] = {
        {"a clip that is now a folder", "Opener", "footage/opener.mp4", false, becomeFolder, notRegular},
        {"a clip that is now a fifo", "Feed", "footage/feed.mp4", false, becomeFifo, notRegular},
        {"a clip that is now text", "Notes", "footage/notes.mp4", false, becomeText, MediaFileCheck::notMediaReason()},
        {"a clip gone", "Gone", "footage/gone.mp4", false, vanish, QStringLiteral("The file does not exist.")},
        {"a still that is now a folder", "Logo", "art/logo.png", true, becomeFolder, notRegular},
    };
    for (const Row& row : rows) {
        if (row.picture) {
            auto still = StillImageInput::fromFile(r.writePNG(row.file));
            still->setName(row.name);
            r.add(still);
        } else {
            r.addMedia(r.writeMedia(row.file))->setName(row.name);
        }
    }
    const QString first = r.path("First.json");
    // The order is fixed: save while the files are good, spoil them, then load. Spoiling earlier
    // would leave no valid inputs to save.
    r.project->save(first, false);
    for (const Row& row : rows) row.spoil(r.path(row.file));
    r.project->load(first);
    r.settleMedia();
    // Each of the five inputs must have become a placeholder, or the reasons below would come from
    // live inputs instead.
    ASSERT_EQ(r.kinds(), QStringList(std::size(rows), QStringLiteral("missing")));

    const QString show = r.path("Show.json");
    const std::vector<ProjectManager::NotCopied> notCopied = r.project->save(show, true);
    ASSERT_EQ(notCopied.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].what);
        // Row i is compared with entry i, so the report has to follow the order of the inputs as
        // well as match in name, path and reason.
        EXPECT_EQ(notCopied[i], (ProjectManager::NotCopied{rows[i].name, r.path(rows[i].file), rows[i].reason}));
    }
    const QString notice = ProjectManager::describeNotCopied(notCopied);
    for (const Row& row : rows) EXPECT_TRUE(notice.contains(r.path(row.file))) << notice.toStdString();
    // The show keeps each record as it was recalled.
    const KalmoProjectFile file = KalmoProjectFile::decode(r.read(show));
    ASSERT_EQ(file.inputs.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(file.inputs[i].mediaAbsolutePath, r.path(rows[i].file)) << rows[i].what;
    // Without media nothing is copied, and nothing is said.
    EXPECT_TRUE(r.project->save(r.path("Plain.json"), false).empty());
}
