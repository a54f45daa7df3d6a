#pragma once

#include "core/Scheduler.h"
#include "model/ShowInputState.h"
#include "platform/ndi/Finder.h"
#include "platform/ndi/Types.h"
#include "sources/NDIStreamInput.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <string>
#include <memory>
#include <vector>

namespace kalmo {

class AudioEngine;
class ShowInputState;

using NDIInputList = std::vector<std::shared_ptr<NDIStreamInput>>;

// Finds the NDI sources on the network and lists each as an NDIStreamInput: once
// started it polls the finder every second, keeps the input of a source that stays
// (and so its identity), makes a new one for a new source and stops the input of a
// source that went, unless the show holds it (it picks the source up again when the
// source is back). It keeps the tally of the NDI inputs in the show in step with
// Program and Preview. It never changes the mixer state. Main thread.
class NDIInputManager : public QObject {
    Q_OBJECT
public:
    static constexpr double pollInterval = 1.0;
    static const char* const initializeFailedLine;
    // The full names the finder reports now; the finder's own list by default.
    using Find = std::function<std::vector<std::string>(const ndi::Finder&)>;

    // `audioEngine` plays the inputs' audio locally (none: no local playback).
    NDIInputManager(Scheduler& scheduler, AudioEngine* audioEngine, QObject* parent = nullptr,
                    Find find = {});
    // Stops everything, as stop() does.
    ~NDIInputManager() override;

    // The sources found by the last poll, in the finder's order; empty before.
    const NDIInputList& sources() const { return sources_; }
    // The receive bandwidth of every input: the highest, for every canvas.
    ndi::Bandwidth bandwidth() const { return bandwidth_; }
    bool isInitialized() const { return initialized_; }
    bool isDiscovering() const { return pollTimer_.isActive(); }

    // A new input for a listed source (the add-input sheet) or a saved one (the project
    // loader): it receives at this manager's bandwidth. `id` null makes a new one.
    std::shared_ptr<NDIStreamInput> makeInput(const QString& name, const QString& ndiSourceName,
                                              const QUuid& id = QUuid());

    // Follows the mixer (held weakly): the bandwidth rule on every canvas change, and
    // the tally of the NDI inputs in the show on every change of Program, Preview or
    // the inputs. A later call replaces the earlier subscriptions.
    void configure(ShowInputState* mixer);
    // Whether this manager keeps the tally of the show's NDI inputs (it does until the
    // application's tally coordinator, which knows more of the show, takes it over).
    void setDrivesTally(bool drives) { drivesTally_ = drives; }
    bool drivesTally() const { return drivesTally_; }
    // Starts the library and discovery: a finder, polled every second from one second
    // on. Does nothing while discovery runs; after a failed start (one line on the
    // console) a later call tries again.
    void start();
    // One poll of the finder.
    void pollSources();
    // Ends discovery: no more polls, every listed input the show does not hold stops
    // receiving, the finder goes. Inputs in the show go on receiving.
    void stopDiscovery();
    // Ends discovery and stops every receiver, those of the inputs in the show and of
    // every input this manager made included, then releases the library. Each receiver
    // thread is joined within its time limit.
    void stop();

signals:
    void sourcesChanged(const kalmo::NDIInputList& sources);

private:
    void applyBandwidthRule();
    void updateTally();
    void noteInputsInShow();
    void setSources(NDIInputList sources);

    Scheduler& scheduler_;
    QPointer<AudioEngine> audioEngine_;
    Find find_;
    QPointer<ShowInputState> mixer_;
    NDIInputList sources_;
    std::vector<std::weak_ptr<NDIStreamInput>> made_;
    // The show's NDI inputs, as of its input list's last change: a change of Program or
    // Preview walks these, not the whole show.
    InputList inShow_;
    ndi::Bandwidth bandwidth_ = ndi::Bandwidth::highest;
    std::unique_ptr<ndi::Finder> findInstance_;
    TimerHandle pollTimer_;
    bool initialized_ = false;
    bool drivesTally_ = true;
    std::vector<QMetaObject::Connection> mixerConnections_;
};

} // namespace kalmo
