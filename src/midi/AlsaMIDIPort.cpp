/*
 * Joins the program to the ALSA sequencer as one client with an input and an output port.
 * createClient() must succeed first, since the ports are made on its handle; createInputPort()
 * then starts a thread that polls for events, gathers them in batches and calls the handlers
 * itself. sourceCount() and destinationCount() take the port lists that the calls with an index
 * look into. Teardown ends the receive thread before the handle is closed.
 */
#include "midi/AlsaMIDIPort.h"

#include "core/SerialQueue.h"
#include "midi/MIDIInputBatch.h"

#include <alsa/asoundlib.h>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kalmo {

namespace {

// One port of another client as it was when listed; the port may have gone since.
struct Address {
    int client = 0;
    int port = 0;
    QString name;
};

// Appends one sequencer event as the bytes of the MIDI message it stands for; false, and
// nothing appended, for events that are not note or controller messages or whose values
// MIDI cannot carry.
bool appendMessage(const snd_seq_event_t& ev, MIDIPacketList& packets) {
    // Checked before the values are narrowed to bytes: a controller value of 300 would otherwise
    // wrap to 44.
    auto fits = [](long v, long max) { return v >= 0 && v <= max; };
    switch (ev.type) {
    case SND_SEQ_EVENT_NOTEON:
    case SND_SEQ_EVENT_NOTEOFF: {
        const auto& n = ev.data.note;
        if (!fits(n.channel, 15) || !fits(n.note, 127) || !fits(n.velocity, 127)) return false;
        // The status byte holds the type in its high half and the channel, counted from 0, in its
        // low half: a note-on for channel 2 is 0x92.
        const std::uint8_t type = ev.type == SND_SEQ_EVENT_NOTEON ? 0x90 : 0x80;
        packets.push_back({std::uint8_t(type | n.channel), n.note, n.velocity});
        return true;
    }
    case SND_SEQ_EVENT_CONTROLLER: {
        const auto& c = ev.data.control;
        if (!fits(c.channel, 15) || !fits(long(c.param), 127) || !fits(c.value, 127)) return false;
        packets.push_back({std::uint8_t(0xB0 | c.channel), std::uint8_t(c.param), std::uint8_t(c.value)});
        return true;
    }
    default: return false;
    }
}

// Picks the announcements that a client or port came, went or changed. New subscriptions are not
// among them, so connecting a source does not count as a set-up change.
bool isSetupChange(int type) {
    switch (type) {
    case SND_SEQ_EVENT_CLIENT_START:
    case SND_SEQ_EVENT_CLIENT_EXIT:
    case SND_SEQ_EVENT_CLIENT_CHANGE:
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_EXIT:
    case SND_SEQ_EVENT_PORT_CHANGE: return true;
    default: return false;
    }
}

} // namespace

// Held by pointer, so its address stays fixed for the receive thread, which keeps a raw pointer to
// it.
struct AlsaMIDIPort::State {
    // Every call on the sequencer handle takes this lock, except the receive thread's
    // reads of the input (see receiveLoop).
    mutable std::mutex mutex;
    // Null while no client is open; the other calls test it before they use the sequencer.
    snd_seq_t* seq = nullptr;
    int client = -1;
    // Port numbers start at 0, so -1 marks a port that does not exist.
    int inPort = -1;
    int outPort = -1;
    // Written by createClient() alone: the reason it last failed, or empty after a success.
    QString failure;
    SetupChangeHandler onSetupChange;
    // The receive thread calls both handlers without the lock. They are therefore set before it
    // starts and cleared only after it has been joined.
    PacketListHandler onPackets;
    // Replaced whole by each count call, so an index holds only until the next one. The mutex does
    // not cover these lists: calls that use them must not overlap.
    std::vector<Address> sources;
    std::vector<Address> destinations;
    std::thread receiver;
    // An eventfd whose only use is to end the receive thread's wait; -1 when there is none.
    int wakeFd = -1;

