// The network tally service under load: 200 tally listeners on loopback while Program
// changes 60 times a second for 10 seconds. For every change it measures the delay from
// the take on the main thread to the moment the last listener has the new line, and the
// longest single event the main thread handled meanwhile. Prints its figures.
//
// Without arguments it runs a second case: 256 connections that never read or send fill
// the service first (from several loopback addresses, as many machines would), then 32
// listeners connect and must be served all the same; the p99 delay to the last of them
// should stay under 5 ms.
//
//   bench_tally [clients] [seconds] [changes per second] [listener threads] [idle connections]
#include "audio/AudioEngine.h"
#include "audio/NullAudioBackend.h"
#include "audiorouting/AudioRoutingManager.h"
#include "cameras/KalmoTallyBroadcaster.h"
#include "cameras/TallyClientHub.h"
#include "cameras/TallyCoordinator.h"
#include "core/MemorySettings.h"
#include "core/QtScheduler.h"
#include "core/SerialQueue.h"
#include "mixer/MixerState.h"
#include "model/AnyInputSource.h"
#include "sources/StillImageInput.h"

#include <QCoreApplication>
#include <QImage>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <memory>
#include <vector>

using namespace kalmo;
using Clock = std::chrono::steady_clock;

namespace {

double threadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Times every event the main thread handles; the longest is its busiest turn, by the
// wall clock (which counts time the thread was kept off the CPU) and by the thread's
// own CPU time.
class TimedApplication final : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (!measuring || QThread::currentThread() != thread()) return QCoreApplication::notify(receiver, event);
        const auto start = Clock::now();
        const double cpuStart = threadCpuUs();
        const bool result = QCoreApplication::notify(receiver, event);
        busiestCpuUs = std::max(busiestCpuUs, threadCpuUs() - cpuStart);
        busiestTurnUs = std::max(busiestTurnUs, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        return result;
    }
    bool measuring = false;
    double busiestTurnUs = 0;
    double busiestCpuUs = 0;
};

// The listeners: plain sockets read with epoll on a few threads, as separate programs
// would read them. For change n (the Program input is named "Take n") it keeps when
// the line reached the first and the last listener.
class Listeners {
public:
    struct Arrival {
        Clock::time_point first = Clock::time_point::max();
        Clock::time_point last{};
        int count = 0;
    };

    // They connect from 127.0.0.1, 127.0.0.2, ..., each address within the service's
    // share per address, as listeners on several machines would.
    Listeners(int count, quint16 port, int changes, int threads) {
        for (int t = 0; t < threads; ++t) groups_.push_back(std::make_unique<Group>(std::size_t(changes) + 1));
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl((127u << 24) | std::uint32_t(1 + i / TallyClientHub::maxClientsPerAddress));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                std::perror("connect");
                ::close(fd);
                continue;
            }
            groups_[std::size_t(i % threads)]->add(fd);
            ++connected_;
        }
        for (auto& g : groups_) g->thread = std::thread([this, group = g.get()] { run(*group); });
    }
    ~Listeners() {
        stop_ = true;
        for (auto& g : groups_) g->thread.join();
    }
    int connected() const { return connected_; }
    // Read after the run.
    Arrival arrival(std::size_t n) const {
        Arrival all;
        for (const auto& g : groups_) {
            const Arrival& a = g->arrivals[n];
            all.first = std::min(all.first, a.first);
            all.last = std::max(all.last, a.last);
            all.count += a.count;
        }
        return all;
    }
    std::uint64_t lines() const {
        std::uint64_t n = 0;
        for (const auto& g : groups_) n += g->lines;
        return n;
    }
    int closed() const {
        int n = 0;
        for (const auto& g : groups_) n += g->closed;
        return n;
    }

