#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class QUdpSocket;

namespace kalmo {

// Sends VISCA commands to one PTZ camera over UDP, each packet framed with the 8-byte
// VISCA-over-IP header (payload type, payload length, sequence number, big-endian).
// Send-only: the camera's acknowledgements, completions and errors are read and thrown
// away, never interpreted, and an unreachable camera goes unnoticed.
//
// A host given by name is looked up once, in the background; packets sent meanwhile
// wait (at most maxQueuedPackets, the oldest command dropped first) and go out in order
// when the address is known. A name that does not resolve leaves the client inert.
// Main thread.
class VISCAIPClient : public QObject {
    Q_OBJECT
public:
    enum class PanDirection { left, right, stop };
    enum class TiltDirection { up, down, stop };
    enum class ZoomDirection { tele, wide, stop };

    static constexpr std::uint16_t commandPayloadType = 0x0100;
    static constexpr std::uint16_t controlPayloadType = 0x0200;
    static constexpr std::size_t headerSize = 8;
    static constexpr std::size_t maxQueuedPackets = 64;
    static constexpr std::uint8_t minPanTiltSpeed = 1;
    static constexpr std::uint8_t maxPanTiltSpeed = 24;
    static constexpr std::uint8_t maxZoomSpeed = 7;

    // Opens the camera's socket unless the host is empty or the port is 0, then sends
    // the sequence reset (control payload 01, sequence number 0).
    VISCAIPClient(const QString& host, std::uint16_t port, QObject* parent = nullptr);
    ~VISCAIPClient() override;

    // One pan/tilt drive: both moving axes at the speed clamped to 1...24, a stopped
    // axis at speed 0.
    void panTilt(PanDirection pan, TiltDirection tilt, std::uint8_t speed);
    // One zoom command: tele or wide at the speed clamped to at most 7, or stop.
    void zoom(ZoomDirection direction, std::uint8_t speed);
    // Frames the payload with the given type and sequence number and sends it; nothing
    // without a connection. Leaves the counter alone: a caller sending a VISCA command
    // takes its number with takeSequenceNumber().
    void send(std::uint16_t payloadType, const std::vector<std::uint8_t>& payload, std::uint32_t sequence);
    // Closes the socket; the client stays inert from then on.
    void disconnect();

    // The number the next VISCA command carries.
    std::uint32_t sequenceNumber() const { return sequenceNumber_; }
    void setSequenceNumber(std::uint32_t n) { sequenceNumber_ = n; }
    // The current number, with the counter advanced by one (wrapping to 0).
    std::uint32_t takeSequenceNumber() { return sequenceNumber_++; }

    bool isConnected() const { return socket_ != nullptr; }
    // Whether the last pan/tilt or zoom command set the camera moving.
    bool isPanTiltMoving() const { return panTiltMoving_; }
    bool isZoomMoving() const { return zoomMoving_; }

    // One framed packet: header and payload.
    static QByteArray packet(std::uint16_t payloadType, const std::vector<std::uint8_t>& payload,
                             std::uint32_t sequence);
    static std::vector<std::uint8_t> panTiltPayload(PanDirection pan, TiltDirection tilt, std::uint8_t speed);
    static std::vector<std::uint8_t> zoomPayload(ZoomDirection direction, std::uint8_t speed);

private:
    void resolved(const QHostAddress& address);
    void write(const QByteArray& datagram);
    void discardReplies();

    std::unique_ptr<QUdpSocket> socket_;
    QHostAddress address_;
    std::uint16_t port_ = 0;
    bool resolving_ = false;
    int lookupId_ = -1;
    std::deque<QByteArray> waiting_;
    std::uint32_t sequenceNumber_ = 0;
    bool panTiltMoving_ = false;
    bool zoomMoving_ = false;
};

} // namespace kalmo
