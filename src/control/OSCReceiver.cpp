/*
 * Receives OSC commands over UDP, runs them on the mixer and the other targets, and feeds state
 * back to the senders. readPending() leads to serveTurn(), which parses datagrams, answers queries
 * and queues commands in waiting_, then runs some of them within a time limit. admit() makes a
 * command's sender a peer; peers_, peerHosts_, lastHeard_ and feeds_ share one index per peer and
 * must change together. Replies are noted as bits in a peer's feed and sent by sendAnswers() or
 * sendOwedFeedback() against a byte credit. Commands have no effect until configure() has supplied
 * their targets.
 */
#include "control/OSCReceiver.h"

#include "control/PeerHost.h"
#include "control/RemoteCountdownTimer.h"
#include "control/RemoteLowerThirds.h"
#include "control/RemoteMusicPlayer.h"
#include "control/RemotePTZFocus.h"
#include "control/RemoteRecorder.h"
#include "control/RemoteStream.h"
#include "core/Log.h"
#include "core/Scheduler.h"
#include "mixer/MixerState.h"

#include <QNetworkDatagram>
#include <QStringDecoder>
#include <QUdpSocket>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

namespace kalmo {

namespace {

// How many zero bytes follow the terminating one to reach a multiple of four: a length of 10 needs
// 1 (10 + 1 + 1 = 12), 3 needs none and 4 needs 3. The + 4 is there because % gives a negative
// result for a negative left side.
int padTo4(qsizetype n) { return static_cast<int>(((3 - n) % 4 + 4) % 4); }

std::optional<QString> decodeUtf8(const char* data, qsizetype size) {
    // A byte-order mark is a character like any other here: an address behind one does
    // not begin with "/".
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(data, size));
    // Malformed UTF-8 is refused as a whole; otherwise replacement characters would stand in the
    // text for the bad bytes.
    if (decoder.hasError()) return std::nullopt;
    return text;
}

std::uint32_t readBigEndian32(const char* p) {
    // Read as unsigned char, since a plain char may be signed and a byte such as 0xFF would then
    // spread its sign over the upper bits.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
           std::uint32_t(b[3]);
}

// Reads an optional sign and ASCII digits with nothing around them: "+7" gives 7, while "", "-", "
// 7" and "7a" give nothing.
std::optional<std::int64_t> parseDecimal(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    qsizetype i = 0;
    const bool negative = text[0] == QLatin1Char('-');
    if (text[0] == QLatin1Char('+') || negative) ++i;
    if (i == text.size()) return std::nullopt;
    // Accumulate as a negative number so the most negative value fits.
    std::int64_t acc = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        const int digit = c.unicode() - '0';
        // Checked before multiplying, as signed overflow is undefined. At acc =
        // -922337203685477580 a digit 8 still fits and gives INT64_MIN exactly; for a digit 9 the
        // bound is -922337203685477579, so it is refused.
        if (acc < (INT64_MIN + digit) / 10) return std::nullopt;
        acc = acc * 10 - digit;
    }
    if (negative) return acc;
    // INT64_MIN has no positive counterpart, so 9223372036854775808 without a minus sign is out of
    // range.
    if (acc == INT64_MIN) return std::nullopt;
    return -acc;
}

} // namespace

// Every command is looked up by its exact word; rejected commands are dropped without
// a reply, and their effect (or its absence) reaches peers as state. A query changes
// nothing: it owes the peer that asked the replies it names.
//
// A controller's button sends a non-zero value when it goes down and a zero when it
// comes up. The release of a button is no second press: a command that acts on a press
// does nothing on it, or what `released` says (a focus start stops, as a held button
// coming up). The fader's value is its position, so its zero runs as any other; a
// query with a zero is answered.
struct OSCReceiver::Command {
    enum class Needs { nothing, index, value };
    const char* word;
    Needs needs;
    // Left empty by the queries, for which runCommand() returns before it would call this.
    std::function<void(OSCReceiver&, std::int64_t n, double v)> run;
    // Bits of the reply kinds a query asks for; a value other than 0 is what makes an entry a
    // query.
    unsigned replies = 0;
    std::function<void(OSCReceiver&)> released = {};
};

OSCReceiver::OSCReceiver(Scheduler& scheduler, QObject* parent)
    : QObject(parent), scheduler_(scheduler), greetings_{greetingBurst, scheduler.now()} {}

OSCReceiver::~OSCReceiver() { leftOutTimer_.cancel(); }

// Once the address has been read, a missing, cut-off or unreadable argument gives a message
// without a value, not a refusal. For "/kalmo/cut" the zero byte is at a = 10 and the type tags
// start at t = 12; with the tags ",i" (k = 2) the argument starts at p = 16.
std::optional<OSCMessage> OSCReceiver::parse(const QByteArray& datagram) {
    const qsizetype n = datagram.size();
    if (n == 0) return std::nullopt;
    const char* d = datagram.constData();
    const qsizetype a = datagram.indexOf('\0');
    if (a < 0) return std::nullopt;
    auto address = decodeUtf8(d, a);
    if (!address || !address->startsWith(QLatin1Char('/'))) return std::nullopt;

    OSCMessage message{*address, std::nullopt};
    const qsizetype t = a + 1 + padTo4(a);
    if (t >= n || d[t] != ',') return message;
    const qsizetype e = datagram.indexOf('\0', t + 1);
    if (e < 0) return message;
    const QString tags = decodeUtf8(d + t + 1, e - t - 1).value_or(QString());
    // False carries no argument bytes and gives no value; it is a release all the same.
    if (tags == QLatin1String("F")) {
        message.isRelease = true;
        return message;
    }
    const qsizetype k = e - t;
    const qsizetype p = t + k + 1 + padTo4(k);
    // A double or an int64 gives no value, but one held in full whose zero is the only
    // argument is a button coming up, as an int's or a float's zero is.
    if (tags == QLatin1String("d") || tags == QLatin1String("h")) {
        if (p + 8 > n) return message;
        const std::uint64_t bits = (std::uint64_t{readBigEndian32(d + p)} << 32) | readBigEndian32(d + p + 4);
        double asDouble;
        std::memcpy(&asDouble, &bits, sizeof asDouble);
        // A double is compared as a number because -0.0 has its sign bit set; an int64 is zero
        // only when all its bits are.
        message.isRelease = tags == QLatin1String("h") ? bits == 0 : asDouble == 0.0;
        return message;
    }
    if (p + 4 > n) return message;
    if (tags.startsWith(QLatin1Char('i'))) {
        // Converted to int32 first, so that FF FF FF FF reads as -1 and not as 4294967295.
        message.value = static_cast<double>(static_cast<std::int32_t>(readBigEndian32(d + p)));
    } else if (tags.startsWith(QLatin1Char('f'))) {
        const std::uint32_t bits = readBigEndian32(d + p);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        message.value = static_cast<double>(f);
    }
    // Only a lone argument counts: ",i" with 0 is a release, while ",ii" starting with 0 is a
    // press whose value is 0. An empty value does not compare equal to 0.0.
    message.isRelease = tags.size() == 1 && message.value == 0.0;
    return message;
}