private:
    struct Group {
        explicit Group(std::size_t changes) : arrivals(changes) { epoll = epoll_create1(0); }
        ~Group() {
            for (int fd : fds) ::close(fd);
            ::close(epoll);
        }
        void add(int fd) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u32 = std::uint32_t(fds.size());
            epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
            fds.push_back(fd);
            pending.emplace_back();
        }
        int epoll = -1;
        std::vector<int> fds;
        std::vector<std::string> pending;
        std::vector<Arrival> arrivals;
        std::uint64_t lines = 0;
        int closed = 0;
        std::thread thread;
    };

    void run(Group& g) {
        setCurrentThreadName("bench.listeners");
        std::vector<epoll_event> events(256);
        char buffer[65536];
        while (!stop_) {
            const int n = epoll_wait(g.epoll, events.data(), int(events.size()), 50);
            for (int i = 0; i < n; ++i) {
                const std::uint32_t index = events[std::size_t(i)].data.u32;
                const ssize_t got = ::read(g.fds[index], buffer, sizeof buffer);
                if (got <= 0) {
                    epoll_ctl(g.epoll, EPOLL_CTL_DEL, g.fds[index], nullptr);
                    ++g.closed;
                    continue;
                }
                const auto now = Clock::now();
                std::string& pending = g.pending[index];
                pending.append(buffer, std::size_t(got));
                for (std::size_t feed; (feed = pending.find('\n')) != std::string::npos;) {
                    take(g, pending.substr(0, feed), now);
                    pending.erase(0, feed + 1);
                }
            }
        }
    }
    static void take(Group& g, const std::string& line, Clock::time_point now) {
        ++g.lines;
        static const std::string marker = "\"program\":[\"Take ";
        const std::size_t at = line.find(marker);
        if (at == std::string::npos) return;
        const long n = std::strtol(line.c_str() + at + marker.size(), nullptr, 10);
        if (n < 0 || std::size_t(n) >= g.arrivals.size()) return;
        Arrival& a = g.arrivals[std::size_t(n)];
        a.first = std::min(a.first, now);
        a.last = std::max(a.last, now);
        ++a.count;
    }

    std::vector<std::unique_ptr<Group>> groups_;
    int connected_ = 0;
    std::atomic<bool> stop_{false};
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t i = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[i];
}

// Connections that never read or send, each from one of several loopback addresses.
class IdleConnections {
public:
    IdleConnections(int count, quint16 port, int perAddress) {
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl((127u << 24) | (1u << 8) | std::uint32_t(1 + i / perAddress));
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
                ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                std::perror("idle connection");
                ::close(fd);
                continue;
            }
            fds_.push_back(fd);
        }
    }
    ~IdleConnections() {
        for (int fd : fds_) ::close(fd);
    }
    int count() const { return int(fds_.size()); }
    // How many the service has closed.
    int closed() const {
        int n = 0;
        for (int fd : fds_) {
            pollfd p{fd, POLLRDHUP, 0};
            n += ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) ? 1 : 0;
        }
        return n;
    }

private:
    std::vector<int> fds_;
};

struct Options {
    int clients = 200;
    double seconds = 10.0;
    double rate = 60.0;
    int listenerThreads = 4;
    int idle = 0;
};

