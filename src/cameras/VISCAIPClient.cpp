/*
 * Builds VISCA pan/tilt and zoom commands and sends them as framed UDP datagrams. A command goes
 * from panTilt() or zoom() through its payload builder to send(), which frames it with packet()
 * and either writes it at once or, while a host name is being looked up, puts it in waiting_.
 * resolved() ends that wait and writes the queue in order, while a failed lookup ends in
 * disconnect(). The socket's existence is the connected state: without it send() does nothing, and
 * only the constructor creates it.
 */
#include "cameras/VISCAIPClient.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <algorithm>
#include <optional>

namespace kalmo {

namespace {
constexpr std::uint8_t cameraAddress = 0x81;  // camera 1
constexpr std::uint8_t terminator = 0xFF;

std::uint8_t panByte(VISCAIPClient::PanDirection d) {
    switch (d) {
    case VISCAIPClient::PanDirection::left: return 0x01;
    case VISCAIPClient::PanDirection::right: return 0x02;
    case VISCAIPClient::PanDirection::stop: break;
    }
    return 0x03;
}

std::uint8_t tiltByte(VISCAIPClient::TiltDirection d) {
    switch (d) {
    case VISCAIPClient::TiltDirection::up: return 0x01;
    case VISCAIPClient::TiltDirection::down: return 0x02;
    case VISCAIPClient::TiltDirection::stop: break;
    }
    return 0x03;
}

// The first IPv4 address, else the first of any family.
std::optional<QHostAddress> preferredAddress(const QList<QHostAddress>& addresses) {
    for (const QHostAddress& a : addresses)
        if (a.protocol() == QAbstractSocket::IPv4Protocol) return a;
    if (addresses.isEmpty()) return std::nullopt;
    return addresses.front();
}
} // namespace

VISCAIPClient::VISCAIPClient(const QString& host, std::uint16_t port, QObject* parent)
    : QObject(parent), port_(port) {
    if (host.isEmpty() || port == 0) return;
    socket_ = std::make_unique<QUdpSocket>();
    // Replies are never interpreted; reading them keeps them from piling up.
    connect(socket_.get(), &QUdpSocket::readyRead, this, &VISCAIPClient::discardReplies);
    QHostAddress literal;
    if (literal.setAddress(host)) {
        address_ = literal;
    } else {
        resolving_ = true;
        lookupId_ = QHostInfo::lookupHost(host, this, [this](const QHostInfo& info) {
            // The lookup is over, so the disconnect() below must find no id left to abort.
            lookupId_ = -1;
            const auto address = info.error() == QHostInfo::NoError ? preferredAddress(info.addresses())
                                                                     : std::nullopt;
            if (address) resolved(*address);
            else disconnect();
        });
    }
    // With a literal address this leaves at once; with a name it becomes the first entry of
    // waiting_, which send() relies on when the queue is full.
    send(controlPayloadType, {0x01}, 0);
}

VISCAIPClient::~VISCAIPClient() { disconnect(); }

// The length field counts the payload alone. A nine-byte pan/tilt payload with sequence number 1
// gets the header 01 00 00 09 00 00 00 01, which makes a datagram of 17 bytes.
QByteArray VISCAIPClient::packet(std::uint16_t payloadType, const std::vector<std::uint8_t>& payload,
                                 std::uint32_t sequence) {
    const auto length = static_cast<std::uint16_t>(payload.size());
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(headerSize + payload.size()));
    bytes.append(char(payloadType >> 8)).append(char(payloadType & 0xFF));
    bytes.append(char(length >> 8)).append(char(length & 0xFF));
    for (int shift = 24; shift >= 0; shift -= 8) bytes.append(char((sequence >> shift) & 0xFF));
    for (std::uint8_t b : payload) bytes.append(char(b));
    return bytes;
}

// Left at speed 30 with the tilt stopped is clamped to 24 and gives 81 01 06 01 18 00 01 03 FF.
std::vector<std::uint8_t> VISCAIPClient::panTiltPayload(PanDirection pan, TiltDirection tilt, std::uint8_t speed) {
    const std::uint8_t clamped = std::clamp(speed, minPanTiltSpeed, maxPanTiltSpeed);
    const std::uint8_t panSpeed = pan == PanDirection::stop ? 0 : clamped;
    const std::uint8_t tiltSpeed = tilt == TiltDirection::stop ? 0 : clamped;
    return {cameraAddress, 0x01, 0x06, 0x01, panSpeed, tiltSpeed, panByte(pan), tiltByte(tilt), terminator};
}

std::vector<std::uint8_t> VISCAIPClient::zoomPayload(ZoomDirection direction, std::uint8_t speed) {
    const std::uint8_t p = std::min(speed, maxZoomSpeed);
    // Stop stays 0x00 whatever the speed. Otherwise the upper four bits hold the direction and the
    // lower ones the speed: tele at 5 gives 0x25, wide at 9 is cut to 7 and gives 0x37.
    std::uint8_t command = 0x00;
    if (direction == ZoomDirection::tele) command = std::uint8_t(0x20 | p);
    if (direction == ZoomDirection::wide) command = std::uint8_t(0x30 | p);
    return {cameraAddress, 0x01, 0x04, 0x07, command, terminator};
}

void VISCAIPClient::panTilt(PanDirection pan, TiltDirection tilt, std::uint8_t speed) {
    panTiltMoving_ = pan != PanDirection::stop || tilt != TiltDirection::stop;
    // The sequence number is used up and the moving flag set even when send() has no socket to
    // write to.
    send(commandPayloadType, panTiltPayload(pan, tilt, speed), takeSequenceNumber());
}

void VISCAIPClient::zoom(ZoomDirection direction, std::uint8_t speed) {
    zoomMoving_ = direction != ZoomDirection::stop;
    send(commandPayloadType, zoomPayload(direction, speed), takeSequenceNumber());
}

void VISCAIPClient::send(std::uint16_t payloadType, const std::vector<std::uint8_t>& payload, std::uint32_t sequence) {
    if (!socket_) return;
    const QByteArray datagram = packet(payloadType, payload, sequence);
    if (!resolving_) {
        write(datagram);
        return;
    }
    if (waiting_.size() >= maxQueuedPackets) {
        // The sequence reset stays first; the oldest command after it makes room.
        waiting_.erase(waiting_.size() > 1 ? waiting_.begin() + 1 : waiting_.begin());
    }
    waiting_.push_back(datagram);
}

void VISCAIPClient::resolved(const QHostAddress& address) {
    address_ = address;
    // From here on send() writes directly, so the queue is emptied in the same call to keep the
    // older packets ahead of new ones.
    resolving_ = false;
    std::deque<QByteArray> waiting;
    waiting.swap(waiting_);
    for (const QByteArray& datagram : waiting) write(datagram);
}

void VISCAIPClient::write(const QByteArray& datagram) {
    // Failures (no route, refused) are not this client's to report.
    socket_->writeDatagram(datagram, address_, port_);
}

void VISCAIPClient::discardReplies() {
    while (socket_ && socket_->hasPendingDatagrams()) socket_->receiveDatagram(64);
}

void VISCAIPClient::disconnect() {
    // Calling off a running lookup keeps its answer from reaching a client already closed. A
    // second call, as when the destructor follows an explicit one, finds nothing left to do.
    if (lookupId_ >= 0) QHostInfo::abortHostLookup(lookupId_);
    lookupId_ = -1;
    resolving_ = false;
    waiting_.clear();
    socket_.reset();
}

} // namespace kalmo
