// stalled-storage SOURCE MOUNTPOINT
//
// Serves the regular files of SOURCE, read once at the start, at MOUNTPOINT through the
// kernel's FUSE device: a folder on storage whose reads can be made to wait, for the
// tests. Looking a file up, opening it, listing the folder, removing a file and writing
// to one (which changes the copy served, never SOURCE) always answer at once; while
// stalled, every read waits until released (and "waiting" is said on standard output as
// each read starts to wait). Commands, one a line on standard input: "stall", "stall FROM TO"
// (only reads that start at a byte offset in [FROM, TO) wait), "release". End of
// input unmounts and ends. Prints "ready" once mounted, or "unavailable" and ends when
// it cannot mount (no /dev/fuse, no right to mount). It ends with the process that
// started it, so no read of a test that went away waits for ever.
#include <linux/fuse.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

struct File {
    std::string name;
    std::string bytes;
    bool removed = false;
};

struct PendingRead {
    std::uint64_t unique;
    std::uint64_t node;
    std::uint64_t offset;
    std::uint32_t size;
};

std::vector<File> files;
int device = -1;
volatile sig_atomic_t ending = 0;

void endNow(int) { ending = 1; }

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void reply(std::uint64_t unique, int error, const void* data = nullptr, std::size_t size = 0) {
    fuse_out_header header{};
    header.unique = unique;
    header.error = -error;
    const std::size_t body = error || !data ? 0 : size;
    header.len = std::uint32_t(sizeof header + body);
    iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(data), body}};
    (void)!::writev(device, parts, body ? 2 : 1);
}

void attributes(std::uint64_t node, fuse_attr& a) {
    a = {};
    a.ino = node;
    a.nlink = 1;
    a.blksize = 4096;
    if (node == FUSE_ROOT_ID) {
        a.mode = S_IFDIR | 0755;
        a.nlink = 2;
        return;
    }
    a.mode = S_IFREG | 0644;
    a.size = files.at(node - FUSE_ROOT_ID - 1).bytes.size();
    a.blocks = (a.size + 511) / 512;
}

void answerRead(const PendingRead& r) {
    const std::string& bytes = files.at(r.node - FUSE_ROOT_ID - 1).bytes;
    const std::size_t from = std::min<std::size_t>(r.offset, bytes.size());
    const std::size_t count = std::min<std::size_t>(r.size, bytes.size() - from);
    reply(r.unique, 0, bytes.data() + from, count);
}

// The folder's entries from the one at `offset` on (".", "..", then the files not
// removed), as many as fit in the size asked for; each says where the next one starts.
void listFolder(std::uint64_t unique, const fuse_read_in& read) {
    std::vector<char> out;
    const std::uint64_t count = files.size() + 2;
    for (std::uint64_t index = read.offset; index < count; ++index) {
        if (index >= 2 && files[index - 2].removed) continue;
        const std::string name = index == 0 ? "." : index == 1 ? ".." : files[index - 2].name;
        const std::size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size());
        if (out.size() + size > read.size) break;
        std::vector<char> entry(size, '\0');
        auto* d = reinterpret_cast<fuse_dirent*>(entry.data());
        d->ino = index < 2 ? FUSE_ROOT_ID : FUSE_ROOT_ID + index - 1;
        d->off = index + 1;
        d->namelen = std::uint32_t(name.size());
        d->type = index < 2 ? DT_DIR : DT_REG;
        std::memcpy(entry.data() + FUSE_NAME_OFFSET, name.data(), name.size());
        out.insert(out.end(), entry.begin(), entry.end());
    }
    reply(unique, 0, out.data(), out.size());
}

bool readSource(const char* folder) {
    DIR* dir = ::opendir(folder);
    if (!dir) return false;
    while (dirent* entry = ::readdir(dir)) {
        const std::string path = std::string(folder) + "/" + entry->d_name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        File f{entry->d_name, {}};
        if (FILE* in = std::fopen(path.c_str(), "rb")) {
            char buffer[65536];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) f.bytes.append(buffer, n);
            std::fclose(in);
        }
        files.push_back(std::move(f));
    }
    ::closedir(dir);
    return true;
}

// One request from the kernel; false when the file system is gone.
// The offsets whose reads wait while stalled.
std::uint64_t stallFrom = 0;
std::uint64_t stallTo = UINT64_MAX;

