#include "midi/MIDILog.h"
#include "midi/MIDIPort.h"
#include "midi/MIDIReceiver.h"

#include "core/Scheduler.h"

#include <deque>
#include <mutex>

namespace kalmo {

// Packet lists on their way from the port's receive thread to the main thread. The
// receive thread touches only the queue; `owner` is read on the main thread only.
struct MIDIReceiver::Inbox {
    struct Arrival {
        MIDIParsedInput input;
        double time = 0;
    };
    std::mutex mutex;
    std::deque<Arrival> pending;
    bool drainPosted = false;
    std::size_t dropped = 0;
    QPointer<MIDIReceiver> owner;
};

MIDIReceiver::MIDIReceiver(Scheduler& scheduler, std::unique_ptr<MIDIPort> port, QObject* parent)
    : QObject(parent), scheduler_(scheduler), port_(std::move(port)), inbox_(std::make_shared<Inbox>()) {
    inbox_->owner = this;
}

MIDIReceiver::~MIDIReceiver() { close(); }

void MIDIReceiver::close() {
    closed_ = true;
    if (!port_) return;
    // The input port goes first, so no packet list arrives while the rest goes.
    if (hasInputPort_) port_->disposeInputPort();
    if (hasOutputPort_) port_->disposeOutputPort();
    if (hasClient_) port_->disposeClient();
    hasInputPort_ = hasOutputPort_ = hasClient_ = false;
}

void MIDIReceiver::start() {
    if (started_ || closed_ || !port_) return;
    started_ = true;
    std::shared_ptr<Inbox> inbox = inbox_;
    Scheduler* scheduler = &scheduler_;
    // The port's handlers run on its own threads: they only hand work to the main thread.
    const bool client = port_->createClient(clientName, [inbox, scheduler] { postRescan(inbox, *scheduler); });
    if (!client) {
        started_ = false;
        const QString reason = port_->failure();
        setUnavailableReason(reason);
        if (!hasLoggedUnavailable_) {
            hasLoggedUnavailable_ = true;
            qCWarning(midiLog()).noquote() << "MIDI is not available:" << reason;
        }
        return;
    }
    hasClient_ = true;
    setUnavailableReason(QString());
    const bool input = port_->createInputPort(inputPortName, [inbox, scheduler](const MIDIPacketList& packets) {
        receive(inbox, *scheduler, packets);
    });
    if (!input) {
        started_ = false;
        return;
    }
    hasInputPort_ = true;
    // Without an output port input still works; every LED send says why it is skipped.
    hasOutputPort_ = port_->createOutputPort(outputPortName);
    const int n = port_->sourceCount();
    setAvailable(n >= 1);
    for (int i = 0; i < n; ++i) port_->connectSource(i);
    resyncLEDs();
}

void MIDIReceiver::setupDidChange() { postRescan(inbox_, scheduler_); }

void MIDIReceiver::postRescan(const std::shared_ptr<Inbox>& inbox, Scheduler& scheduler) {
    scheduler.post([inbox] {
        if (MIDIReceiver* self = inbox->owner) self->rescanSources();
    });
}

void MIDIReceiver::rescanSources() {
    if (!hasInputPort_) return;
    const int n = port_->sourceCount();
    setAvailable(n > 0);
    // Sources already connected are connected again, which changes nothing for them.
    for (int i = 0; i < n; ++i) port_->connectSource(i);
    resyncLEDs();
}

void MIDIReceiver::receive(const std::shared_ptr<Inbox>& inbox, Scheduler& scheduler,
                           const MIDIPacketList& packets) {
    MIDIParsedInput parsed = MIDIPacketParser::parse(packets);
    if (parsed.empty()) return;
    const double arrival = scheduler.now();
    bool post = false;
    {
        std::lock_guard lock(inbox->mutex);
        if (inbox->pending.size() >= maxPendingPacketLists) {
            ++inbox->dropped;
            return;
        }
        inbox->pending.push_back({std::move(parsed), arrival});
        post = !inbox->drainPosted;
        inbox->drainPosted = true;
    }
    if (post)
        scheduler.post([inbox] {
            if (MIDIReceiver* self = inbox->owner) self->drainInbox();
        });
}

void MIDIReceiver::drainInbox() {
    std::deque<Inbox::Arrival> arrivals;
    std::size_t dropped = 0;
    {
        std::lock_guard lock(inbox_->mutex);
        arrivals.swap(inbox_->pending);
        inbox_->drainPosted = false;
        std::swap(dropped, inbox_->dropped);
    }
    if (dropped)
        qCWarning(midiLog()).noquote()
            << QStringLiteral("IN  dropped %1 packet list(s): input came faster than it could be handled").arg(dropped);
    for (const Inbox::Arrival& a : arrivals) deliver(a.input, a.time);
}

void MIDIReceiver::deliver(const MIDIParsedInput& input, double arrivalTime) {
    for (const MIDIReceivedTrigger& t : input.triggers) handleTrigger(t, arrivalTime);
    for (const MIDIControlValue& c : input.controlChanges) handleControlChange(c.channel, c.number, c.value);
}

} // namespace kalmo
