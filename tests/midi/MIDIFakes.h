/*
 * Stands in for MIDI hardware so that a test can drive the real receiver without any. One struct
 * holds both what the port shall report and what it was asked to do; the port object only refers
 * to it, because the receiver owns the port and tests need access from outside. Input goes from
 * play() through the stored handler into the receiver, which acts on it when the scheduler runs,
 * and output ends in the list of sent messages. The fixture configures the receiver before
 * starting it, then lets virtual time pass.
 */
#pragma once

// The MIDI system on a fake port, and a receiver driving a small show on virtual time.

#include "control/OSCFakes.h"
#include "midi/MIDIPort.h"
#include "midi/MIDIReceiver.h"
#include "mixer/MixerFakes.h"

#include <QLoggingCategory>
#include <QStringList>
#include <mutex>

namespace kalmo::test {

// What a fake port reports and records. The test plays packet lists as the port's
// receive thread would.
struct FakeMIDISystem {
    int sources = 1;
    // An entry without a value is a destination that has no name; it still counts and still
    // receives messages.
    std::vector<std::optional<QString>> destinations{QStringLiteral("Panel")};
    bool clientFails = false;
    bool inputPortFails = false;
    bool outputPortFails = false;
    QString failureText = QStringLiteral("No MIDI sequencer on this computer");
    // Status of send() per destination index; 0 when not listed.
    std::map<int, int> sendStatus;

    // Creation and disposal in call order, with the name passed on creation. Connections and sends
    // go to their own lists.
    QStringList calls;
    std::vector<int> connected;
    struct Sent {
        int destination;
        MIDIMessage message;
        bool operator==(const Sent&) const = default;
    };
    std::vector<Sent> sent;
    // Empty until an input port has been made, and empty again after its disposal, so play() does
    // nothing outside that span.
    MIDIPort::PacketListHandler onPackets;
    MIDIPort::SetupChangeHandler onSetupChange;

    void play(const MIDIPacketList& packets) {
        if (onPackets) onPackets(packets);
    }
    void changeSetup() {
        if (onSetupChange) onSetupChange();
    }
    // The messages sent to one destination, in order.
    std::vector<MIDIMessage> sentTo(int destination) const {
        std::vector<MIDIMessage> out;
        for (const Sent& s : sent)
            if (s.destination == destination) out.push_back(s.message);
        return out;
    }
};

class FakeMIDIPort final : public MIDIPort {
public:
    explicit FakeMIDIPort(FakeMIDISystem& system) : s_(system) {}

