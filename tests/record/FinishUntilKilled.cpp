// Finishes one movie file in place, as the start-up repair does, and is killed (SIGKILL,
// sent to itself) right before the finish's change number CHANGE (from 0), as a crash or
// a power cut may end it. Without CHANGE it finishes and prints "changes N".
// Usage: finish_until_killed PATH TOKEN [CHANGE] (TOKEN may be empty: any movie)
#include "record/InPlaceMovieFinisher.h"

#include <QByteArray>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace kalmo;

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) return 2;
    const long killAt = argc == 4 ? std::strtol(argv[3], nullptr, 10) : -1;
    const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
    if (fd < 0) return 1;
    long changes = 0;
    InPlaceMovieFinisher::Options options;
    options.token = QByteArray(argv[2]);
    options.fault = [&](InPlaceMovieFinisher::Step, bool) {
        if (changes++ == killAt) ::raise(SIGKILL);
        return false;
    };
    const auto outcome = InPlaceMovieFinisher::finish(fd, options);
    ::close(fd);
    std::printf("changes %ld\n", changes);
    return outcome.ok() ? 0 : 1;
}
