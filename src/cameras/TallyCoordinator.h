#pragma once

#include "core/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace kalmo {

class KalmoTallyBroadcaster;
class MixerState;
class Settings;

// Decides which inputs are on Program (the Program input, the outgoing input while a
// fade or the T-bar is under way, every switched-on PIP slot's input and both DSK
// inputs) and which one is on Preview, lights the NDI cameras' tally through their
// receivers and publishes the same state, as input names, on the network tally
// service. The whole tally is recomputed, in a later main-thread turn, after every
// change of Program, Preview, the inputs, the PIP slots, the DSK inputs, the outgoing
// input and the T-bar; the end of a timed fade has a refresh of its own. Main thread.
class TallyCoordinator : public QObject {
    Q_OBJECT
public:
    static const QString cameraLightsKey;
    static const QString publishKey;

    // Reads both switches (true when absent), starts the service when publishing is on,
    // and follows the mixer.
    TallyCoordinator(MixerState& mixer, Scheduler& scheduler, Settings& settings,
                     std::unique_ptr<KalmoTallyBroadcaster> broadcaster, QObject* parent = nullptr);
    ~TallyCoordinator() override;

    bool drivesCameraLights() const { return drivesCameraLights_; }
    // Stored at once; the cameras follow at the refresh this runs.
    void setDrivesCameraLights(bool on);
    bool publishesOnNetwork() const { return publishesOnNetwork_; }
    // Stored at once; on starts the service and publishes, off stops it.
    void setPublishesOnNetwork(bool on);

    void refreshTally();
    std::set<QUuid> programInputIDs() const;
    // Schedules one refresh for the end of the running timed transition.
    void handleFade();

    KalmoTallyBroadcaster& broadcaster() { return *broadcaster_; }

    // At quit: every NDI input in the show goes off/off (lamps dark), the service stops
    // and no later change lights anything again.
    void shutDown();

signals:
    void drivesCameraLightsChanged(bool on);
    void publishesOnNetworkChanged(bool on);

private:
    void scheduleRefresh();
    // The end-of-fade refresh of the fade that started at `startTime`.
    void fadeEndReached(double startTime);

    QPointer<MixerState> mixer_;
    Scheduler& scheduler_;
    Settings& settings_;
    std::unique_ptr<KalmoTallyBroadcaster> broadcaster_;
    bool drivesCameraLights_ = true;
    bool publishesOnNetwork_ = true;
    std::vector<QMetaObject::Connection> subscriptions_;
    std::optional<double> pendingFadeCompletionStartTime_;
    bool refreshQueued_ = false;
    bool isShutDown_ = false;
};

} // namespace kalmo
