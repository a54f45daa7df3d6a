/*
 * Steers the camera that belongs to the previewed input and keeps the stored list of camera
 * addresses. Slots count from 1 and follow input order; clients_ holds a client for each slot that
 * had an address at the last reconnect(). A preview or input change picks the active slot, and
 * focus commands go to that slot's client. focusMovingSlot_ remembers where a focus move was
 * started, so the move can be stopped when the active slot changes.
 */
#include "cameras/PTZCameraManager.h"

#include "core/Settings.h"

namespace kalmo {

const QString PTZCameraManager::cameraIPsKey = QStringLiteral("com.mervaloft.kalmo.ptzCameraIPs");

const std::vector<std::uint8_t> PTZCameraManager::focusNearPayload{0x81, 0x01, 0x04, 0x08, 0x34, 0xFF};
const std::vector<std::uint8_t> PTZCameraManager::focusFarPayload{0x81, 0x01, 0x04, 0x08, 0x24, 0xFF};
const std::vector<std::uint8_t> PTZCameraManager::focusStopPayload{0x81, 0x01, 0x04, 0x08, 0x00, 0xFF};
const std::vector<std::uint8_t> PTZCameraManager::autoFocusPayload{0x81, 0x01, 0x04, 0x38, 0x02, 0xFF};
const std::vector<std::uint8_t> PTZCameraManager::manualFocusPayload{0x81, 0x01, 0x04, 0x38, 0x03, 0xFF};

namespace {
// Cuts or pads to exactly slotCount entries, so indexing with slot - 1 stays in range: three
// addresses gain empty ones, and surplus ones at the end are dropped.
QStringList eightEntries(const QStringList& ips) {
    QStringList out = ips.mid(0, PTZCameraManager::slotCount);
    while (out.size() < PTZCameraManager::slotCount) out << QString();
    return out;
}

// Spaces and tabs at both ends go; line breaks stay.
QString trimmedAddress(const QString& text) {
    qsizetype begin = 0, end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}
} // namespace

PTZCameraManager::PTZCameraManager(Settings& settings, std::uint16_t cameraPort, QObject* parent)
    : QObject(parent), settings_(settings), cameraPort_(cameraPort), cameraIPs_(eightEntries({})) {
    const auto stored = settings_.stringListValue(cameraIPsKey);
    // With nothing stored, the empty entries from the initialiser stay and nothing is written.
    if (!stored) return;
    // Written back at once, so the store holds exactly eight entries from now on.
    setCameraIPs(*stored);
}

PTZCameraManager::~PTZCameraManager() {
    // Cut here because the QObject base would do so only after this class's members are destroyed,
    // and a signal in between would reach them.
    for (auto& c : mixerConnections_) disconnect(c);
}

// Stores and announces the addresses only. Existing clients keep their old address until
// reconnect() is called.
void PTZCameraManager::setCameraIPs(const QStringList& ips) {
    cameraIPs_ = eightEntries(ips);
    saveIPs();
    emit cameraIPsChanged(cameraIPs_);
}

void PTZCameraManager::saveIPs() { settings_.setValue(cameraIPsKey, cameraIPs_); }

VISCAIPClient* PTZCameraManager::client(int slot) const {
    const auto it = clients_.find(slot);
    return it == clients_.end() ? nullptr : it->second.get();
}

VISCAIPClient* PTZCameraManager::activeClient() const {
    return activeCameraIndex_ ? client(*activeCameraIndex_) : nullptr;
}

void PTZCameraManager::configure(ShowInputState* mixer) {
    // Without this, a former mixer would go on switching cameras, and configuring the same one
    // twice would handle each change twice.
    for (auto& c : mixerConnections_) disconnect(c);
    mixerConnections_.clear();
    mixer_ = mixer;
    // Without a mixer the active slot stays as it was.
    if (!mixer) return;
    const auto follow = [this] {
        if (mixer_) previewChanged(mixer_->previewInputID(), mixer_->inputs());
    };
    mixerConnections_.push_back(connect(mixer, &ShowInputState::previewInputIDChanged, this, follow));
    mixerConnections_.push_back(connect(mixer, &ShowInputState::inputsChanged, this, follow));
    // Applies the current preview at once instead of waiting for the first change.
    follow();
}

void PTZCameraManager::previewChanged(const OptionalId& previewID, const InputList& inputs) {
    std::optional<int> slot;
    if (previewID) {
        for (std::size_t i = 0; i < inputs.size() && i < std::size_t(slotCount); ++i)
            if (inputs[i] && inputs[i]->id() == *previewID) {
                // The input at index 2 belongs to slot 3. A previewed input beyond the last slot
                // leaves the slot empty, so no camera is active.
                slot = int(i) + 1;
                break;
            }
    }
    setActiveCameraIndex(slot);
}

void PTZCameraManager::setActiveCameraIndex(const std::optional<int>& index) {
    const std::optional<int> previous = activeCameraIndex_;
    // The camera being left is stopped first, since later stop commands go to the new slot and
    // would not reach it. An empty index also counts as leaving.
    if (previous && previous != index) stopMotion(*previous);
    activeCameraIndex_ = index;
    // Announced on every assignment, also when the slot stays the same.
    emit activeCameraIndexChanged(activeCameraIndex_);
}

// Sends a stop only for movements known to be running, so an idle camera gets no commands.
void PTZCameraManager::stopMotion(int slot) {
    VISCAIPClient* c = client(slot);
    if (!c) return;
    if (c->isPanTiltMoving()) c->panTilt(VISCAIPClient::PanDirection::stop, VISCAIPClient::TiltDirection::stop, 12);
    if (c->isZoomMoving()) c->zoom(VISCAIPClient::ZoomDirection::stop, 0);
    if (focusMovingSlot_ == slot) {
        sendToSlot(slot, focusStopPayload);
        focusMovingSlot_.reset();
    }
}

void PTZCameraManager::reconnect() {
    for (int slot = 1; slot <= slotCount; ++slot) {
        // Trimmed for connecting only; the stored text stays as entered.
        const QString host = trimmedAddress(cameraIPs_[slot - 1]);
        if (auto it = clients_.find(slot); it != clients_.end()) {
            // The stop goes out through the old client, so it has to come before the disconnect
            // and the erase.
            stopMotion(slot);
            it->second->disconnect();
            clients_.erase(it);
        }
        if (focusMovingSlot_ == slot) focusMovingSlot_.reset();
        // A blank address leaves the slot without a client, and commands for it are then dropped
        // in sendToSlot().
        if (!host.isEmpty()) clients_[slot] = std::make_unique<VISCAIPClient>(host, cameraPort_);
    }
}

void PTZCameraManager::sendToSlot(int slot, const std::vector<std::uint8_t>& payload) {
    VISCAIPClient* c = client(slot);
    if (!c) return;
    c->send(VISCAIPClient::commandPayloadType, payload, c->takeSequenceNumber());
}

void PTZCameraManager::sendToActiveCamera(const std::vector<std::uint8_t>& payload) {
    if (activeCameraIndex_) sendToSlot(*activeCameraIndex_, payload);
}

void PTZCameraManager::focusNearStart() {
    // Marked only if a client exists to receive the command; otherwise a move that never started
    // would be recorded.
    if (activeClient()) focusMovingSlot_ = activeCameraIndex_;
    sendToActiveCamera(focusNearPayload);
}

void PTZCameraManager::focusFarStart() {
    if (activeClient()) focusMovingSlot_ = activeCameraIndex_;
    sendToActiveCamera(focusFarPayload);
}

void PTZCameraManager::focusStop() {
    // The mark is cleared only if it belongs to the active slot, but the stop command is sent
    // either way.
    if (focusMovingSlot_ == activeCameraIndex_) focusMovingSlot_.reset();
    sendToActiveCamera(focusStopPayload);
}

void PTZCameraManager::setAutoFocus(bool on) { sendToActiveCamera(on ? autoFocusPayload : manualFocusPayload); }

} // namespace kalmo
