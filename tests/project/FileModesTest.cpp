// Files a save writes get the permissions the process's file-creation mask gives (a
// show file saved again keeps its own), and the mask itself is never changed: another
// thread may be creating a file at that moment (a recording, the settings).
#include "ProjectTestSupport.h"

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
