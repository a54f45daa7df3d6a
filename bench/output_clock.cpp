// Five network outputs publishing 1080p at 60p through the in-process network for a few
// seconds: the tick rate the clock achieves, how late ticks run, the frames each output
// sends and the CPU time the process spends per second. Prints its figures.
#include "QueueScheduler.h"
#include "core/MemorySettings.h"
#include "core/Scheduler.h"
#include "core/SerialQueue.h"
#include "mixer/AudioRouter.h"
#include "mixer/MixerState.h"
#include "mixer/TransitionCompositor.h"
#include "platform/ndi/Library.h"
#include "render/NDIOutputBroadcaster.h"
#include "render/NDISender.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace kalmo;

namespace {

// The program drives the real broadcaster with frames made in advance, so the cost of composing
// pictures stays out of the figures. main builds the mixer and broadcaster on the scheduler's
// queue, starts the receivers, times a lone sender, then runs the clock and works out the
// statistics. PrerenderedOutputs is both the picture source and the tick recorder, through the
// broadcaster's calls to it. Tick times are shared under a mutex, arrivals are counted in atomics,
// and calls on the broadcaster go through the queue.
class NoRouter final : public AudioRouter {
public:
    std::optional<AudioDeviceInfo> selectedOutputDevice() const override { return std::nullopt; }
    std::shared_ptr<void> observeSelectedOutputDevice(OutputDeviceObserver) override { return nullptr; }
    void ensureGainNode(const QUuid&) override {}
    void removeGainNode(const QUuid&) override {}
    void fadeOut(const QUuid&, double) override {}
    void setMuted(bool, const QUuid&) override {}
};

class NoCompositor final : public TransitionCompositor {
public:
    void setTransitionProgress(double) override {}
    void setTransitionDuration(double) override {}
};

// Hands out one ready 1080p frame per output and notes when output 1 is composed.
class PrerenderedOutputs final : public OutputFrameRenderer {
public:
    PrerenderedOutputs() {
        for (int n = 1; n <= 5; ++n) {
            auto f = Frame::create(PixelFormat::BGRA, 1920, 1080);
            // Each frame is one flat byte value, 40 for output 1 up to 200 for output 5, so the
            // outputs differ and the value still fits a byte.
            std::memset(f->data(), 40 * n, f->byteCount());
            frames.push_back(f);
        }
    }
    OutputRenderSize outputRenderSize(int, const MixerState&) const override { return {1920, 1080}; }
    Rasterizer renderBusForOutput(int output, const MixerState&, OutputRenderSize) override {
        // Only output 1 is stamped, so a tick that renders all five outputs does not leave five
        // entries.
        if (output == 1) {
            std::lock_guard lock(mutex);
            tickTimes.push_back(std::chrono::steady_clock::now());
        }
        // Outputs count from 1 and the vector from 0; output must be 1 to 5. The returned lambda
        // holds its own FramePtr, so it needs nothing from this object later.
        FramePtr f = frames[static_cast<std::size_t>(output - 1)];
        return [f] { return f; };
    }
    std::vector<FramePtr> frames;
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> tickTimes;
};

// Adds user and system time over all threads of the process, receivers included. For example, 2 s
// + 1 s and 300000 + 200000 microseconds give 3.5.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = 5.0;
    QueueScheduler scheduler;
    MemorySettings settings;
    auto renderer = std::make_shared<PrerenderedOutputs>();
    std::unique_ptr<MixerState> mixer;
    std::unique_ptr<NDIOutputBroadcaster> broadcaster;
    scheduler.queue.sync([&] {
        mixer = std::make_unique<MixerState>(std::make_shared<NoRouter>(), std::make_shared<NoCompositor>(),
                                             scheduler, settings);
        mixer->setFrameRate(FrameRate::p60);
        OutputFlagMap on;
        for (int n = 1; n <= 5; ++n) on[n] = true;
        mixer->setOutputNDIEnabled(on);
        broadcaster = std::make_unique<NDIOutputBroadcaster>(scheduler, renderer);
        broadcaster->configure(mixer.get());
    });
    // One receiver per output counts what arrives.
    ndi::initialize();
    std::atomic<bool> receiving{true};
    // Atomics cannot be moved, so the vector gets its full size here and never grows.
    std::vector<std::atomic<long>> received(5);
    std::vector<std::thread> receivers;
    for (int n = 1; n <= 5; ++n) {
        // n is captured by value because the loop changes it; the rest is by reference, so these
        // threads must be joined before main's locals go.
        receivers.emplace_back([&, n] {
            auto in = ndi::network().openReceiver(ndi::fullSourceName(NDIOutputBroadcaster::outputName(n)), true, false);
            LoopbackPacket p;
            // The 20 ms limit on pop brings the loop back to check the flag even when no packet
            // arrives.
            while (receiving)
                if (in && in->pop(p, std::chrono::milliseconds(20)) == LoopbackNetwork::PopResult::packet)
                    ++received[static_cast<std::size_t>(n - 1)];
        });
    }
    // What one full-bandwidth send of a 1080p frame costs through the in-process network.
    double sendMilliseconds = 0.0;
    {
        // The probe lives only in this block, so it is gone before the measured run. If none is
        // created, the loop sends nothing and the figure stays near 0.
        auto probe = NDISender::create("Send Cost Probe");
        const int sends = 60;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; probe && i < sends; ++i) probe->sendVideo(*renderer->frames[0], FrameRate::p60, 0);
        sendMilliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / sends;
    }
    // Taken after set-up and the probe, so their CPU time is not counted.
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    scheduler.queue.sync([&] { broadcaster->startClock(); });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::vector<std::uint64_t> sent(5);
    scheduler.queue.sync([&] {
        for (int n = 1; n <= 5; ++n) sent[static_cast<std::size_t>(n - 1)] = broadcaster->sentFrameCount(n);
        broadcaster->stopClock();
    });
    // Rates divide by the measured time, not the nominal 5 s: 300 frames in 5.01 s print as 59.88
    // per second.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = cpuSeconds() - cpuBefore;
    // Must come before the joins, or the receiver loops would not end.
    receiving = false;
    for (auto& t : receivers) t.join();

    std::vector<double> lateness;
    {
        std::lock_guard lock(renderer->mutex);
        const auto& t = renderer->tickTimes;
        const double period = 1.0 / 60.0;
        for (std::size_t k = 1; k < t.size(); ++k) {
            const double gap = std::chrono::duration<double>(t[k] - t[k - 1]).count();
            // An 18 ms gap counts as about 1.33 ms late; a 15 ms gap counts as 0, so early ticks
            // do not offset late ones.
            lateness.push_back(std::max(0.0, gap - period) * 1000.0);
        }
    }
    std::sort(lateness.begin(), lateness.end());
    // Relies on the sort above. With 299 entries, 0.5 picks index 149 and 0.99 picks 296; the min
    // keeps p = 1 on the last entry.
    auto pct = [&](double p) {
        return lateness.empty() ? 0.0 : lateness[std::min(lateness.size() - 1, static_cast<std::size_t>(p * lateness.size()))];
    };
    std::printf("output_clock: 5 outputs, 1920x1080 BGRA at 60p, NDI loopback, %.1f s\n", wall);
    std::printf("  renders of output 1: %zu (%.2f per second; goal 60)\n", renderer->tickTimes.size(),
                static_cast<double>(renderer->tickTimes.size()) / wall);
    std::printf("  lateness beyond one period between renders: median %.3f ms, p99 %.3f ms, max %.3f ms\n", pct(0.5),
                pct(0.99), lateness.empty() ? 0.0 : lateness.back());
    for (int n = 0; n < 5; ++n)
        std::printf("  output %d: %llu frames sent (%.2f per second), %ld received\n", n + 1,
                    static_cast<unsigned long long>(sent[static_cast<std::size_t>(n)]),
                    static_cast<double>(sent[static_cast<std::size_t>(n)]) / wall,
                    received[static_cast<std::size_t>(n)].load());
    std::printf("  CPU time: %.3f s per second of wall time\n", cpu / wall);
    std::printf("  one 1080p send through the in-process network alone: %.2f ms\n", sendMilliseconds);
    scheduler.queue.sync([&] {
        // The broadcaster was given a raw pointer to the mixer, so it goes first.
        broadcaster.reset();
        mixer.reset();
    });
    ndi::destroy();
    return 0;
}
