// Files a save writes get the permissions the process's file-creation mask gives (a
// show file saved again keeps its own), and the mask itself is never changed: another
// thread may be creating a file at that moment (a recording, the settings).
#include "ProjectTestSupport.h"
#include "sources/FfmpegTool.h"

#include <gtest/gtest.h>
#include <atomic>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace kalmo;
using namespace kalmo::test;

// Every call of umask() in this program (the libraries' included) comes here first and
// is counted; what it does is unchanged.
namespace {
std::atomic<int> umaskCalls{0};
}
extern "C" mode_t umask(mode_t mask) {
    ++umaskCalls;
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace {

// The process's file-creation mask, read without changing it.
mode_t currentMask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 022;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Umask:")) return static_cast<mode_t>(line.mid(6).trimmed().toUInt(nullptr, 8));
    return 022;
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(FileModes, ASaveLeavesTheProcessMaskAloneAndGivesTheModesItAllows) {
    ProjectRig r;
    r.add(StillImageInput::colorCard("Black", Qt::black));
    const mode_t mask = currentMask();
    umaskCalls = 0;
    const QString show = r.path("Show.json");
    r.project->save(show, false);
    EXPECT_EQ(umaskCalls.load(), 0) << "another thread's new file meanwhile would get a mask of 0";
    EXPECT_EQ(modeOf(show), mode_t(0666 & ~mask)) << "a new show file";
    EXPECT_EQ(modeOf(r.path("Show Media/Black.png")), mode_t(0666 & ~mask)) << "a file in the media folder";
    // A show file saved again keeps its permissions.
    ASSERT_EQ(::chmod(QFile::encodeName(show).constData(), 0600), 0);
    r.mixer.setDefaultFadeDuration(3.0);
    r.project->save(show, false);
    EXPECT_EQ(modeOf(show), mode_t(0600));
    EXPECT_EQ(umaskCalls.load(), 0);
    EXPECT_EQ(currentMask(), mask);
}

// A copy in the media folder allows no more than its source: a private clip stays
// private, whatever the process's mask would give a new file.
TEST(FileModes, ACopyKeepsItsSourcesPermissions) {
    SKIP_WITHOUT_FFMPEG_LAVFI();
    struct Row {
        mode_t source;
        const char* what;
    };
    const Row rows[] = {
        {0600, "a private clip"},
        {0640, "a clip its group may read"},
        {0644, "a clip anyone may read"},
        {0400, "a read-only clip"},
        {04755, "set-id bits are not carried"},
    };
    ProjectRig r;
    const mode_t mask = currentMask();
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = QStringLiteral("clip%1").arg(++n);
        const QString clip = r.writeMedia(name + ".mp4");
        const QString picture = r.writePNG(name + ".png");
        for (const QString& file : {clip, picture}) ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), row.source), 0);
        r.addMedia(clip);
        r.add(StillImageInput::fromFile(picture));
        const QString show = r.path(name + ".json");
        EXPECT_TRUE(r.project->save(show, true).empty());
        const mode_t expected = row.source & 0777 & ~mask;
        EXPECT_EQ(modeOf(r.path(name + " Media/" + name + ".mp4")), expected) << "a video file's copy";
        EXPECT_EQ(modeOf(r.path(name + " Media/" + name + ".png")), expected) << "a still's copy";
        for (const InputRef& in : InputList(r.mixer.inputs())) r.mixer.removeInput(in->id());
    }
}
