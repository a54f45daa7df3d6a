/*
 * Turns the names a finder reports into a list of inputs and tells those inputs when they are on
 * Program or Preview. A timer set by start() drives pollSources(), which reconciles the names with
 * the current list, makes inputs through makeInput() and publishes the result through
 * setSources(). Separately, configure() subscribes to the mixer, whose signals refresh inShow_ and
 * send the tally from it. Inputs are shared with the show, so made_ holds them weakly and stop()
 * uses it to reach those no longer listed.
 */
#include "sources/NDIInputManager.h"

#include "audio/AudioEngine.h"
#include "core/Log.h"
#include "model/ShowInputState.h"
#include "platform/ndi/Library.h"
#include "sources/SourceReconciliation.h"

#include <algorithm>

namespace kalmo {

const char* const NDIInputManager::initializeFailedLine =
    "NDI: initialize failed — check the SDK is installed and libndi.dylib is embedded/linked.";

namespace {
std::vector<std::string> finderNames(const ndi::Finder& finder) {
    std::vector<std::string> names;
    for (const auto& source : finder.currentSources()) names.push_back(source.ndiName);
    return names;
}
} // namespace

NDIInputManager::NDIInputManager(Scheduler& scheduler, AudioEngine* audioEngine, QObject* parent, Find find)
    : QObject(parent),
      scheduler_(scheduler),
      audioEngine_(audioEngine),
      find_(find ? std::move(find) : Find(&finderNames)) {}

NDIInputManager::~NDIInputManager() { stop(); }

std::shared_ptr<NDIStreamInput> NDIInputManager::makeInput(const QString& name, const QString& ndiSourceName,
                                                           const QUuid& id) {
    // The engine is held by a QPointer, so an input made after the engine has gone gets null here.
    auto input = std::make_shared<NDIStreamInput>(name, ndiSourceName, scheduler_, audioEngine_.data(), id);
    input->setManager(this);
    // Forget inputs that have gone, so the list stays as long as the live ones.
    made_.erase(std::remove_if(made_.begin(), made_.end(), [](const auto& w) { return w.expired(); }),
                made_.end());
    made_.push_back(input);
    return input;
}

void NDIInputManager::configure(ShowInputState* mixer) {
    // The old connections go first; otherwise a second call with the same mixer would run each
    // handler twice per change.
    for (auto& c : mixerConnections_) disconnect(c);
    mixerConnections_.clear();
    mixer_ = mixer;
    inShow_.clear();
    applyBandwidthRule();
    if (!mixer) return;
    mixerConnections_.push_back(
        connect(mixer, &ShowInputState::canvasModeChanged, this, [this] { applyBandwidthRule(); }));
    mixerConnections_.push_back(
        connect(mixer, &ShowInputState::programInputIDChanged, this, [this] { updateTally(); }));
    mixerConnections_.push_back(
        connect(mixer, &ShowInputState::previewInputIDChanged, this, [this] { updateTally(); }));
    // The list is rebuilt before the tally goes out, because updateTally() walks inShow_: an input
    // just added gets its tally within the same change.
    mixerConnections_.push_back(connect(mixer, &ShowInputState::inputsChanged, this, [this] {
        noteInputsInShow();
        updateTally();
    }));
    noteInputsInShow();
    updateTally();
}

void NDIInputManager::noteInputsInShow() {
    inShow_.clear();
    if (!mixer_) return;
    for (const auto& in : mixer_->inputs())
        if (in && in->as<NDIStreamInput>()) inShow_.push_back(in);
}

void NDIInputManager::applyBandwidthRule() { bandwidth_ = ndi::Bandwidth::highest; }

void NDIInputManager::updateTally() {
    if (!mixer_ || !drivesTally_) return;
    const OptionalId program = mixer_->programInputID();
    const OptionalId preview = mixer_->previewInputID();
    // An input that is neither on Program nor on Preview is sent false for both, which clears a
    // tally it had before.
    for (const auto& in : inShow_) in->as<NDIStreamInput>()->setTally(program == in->id(), preview == in->id());
}

void NDIInputManager::start() {
    // The library stays initialized across stopDiscovery(), so a start after that only makes a new
    // finder and timer.
    if (!initialized_) {
        if (!ndi::initialize()) {
            consoleLine(QString::fromUtf8(initializeFailedLine));
            return;
        }
        initialized_ = true;
    }
    if (!findInstance_) {
        ndi::FinderSettings settings;
        settings.showLocalSources = true;
        findInstance_ = ndi::Finder::create(settings);
    }
    if (pollTimer_.isActive()) return;
    // The guarded pointer turns a tick into nothing once the manager is destroyed.
    QPointer<NDIInputManager> self(this);
    pollTimer_ = scheduler_.every(pollInterval, [self] {
        if (self) self->pollSources();
    });
}

void NDIInputManager::pollSources() {
    if (!findInstance_) return;
    // Inputs are matched by the full source name; the shorter display name only names a new input.
    auto result = reconcileSources<NDIStreamInput>(
        sources_, find_(*findInstance_), [](const NDIStreamInput& in) { return in.ndiSourceName().toStdString(); },
        [this](const std::string& full) {
            return makeInput(QString::fromStdString(networkSourceDisplayName(full)), QString::fromStdString(full));
        });
    // A source that went stops its listed input, unless the show holds it: a network
    // blink must not take a camera off the show, and its receiver picks the source up
    // again when it is back.
    for (const auto& gone : result.vanished)
        if (!gone->isInShow()) gone->stopReceiver();
    setSources(std::move(result.sources));
}

void NDIInputManager::setSources(NDIInputList sources) {
    // Compares pointers in order: a poll that keeps the same inputs in the same order is silent,
    // while a mere change of order is published.
    if (sources == sources_) return;
    sources_ = std::move(sources);
    emit sourcesChanged(sources_);
}

void NDIInputManager::stopDiscovery() {
    pollTimer_.cancel();
    pollTimer_ = {};
    // The list itself is kept, so a later start reconciles against these same inputs.
    for (const auto& in : sources_)
        if (!in->isInShow()) in->stopReceiver();
    findInstance_.reset();
}

// Receivers are stopped before the library is released, since their threads call into it. An input
// can be in the list, the show and made_ at once, so stopReceiver() may be called on it more than
// once.
void NDIInputManager::stop() {
    stopDiscovery();
    if (mixer_)
        for (const auto& in : mixer_->inputs())
            if (auto* ndiInput = in ? in->as<NDIStreamInput>() : nullptr) ndiInput->stopReceiver();
    for (const auto& weak : made_)
        if (auto in = weak.lock()) in->stopReceiver();
    // The flag pairs each release with one successful initialize: the destructor running after an
    // explicit stop() does not release twice.
    if (initialized_) {
        ndi::destroy();
        initialized_ = false;
    }
}

} // namespace kalmo