// One run; 0 when every listener saw every change.
int runCase(TimedApplication& app, const Options& options) {
    const int clientCount = options.clients;
    const double seconds = options.seconds;
    const double rate = options.rate;
    const int changes = int(seconds * rate);
    const int listenerThreads = options.listenerThreads;
    app.busiestTurnUs = 0;
    app.busiestCpuUs = 0;

    QtScheduler scheduler(&app);
    MemorySettings settings;
    AudioEngine engine{std::make_unique<NullAudioBackend>()};
    MixerState mixer(std::make_shared<AudioRoutingManager>(engine, scheduler), nullptr, scheduler, settings);
    QImage picture(2, 2, QImage::Format_ARGB32);
    picture.fill(Qt::black);
    for (int i = 0; i < 12; ++i)
        mixer.addInput(std::make_shared<AnyInputSource>(
            std::make_shared<StillImageInput>(QStringLiteral("Camera %1").arg(i + 1), picture)));

    auto owned = std::make_unique<KalmoTallyBroadcaster>(nullptr, QHostAddress::LocalHost);
    KalmoTallyBroadcaster& service = *owned;
    TallyCoordinator coordinator(mixer, scheduler, settings, std::move(owned));
    if (!service.isListening()) {
        std::fprintf(stderr, "the tally service did not start\n");
        return 1;
    }
    // The first refresh publishes the state every listener gets as it is accepted.
    while (!service.latest()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::unique_ptr<IdleConnections> idle;
    if (options.idle > 0) {
        idle = std::make_unique<IdleConnections>(options.idle, service.port(), TallyClientHub::maxClientsPerAddress);
        while (service.clientCount() < std::min(idle->count(), TallyClientHub::maxClients))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    Listeners listeners(clientCount, service.port(), changes, listenerThreads);
    while (listeners.lines() < std::uint64_t(listeners.connected()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    std::vector<Clock::time_point> taken(std::size_t(changes) + 1);
    int n = 0;
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = Clock::now();
    app.measuring = true;
    TimerHandle ticker = scheduler.every(1.0 / rate, [&] {
        if (n >= changes) {
            // Once: a quit left pending would end the next case's run at its start.
            ticker.cancel();
            app.measuring = false;
            scheduler.after(0.5, [] { QCoreApplication::quit(); });
            return;
        }
        ++n;
        // Whatever is on Preview, named after this change, is cut to Program.
        const auto& inputs = mixer.inputs();
        const InputRef next = inputs[std::size_t(n) % inputs.size()];
        next->base()->setName(QStringLiteral("Take %1").arg(n));
        mixer.setPreviewInputID(next->id());
        taken[std::size_t(n)] = Clock::now();
        mixer.cut();
    });
    app.exec();
    ticker.cancel();
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    const double cpu = cpuSeconds() - cpuBefore;

    std::vector<double> delaysMs, firstMs;
    int incomplete = 0;
    for (int i = 1; i <= n; ++i) {
        const Listeners::Arrival a = listeners.arrival(std::size_t(i));
        if (a.count < listeners.connected()) {
            ++incomplete;
            continue;
        }
        delaysMs.push_back(std::chrono::duration<double, std::milli>(a.last - taken[std::size_t(i)]).count());
        firstMs.push_back(std::chrono::duration<double, std::milli>(a.first - taken[std::size_t(i)]).count());
    }
    std::printf("tally service: %d listeners (read on %d threads), %d changes in %.1f s (%.0f per second)\n",
                listeners.connected(), listenerThreads, n, seconds, rate);
    if (idle)
        std::printf("  %d connections that never read or send were open first; %d of them made room, %d stayed\n",
                    idle->count(), idle->closed(), idle->count() - idle->closed());
    std::printf("  delay from the take to the last listener's line: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                percentile(delaysMs, 0.5), percentile(delaysMs, 0.99), percentile(delaysMs, 1.0));
    std::printf("  delay to the first listener's line: p50 %.3f ms, p99 %.3f ms\n", percentile(firstMs, 0.5),
                percentile(firstMs, 0.99));
    std::printf("  changes not seen by every listener: %d; listeners dropped: %d; lines received: %llu\n",
                incomplete, listeners.closed(), static_cast<unsigned long long>(listeners.lines()));
    std::printf("  main thread's busiest turn: %.3f ms by the clock, %.3f ms of its own CPU time\n",
                app.busiestTurnUs / 1000.0, app.busiestCpuUs / 1000.0);
    std::printf("  CPU time of the process: %.2f s over %.1f s (%.0f%% of one core)\n", cpu, wall, 100.0 * cpu / wall);
    if (idle)
        std::printf("  p99 delay to the last listener %s 5 ms\n", percentile(delaysMs, 0.99) < 5.0 ? "is under" : "is NOT under");
    return incomplete == 0 ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (argc > 1) options.clients = std::atoi(argv[1]);
    if (argc > 2) options.seconds = std::atof(argv[2]);
    if (argc > 3) options.rate = std::atof(argv[3]);
    if (argc > 4) options.listenerThreads = std::max(1, std::atoi(argv[4]));
    if (argc > 5) options.idle = std::max(0, std::atoi(argv[5]));
    TimedApplication app(argc, argv);
    if (argc > 1) return runCase(app, options);

    int result = runCase(app, options);
    Options idle;
    idle.clients = 32;
    idle.idle = TallyClientHub::maxClients;
    std::printf("\n");
    result = std::max(result, runCase(app, idle));
    return result;
}
