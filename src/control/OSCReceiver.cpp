#include "control/OSCReceiver.h"

#include "core/Scheduler.h"

#include <QNetworkDatagram>
#include <QStringDecoder>
#include <QUdpSocket>
#include <cmath>
#include <cstring>

namespace kalmo {

namespace {

int padTo4(qsizetype n) { return static_cast<int>(((3 - n) % 4 + 4) % 4); }

std::optional<QString> decodeUtf8(const char* data, qsizetype size) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(data, size));
    if (decoder.hasError()) return std::nullopt;
    return text;
}

std::uint32_t readBigEndian32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
           std::uint32_t(b[3]);
}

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
        if (acc < (INT64_MIN + digit) / 10) return std::nullopt;
        acc = acc * 10 - digit;
    }
    if (negative) return acc;
    if (acc == INT64_MIN) return std::nullopt;
    return -acc;
}

} // namespace

OSCReceiver::OSCReceiver(Scheduler& scheduler, QObject* parent)
    : QObject(parent), scheduler_(scheduler) {}

OSCReceiver::~OSCReceiver() = default;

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
    const qsizetype k = e - t;
    const qsizetype p = t + k + 1 + padTo4(k);
    if (p + 4 > n) return message;
    if (tags.startsWith(QLatin1Char('i'))) {
        message.value = static_cast<double>(static_cast<std::int32_t>(readBigEndian32(d + p)));
    } else if (tags.startsWith(QLatin1Char('f'))) {
        const std::uint32_t bits = readBigEndian32(d + p);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        message.value = static_cast<double>(f);
    }
    return message;
}

void OSCReceiver::appendPaddedString(const QString& text, QByteArray& message) {
    const QByteArray bytes = text.toUtf8();
    message.append(bytes);
    message.append(1 + padTo4(bytes.size()), '\0');
}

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
    if (components.size() >= 3) return parseDecimal(components[2]);
    if (components.size() != 2 || !value || !std::isfinite(*value)) return std::nullopt;
    const double rounded = std::round(*value);  // halves away from zero
    if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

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
    stop();
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress::Any, port_)) return;  // port taken or refused: stay idle
    connect(socket.get(), &QUdpSocket::readyRead, this, &OSCReceiver::readPending);
    socket_ = std::move(socket);
    setListening(true);
}

void OSCReceiver::stop() {
    if (socket_) {
        socket_->disconnect(this);
        socket_->close();
        socket_.reset();
    }
    peers_.clear();
    setListening(false);
}

void OSCReceiver::readPending() {
    while (socket_ && socket_->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_->receiveDatagram();
        if (!datagram.isValid()) break;
        const Peer peer{datagram.senderAddress(), static_cast<quint16>(datagram.senderPort())};
        bool known = false;
        for (const Peer& p : peers_) known = known || p == peer;
        if (!known) {
            if (peers_.size() >= maxPeers) peers_.erase(peers_.begin());
            peers_.push_back(peer);
            greet(peer);
            emit peerAdded(peer.address, peer.port);
        }
        if (!datagram.data().isEmpty()) handle(datagram.data());
    }
}

void OSCReceiver::greet(const Peer&) {}

void OSCReceiver::handle(const QByteArray& packet) {
    const auto message = parse(packet);
    if (!message) return;
    lastAddress_ = message->address;
    emit lastAddressChanged(message->address);
}

void OSCReceiver::sendDatagrams(const std::vector<QByteArray>& datagrams, const std::vector<Peer>& peers) {
    if (!socket_ || peers.empty()) return;
    for (const QByteArray& datagram : datagrams)
        for (const Peer& peer : peers) socket_->writeDatagram(datagram, peer.address, peer.port);
}

void OSCReceiver::send(const std::vector<StateMessage>& messages, const std::vector<Peer>& peers) {
    std::vector<QByteArray> datagrams;
    datagrams.reserve(messages.size());
    for (const auto& [address, value] : messages) datagrams.push_back(encodeMessage(address, value));
    sendDatagrams(datagrams, peers);
}

} // namespace kalmo
