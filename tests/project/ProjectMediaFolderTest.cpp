/*
 * Checks how media files are placed beside a show and found again, using real files in a temporary
 * folder. Placing goes through a ProjectMediaFolder object, which picks a free name, copies the
 * file or writes a picture, and returns the same name when asked again for the same source.
 * Finding goes through the static resolve, which turns a saved relative or absolute path into a
 * file to open, or into nothing. Failures take two forms: an exception when a file or folder is
 * missing, and a refusal text beside the kept path when the source is not a regular file.
 */
#include "project/ProjectError.h"
#include "project/ProjectMediaFolder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kalmo;

// GoogleTest finds this overload by argument-dependent lookup, so it has to be in the namespace of
// QString, the global one. With it, failed comparisons print readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// A temporary directory, deleted with the object, that already contains an empty "Show Media". The
// member order matters: media is initialised from dir, so dir has to be declared first.
struct Folder {
    QTemporaryDir dir;
    QString media = dir.filePath("Show Media");
    Folder() { QDir().mkpath(media); }
    // Creates missing parent folders and replaces what the file held before. Returning the path
    // lets a call stand where a source path is needed.
    QString write(const QString& path, const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // A small real picture, as PNG bytes.
    static QByteArray png(const QColor& colour, int width = 8) {
        QImage image(width, 6, QImage::Format_ARGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "png");
        return bytes;
    }
    QByteArray read(const QString& path) const {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // The System filter lists fifos and broken links too, which a plain file listing would leave
    // out, so odd leftovers are noticed.
    QStringList files() const { return QDir(media).entryList(QDir::Files | QDir::System, QDir::Name); }
};

} // namespace

// Works on path text alone; none of these folders exist. Just the last extension is dropped, so
// "friday.final.json" gives "friday.final Media", and a name without an extension is used whole.
TEST(ProjectMediaFolder, LiesBesideTheShowFileNamedAfterIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"/shows/Show.json", "/shows/Show Media"},
        {"/shows/Show copy.json", "/shows/Show copy Media"},
        {"/shows/Kalmo Show.json", "/shows/Kalmo Show Media"},
        {"/shows/friday.final.json", "/shows/friday.final Media"},
        {"/shows/plain", "/shows/plain Media"},
    };
    for (const auto& [file, folder] : cases) EXPECT_EQ(ProjectMediaFolder::location(file), folder) << file;
}

TEST(ProjectMediaFolder, NamesCopiesAfterTheDisplayNameAndNeverReusesATakenName) {
    Folder f;
    struct Case {
        QString base;
        QString extension;
        QString expected;
    };
    // The rows depend on their order, since the loop creates each resulting file. "file.mov" and
    // "file.png" come from the blank names, so "." and ".." later get "file 2". Names count as
    // taken together with their extension: "Opening" without one is free although "Opening.mov"
    // exists. Slashes and control characters are removed, so "../../etc/passwd" shrinks to
    // "....etcpasswd" and cannot leave the folder, while outer spaces stay.
    const Case cases[] = {
        {"Opening", "mov", "Opening.mov"},
        {"Opening", "mov", "Opening 2.mov"},
        {"Opening", "mov", "Opening 3.mov"},
        {"Opening", "", "Opening"},
        {"Opening", "", "Opening 2"},
        {"   ", "mov", "file.mov"},
        {"\t\n", "png", "file.png"},
        {"Black", "png", "Black.png"},
        {"Black", "png", "Black 2.png"},
        {"..", "png", "file 2.png"},
        {".", "mov", "file 2.mov"},
        {"../../etc/passwd", "png", "....etcpasswd.png"},
        {"AC/DC", "mp4", "ACDC.mp4"},
        {QStringLiteral("Line\nbreak\x01"), "mov", "Linebreak.mov"},
        {" Leading and trailing ", "mov", " Leading and trailing .mov"},
        {"Clip", "m/ov", "Clip.mov"},
    };
    for (const Case& c : cases) {
        const QString name = ProjectMediaFolder::uniqueFileName(c.base, c.extension, f.media);
        EXPECT_EQ(name, c.expected) << c.base.toStdString();
        f.write(f.media + "/" + name, "x");
    }
    // A name too long for a file name is cut to 200 bytes, between characters.
    const QString longName = QString(150, QChar(0x00E9));  // 300 bytes of UTF-8
    const QString name = ProjectMediaFolder::uniqueFileName(longName, "mov", f.media);
    EXPECT_LE(name.toUtf8().size(), ProjectMediaFolder::maxFileNameBytes);
    EXPECT_TRUE(name.endsWith(".mov"));
    EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name) << "no character cut in half";
    f.write(f.media + "/" + name, "x");
    // The number has to fit within the limit as well. " 2.mov" needs six bytes, so it is the long
    // base name that gives way and not the suffix.
    const QString second = ProjectMediaFolder::uniqueFileName(longName, "mov", f.media);
    EXPECT_LE(second.toUtf8().size(), ProjectMediaFolder::maxFileNameBytes);
    EXPECT_TRUE(second.endsWith(" 2.mov")) << second.toStdString();
}