void OSCReceiver::appendPaddedString(const QString& text, QByteArray& message) {
    const QByteArray bytes = text.toUtf8();
    message.append(bytes);
    // The padding is reckoned on the UTF-8 bytes, which can outnumber the characters of the text.
    message.append(1 + padTo4(bytes.size()), '\0');
}

// For "/kalmo/state/program" the result is 32 bytes long: 20 characters filled up to 24, four
// bytes for ",i" and four for the value.
QByteArray OSCReceiver::encodeMessage(const QString& address, std::int32_t value) {
    QByteArray message;
    appendPaddedString(address, message);
    appendPaddedString(QStringLiteral(",i"), message);
    const auto u = static_cast<std::uint32_t>(value);
    const char bytes[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
    message.append(bytes, 4);
    return message;
}

QByteArray OSCReceiver::encodeStringMessage(const QString& address, const QString& text) {
    QByteArray message;
    appendPaddedString(address, message);
    appendPaddedString(QStringLiteral(",s"), message);
    appendPaddedString(text, message);
    return message;
}

std::optional<std::int64_t> OSCReceiver::commandIndex(const QStringList& components,
                                                      const std::optional<double>& value) {
    // A number in the address wins over the argument, and a bad one is not replaced by it:
    // /kalmo/play/3 with the value 1 gives 3, and /kalmo/play/x gives nothing. Plain /kalmo/play
    // with the value 2.5 gives 3.
    if (components.size() >= 3) return parseDecimal(components[2]);
    if (components.size() != 2 || !value || !std::isfinite(*value)) return std::nullopt;
    const double rounded = std::round(*value);  // halves away from zero
    // The upper bound is 2^63, the first double past the range, so it is excluded while the lower
    // bound is allowed. Casting a double outside the range would be undefined.
    if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

// Only records and announces the port; a socket already bound keeps its own until start() runs
// again.
void OSCReceiver::setPort(quint16 port) {
    if (port == port_) return;
    port_ = port;
    emit portChanged(port_);
}

void OSCReceiver::setListening(bool listening) {
    if (listening == isListening_) return;
    isListening_ = listening;
    emit isListeningChanged(isListening_);
}

void OSCReceiver::start() {
    // A restart begins with no peers and no waiting commands. As stop() also clears the listening
    // flag, a failed bind below leaves the receiver reported as idle.
    stop();
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress::Any, port_)) return;  // port taken or refused: stay idle
    // Room for a burst of controller messages while the main thread is busy; beyond it
    // the kernel drops datagrams, which the next state broadcast makes good.
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(receiveBufferBytes));
    connect(socket.get(), &QUdpSocket::readyRead, this, &OSCReceiver::readPending);
    socket_ = std::move(socket);
    setListening(true);
}

// The greeting budgets are left as they are, so closing and reopening does not refill them. A turn
// already posted still runs, but finds nothing to do unless start() has been called by then.
void OSCReceiver::stop() {
    if (socket_) {
        socket_->disconnect(this);
        socket_->close();
        socket_.reset();
    }
    peers_.clear();
    peerHosts_.clear();
    lastHeard_.clear();
    feeds_.clear();  // answers still to go find no one
    waiting_.clear();
    waitingBytes_ = 0;
    if (leftOut_) closeLeftOutSpell();
    setListening(false);
}

void OSCReceiver::readPending() { serveTurn(); }