    bool createClient(const QString& name, SetupChangeHandler h) override {
        s_.calls << "client " + name;
        // The attempt is recorded before it fails, and the handler is not kept, so changeSetup()
        // cannot reach a receiver whose client was refused.
        if (s_.clientFails) return false;
        s_.onSetupChange = std::move(h);
        return true;
    }
    bool createInputPort(const QString& name, PacketListHandler h) override {
        s_.calls << "input " + name;
        if (s_.inputPortFails) return false;
        s_.onPackets = std::move(h);
        return true;
    }
    bool createOutputPort(const QString& name) override {
        s_.calls << "output " + name;
        return !s_.outputPortFails;
    }
    QString failure() const override { return s_.clientFails ? s_.failureText : QString(); }
    int sourceCount() override { return s_.sources; }
    void connectSource(int index) override { s_.connected.push_back(index); }
    int destinationCount() override { return static_cast<int>(s_.destinations.size()); }
    std::optional<QString> destinationName(int index) override {
        return s_.destinations.at(static_cast<std::size_t>(index));
    }
    int send(int destination, const MIDIMessage& message) override {
        // Recorded before the status is looked up, so a send that reports an error still appears
        // in the list.
        s_.sent.push_back({destination, message});
        const auto it = s_.sendStatus.find(destination);
        return it == s_.sendStatus.end() ? 0 : it->second;
    }
    void disposeInputPort() override {
        s_.calls << "dispose input";
        // Without this, play() after the receiver is gone would call into a destroyed object.
        s_.onPackets = nullptr;
    }
    void disposeOutputPort() override { s_.calls << "dispose output"; }
    void disposeClient() override { s_.calls << "dispose client"; }

private:
    // Must outlive the port, which writes to it even while being disposed.
    FakeMIDISystem& s_;
};

// Collects the lines of the MIDI log while it lives.
class MIDILogCapture {
public:
    MIDILogCapture() {
        // Set before the handler is installed, so that the first message already finds its
        // capture. There is a single slot, so captures must not overlap.
        current() = this;
        previous_ = qInstallMessageHandler(&MIDILogCapture::handler);
    }
    ~MIDILogCapture() {
        // Reverse of the constructor: the old handler is back before the pointer is cleared.
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    QStringList lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // Counts whole lines equal to the text, not lines that contain it.
    int count(const QString& line) const { return static_cast<int>(lines().count(line)); }

private:
    // A Qt message handler is a plain function without user data, so it finds the live capture
    // through this static pointer.
    static MIDILogCapture*& current() {
        static MIDILogCapture* c = nullptr;
        return c;
    }
    static void handler(QtMsgType, const QMessageLogContext& context, const QString& message) {
        MIDILogCapture* c = current();
        // Messages of other categories are swallowed, not passed on to the previous handler.
        if (!c || !context.category || QLatin1String(context.category) != QLatin1String("kalmo.MIDIReceiver")) return;
        std::lock_guard lock(c->mutex_);
        c->lines_ << message;
    }
    mutable std::mutex mutex_;
    QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

inline MIDITrigger noteOn(int channel, int number) { return {MIDITrigger::Kind::noteOn, channel, number}; }
inline MIDITrigger noteOff(int channel, int number) { return {MIDITrigger::Kind::noteOff, channel, number}; }
inline MIDITrigger controller(int channel, int number) { return {MIDITrigger::Kind::controlChange, channel, number}; }

// A mixer with inputs "A".."D", the remote targets on fakes and a receiver on a fake
// port, configured as the application does and started.
class MIDIFixture : public MixerFixture {
protected:
    // Pass false for startPort when a test must set sources or failures that start() is to meet.
    explicit MIDIFixture(int inputs = 4, bool startPort = true) {
        addPlainInputs(inputs);
        receiver = std::make_unique<MIDIReceiver>(scheduler, std::make_unique<FakeMIDIPort>(midi));
        receiver->configure(mixer.get(), recorder, focus, music, timer);
        if (startPort) receiver->start();
        settle();
    }

    // Runs what is posted and every LED send that falls due within a quarter second.
    void settle() {
        // Posted work runs first because it may schedule the timed sends. A quarter second then
        // covers the three LED rounds at 0, 0.05 and 0.1 s.
        scheduler.runPending();
        scheduler.advance(0.25);
    }
    // The controller sends these bytes as one packet; the main thread handles them now.
    void send(std::initializer_list<std::uint8_t> bytes) {
        midi.play({MIDIPacket(bytes)});
        // Time does not advance here, so light changes caused by the message are still waiting
        // afterwards.
        scheduler.runPending();
    }
    void press(const MIDITrigger& t) {
        switch (t.kind) {
        // Velocity 100 keeps a press distinct from LED messages, which carry 127 or 0. noteOn(2,
        // 40) becomes the bytes 0x92, 40, 100.
        case MIDITrigger::Kind::noteOn: send({std::uint8_t(0x90 | t.channel), std::uint8_t(t.number), 100}); break;
        case MIDITrigger::Kind::noteOff: send({std::uint8_t(0x80 | t.channel), std::uint8_t(t.number), 0}); break;
        case MIDITrigger::Kind::controlChange:
            // The value must be above 0, since a controller at 0 yields no trigger.
            send({std::uint8_t(0xB0 | t.channel), std::uint8_t(t.number), 127});
            break;
        }
    }
    QString program() const { return label(mixer->programInputID()); }
    QString preview() const { return label(mixer->previewInputID()); }

    // Declared before the receiver and therefore destroyed after it, as the port's dispose calls
    // still write here.
    FakeMIDISystem midi;
    std::shared_ptr<FakeTimer> timer = std::make_shared<FakeTimer>();
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<FakeFocus> focus = std::make_shared<FakeFocus>();
    std::shared_ptr<FakeMusic> music = std::make_shared<FakeMusic>();
    std::unique_ptr<MIDIReceiver> receiver;
};

} // namespace kalmo::test