TEST(ProjectMediaFolder, CopiesOnceAndNeverOverwrites) {
    Folder f;
    using Pair = ProjectMediaFolder::PathPair;
    const auto picture = ProjectMediaFolder::Content::picture;
    const QByteArray intro = Folder::png(Qt::red);
    const QString source = f.write(f.dir.filePath("footage/intro.png"), intro);
    // Someone else's file already has the name the copy would take.
    f.write(f.media + "/Opening.png", "not ours");
    // One object serves the whole test, so a later call can return what an earlier one placed. A
    // fresh object for each call would not exercise that.
    ProjectMediaFolder media;

    const auto first = media.copyMediaFile(source, "Opening", true, f.media, picture);
    // With copies on, the relative name is filled, the absolute path is empty and there is no
    // refusal. The number 2 comes from the foreign Opening.png, which must keep its contents.
    EXPECT_EQ(first, (ProjectMediaFolder::Placed{Pair{"Opening 2.png", std::nullopt}, {}}));
    EXPECT_EQ(f.read(f.media + "/Opening.png"), "not ours");
    EXPECT_EQ(f.read(f.media + "/Opening 2.png"), intro);

    // Saving again refers to the copy already made.
    EXPECT_EQ(media.copyMediaFile(source, "Opening", true, f.media, picture), first);
    // The order is by name, where the space in "Opening 2.png" sorts before the dot in
    // "Opening.png".
    EXPECT_EQ(f.files(), (QStringList{"Opening 2.png", "Opening.png"}));

    // A source that changed since is copied anew.
    f.write(source, Folder::png(Qt::green, 12));
    // The path is unchanged but the picture now differs in colour and width, so a match on the
    // path alone would wrongly return the old copy. That copy keeps its name, and the new one
    // takes the next free number.
    EXPECT_EQ(*media.copyMediaFile(source, "Opening", true, f.media, picture).pair.relativePath, "Opening 3.png");

    // A file that lies in the media folder is its own copy.
    EXPECT_EQ(media.copyMediaFile(f.media + "/Opening.png", "Renamed", true, f.media, picture).pair,
              (Pair{"Opening.png", std::nullopt}));

    // Without copies the source's absolute path is kept, a folder or not.
    EXPECT_EQ(media.copyMediaFile(source, "Opening", false, f.media, picture).pair, (Pair{std::nullopt, source}));
    // Neither the file nor a media folder exists here: without copies the path is passed through
    // unread, so a show with absent media can still be saved.
    EXPECT_EQ(media.copyMediaFile("/nowhere/gone.mov", "Gone", false, std::nullopt,
                                  ProjectMediaFolder::Content::playable).pair,
              (Pair{std::nullopt, "/nowhere/gone.mov"}));
    // The foreign file and the two copies of the source; the calls after those added nothing.
    EXPECT_EQ(f.files().size(), 3);
}