// One pass of reading is followed by one of running, both timed from the same start, so a flood of
// datagrams cannot hold the thread for long. At least one waiting command runs in each turn, which
// keeps the queue moving even when reading has used up the time.
void OSCReceiver::serveTurn() {
    const double start = scheduler_.now();
    // Reading is cheap; every datagram lands in one buffer that fits the largest UDP
    // payload. The socket tells of new datagrams again only once a read has been tried
    // since it last told, so every turn tries one, however late it starts and whether or
    // not a datagram waits (another turn may have read it since the socket told); what a
    // turn leaves in the socket, a later turn reads.
    if (readBuffer_.size() < maxDatagramBytes) readBuffer_.resize(maxDatagramBytes);
    const auto mayReadMore = [&] {
        return socket_->hasPendingDatagrams() && scheduler_.now() - start < maxReadSecondsPerTurn;
    };
    for (int read = 0; read < maxDatagramsPerTurn && socket_ && (read == 0 || mayReadMore()); ++read) {
        Peer sender;
        const qint64 size = socket_->readDatagram(readBuffer_.data(), readBuffer_.size(), &sender.address,
                                                  &sender.port);
        if (size < 0) break;
        if (size == 0) continue;
        // Wraps the buffer without copying it. The message owns its decoded text, so the next read
        // may overwrite these bytes.
        auto message = parse(QByteArray::fromRawData(readBuffer_.constData(), static_cast<qsizetype>(size)));
        if (!message) continue;
        QStringList components = message->address.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const Command* command = commandOf(components);
        // The result is not looked at: a sender refused as a peer still has its command run and
        // merely gets no feedback.
        if (command) admit(sender);
        // Queries are answered as they are read, and what is no command has nothing to
        // run; commands wait for their turn.
        if (!command || command->replies) {
            handleMessage(*message, components, &sender);
            continue;
        }
        // The components were split off before the address is moved away here. The Command pointer
        // stays valid while the entry waits, because it points into the static table.
        Waiting entry{sender, std::move(message->address), command, commandIndex(components, message->value),
                      message->value, message->isRelease};
        // An address with long extra parts is still a command, so the queue is limited by bytes as
        // well as by the number of entries.
        entry.bytes = waitingEntryBytes + std::size_t(entry.address.capacity()) * sizeof(QChar);
        if (waiting_.size() >= maxWaitingCommands || waitingBytes_ + entry.bytes > maxWaitingCommandBytes) {
            leaveOut();
            continue;
        }
        waitingBytes_ += entry.bytes;
        waiting_.push_back(std::move(entry));
    }
    for (bool first = true; !waiting_.empty() && (first || scheduler_.now() - start < maxTurnSeconds);
         first = false) {
        // The entry leaves the queue, bytes included, before it runs. Should a stop() be reached
        // from the command, it resets both, and taking the bytes off afterwards would upset the
        // count.
        const Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        waitingBytes_ -= next.bytes;
        runWaiting(next);
    }
    const bool unread = socket_ && socket_->hasPendingDatagrams();
    // Turns started by the socket and posted ones share this flag, so no more than one posted turn
    // is outstanding at a time.
    if ((waiting_.empty() && !unread) || turnPosted_) return;
    turnPosted_ = true;
    QPointer<OSCReceiver> self(this);
    scheduler_.post([self] {
        if (!self) return;
        self->turnPosted_ = false;
        self->serveTurn();
    });
}

// Runs the command at once, without the queue that serveTurn() keeps. The sender is admitted
// first, so that a newcomer's query can find a peer to answer.
void OSCReceiver::receive(const Peer& sender, const QByteArray& datagram) {
    if (datagram.isEmpty()) return;
    const auto message = parse(datagram);
    if (!message) return;
    const QStringList components = message->address.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (commandOf(components)) admit(sender);
    handleMessage(*message, components, &sender);
}

std::optional<std::size_t> OSCReceiver::peerIndex(const Peer& peer) const {
    for (std::size_t i = 0; i < peers_.size(); ++i)
        if (peers_[i] == peer) return i;
    return std::nullopt;
}

bool OSCReceiver::admit(const Peer& sender) {
    // Serves as the clock for lastHeard_: a larger number means heard later, whatever time has
    // passed between two commands.
    ++commandsHeard_;
    if (const auto known = peerIndex(sender)) {
        lastHeard_[*known] = commandsHeard_;
        return true;
    }
    const QHostAddress host = PeerHost::key(sender.address);
    // A new peer costs a full set of replies, so it is taken on only when the greeting budgets
    // allow. A refused sender can be admitted by a later command.
    if (!takeGreeting(host)) return false;
    // Room is made only after the greeting has been granted, so a refused sender pushes nobody
    // out.
    if (peers_.size() >= maxPeers) makeRoomFor(host);
    peers_.push_back(sender);
    peerHosts_.push_back(host);
    lastHeard_.push_back(commandsHeard_);
    // All four lists have to be filled before greet(), which works by index. The feed starts with
    // its full credit.
    feeds_.push_back({0u, 0u, feedbackBurstBytes, scheduler_.now()});
    greet(peers_.size() - 1);
    emit peerAdded(sender.address, sender.port);
    return true;
}

// Suppose host A holds 3 peers and B holds 2. A newcomer from B brings B level with A, so B's
// quietest peer goes; a newcomer from a host with none replaces A's quietest. When every host
// holds one, a newcomer from yet another host replaces the quietest of them all.
void OSCReceiver::makeRoomFor(const QHostAddress& host) {
    QHash<QHostAddress, std::size_t> held;
    for (const QHostAddress& h : peerHosts_) ++held[h];
    const std::size_t own = held.value(host);
    std::size_t most = 0;
    for (auto it = held.cbegin(); it != held.cend(); ++it)
        if (it.key() != host) most = std::max(most, it.value());
    // A host that already holds as many as any other (the newcomer counted) gives up
    // its own; else the host that holds the most does.
    const auto gives = [&](const QHostAddress& h) {
        return own > 0 && own + 1 >= most ? h == host : h != host && held.value(h) == most;
    };
    std::optional<std::size_t> quietest;
    for (std::size_t i = 0; i < peers_.size(); ++i)
        if (gives(peerHosts_[i]) && (!quietest || lastHeard_[i] < lastHeard_[*quietest])) quietest = i;
    if (!quietest) return;
    const auto at = std::ptrdiff_t(*quietest);
    // The same index has to leave all four lists, or the peers after it would be paired with
    // another peer's host, time or credit.
    peers_.erase(peers_.begin() + at);
    peerHosts_.erase(peerHosts_.begin() + at);
    lastHeard_.erase(lastHeard_.begin() + at);
    feeds_.erase(feeds_.begin() + at);
}

