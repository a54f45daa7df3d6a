#pragma once

// The flash-and-beep show sent on network output 1 (NDI, in-process loopback) and what
// a receiver makes of it: each packet is taken at the show time of the tick that sent it
// and shown or heard from then on.

#include "AVSyncProbe.h"
#include "FlashBeepShow.h"
#include "platform/LoopbackNetwork.h"
#include "platform/ndi/Library.h"
#include "render/BusFrameRenderer.h"
#include "render/NDIOutputBroadcaster.h"

#include <chrono>
#include <thread>

namespace kalmo::test {

// Plays the show's clip for `ticks` output ticks. The NDI layer must be started.
inline AVSyncResult measureNetworkOutputAVSync(FlashBeepShow& show, int ticks) {
    NDIOutputBroadcaster broadcaster(show.scheduler, std::make_shared<BusFrameRenderer>());
    broadcaster.configure(show.mixer.get());
    auto flags = show.mixer->outputNDIEnabled();
    flags[1] = true;
    show.mixer->setOutputNDIEnabled(flags);
    broadcaster.tick();  // makes the sender
    auto receiver =
        ndi::network().openReceiver(ndi::fullSourceName(NDIOutputBroadcaster::outputName(1)), true, true);
    ReceivedAVSync seen;
    if (!receiver) return seen.result();
    const double period = broadcaster.clockPeriod();
    show.clip->play();
    for (int i = 0; i < ticks; ++i) {
        show.step(period, {});
        broadcaster.tick();
        broadcaster.drainQueues();
        show.scheduler.runPending();
        // The send loop sends this tick's picture with its next send; a send under way
        // may still carry the previous one.
        const std::uint64_t sent = broadcaster.sentFrameCount(1);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (broadcaster.sentFrameCount(1) < sent + 2 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        LoopbackPacket packet;
        while (receiver->pop(packet, std::chrono::milliseconds(0)) == LoopbackNetwork::PopResult::packet)
            seen.packet(packet, show.scheduler.now());
    }
    return seen.result();
}

} // namespace kalmo::test
