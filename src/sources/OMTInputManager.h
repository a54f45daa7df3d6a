#pragma once

#include "core/Scheduler.h"
#include "model/CanvasMode.h"
#include "model/ShowInputState.h"
#include "platform/omt/Types.h"
#include "sources/OMTStreamInput.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kalmo {

class AudioEngine;
class ShowInputState;

using OMTInputList = std::vector<std::shared_ptr<OMTStreamInput>>;

// Finds the OMT sources on the network and lists each as an OMTStreamInput: once
// started it polls discovery at once and then every second, keeps the input of a
// source that stays (and so its identity), makes a new one for a new source and stops
// the input of a source that went, unless the show holds it (it picks the source up
// again when the source is back). It sets the receive quality suggested to the
// senders from the canvas (medium for HD, high for the 4K canvases), for the listed
// inputs and for the OMT inputs in the show alike, and keeps the tally of the OMT
// inputs in the show in step with Program and Preview. It never changes the mixer
// state. Main thread.
class OMTInputManager : public QObject {
    Q_OBJECT
public:
    static constexpr double pollInterval = 1.0;
    // The addresses discovery reports now; the OMT layer's discovery by default.
    using Discover = std::function<std::vector<std::string>()>;

    // `audioEngine` plays the inputs' audio locally (none: no local playback).
    OMTInputManager(Scheduler& scheduler, AudioEngine* audioEngine, QObject* parent = nullptr,
                    Discover discover = {});
    // Stops everything, as stop() does.
    ~OMTInputManager() override;

    // The quality rule: medium for HD, high for the 4K canvases.
    static omt::Quality wantedQuality(CanvasMode mode);

    const OMTInputList& sources() const { return sources_; }
    // The quality suggested to every sender; the library's default until configured.
    omt::Quality quality() const { return quality_; }
    bool isDiscovering() const { return pollTimer_.isActive(); }

    // A new input for a listed source (the add-input sheet) or a saved one (the project
    // loader), suggesting this manager's quality. `id` null makes a new one.
    std::shared_ptr<OMTStreamInput> makeInput(const QString& name, const QString& omtAddress,
                                              const QUuid& id = QUuid());

    // Applies the quality rule to the mixer's canvas now and on every later change, and
    // follows Program, Preview and the inputs for the tally and for the quality of OMT
    // inputs that join the show. The mixer is held weakly; a later call replaces the
    // earlier subscriptions.
    void configure(ShowInputState* mixer);
    // Starts discovery: one poll at once, then one every second. Does nothing while
    // discovery runs.
    void start();
    // One poll of discovery.
    void pollSources();
    // Ends discovery: no more polls, and every listed input stops receiving, unless the
    // show holds it. Inputs in the show go on receiving.
    void stopDiscovery();
    // Ends discovery and stops every receiver, those of the inputs in the show and of
    // every input this manager made included. Each receiver thread is joined within its
    // time limit.
    void stop();

signals:
    void sourcesChanged(const kalmo::OMTInputList& sources);

private:
    void applyQualityRule(CanvasMode mode);
    // Gives every listed input and every OMT input in the show the manager's quality.
    void spreadQuality();
    void updateTally();
    void noteInputsInShow();

    Scheduler& scheduler_;
    QPointer<AudioEngine> audioEngine_;
    Discover discover_;
    QPointer<ShowInputState> mixer_;
    OMTInputList sources_;
    std::vector<std::weak_ptr<OMTStreamInput>> made_;
    // The show's OMT inputs, as of its input list's last change: a change of Program or
    // Preview walks these, not the whole show.
    InputList inShow_;
    omt::Quality quality_ = omt::Quality::defaultQuality;
    TimerHandle pollTimer_;
    std::vector<QMetaObject::Connection> mixerConnections_;
};

} // namespace kalmo