// Takes one token from the host's budget and one from the shared budget, or none from either.
// Tokens are fractions that grow with time, so a host at 0.9 is refused and one at 1.0 is let
// through.
bool OSCReceiver::takeGreeting(const QHostAddress& host) {
    const double now = scheduler_.now();
    const auto refill = [now](Budget& b, double burst, double perSecond) {
        b.tokens = std::min(burst, b.tokens + (now - b.at) * perSecond);
        b.at = now;
    };
    // A host whose budget has filled again is forgotten, so that only the hosts greeted
    // in the last few seconds are kept (no more than the shared budget allowed then).
    for (auto it = greetingsByHost_.begin(); it != greetingsByHost_.end();) {
        refill(it.value(), greetingBurstPerAddress, greetingsPerSecondPerAddress);
        it = it.value().tokens >= greetingBurstPerAddress ? greetingsByHost_.erase(it) : std::next(it);
    }
    // A host that is not in the map counts as having a full budget, which is why erasing the
    // refilled entries above loses nothing.
    Budget own = greetingsByHost_.value(host, Budget{greetingBurstPerAddress, now});
    refill(greetings_, greetingBurst, greetingsPerSecond);
    // Both are checked before either is charged. A refused host without an entry is not given one,
    // so refusals do not make the map grow.
    if (own.tokens < 1.0 || greetings_.tokens < 1.0) return false;
    own.tokens -= 1.0;
    greetings_.tokens -= 1.0;
    greetingsByHost_.insert(host, own);
    return true;
}

void OSCReceiver::greet(std::size_t peer) {
    // Charged to the new peer's credit like later feedback, so a long track list can delay what
    // follows it.
    sendCharged(peer, replyDatagrams(replyPresets | replyState | replyTracks));
}

void OSCReceiver::configure(MixerState* mixer, std::weak_ptr<RemoteCountdownTimer> countdownTimer,
                            std::weak_ptr<RemoteRecorder> recordingManager,
                            std::weak_ptr<RemotePTZFocus> cameraManager,
                            std::weak_ptr<RemoteMusicPlayer> musicPlaylist,
                            std::weak_ptr<RemoteStream> streamManager,
                            std::weak_ptr<RemoteLowerThirds> lowerThirds) {
    // The targets other than the mixer are held weakly: commands and replies lock them at each use
    // and pass over one that has gone.
    mixer_ = mixer;
    countdownTimer_ = std::move(countdownTimer);
    recordingManager_ = std::move(recordingManager);
    cameraManager_ = std::move(cameraManager);
    musicPlaylist_ = std::move(musicPlaylist);
    streamManager_ = std::move(streamManager);
    lowerThirds_ = std::move(lowerThirds);
    observeTargets();
}

void OSCReceiver::observeTargets() {
    subscriptions_.clear();
    // Without this a second configure() with the same mixer would connect each signal twice, and a
    // former mixer would go on causing broadcasts.
    for (const auto& c : mixerConnections_) disconnect(c);
    mixerConnections_.clear();

    QPointer<OSCReceiver> self(this);
    auto broadcastLater = [self] {
        if (self) self->scheduleStateBroadcast();
    };
    // Preset minutes and track lists are sent from within the observer's call where a peer's
    // credit allows it; the running, playing, recording and stream states go through the paced
    // state broadcast.
    if (auto timer = countdownTimer_.lock()) {
        subscriptions_.push_back(timer->observePresetMinutes([self] {
            if (self) self->sendNowWhereCreditAllows(replyPresets);
        }));
        subscriptions_.push_back(timer->observeIsRunning(broadcastLater));
    }
    if (auto music = musicPlaylist_.lock()) {
        subscriptions_.push_back(music->observeTracks([self] {
            if (self) self->sendNowWhereCreditAllows(replyTracks);
        }));
        subscriptions_.push_back(music->observeIsPlaying(broadcastLater));
    }
    if (auto recorder = recordingManager_.lock()) subscriptions_.push_back(recorder->observeState(broadcastLater));
    if (auto stream = streamManager_.lock()) subscriptions_.push_back(stream->observeStatus(broadcastLater));
    if (MixerState* mixer = mixer_.data()) {
        mixerConnections_ = {
            connect(mixer, &MixerState::programInputIDChanged, this, broadcastLater),
            connect(mixer, &MixerState::previewInputIDChanged, this, broadcastLater),
            connect(mixer, &MixerState::dskInputIDsChanged, this, broadcastLater),
            connect(mixer, &MixerState::pipMixArmedIndexChanged, this, broadcastLater),
            connect(mixer, &MixerState::pipMixEnabledChanged, this, broadcastLater),
            connect(mixer, &MixerState::pictureInPicturesChanged, this, broadcastLater),
            // Strip positions change when inputs are reordered or removed; controllers
            // must not keep showing the old numbers.
            connect(mixer, &MixerState::inputsChanged, this, broadcastLater),
        };
    }
    // Observations deliver the present state once; with no peers yet nothing leaves.
    scheduleStateBroadcast();
}

// No sender is given, so there is nobody to admit or answer: a query that comes this way only
// updates the last address.
void OSCReceiver::handle(const QByteArray& packet) {
    const auto message = parse(packet);
    if (!message) return;
    handleMessage(*message, message->address.split(QLatin1Char('/'), Qt::SkipEmptyParts), nullptr);
}

// The last address is announced before the look-up, so it also shows addresses that match no
// command.
void OSCReceiver::handleMessage(const OSCMessage& message, const QStringList& components, const Peer* sender) {
    lastAddress_ = message.address;
    emit lastAddressChanged(message.address);
    if (const Command* command = commandOf(components))
        runCommand(*command, commandIndex(components, message.value), message.value, message.isRelease, sender);
}

// The counterpart of handleMessage() for a queued command, whose look-up and index were settled
// when it was read. The last address changes when the command runs, not when it arrives.
void OSCReceiver::runWaiting(const Waiting& command) {
    lastAddress_ = command.address;
    emit lastAddressChanged(command.address);
    runCommand(*command.command, command.index, command.value, command.isRelease, &command.sender);
}

void OSCReceiver::leaveOut() {
    const double now = scheduler_.now();
    // The first loss opens a spell; later ones add to the count and move the spell's end.
    if (leftOut_++ == 0) leftOutSince_ = now;
    lastLeftOutAt_ = now;
    if (!leftOutTimer_.isActive()) armLeftOutCheck(waitingSpellQuietSeconds);
}

void OSCReceiver::armLeftOutCheck(double wait) {
    QPointer<OSCReceiver> self(this);
    leftOutTimer_ = scheduler_.after(wait, [self] {
        if (self) self->checkLeftOutSpell();
    });
}

