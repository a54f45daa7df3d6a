// The network tally service under load: 200 tally listeners on loopback while Program
// changes 60 times a second for 10 seconds. For every change it measures the delay from
// the take on the main thread to the moment the last listener has the new line, and the
// longest single event the main thread handled meanwhile. Prints its figures.
//
//   bench_tally [clients] [seconds] [changes per second]
#include "cameras/KalmoTallyBroadcaster.h"
#include "cameras/TallyCoordinator.h"
#include "core/MemorySettings.h"
#include "core/QtScheduler.h"
#include "core/SerialQueue.h"
#include "mixer/MixerState.h"
#include "mixer/SilentAudioRouter.h"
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
#include <netinet/in.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kalmo;
using Clock = std::chrono::steady_clock;

namespace {

// Times every event the main thread handles; the longest is its busiest turn.
class TimedApplication final : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (!measuring || QThread::currentThread() != thread()) return QCoreApplication::notify(receiver, event);
        const auto start = Clock::now();
        const bool result = QCoreApplication::notify(receiver, event);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        busiestTurnUs = std::max(busiestTurnUs, us);
        return result;
    }
    bool measuring = false;
    double busiestTurnUs = 0;
};

// The listeners: plain sockets read on one thread with epoll. For change n (the
// Program input is named "Take n") it keeps when the line reached each listener.
class Listeners {
public:
    Listeners(int count, quint16 port, int changes) : arrivals_(std::size_t(changes) + 1) {
        epoll_ = epoll_create1(0);
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                std::perror("connect");
                ::close(fd);
                continue;
            }
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u32 = std::uint32_t(fds_.size());
            epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
            fds_.push_back(fd);
            pending_.emplace_back();
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Listeners() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_) ::close(fd);
        ::close(epoll_);
    }
    int connected() const { return int(fds_.size()); }
    // (last arrival, count) of change n; read after the run.
    struct Arrival {
        Clock::time_point last{};
        int count = 0;
    };
    const std::vector<Arrival>& arrivals() const { return arrivals_; }
    std::uint64_t lines() const { return lines_; }
    int closed() const { return closed_; }

private:
    void run() {
        setCurrentThreadName("bench.listeners");
        std::vector<epoll_event> events(256);
        char buffer[65536];
        while (!stop_) {
            const int n = epoll_wait(epoll_, events.data(), int(events.size()), 50);
            for (int i = 0; i < n; ++i) {
                const std::uint32_t index = events[std::size_t(i)].data.u32;
                const ssize_t got = ::read(fds_[index], buffer, sizeof buffer);
                if (got <= 0) {
                    epoll_ctl(epoll_, EPOLL_CTL_DEL, fds_[index], nullptr);
                    ++closed_;
                    continue;
                }
                const auto now = Clock::now();
                std::string& pending = pending_[index];
                pending.append(buffer, std::size_t(got));
                for (std::size_t feed; (feed = pending.find('\n')) != std::string::npos;) {
                    take(pending.substr(0, feed), now);
                    pending.erase(0, feed + 1);
                }
            }
        }
    }
    void take(const std::string& line, Clock::time_point now) {
        ++lines_;
        static const std::string marker = "\"program\":[\"Take ";
        const std::size_t at = line.find(marker);
        if (at == std::string::npos) return;
        const long n = std::strtol(line.c_str() + at + marker.size(), nullptr, 10);
        if (n < 0 || std::size_t(n) >= arrivals_.size()) return;
        Arrival& a = arrivals_[std::size_t(n)];
        a.last = std::max(a.last, now);
        ++a.count;
    }

    int epoll_ = -1;
    std::vector<int> fds_;
    std::vector<std::string> pending_;
    std::vector<Arrival> arrivals_;
    std::uint64_t lines_ = 0;
    int closed_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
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

} // namespace

int main(int argc, char** argv) {
    const int clientCount = argc > 1 ? std::atoi(argv[1]) : 200;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    const double rate = argc > 3 ? std::atof(argv[3]) : 60.0;
    const int changes = int(seconds * rate);

    TimedApplication app(argc, argv);
    QtScheduler scheduler(&app);
    MemorySettings settings;
    MixerState mixer(std::make_shared<SilentAudioRouter>(), nullptr, scheduler, settings);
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
    Listeners listeners(clientCount, service.port(), changes);
    while (service.clientCount() < listeners.connected()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    std::vector<Clock::time_point> taken(std::size_t(changes) + 1);
    int n = 0;
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = Clock::now();
    app.measuring = true;
    TimerHandle ticker = scheduler.every(1.0 / rate, [&] {
        if (n >= changes) {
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

    std::vector<double> delaysMs;
    int incomplete = 0;
    for (int i = 1; i <= n; ++i) {
        const auto& a = listeners.arrivals()[std::size_t(i)];
        if (a.count < listeners.connected()) {
            ++incomplete;
            continue;
        }
        delaysMs.push_back(std::chrono::duration<double, std::milli>(a.last - taken[std::size_t(i)]).count());
    }
    std::printf("tally service: %d listeners, %d changes in %.1f s (%.0f per second)\n", listeners.connected(), n,
                seconds, rate);
    std::printf("  delay from the take to the last listener's line: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                percentile(delaysMs, 0.5), percentile(delaysMs, 0.99), percentile(delaysMs, 1.0));
    std::printf("  changes not seen by every listener: %d; listeners dropped: %d; lines received: %llu\n",
                incomplete, listeners.closed(), static_cast<unsigned long long>(listeners.lines()));
    std::printf("  main thread's busiest turn: %.3f ms\n", app.busiestTurnUs / 1000.0);
    std::printf("  CPU time of the process: %.2f s over %.1f s (%.0f%% of one core)\n", cpu, wall, 100.0 * cpu / wall);
    return incomplete == 0 ? 0 : 2;
}