bool serveOne(std::vector<char>& buffer, bool stalled, std::vector<PendingRead>& pending) {
    const ssize_t n = ::read(device, buffer.data(), buffer.size());
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == ENOENT;
    if (std::size_t(n) < sizeof(fuse_in_header)) return true;
    const auto* in = reinterpret_cast<const fuse_in_header*>(buffer.data());
    const char* body = buffer.data() + sizeof(fuse_in_header);
    switch (in->opcode) {
    case FUSE_INIT: {
        const auto* init = reinterpret_cast<const fuse_init_in*>(body);
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = FUSE_KERNEL_MINOR_VERSION;
        out.max_readahead = init->max_readahead;
        out.max_write = 65536;
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.time_gran = 1;
        reply(in->unique, 0, &out, sizeof out);
        break;
    }
    case FUSE_LOOKUP: {
        std::size_t index = 0;
        while (index < files.size() && (files[index].removed || files[index].name != body)) ++index;
        if (in->nodeid != FUSE_ROOT_ID || index == files.size()) {
            reply(in->unique, ENOENT);
            break;
        }
        fuse_entry_out out{};
        out.nodeid = FUSE_ROOT_ID + 1 + index;
        out.generation = 1;
        attributes(out.nodeid, out.attr);
        reply(in->unique, 0, &out, sizeof out);
        break;
    }
    case FUSE_GETATTR: {
        fuse_attr_out out{};
        attributes(in->nodeid, out.attr);
        reply(in->unique, 0, &out, sizeof out);
        break;
    }
    case FUSE_OPEN:
    case FUSE_OPENDIR: {
        fuse_open_out out{};
        // Every read comes here: nothing is answered from the page cache.
        out.open_flags = FOPEN_DIRECT_IO;
        reply(in->unique, 0, &out, sizeof out);
        break;
    }
    case FUSE_READ: {
        const auto* read = reinterpret_cast<const fuse_read_in*>(body);
        const PendingRead r{in->unique, in->nodeid, read->offset, read->size};
        if (stalled && r.offset >= stallFrom && r.offset < stallTo) {
            pending.push_back(r);
            say("waiting");
        } else {
            answerRead(r);
        }
        break;
    }
    case FUSE_READDIR:
        listFolder(in->unique, *reinterpret_cast<const fuse_read_in*>(body));
        break;
    case FUSE_UNLINK: {
        auto file = files.begin();
        while (file != files.end() && (file->removed || file->name != body)) ++file;
        if (in->nodeid != FUSE_ROOT_ID || file == files.end()) {
            reply(in->unique, ENOENT);
            break;
        }
        file->removed = true;
        reply(in->unique, 0);
        break;
    }
    case FUSE_WRITE: {
        // Changes the file served (not SOURCE's).
        const auto* write = reinterpret_cast<const fuse_write_in*>(body);
        std::string& bytes = files.at(in->nodeid - FUSE_ROOT_ID - 1).bytes;
        if (bytes.size() < write->offset + write->size) bytes.resize(write->offset + write->size);
        bytes.replace(write->offset, write->size, body + sizeof(fuse_write_in), write->size);
        fuse_write_out out{};
        out.size = write->size;
        reply(in->unique, 0, &out, sizeof out);
        break;
    }
    case FUSE_SETATTR: {
        // Only a file's size changes; the rest is as it was.
        const auto* set = reinterpret_cast<const fuse_setattr_in*>(body);
        if ((set->valid & FATTR_SIZE) && in->nodeid != FUSE_ROOT_ID)
            files.at(in->nodeid - FUSE_ROOT_ID - 1).bytes.resize(set->size);
        fuse_attr_out out{};
        attributes(in->nodeid, out.attr);
        reply(in->unique, 0, &out, sizeof out);
        break;
    }
    case FUSE_RELEASE:
    case FUSE_RELEASEDIR:
    case FUSE_FLUSH:
    case FUSE_FSYNC:
        reply(in->unique, 0);
        break;
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT:
        break;
    default:
        reply(in->unique, ENOSYS);
        break;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Ends with the test that started it (its reads are then aborted, not left waiting),
    // taking its folder away.
    struct sigaction end {};
    end.sa_handler = endNow;
    ::sigaction(SIGTERM, &end, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1) return 3;
    if (argc != 3 || !readSource(argv[1])) {
        say("unavailable");
        return 2;
    }
    const char* mountPoint = argv[2];
    device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    const std::string options =
        "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (device < 0 || ::mount("kalmo-stalled", mountPoint, "fuse.kalmo-stalled", MS_NOSUID | MS_NODEV,
                              options.c_str()) != 0) {
        say("unavailable");
        return 1;
    }
    say("ready");

    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (std::size_t(1) << 20));
    std::vector<PendingRead> pending;
    std::string command;
    bool stalled = false;
    while (!ending) {
        pollfd fds[2] = {{device, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) {
            char c;
            const ssize_t n = ::read(STDIN_FILENO, &c, 1);
            if (n <= 0) break;
            if (c != '\n') {
                command += c;
            } else {
                if (command == "stall") {
                    stalled = true;
                    stallFrom = 0;
                    stallTo = UINT64_MAX;
                }
                unsigned long long from = 0;
                unsigned long long to = 0;
                if (std::sscanf(command.c_str(), "stall %llu %llu", &from, &to) == 2) {
                    stalled = true;
                    stallFrom = from;
                    stallTo = to;
                }
                if (command == "release") {
                    stalled = false;
                    for (const PendingRead& r : pending) answerRead(r);
                    pending.clear();
                }
                command.clear();
            }
        }
        if (fds[0].revents & (POLLERR | POLLHUP)) break;
        if ((fds[0].revents & POLLIN) && !serveOne(buffer, stalled, pending)) break;
    }
    for (const PendingRead& r : pending) answerRead(r);
    ::umount2(mountPoint, MNT_DETACH);
    ::close(device);
    return 0;
}
