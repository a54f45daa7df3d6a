#pragma once

#include "cameras/VISCAIPClient.h"
#include "control/RemotePTZFocus.h"
#include "model/ShowInputState.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kalmo {

class Settings;

// The operator's up to eight PTZ camera addresses, one VISCA client per filled slot,
// and the active camera: the slot whose number is the strip position (1 to 8) of the
// Preview input. Everything that steers a camera steers the active one: the joystick
// through activeClient(), the remote controls through the focus commands.
//
// The active camera is none while Preview is empty or its input sits beyond position
// 8, so a stick or a focus key never reaches a camera that has left Preview. When the
// active camera changes, or its client is replaced, a camera still moving from our
// commands is told to stop first. Main thread.
class PTZCameraManager : public QObject, public RemotePTZFocus {
    Q_OBJECT
public:
    static constexpr int slotCount = 8;
    static constexpr std::uint16_t defaultCameraPort = 52381;
    static const QString cameraIPsKey;

    static const std::vector<std::uint8_t> focusNearPayload;
    static const std::vector<std::uint8_t> focusFarPayload;
    static const std::vector<std::uint8_t> focusStopPayload;
    static const std::vector<std::uint8_t> autoFocusPayload;
    static const std::vector<std::uint8_t> manualFocusPayload;

    // Loads the saved addresses; makes no clients. `cameraPort` is the cameras' UDP port
    // (only tests pass another).
    explicit PTZCameraManager(Settings& settings, std::uint16_t cameraPort = defaultCameraPort,
                              QObject* parent = nullptr);
    ~PTZCameraManager() override;

    // Always eight entries, as typed (untrimmed); blank means no camera at that position.
    const QStringList& cameraIPs() const { return cameraIPs_; }
    // Stores the list (padded or cut to eight) and saves it at once.
    void setCameraIPs(const QStringList& ips);
    const std::optional<int>& activeCameraIndex() const { return activeCameraIndex_; }
    // The client of slot n (1 to 8), null when the slot has none.
    VISCAIPClient* client(int slot) const;
    // The client of the active camera, null when there is none.
    VISCAIPClient* activeClient() const;
    std::size_t clientCount() const { return clients_.size(); }

    // Follows the mixer's Preview and input list, at once and on every change. A later
    // call replaces the earlier subscription.
    void configure(ShowInputState* mixer);
    void previewChanged(const OptionalId& previewID, const InputList& inputs);
    // Gives every slot with an address a fresh client (new socket, sequence reset) and
    // drops the clients of blank slots.
    void reconnect();
    void saveIPs();

    // --- RemotePTZFocus: sent to the active camera, dropped when there is none.
    void focusNearStart() override;
    void focusFarStart() override;
    void focusStop() override;
    void setAutoFocus(bool on) override;
    void sendToActiveCamera(const std::vector<std::uint8_t>& payload);

signals:
    void cameraIPsChanged(const QStringList& ips);
    void activeCameraIndexChanged(const std::optional<int>& index);

private:
    void setActiveCameraIndex(const std::optional<int>& index);
    // Stops whatever our commands set moving on the camera of `slot`.
    void stopMotion(int slot);
    void sendToSlot(int slot, const std::vector<std::uint8_t>& payload);

    Settings& settings_;
    const std::uint16_t cameraPort_;
    QStringList cameraIPs_;
    std::optional<int> activeCameraIndex_;
    std::map<int, std::unique_ptr<VISCAIPClient>> clients_;
    // The slot whose focus is being racked, until a focus stop.
    std::optional<int> focusMovingSlot_;
    QPointer<ShowInputState> mixer_;
    std::vector<QMetaObject::Connection> mixerConnections_;
};

} // namespace kalmo
