// Starts a show operation and waits, in the middle of it, to be killed: what a killed
// process leaves behind is then the next start's to clear.
// Usage:
//   project_until_killed save CLIP SHOW MARKERS
//     a show holding the video file CLIP is saved with its media to SHOW (the save waits
//     while it copies, when CLIP lies on storage that does not answer), its media folder
//     noted in the folder MARKERS; prints "saving" as it starts
//   project_until_killed newshow
//     a new show in turns is started and never given a turn; prints "new show" once its
//     blank show file is written (in the temporary folder, TMPDIR)
#include "ProjectTestSupport.h"

#include "project/ProjectLeftovers.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace kalmo;
using namespace kalmo::test;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ProjectRig r;
    if (argc == 5 && std::strcmp(argv[1], "save") == 0) {
        r.project->setLeftovers(std::make_shared<ProjectLeftovers>(QString::fromUtf8(argv[4])));
        r.addMedia(QString::fromUtf8(argv[2]))->setName(QStringLiteral("Clip"));
        std::puts("saving");
        std::fflush(stdout);
        try {
            r.project->save(QString::fromUtf8(argv[3]), true);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "newshow") == 0) {
        r.project->newShowInTurns();
        std::puts("new show");
        std::fflush(stdout);
        for (;;) ::pause();
    }
    return 2;
}