// One timer serves the whole spell and is not restarted at each loss. With a quiet period of 5 s,
// say, and the last loss 2 s ago, it is set again for the remaining 3 s.
void OSCReceiver::checkLeftOutSpell() {
    const double quiet = scheduler_.now() - lastLeftOutAt_;
    if (quiet >= waitingSpellQuietSeconds)
        closeLeftOutSpell();
    else
        armLeftOutCheck(waitingSpellQuietSeconds - quiet);  // more were left out since
}

void OSCReceiver::closeLeftOutSpell() {
    // Needed because stop() also comes here, when the timer may still be waiting.
    leftOutTimer_.cancel();
    qCWarning(logCategory("OSCReceiver")).noquote()
        << QStringLiteral("OSC: %1 command(s) left out over %2 s, arriving faster than they ran: the commands "
                          "waiting their turn were full (at most %3, together %4 KB)")
               .arg(leftOut_)
               .arg(lastLeftOutAt_ - leftOutSince_, 0, 'f', 1)
               .arg(maxWaitingCommands)
               .arg(maxWaitingCommandBytes / 1024);
    // Zero means that no spell is open: leaveOut() then records a new start, and stop() logs
    // nothing.
    leftOut_ = 0;
}

bool OSCReceiver::isCommandAddress(const QString& address) {
    return commandOf(address.split(QLatin1Char('/'), Qt::SkipEmptyParts)) != nullptr;
}

const OSCReceiver::Command* OSCReceiver::findCommand(const QString& word) {
    // The match is exact, case included. The pointer returned refers to the static table, so
    // callers may keep it.
    for (const Command& command : commandTable())
        if (word == QLatin1String(command.word)) return &command;
    return nullptr;
}

const OSCReceiver::Command* OSCReceiver::commandOf(const QStringList& components) {
    // Callers split the address without empty parts, so //kalmo//cut matches like /kalmo/cut.
    // Parts after the second play no role in the look-up.
    if (components.size() < 2 || components[0] != QLatin1String("kalmo")) return nullptr;
    return findCommand(components[1]);
}

void OSCReceiver::runCommand(const Command& command, const std::optional<std::int64_t>& index,
                             const std::optional<double>& value, bool isRelease, const Peer* sender) {
    if (command.replies) {
        // Answered to the asker alone; a sender that is no peer yet gets the state with
        // its greeting.
        if (const auto peer = sender ? peerIndex(*sender) : std::nullopt) answer(*peer, command.replies);
        return;
    }
    // Stands before the index check, so /kalmo/play/3 with a lone 0 is a release and takes
    // nothing, while the same address without an argument is a press.
    if (isRelease && command.needs != Command::Needs::value) {
        if (command.released) command.released(*this);
        return;
    }
    if (command.needs == Command::Needs::index && !index) return;
    if (command.needs == Command::Needs::value && !value) return;
    // The fallbacks only fill in what this command does not need; what it does need was checked
    // above.
    command.run(*this, index.value_or(0), value.value_or(0.0));
}