// A missing source or a missing target folder throws, which stops a save. A source that exists but
// is not a regular file does not throw: its absolute path is kept and the reason returned, so the
// caller can carry on.
TEST(ProjectMediaFolder, CopyFailuresNameTheFileAndLeaveNothingHalfWritten) {
    Folder f;
    ProjectMediaFolder media;
    const auto picture = ProjectMediaFolder::Content::picture;
    try {
        media.copyMediaFile(f.dir.filePath("missing.mov"), "Missing", true, f.media,
                            ProjectMediaFolder::Content::playable);
        ADD_FAILURE() << "copied";
    } catch (const FileSystemError& e) {
        EXPECT_TRUE(e.description().contains("missing.mov")) << e.what();
        EXPECT_TRUE(e.description().contains("No such file")) << e.what();
    }
    // A fifo is not read (it would never end); a folder is no file either: both keep
    // their paths, and say why.
    const QString fifo = f.dir.filePath("pipe.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto pipe = media.copyMediaFile(fifo, "Pipe", true, f.media, picture);
    EXPECT_EQ(pipe.pair, (ProjectMediaFolder::PathPair{std::nullopt, fifo}));
    EXPECT_EQ(pipe.refusal, "It is not a regular file.");
    EXPECT_EQ(media.copyMediaFile(f.dir.path(), "Folder", true, f.media, picture).refusal,
              "It is not a regular file.");
    // The media folder gone: the copy fails and names the folder.
    const QString source = f.write(f.dir.filePath("still.png"), Folder::png(Qt::blue));
    EXPECT_THROW(media.copyMediaFile(source, "Still", true, f.dir.filePath("no such folder"), picture),
                 FileSystemError);
    // Checked last so that it covers the attempts above together: neither an exception nor a
    // refusal may leave a file in the media folder.
    EXPECT_TRUE(f.files().isEmpty());
}

TEST(ProjectMediaFolder, WritesGeneratedStillsAsPNGFiles) {
    Folder f;
    ProjectMediaFolder media;
    // Two separate images with the same size and colour. They show that a picture counts as
    // already written when it is the same image, not when its pixels happen to match.
    QImage card(16, 9, QImage::Format_ARGB32);
    card.fill(Qt::blue);
    QImage other(16, 9, QImage::Format_ARGB32);
    other.fill(Qt::blue);
    EXPECT_EQ(media.writeStillImagePNG(card, "Black", f.media), "Black.png");
    EXPECT_EQ(media.writeStillImagePNG(other, "Black", f.media), "Black 2.png") << "another card of that name";
    // Asked for after the other card has taken "Black 2.png", so the answer has to come from what
    // was remembered for this image and not from the latest name used.
    EXPECT_EQ(media.writeStillImagePNG(card, "Black", f.media), "Black.png") << "the same card is not written twice";
    // A remembered name is good only while its file exists. With the file removed, "Black.png" is
    // free again and the card is written under it a second time.
    QFile::remove(f.media + "/Black.png");
    EXPECT_EQ(media.writeStillImagePNG(card, "Black", f.media), "Black.png") << "written again once it is gone";
    const QImage back(f.media + "/Black 2.png", "png");
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.pixelColor(3, 3), QColor(Qt::blue));
    try {
        // A null image has no pixels to encode. The error carries the still's name, so the
        // operator can tell which input stopped the save.
        media.writeStillImagePNG(QImage(), "Empty", f.media);
        ADD_FAILURE() << "written";
    } catch (const ProjectError& e) {
        EXPECT_EQ(e.kind(), ProjectError::Kind::stillImageNotWritten);
        EXPECT_TRUE(e.description().contains("Empty"));
        EXPECT_NE(e.description(), ProjectError::descriptionOf(ProjectError::Kind::decodeFailed));
    }
}

TEST(ProjectMediaFolder, OpensOnlyRegularFilesAndOnlyInsideTheFolderForRelativePaths) {
    Folder f;
    const QString inside = f.write(f.media + "/Clip.mov", "clip");
    const QString outside = f.write(f.dir.filePath("secret.mov"), "secret");
    f.write(f.media + "/sub/Deep.mov", "deep");
    // Both links point at files that exist, so a refusal of LinkOut.mov is due to where it leads
    // and not to a missing target.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(f.media + "/LinkOut.mov").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(inside).constData(), QFile::encodeName(f.media + "/LinkIn.mov").constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(f.media + "/Pipe.mov").constData(), 0600), 0);
    using Opt = std::optional<QString>;
    struct Case {
        Opt relative;
        Opt absolute;
        Opt expected;
        const char* why;
    };
    // A relative entry must be a bare file name that, with links followed, stays inside the media
    // folder. A link that passes is returned under its own path, not its target's. When a relative
    // name is given it decides alone: "Gone.mov" yields nothing although the absolute path beside
    // it is valid. An absolute path may lie anywhere, but has to be a full path to a regular file,
    // which rules out devices, fifos and folders.
    const Case cases[] = {
        {"Clip.mov", {}, inside, "a copy in the folder"},
        {"LinkIn.mov", {}, f.media + "/LinkIn.mov", "a link that stays in the folder"},
        {"LinkOut.mov", {}, {}, "a link leading out of the folder"},
        {"../secret.mov", {}, {}, "climbing out"},
        {"sub/Deep.mov", {}, {}, "a path, not a file name"},
        {outside, {}, {}, "an absolute path given as the relative one"},
        {"..", {}, {}, "the parent"},
        {".", {}, {}, "the folder itself"},
        {"", {}, {}, "empty"},
        {"Pipe.mov", {}, {}, "a fifo"},
        {"Gone.mov", outside, {}, "a relative path that finds nothing is not replaced by the absolute one"},
        {{}, outside, outside, "an absolute path to a file"},
        {{}, "/dev/null", {}, "a device"},
        {{}, f.media + "/Pipe.mov", {}, "a fifo by its absolute path"},
        {{}, f.dir.path(), {}, "a folder"},
        {{}, "secret.mov", {}, "a relative text as the absolute path"},
        {{}, f.dir.filePath("nothing.mov"), {}, "nothing there"},
        {{}, {}, {}, "no path at all"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProjectMediaFolder::resolve(c.relative, c.absolute, f.media), c.expected) << c.why;
}
