#pragma once

// The flash-and-beep show sent on network output 1 (NDI, in-process loopback) and what
// a receiver makes of it: each packet is taken at the show time of the tick that sent it
// and shown or heard from then on; and the same at the wall clock's pace.

#include "AVSyncProbe.h"
#include "FlashBeepShow.h"
#include "platform/LoopbackNetwork.h"
#include "platform/ndi/Library.h"
#include "render/BusFrameRenderer.h"
#include "render/NDIOutputBroadcaster.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace kalmo::test {

// Attaches the show, switches output 1 on, makes its sender and opens a loopback
// receiver of it (null when the layer refuses).
inline auto receiveOutputOne(NDIOutputBroadcaster& broadcaster, FlashBeepShow& show) {
    broadcaster.configure(show.mixer.get());
    auto flags = show.mixer->outputNDIEnabled();
    flags[1] = true;
    show.mixer->setOutputNDIEnabled(flags);
    broadcaster.tick();  // makes the sender
    return ndi::network().openReceiver(ndi::fullSourceName(NDIOutputBroadcaster::outputName(1)), true, true);
}

// Plays the show's clip for `ticks` output ticks. The NDI layer must be started.
inline AVSyncResult measureNetworkOutputAVSync(FlashBeepShow& show, int ticks) {
    NDIOutputBroadcaster broadcaster(show.scheduler, std::make_shared<BusFrameRenderer>());
    auto receiver = receiveOutputOne(broadcaster, show);
    ReceivedAVSync seen;
    if (!receiver) return seen.result();
    const double period = broadcaster.clockPeriod();
    show.clip->play();
    for (int i = 0; i < ticks; ++i) {
        show.step(period, {});
        broadcaster.tick();
        broadcaster.drainQueues();
        show.scheduler.runPending();
        // The send loop sends this tick's picture with its next send (a send under way
        // may still carry the previous one) and its sound once held back long enough.
        const std::uint64_t sent = broadcaster.sentFrameCount(1);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while ((broadcaster.sentFrameCount(1) < sent + 2 || broadcaster.heldAudioCount(1) > 0) &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        LoopbackPacket packet;
        while (receiver->pop(packet, std::chrono::milliseconds(0)) == LoopbackNetwork::PopResult::packet)
            seen.packet(packet, show.scheduler.now());
    }
    return seen.result();
}

// Lengthens every render of another renderer by `extraSeconds`: the console on a loaded
// machine, where a 1080p output takes a period or more to render.
class SlowedRenderer final : public OutputFrameRenderer {
public:
    SlowedRenderer(std::shared_ptr<OutputFrameRenderer> inner, double extraSeconds)
        : inner_(std::move(inner)), extra_(extraSeconds) {}
    OutputRenderSize outputRenderSize(int output, const MixerState& mixer) const override {
        return inner_->outputRenderSize(output, mixer);
    }
    Rasterizer renderBusForOutput(int output, const MixerState& mixer, OutputRenderSize size) override {
        Rasterizer rasterize = inner_->renderBusForOutput(output, mixer, size);
        if (!rasterize) return rasterize;
        return [rasterize = std::move(rasterize), extra = extra_] {
            std::this_thread::sleep_for(std::chrono::duration<double>(extra));
            return rasterize();
        };
    }

private:
    const std::shared_ptr<OutputFrameRenderer> inner_;
    const double extra_;
};

// The same at the wall clock's pace, as the console runs it: the show steps and the
// output ticks once a period, every render takes `extraRenderSeconds` longer, and a
// receiver thread takes each packet at the show time it arrives.
inline AVSyncResult measureLiveNetworkOutputAVSync(FlashBeepShow& show, int ticks, double extraRenderSeconds) {
    NDIOutputBroadcaster broadcaster(
        show.scheduler, std::make_shared<SlowedRenderer>(std::make_shared<BusFrameRenderer>(), extraRenderSeconds));
    auto receiver = receiveOutputOne(broadcaster, show);
    ReceivedAVSync seen;
    if (!receiver) return seen.result();
    const double period = broadcaster.clockPeriod();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point realStart = Clock::now();
    const double showStart = show.scheduler.now();
    std::atomic<bool> receiving{true};
    std::thread reader([&] {
        LoopbackPacket packet;
        while (receiving) {
            if (receiver->pop(packet, std::chrono::milliseconds(20)) != LoopbackNetwork::PopResult::packet) continue;
            seen.packet(packet, showStart + std::chrono::duration<double>(Clock::now() - realStart).count());
        }
    });
    show.clip->play();
    for (int i = 1; i <= ticks; ++i) {
        std::this_thread::sleep_until(realStart + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(i * period)));
        show.step(period, {});
        broadcaster.tick();
        show.scheduler.runPending();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    receiving = false;
    reader.join();
    broadcaster.stopClock();
    return seen.result();
}

} // namespace kalmo::test