    std::vector<Address> listPorts(unsigned needed) {
        std::vector<Address> out;
        std::lock_guard lock(mutex);
        if (!seq) return out;
        snd_seq_client_info_t* cinfo;
        snd_seq_port_info_t* pinfo;
        snd_seq_client_info_alloca(&cinfo);
        snd_seq_port_info_alloca(&pinfo);
        // Each query looks for the next number above the one set, so -1 makes the search start at
        // 0. The port search is reset the same way for each client.
        snd_seq_client_info_set_client(cinfo, -1);
        while (snd_seq_query_next_client(seq, cinfo) >= 0) {
            const int c = snd_seq_client_info_get_client(cinfo);
            // The program's own ports are left out, so that it is not offered itself as a device.
            if (c == SND_SEQ_CLIENT_SYSTEM || c == client) continue;
            snd_seq_port_info_set_client(pinfo, c);
            snd_seq_port_info_set_port(pinfo, -1);
            while (snd_seq_query_next_port(seq, pinfo) >= 0) {
                const unsigned caps = snd_seq_port_info_get_capability(pinfo);
                // All the needed bits must be there: a port that can be read but not subscribed to
                // is not listed.
                if ((caps & needed) != needed || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
                out.push_back({c, snd_seq_port_info_get_port(pinfo),
                               QString::fromUtf8(snd_seq_port_info_get_name(pinfo))});
            }
        }
        return out;
    }

    void receiveLoop() {
        setCurrentThreadName(receiveThreadName);
        std::vector<pollfd> fds;
        {
            std::lock_guard lock(mutex);
            const int n = snd_seq_poll_descriptors_count(seq, POLLIN);
            fds.resize(static_cast<std::size_t>(std::max(n, 0)));
            if (n > 0) snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(n), POLLIN);
        }
        // Kept last, so that fds.back() finds it however many descriptors the sequencer has.
        fds.push_back(pollfd{wakeFd, POLLIN, 0});
        // Only this thread reads the sequencer's input, whose buffer is apart from what
        // sending and the port queries use, and the handle is closed only after this thread
        // has stopped: reading takes no lock, so an LED send on the main thread never waits
        // behind a stream of input.
        bool more = false;
        for (;;) {
            // Events left from a full batch may already sit in the library's buffer, where
            // poll cannot see them: look for the stop signal without waiting, then read on.
            const int r = ::poll(fds.data(), fds.size(), more ? 0 : -1);
            if (r < 0) {
                // A signal cut the wait short, which is no error; other failures pause first so
                // that the loop does not spin.
                if (errno == EINTR) continue;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            // Looked at before any reading, so a steady stream of input cannot put off the stop.
            if (fds.back().revents) return;  // told to stop
            // Each call takes one event and says what it was; the batch collects the packets and
            // notes set-up changes and failures.
            const MIDIInputBatch batch = MIDIInputBatch::read([this](MIDIPacketList& packets) {
                snd_seq_event_t* ev = nullptr;
                const int rc = snd_seq_event_input(seq, &ev);
                if (rc == -ENOSPC) return MIDIInputBatch::Read::overrun;  // the kernel dropped events
                // The handle is opened non-blocking, so this only means that the input is empty.
                if (rc == -EAGAIN) return MIDIInputBatch::Read::none;
                if (rc < 0 || !ev) return MIDIInputBatch::Read::failed;
                if (isSetupChange(ev->type)) return MIDIInputBatch::Read::setupChange;
                return appendMessage(*ev, packets) ? MIDIInputBatch::Read::message
                                                   : MIDIInputBatch::Read::other;
            });
            // The handlers run on this thread with the lock free, so they may call methods that
            // take it. They must not dispose the input port, which would make this thread join
            // itself.
            if (!batch.packets.empty() && onPackets) onPackets(batch.packets);
            if (batch.setupChanged && onSetupChange) onSetupChange();
            // The 0 asks only about events already in the library's buffer, without fetching more
            // from the kernel.
            more = batch.full || snd_seq_event_input_pending(seq, 0) > 0;
            // A descriptor that keeps failing must not turn this loop into a spin.
            if (batch.failed && batch.packets.empty() && !batch.setupChanged)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

AlsaMIDIPort::AlsaMIDIPort() : s_(std::make_unique<State>()) {}

// The input port goes first, because its thread reads from the handle that disposeClient() closes.
AlsaMIDIPort::~AlsaMIDIPort() {
    disposeInputPort();
    disposeOutputPort();
    disposeClient();
}

bool AlsaMIDIPort::createClient(const QString& name, SetupChangeHandler onSetupChange) {
    std::lock_guard lock(s_->mutex);
    // A repeated call keeps the first name and handler.
    if (s_->seq) return true;
    // Without the device the library would print its own complaint; say it once, ours.
    if (::access(sequencerDevice, R_OK | W_OK) != 0) {
        s_->failure = QStringLiteral("No MIDI sequencer on this computer (%1 is missing)")
                          .arg(QString::fromLatin1(sequencerDevice));
        return false;
    }
    snd_seq_t* seq = nullptr;
    const int rc = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    // The handle is stored only after a successful open, so a failed call leaves no client and can
    // be tried again.
    if (rc < 0 || !seq) {
        s_->failure = QStringLiteral("The MIDI sequencer could not be opened: %1")
                          .arg(QString::fromLocal8Bit(snd_strerror(rc)));
        return false;
    }
    snd_seq_set_client_name(seq, name.toUtf8().constData());
    s_->seq = seq;
    s_->client = snd_seq_client_id(seq);
    s_->failure.clear();
    // Called from the receive thread, so no change is reported until createInputPort() has started
    // it.
    s_->onSetupChange = std::move(onSetupChange);
    return true;
}

bool AlsaMIDIPort::createInputPort(const QString& name, PacketListHandler onPackets) {
    {
        std::lock_guard lock(s_->mutex);
        if (!s_->seq) return false;
        if (s_->inPort >= 0) return true;
        // Capabilities are seen from the other clients' side: they write to this port, and the
        // program reads what arrives.
        const int port = snd_seq_create_simple_port(
            s_->seq, name.toUtf8().constData(), SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0) return false;
        s_->inPort = port;
        // Set-up changes arrive as events from the System Announce port.
        snd_seq_connect_from(s_->seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
        s_->onPackets = std::move(onPackets);
        s_->wakeFd = ::eventfd(0, EFD_CLOEXEC);
    }
    // Tested after the lock is released, because disposeInputPort() takes the same mutex. The port
    // number is already stored, so the port is deleted there.
    if (s_->wakeFd < 0) {
        disposeInputPort();
        return false;
    }
    State* state = s_.get();
    // Started last: the loop uses the handler and wakeFd without checking that they have been set
    // up.
    s_->receiver = std::thread([state] { state->receiveLoop(); });
    return true;
}

bool AlsaMIDIPort::createOutputPort(const QString& name) {
    std::lock_guard lock(s_->mutex);
    if (!s_->seq) return false;
    if (s_->outPort >= 0) return true;
    const int port = snd_seq_create_simple_port(
        s_->seq, name.toUtf8().constData(), SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) return false;
    s_->outPort = port;
    return true;
}

QString AlsaMIDIPort::failure() const {
    std::lock_guard lock(s_->mutex);
    return s_->failure;
}

int AlsaMIDIPort::clientNumber() const {
    std::lock_guard lock(s_->mutex);
    return s_->client;
}

int AlsaMIDIPort::sourceCount() {
    // Sources are ports that others may read from and subscribe to, the reverse of the
    // capabilities the input port offers.
    s_->sources = s_->listPorts(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    return static_cast<int>(s_->sources.size());
}

void AlsaMIDIPort::connectSource(int index) {
    if (index < 0 || index >= static_cast<int>(s_->sources.size())) return;
    const Address& a = s_->sources[static_cast<std::size_t>(index)];
    std::lock_guard lock(s_->mutex);
    // Connecting again to a port already connected fails harmlessly.
    if (s_->seq && s_->inPort >= 0) snd_seq_connect_from(s_->seq, s_->inPort, a.client, a.port);
}

int AlsaMIDIPort::destinationCount() {
    s_->destinations = s_->listPorts(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    return static_cast<int>(s_->destinations.size());
}

std::optional<QString> AlsaMIDIPort::destinationName(int index) {
    // Nothing is given both for an index outside the last listing and for a port without a name.
    if (index < 0 || index >= static_cast<int>(s_->destinations.size())) return std::nullopt;
    const QString& name = s_->destinations[static_cast<std::size_t>(index)].name;
    if (name.isEmpty()) return std::nullopt;
    return name;
}

// Gives 0 or a negative error code: -EINVAL for an index outside the last listing or an
// unsupported message type, -ENODEV without a client or output port, else the library's own.
int AlsaMIDIPort::send(int destination, const MIDIMessage& message) {
    if (destination < 0 || destination >= static_cast<int>(s_->destinations.size())) return -EINVAL;
    const Address& a = s_->destinations[static_cast<std::size_t>(destination)];
    std::lock_guard lock(s_->mutex);
    if (!s_->seq || s_->outPort < 0) return -ENODEV;
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, s_->outPort);
    snd_seq_ev_set_dest(&ev, a.client, a.port);
    // Delivered at once rather than scheduled on a queue. The destination is named in the event,
    // so no subscription to it is needed.
    snd_seq_ev_set_direct(&ev);
    const int channel = message.channel();
    switch (message.type()) {
    case 0x90: snd_seq_ev_set_noteon(&ev, channel, message.data1, message.data2); break;
    case 0x80: snd_seq_ev_set_noteoff(&ev, channel, message.data1, message.data2); break;
    case 0xB0: snd_seq_ev_set_controller(&ev, channel, message.data1, message.data2); break;
    default: return -EINVAL;
    }
    const int rc = snd_seq_event_output_direct(s_->seq, &ev);
    // Success comes back as a byte count, which callers see as 0.
    return rc < 0 ? rc : 0;
}

void AlsaMIDIPort::disposeInputPort() {
    // The thread is joined before the lock is taken: it locks the mutex as it starts, and its
    // handlers may do so too, so joining under the lock could deadlock.
    if (s_->receiver.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(s_->wakeFd, &one, sizeof one);
        s_->receiver.join();
    }
    std::lock_guard lock(s_->mutex);
    // Closed only now that the thread polling it has ended. Every step here checks its own state,
    // so a second call, or one after a half-finished set-up, does no harm.
    if (s_->wakeFd >= 0) {
        ::close(s_->wakeFd);
        s_->wakeFd = -1;
    }
    if (s_->seq && s_->inPort >= 0) snd_seq_delete_simple_port(s_->seq, s_->inPort);
    s_->inPort = -1;
    s_->onPackets = nullptr;
}

void AlsaMIDIPort::disposeOutputPort() {
    std::lock_guard lock(s_->mutex);
    if (s_->seq && s_->outPort >= 0) snd_seq_delete_simple_port(s_->seq, s_->outPort);
    s_->outPort = -1;
}

void AlsaMIDIPort::disposeClient() {
    // Has to come before the lock, which disposeInputPort() takes itself, and before the close,
    // since the thread reads the handle without locking.
    if (s_->receiver.joinable()) disposeInputPort();
    std::lock_guard lock(s_->mutex);
    if (s_->seq) snd_seq_close(s_->seq);
    s_->seq = nullptr;
    s_->client = -1;
    s_->onSetupChange = nullptr;
}

} // namespace kalmo
