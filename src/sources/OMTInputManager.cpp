#include "sources/OMTInputManager.h"

#include "audio/AudioEngine.h"
#include "model/ShowInputState.h"
#include "platform/omt/Discovery.h"
#include "sources/SourceReconciliation.h"

#include <algorithm>

namespace kalmo {

OMTInputManager::OMTInputManager(Scheduler& scheduler, AudioEngine* audioEngine, QObject* parent,
                                 Discover discover)
    : QObject(parent),
      scheduler_(scheduler),
      audioEngine_(audioEngine),
      discover_(discover ? std::move(discover) : Discover(&omt::discoveryAddresses)) {}

OMTInputManager::~OMTInputManager() { stop(); }

omt::Quality OMTInputManager::wantedQuality(CanvasMode mode) {
    return mode == CanvasMode::hd ? omt::Quality::medium : omt::Quality::high;
}

std::shared_ptr<OMTStreamInput> OMTInputManager::makeInput(const QString& name, const QString& omtAddress,
                                                           const QUuid& id) {
    auto input = std::make_shared<OMTStreamInput>(name, omtAddress, scheduler_, audioEngine_.data(), id);
    input->setSuggestedQuality(quality_);
    made_.erase(std::remove_if(made_.begin(), made_.end(), [](const auto& w) { return w.expired(); }),
                made_.end());
    made_.push_back(input);
    return input;
}

void OMTInputManager::noteInputsInShow() {
    inShow_.clear();
    if (!mixer_) return;
    for (const auto& in : mixer_->inputs())
        if (in && in->as<OMTStreamInput>()) inShow_.push_back(in);
}

void OMTInputManager::configure(ShowInputState* mixer) {
    for (auto& c : mixerConnections_) disconnect(c);
    mixerConnections_.clear();
    mixer_ = mixer;
    inShow_.clear();
    if (!mixer) return;
    applyQualityRule(mixer->canvasMode());
    mixerConnections_.push_back(connect(mixer, &ShowInputState::canvasModeChanged, this,
                                        [this](CanvasMode mode) { applyQualityRule(mode); }));
    mixerConnections_.push_back(
        connect(mixer, &ShowInputState::programInputIDChanged, this, [this] { updateTally(); }));
    mixerConnections_.push_back(
        connect(mixer, &ShowInputState::previewInputIDChanged, this, [this] { updateTally(); }));
    mixerConnections_.push_back(connect(mixer, &ShowInputState::inputsChanged, this, [this] {
        // An input that joins the show (a new object made by the add-input sheet or the
        // project loader) takes the quality of the canvas too.
        noteInputsInShow();
        spreadQuality();
        updateTally();
    }));
    noteInputsInShow();
    spreadQuality();
    updateTally();
}

void OMTInputManager::applyQualityRule(CanvasMode mode) {
    const omt::Quality wanted = wantedQuality(mode);
    if (wanted == quality_) return;
    quality_ = wanted;
    spreadQuality();
}

void OMTInputManager::spreadQuality() {
    // Each input sends only when its own value changes, so a running receiver takes a
    // new quality once and nothing is restarted.
    for (const auto& in : sources_) in->setSuggestedQuality(quality_);
    for (const auto& in : inShow_) in->as<OMTStreamInput>()->setSuggestedQuality(quality_);
}

void OMTInputManager::updateTally() {
    if (!mixer_) return;
    const OptionalId program = mixer_->programInputID();
    const OptionalId preview = mixer_->previewInputID();
    for (const auto& in : inShow_) in->as<OMTStreamInput>()->setTally(program == in->id(), preview == in->id());
}

void OMTInputManager::start() {
    if (pollTimer_.isActive()) return;
    QPointer<OMTInputManager> self(this);
    pollTimer_ = scheduler_.every(pollInterval, [self] {
        if (self) self->pollSources();
    });
    pollSources();
}

void OMTInputManager::pollSources() {
    // An empty report empties the list; the inputs that leave it are handled like any
    // source that went (below), so an input the show holds keeps its receiver running
    // while it is not listed.
    auto result = reconcileSources<OMTStreamInput>(
        sources_, discover_(), [](const OMTStreamInput& in) { return in.omtAddress().toStdString(); },
        [this](const std::string& full) {
            return makeInput(QString::fromStdString(networkSourceDisplayName(full)), QString::fromStdString(full));
        });
    // A source that went stops its listed input, unless the show holds it: a network
    // blink must not take a camera off the show, and its receiver picks the source up
    // again when it is back.
    for (const auto& gone : result.vanished)
        if (!gone->isInShow()) gone->stopReceiver();
    if (result.sources == sources_) return;
    sources_ = std::move(result.sources);
    emit sourcesChanged(sources_);
}

void OMTInputManager::stopDiscovery() {
    pollTimer_.cancel();
    pollTimer_ = {};
    for (const auto& in : sources_)
        if (!in->isInShow()) in->stopReceiver();
}

void OMTInputManager::stop() {
    stopDiscovery();
    for (const auto& in : inShow_) in->as<OMTStreamInput>()->stopReceiver();
    for (const auto& weak : made_)
        if (auto in = weak.lock()) in->stopReceiver();
}

} // namespace kalmo