const std::vector<OSCReceiver::Command>& OSCReceiver::commandTable() {
    using R = OSCReceiver;
    using Needs = Command::Needs;
    // Shared by both focus start commands, since letting go of either button has to stop the same
    // movement.
    const auto focusStops = [](R& r) {
        if (auto c = r.cameraManager_.lock()) c->focusStop();
    };
    // Built once and shared by all receivers, which is why the functions are handed the receiver
    // as an argument and capture none.
    static const std::vector<Command> table = {
        {"play", Needs::index, [](R& r, std::int64_t n, double) { if (r.mixer_) r.mixer_->takeInput(n); }},
        {"preview", Needs::index, [](R& r, std::int64_t n, double) { if (r.mixer_) r.mixer_->selectPreview(n); }},
        {"dsk1", Needs::index, [](R& r, std::int64_t n, double) { if (r.mixer_) r.mixer_->toggleDSK(1, n); }},
        {"dsk2", Needs::index, [](R& r, std::int64_t n, double) { if (r.mixer_) r.mixer_->toggleDSK(2, n); }},
        {"cut", Needs::nothing, [](R& r, std::int64_t, double) { if (r.mixer_) r.mixer_->cut(); }},
        {"fade", Needs::nothing, [](R& r, std::int64_t, double) { if (r.mixer_) r.mixer_->fade(); }},
        {"fader", Needs::value, [](R& r, std::int64_t, double v) {
             // The value as it came: the mixer clamps infinities to the ends of the
             // T-bar and leaves it where it is for NaN.
             if (r.mixer_) r.mixer_->setManualTransitionProgress(v);
         }},
        {"record", Needs::nothing, [](R& r, std::int64_t, double) {
             if (auto rec = r.recordingManager_.lock()) rec->isRecording() ? rec->stopRecording() : rec->startRecording();
         }},
        {"scene", Needs::index, [](R& r, std::int64_t n, double) {
             if (!r.mixer_) return;
             const auto& scenes = r.mixer_->scenes();
             // Scenes are numbered from 1 in the address. Testing n >= 1 first keeps 0 and
             // negative numbers from turning into huge positions in the unsigned comparison.
             if (n >= 1 && static_cast<std::uint64_t>(n) <= scenes.size())
                 r.mixer_->recallScene(scenes[static_cast<std::size_t>(n - 1)].id);
         }},
        {"pipmix", Needs::index, [](R& r, std::int64_t n, double) { if (r.mixer_) r.mixer_->armPIPMix(n); }},
        {"pipmixtoggle", Needs::nothing, [](R& r, std::int64_t, double) {
             if (r.mixer_) r.mixer_->setPipMixEnabled(!r.mixer_->pipMixEnabled());
         }},
        {"piptoggle", Needs::index, [](R& r, std::int64_t n, double) { if (r.mixer_) r.mixer_->togglePIP(n); }},
        {"startmusic", Needs::nothing, [](R& r, std::int64_t, double) { if (auto m = r.musicPlaylist_.lock()) m->start(); }},
        {"musicstop", Needs::nothing, [](R& r, std::int64_t, double) {
             if (auto m = r.musicPlaylist_.lock()) m->fadeOutAndStop(3.0);
         }},
        {"musicplaysingle", Needs::index, [](R& r, std::int64_t n, double) {
             auto m = r.musicPlaylist_.lock();
             if (!m) return;
             const auto tracks = m->tracks();
             // The same numbering as in /kalmo/musictrackname/N, so a controller can play a track
             // by the number it was told.
             if (n >= 1 && static_cast<std::uint64_t>(n) <= tracks.size())
                 m->playTrack(tracks[static_cast<std::size_t>(n - 1)].id);
         }},
        {"timerstart", Needs::nothing, [](R& r, std::int64_t, double) { if (auto t = r.countdownTimer_.lock()) t->start(); }},
        {"timerstop", Needs::nothing, [](R& r, std::int64_t, double) { if (auto t = r.countdownTimer_.lock()) t->stop(); }},
        {"timerpreset", Needs::index, [](R& r, std::int64_t n, double) {
             // Presets count from 1 in the address and from 0 for the timer: /kalmo/timerpreset/2
             // calls startPreset(1).
             if (n < 1) return;
             if (auto t = r.countdownTimer_.lock()) t->startPreset(n - 1);
         }},
        {"timerdsk1", Needs::nothing, [](R& r, std::int64_t, double) {
             if (!r.mixer_ || r.mixer_->dskTimerEnabled().empty()) return;
             // A copy, so that the setter receives the complete set with only the first flag
             // flipped.
             auto flags = r.mixer_->dskTimerEnabled();
             flags[0] = !flags[0];
             r.mixer_->setDskTimerEnabled(flags);
         }},
        {"timerdsk2", Needs::nothing, [](R& r, std::int64_t, double) {
             if (!r.mixer_ || r.mixer_->dskTimerEnabled().size() < 2) return;
             auto flags = r.mixer_->dskTimerEnabled();
             flags[1] = !flags[1];
             r.mixer_->setDskTimerEnabled(flags);
         }},
        {"timerfullscreen", Needs::nothing, [](R& r, std::int64_t, double) {
             if (auto t = r.countdownTimer_.lock()) t->setDisplayMode(RemoteCountdownTimer::DisplayMode::fullScreen);
         }},
        {"timerpip", Needs::nothing, [](R& r, std::int64_t, double) {
             if (auto t = r.countdownTimer_.lock()) t->setDisplayMode(RemoteCountdownTimer::DisplayMode::pip);
         }},
        {"ptzfocusnearstart", Needs::nothing, [](R& r, std::int64_t, double) { if (auto c = r.cameraManager_.lock()) c->focusNearStart(); },
         0, focusStops},
        {"ptzfocusnearstop", Needs::nothing, [](R& r, std::int64_t, double) { if (auto c = r.cameraManager_.lock()) c->focusStop(); }},
        {"ptzfocusfarstart", Needs::nothing, [](R& r, std::int64_t, double) { if (auto c = r.cameraManager_.lock()) c->focusFarStart(); },
         0, focusStops},
        {"ptzfocusfarstop", Needs::nothing, [](R& r, std::int64_t, double) { if (auto c = r.cameraManager_.lock()) c->focusStop(); }},
        {"ptzfocusauto", Needs::nothing, [](R& r, std::int64_t, double) { if (auto c = r.cameraManager_.lock()) c->setAutoFocus(true); }},
        {"ptzfocusmanual", Needs::nothing, [](R& r, std::int64_t, double) { if (auto c = r.cameraManager_.lock()) c->setAutoFocus(false); }},
        {"streamstart", Needs::nothing, [](R& r, std::int64_t, double) { if (auto s = r.streamManager_.lock()) s->startWithSavedSettings(); }},
        {"streamstop", Needs::nothing, [](R& r, std::int64_t, double) { if (auto s = r.streamManager_.lock()) s->stop(); }},
        {"recordprogramtoggle", Needs::nothing, [](R& r, std::int64_t, double) {
             if (auto rec = r.recordingManager_.lock()) rec->setRecordProgramEnabled(!rec->recordProgramEnabled());
         }},
        {"lowerthirdplay", Needs::index, [](R& r, std::int64_t n, double) {
             auto l = r.lowerThirds_.lock();
             // Clips count from 1 in the address and from 0 here: with 4 clips, 4 plays the last
             // one and 5 does nothing.
             if (l && n >= 1 && static_cast<std::uint64_t>(n) <= l->clipCount()) l->play(static_cast<std::size_t>(n - 1));
         }},
        {"lowerthirdstop", Needs::index, [](R& r, std::int64_t n, double) {
             auto l = r.lowerThirds_.lock();
             if (l && n >= 1 && static_cast<std::uint64_t>(n) <= l->clipCount()) l->stop(static_cast<std::size_t>(n - 1));
         }},
        {"querytimerpresets", Needs::nothing, {}, replyPresets},
        {"querystate", Needs::nothing, {}, replyState},
        {"querymusictracks", Needs::nothing, {}, replyTracks},
    };
    return table;
}

// Positions count from 1 in the order of the mixer's inputs. Zero stands for no input, and also
// for an id that is not in the list.
std::int32_t OSCReceiver::stripPosition(const std::optional<QUuid>& id) const {
    if (!id || !mixer_) return 0;
    const auto& inputs = mixer_->inputs();
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i]->id() == *id) return static_cast<std::int32_t>(i + 1);
    return 0;
}

