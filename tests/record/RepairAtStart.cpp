// Runs the start-up repair of the recordings a journal folder names, as a start does,
// and prints what became of each ("finished PATH", ...). With a second argument it ends
// inside the repair of the first file it opens for writing, as a run may end:
//   crash          - the repair itself crashes (abort on the repairing thread)
//   crashElsewhere - another thread crashes while the repair runs
//   killed         - the process is killed (SIGKILL), as a power cut or the OOM killer ends it
// Usage: repair_at_start JOURNAL_FOLDER [crash|crashElsewhere|killed]
#include "record/RecordingJournal.h"

#include <QString>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace kalmo;

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) return 2;
    const std::string end = argc == 3 ? argv[2] : "";
    RecordingJournal journal(QString::fromLocal8Bit(argv[1]));
    if (!end.empty())
        journal.openForWriting = [&end](const QByteArray&) -> int {
            if (end == "crash") std::abort();
            if (end == "crashElsewhere") std::thread([] { std::abort(); }).join();
            ::raise(SIGKILL);
            return -1;
        };
    static const char* const results[] = {"finished", "failed", "retryLater", "waitsForDrive", "notTriedAgain"};
    for (const auto& r : journal.repairAll())
        std::printf("%s %s\n", results[static_cast<int>(r.result)], r.path.toLocal8Bit().constData());
    return 0;
}
