// Feeds arbitrary bytes to the in-place finish (the one a stop and the start-up repair
// run), as the file it finishes. A file from a crash, a damaged disk or anyone else must
// never crash the console or make it allocate without bound, and the finish keeps its
// word: media bytes never move, a failed finish leaves the file as it was, a second
// finish changes nothing, and a finish cut short is ended by the next one in the file
// and the account of a finish never cut short. Built as a libFuzzer target with clang
// (make fuzz-finish), and as a corpus replay that runs with the tests.
//
// The first byte steers the run: its low three bits make the n-th change of the file
// fail as a failing disk would (0: none), 0x08 makes undoing that fail too (the file is
// then left as a kill right before that change leaves it), and 0x10 asks for the token
// "KALMO-FUZZ-TOKEN" in the movie header. The rest is the file.
#include "record/InPlaceMovieFinisher.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using kalmo::InPlaceMovieFinisher;

std::string contents(int fd) {
    struct stat info {};
    ::fstat(fd, &info);
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "finish broke its word: %s\n", what);
    std::abort();
}

int fileWith(const std::string& bytes) {
    const int fd = ::memfd_create("finish-fuzz", MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sameAccount(const InPlaceMovieFinisher::Outcome& a, const InPlaceMovieFinisher::Outcome& b) {
    return a.fragments == b.fragments && a.damagedSpots == b.damagedSpots && a.tailBytes == b.tailBytes &&
           a.keptSeconds == b.keptSeconds && a.lostAtDamageSeconds == b.lostAtDamageSeconds &&
           a.lostAtEndSeconds == b.lostAtEndSeconds;
}

// The payloads of the media boxes of the top-level chain, as a player walks it.
std::vector<std::pair<std::size_t, std::size_t>> mediaOf(const std::string& bytes) {
    std::vector<std::pair<std::size_t, std::size_t>> media;
    std::size_t pos = 0;
    while (bytes.size() - pos >= 8) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + pos);
        std::uint64_t size = (std::uint64_t(p[0]) << 24) | (std::uint64_t(p[1]) << 16) | (std::uint64_t(p[2]) << 8) | p[3];
        std::size_t header = 8;
        if (size == 1) {
            if (bytes.size() - pos < 16) break;
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | p[i];
            header = 16;
        }
        if (size < header || size > bytes.size() - pos) break;
        if (std::memcmp(p + 4, "mdat", 4) == 0) media.emplace_back(pos + header, static_cast<std::size_t>(size) - header);
        pos += static_cast<std::size_t>(size);
    }
    return media;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    const std::string original(reinterpret_cast<const char*>(data + 1), size - 1);
    const int fd = fileWith(original);
    if (fd < 0) return 0;

    InPlaceMovieFinisher::Options options;
    options.syncToDisk = true;
    if (control & 0x10) options.token = QByteArrayLiteral("KALMO-FUZZ-TOKEN");
    const int failAt = control & 0x07;
    const bool undoFails = control & 0x08;
    int changes = 0;
    if (failAt > 0)
        options.fault = [&](InPlaceMovieFinisher::Step, bool undoing) {
            if (undoing) return undoFails;
            return ++changes == failAt;
        };
    const auto outcome = InPlaceMovieFinisher::finish(fd, options);
    const std::string after = contents(fd);

    using Kind = InPlaceMovieFinisher::Outcome::Kind;
    if (outcome.kind != Kind::finished) {
        if (!outcome.leftBetween && after != original) broken("a finish that did not finish changed the file");
    } else {
        if (after.size() < original.size()) broken("a finish cut the file");
        for (const auto& [at, length] : mediaOf(original))
            if (std::memcmp(after.data() + at, original.data() + at, length) != 0) broken("a media byte changed");
    }
    if (outcome.kind == Kind::finished || outcome.leftBetween) {
        // Again, with a working disk: a finished file stays as it is; one left between
        // is finished.
        const auto again = InPlaceMovieFinisher::finish(fd, InPlaceMovieFinisher::Options{true, options.token, {}, {}});
        const std::string twice = contents(fd);
        if (outcome.kind == Kind::finished) {
            // (Not ours, when the token stood only in what the finish leaves out.)
            if (again.kind != Kind::alreadyStandard && again.kind != Kind::notOurs)
                broken("a second finish did not find a standard movie");
            if (twice != after) broken("a second finish changed the file");
        } else if (again.kind == Kind::finished) {
            for (const auto& [at, length] : mediaOf(original))
                if (std::memcmp(twice.data() + at, original.data() + at, length) != 0) broken("a media byte changed");
        }
        if (outcome.leftBetween && undoFails) {
            // Left as a kill before that change leaves it: the next finish ends it in the
            // file, and with the account, of a finish never cut short (before its last
            // flush it was finished already, and has nothing to tell).
            const int fresh = fileWith(original);
            if (fresh >= 0) {
                const auto whole = InPlaceMovieFinisher::finish(fresh, InPlaceMovieFinisher::Options{true, options.token, {}, {}});
                if (whole.kind != Kind::finished) broken("a finish that changed the file found a reason to fail later");
                if (contents(fresh) != twice) broken("a finish cut short ended in another file");
                if (again.kind == Kind::finished && !sameAccount(again, whole))
                    broken("a finish cut short told another account");
                if (again.kind != Kind::finished && again.kind != Kind::alreadyStandard)
                    broken("a finish cut short was not ended");
                ::close(fresh);
            }
        }
    }
    ::close(fd);
    return 0;
}