// Without a mixer no state is sent at all, not even the recorder's or the timer's. With one, a
// missing recorder, timer, player or stream simply reads as 0, the same as when it is idle.
std::vector<OSCReceiver::StateMessage> OSCReceiver::stateMessages() const {
    if (!mixer_) return {};
    const MixerState& mixer = *mixer_;
    const auto& dsk = mixer.dskInputIDs();
    auto flag = [](bool b) { return b ? 1 : 0; };
    const auto recorder = recordingManager_.lock();
    const auto timer = countdownTimer_.lock();
    const auto music = musicPlaylist_.lock();
    const auto stream = streamManager_.lock();
    std::int32_t streamStatus = 0;
    if (stream) {
        switch (stream->status().state) {
        case StreamStatus::State::idle: streamStatus = 0; break;
        case StreamStatus::State::connecting: streamStatus = 1; break;
        case StreamStatus::State::live: streamStatus = 2; break;
        case StreamStatus::State::error: streamStatus = 3; break;
        }
    }
    // An armed index that does not fit into 32 bits is sent as 0, like none armed, because cutting
    // it short would name some other index.
    const auto armed = mixer.pipMixArmedIndex();
    std::vector<StateMessage> out = {
        {QStringLiteral("/kalmo/state/program"), stripPosition(mixer.programInputID())},
        {QStringLiteral("/kalmo/state/preview"), stripPosition(mixer.previewInputID())},
        {QStringLiteral("/kalmo/state/dsk1"), dsk.size() >= 1 ? stripPosition(dsk[0]) : 0},
        {QStringLiteral("/kalmo/state/dsk2"), dsk.size() >= 2 ? stripPosition(dsk[1]) : 0},
        {QStringLiteral("/kalmo/state/pipmixarmed"),
         armed && *armed >= INT32_MIN && *armed <= INT32_MAX ? static_cast<std::int32_t>(*armed) : 0},
        {QStringLiteral("/kalmo/state/pipmixenabled"), flag(mixer.pipMixEnabled())},
        {QStringLiteral("/kalmo/state/recording"), flag(recorder && recorder->isRecording())},
        {QStringLiteral("/kalmo/state/recordprogram"), flag(recorder && recorder->recordProgramEnabled())},
        {QStringLiteral("/kalmo/state/timerrunning"), flag(timer && timer->isRunning())},
        {QStringLiteral("/kalmo/state/musicplaying"), flag(music && music->isPlaying())},
        {QStringLiteral("/kalmo/state/streamstatus"), streamStatus},
    };
    // The underscore keeps this local clear of the slots macro that Qt's headers define.
    const auto& slots_ = mixer.pictureInPictures();
    for (std::size_t i = 0; i < slots_.size(); ++i)
        out.emplace_back(QStringLiteral("/kalmo/state/pip/%1").arg(i + 1), flag(slots_[i].isEnabled));
    return out;
}

// Minutes of 5, 10 and 15 go out as /kalmo/timerpresetminutes/1 with 5, /2 with 10 and /3 with 15.
std::vector<OSCReceiver::StateMessage> OSCReceiver::presetMessages(const std::vector<int>& minutes) {
    std::vector<StateMessage> messages;
    for (std::size_t i = 0; i < minutes.size(); ++i)
        messages.emplace_back(QStringLiteral("/kalmo/timerpresetminutes/%1").arg(i + 1), minutes[i]);
    return messages;
}

std::vector<QByteArray> OSCReceiver::trackDatagrams() const {
    auto music = musicPlaylist_.lock();
    if (!music) return {};
    const auto tracks = music->tracks();
    // An empty list still sends its count of 0, which tells a controller that no names are left; a
    // missing player sends nothing.
    std::vector<QByteArray> datagrams{
        encodeMessage(QStringLiteral("/kalmo/musictrackcount"), static_cast<std::int32_t>(tracks.size()))};
    for (std::size_t i = 0; i < tracks.size(); ++i)
        datagrams.push_back(
            encodeStringMessage(QStringLiteral("/kalmo/musictrackname/%1").arg(i + 1), tracks[i].name));
    return datagrams;
}

// Goes straight to the peers given, without charging their credit or waiting for the broadcast
// interval.
void OSCReceiver::sendTimerPresetMinutes(const std::vector<int>& minutes, const std::vector<Peer>& peers) {
    send(presetMessages(minutes), peers);
}

void OSCReceiver::sendMusicTracks(const std::vector<Peer>& peers) {
    if (!peers.empty()) sendDatagrams(trackDatagrams(), peers);
}

void OSCReceiver::scheduleStateBroadcast() { oweAll(replyState); }

void OSCReceiver::answer(std::size_t peer, unsigned replies) {
    // Kept as bits, so a query repeated before the posted call runs is answered once. They sit in
    // the feed and not in the call because indexes shift when a peer is removed in between.
    feeds_[peer].asked |= replies;
    if (answersPosted_) return;
    answersPosted_ = true;
    QPointer<OSCReceiver> self(this);
    scheduler_.post([self] {
        if (!self) return;
        self->answersPosted_ = false;
        self->sendAnswers();
    });
}

void OSCReceiver::sendAnswers() {
    // Each kind of answer is built once, reading the state as it is now.
    std::map<unsigned, std::vector<QByteArray>> built;
    for (std::size_t i = 0; i < peers_.size(); ++i) {
        // Read and cleared in one step. A peer in debt gets the bits back as owed, which hands
        // them over to the feedback rounds.
        const unsigned asked = std::exchange(feeds_[i].asked, 0u);
        if (!asked) continue;
        if (creditNow(i) < 0) {
            owe(i, asked);  // waits for its credit with the rounds
            continue;
        }
        auto it = built.find(asked);
        // Keyed by the whole set of bits, so peers that asked for the same combination share one
        // set of datagrams.
        if (it == built.end()) it = built.emplace(asked, replyDatagrams(asked)).first;
        sendCharged(i, it->second);
    }
}

void OSCReceiver::owe(std::size_t peer, unsigned replies) {
    feeds_[peer].owed |= replies;
    // The wait comes out negative when the last round is long past; scheduleFeedback() treats that
    // as due now.
    scheduleFeedback(lastBroadcastAt_ + minimumBroadcastInterval - scheduler_.now());
}

void OSCReceiver::oweAll(unsigned replies) {
    for (Feed& feed : feeds_) feed.owed |= replies;
    // With no peers the round costs building nothing.
    scheduleFeedback(lastBroadcastAt_ + minimumBroadcastInterval - scheduler_.now());
}

void OSCReceiver::scheduleFeedback(double wait) {
    wait = std::max(0.0, wait);
    const double due = scheduler_.now() + wait;
    // A round already queued for no later than this one serves; one queued for later
    // (a peer waiting for its credit) is brought forward.
    if (stateBroadcastScheduled_ && feedbackDue_ <= due) return;
    // A round set for 12.0 gives way to one needed at 10.5. The cancel concerns timed rounds only:
    // a posted one was due at the moment it was posted, so a later request already returned above.
    feedbackTimer_.cancel();
    stateBroadcastScheduled_ = true;
    feedbackDue_ = due;
    QPointer<OSCReceiver> self(this);
    auto run = [self] {
        if (self) self->sendOwedFeedback();
    };
    if (wait > 0) {
        feedbackTimer_ = scheduler_.after(wait, std::move(run));
    } else {
        feedbackTimer_ = {};
        scheduler_.post(std::move(run));
    }
}

void OSCReceiver::sendOwedFeedback() {
    // Cleared first, since the scheduleFeedback() at the end would otherwise take this very round
    // for one still to come.
    stateBroadcastScheduled_ = false;
    const double now = scheduler_.now();
    // Each kind of reply is built once a round, reading the state as it is now.
    std::map<unsigned, std::vector<QByteArray>> built;
    std::optional<double> nextCredit;
    bool sent = false;
    for (std::size_t i = 0; i < peers_.size(); ++i) {
        const unsigned owed = feeds_[i].owed;
        if (!owed) continue;
        const double credit = creditNow(i);
        // The credit climbs back to 0 after the debt divided by the rate: at -500 bytes and 1000
        // bytes a second, say, half a second from now. The owed bits stay set until then.
        if (credit < 0) {
            // Waits until the peer's credit is back.
            const double at = now - credit / feedbackBytesPerSecond;
            nextCredit = nextCredit ? std::min(*nextCredit, at) : at;
            continue;
        }
        auto it = built.find(owed);
        if (it == built.end()) it = built.emplace(owed, replyDatagrams(owed)).first;
        feeds_[i].owed = 0;
        sendCharged(i, it->second);
        sent = true;
    }
    // Only a round that sent something starts the interval anew, so one that found every peer in
    // debt does not hold up the next.
    if (sent) lastBroadcastAt_ = now;
    // One timer, set for the peer whose credit returns first but not before the interval has
    // passed. Peers still in debt at that time are skipped and scheduled again.
    if (nextCredit) scheduleFeedback(std::max(*nextCredit - now, lastBroadcastAt_ + minimumBroadcastInterval - now));
}

// Does not wait for the broadcast interval; only peers in debt are put off to a later round.
void OSCReceiver::sendNowWhereCreditAllows(unsigned replies) {
    std::vector<QByteArray> datagrams;
    for (std::size_t i = 0; i < peers_.size(); ++i) {
        if (creditNow(i) < 0) {
            owe(i, replies);
            continue;
        }
        // Built when the first peer that can take it is found, then reused for the others.
        if (datagrams.empty()) datagrams = replyDatagrams(replies);
        sendCharged(i, datagrams);
    }
}

// The kinds come out in a fixed order, whichever bits are set: presets, state, tracks. A kind
// whose target has gone adds nothing, so the result can be empty.
std::vector<QByteArray> OSCReceiver::replyDatagrams(unsigned replies) const {
    std::vector<QByteArray> out;
    const auto add = [&out](const std::vector<StateMessage>& messages) {
        for (const auto& [address, value] : messages) out.push_back(encodeMessage(address, value));
    };
    if (replies & replyPresets)
        if (auto timer = countdownTimer_.lock()) add(presetMessages(timer->presetMinutes()));
    if (replies & replyState) add(stateMessages());
    if (replies & replyTracks)
        for (QByteArray& d : trackDatagrams()) out.push_back(std::move(d));
    return out;
}

// Not a plain reading: it adds what the elapsed time has earned, caps the sum at the burst size
// and stamps the time so that the same span is not counted twice. A negative result is a debt.
double OSCReceiver::creditNow(std::size_t peer) {
    Feed& feed = feeds_[peer];
    const double now = scheduler_.now();
    feed.credit = std::min(feedbackBurstBytes, feed.credit + (now - feed.creditAt) * feedbackBytesPerSecond);
    feed.creditAt = now;
    return feed.credit;
}

void OSCReceiver::sendCharged(std::size_t peer, const std::vector<QByteArray>& datagrams) {
    // Brings the credit up to date before the charge, so that the cap applies first. Otherwise the
    // time a peer spent idle at full credit would pay for the bytes sent now.
    creditNow(peer);
    qsizetype bytes = 0;
    for (const QByteArray& d : datagrams) bytes += d.size();
    // May go below zero: a peer with 100 bytes of credit gets a 400-byte reply whole and then
    // stands at -300. A reply is therefore not split for lack of credit; the debt delays the next
    // one.
    feeds_[peer].credit -= double(bytes);
    sendDatagrams(datagrams, {peers_[peer]});
}

void OSCReceiver::sendDatagrams(const std::vector<QByteArray>& datagrams, const std::vector<Peer>& peers) {
    // With the socket closed the replies are dropped, not kept for a later start().
    if (!socket_ || peers.empty()) return;
    for (const QByteArray& datagram : datagrams)
        for (const Peer& peer : peers) socket_->writeDatagram(datagram, peer.address, peer.port);
}

// Encodes each message once and sends the same bytes to every peer given; no credit is charged on
// this path.
void OSCReceiver::send(const std::vector<StateMessage>& messages, const std::vector<Peer>& peers) {
    std::vector<QByteArray> datagrams;
    datagrams.reserve(messages.size());
    for (const auto& [address, value] : messages) datagrams.push_back(encodeMessage(address, value));
    sendDatagrams(datagrams, peers);
}

} // namespace kalmo
