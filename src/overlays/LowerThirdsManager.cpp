/*
 * Keeps the list of clips, while what is on air is read from the mixer's PIP layout each time it
 * is needed. addClip registers the input with the mixer, lists the clip and subscribes to the end
 * of its playback. play passes the slot on to the mixer; stop, the end of playback and removal all
 * go through takeOffAir, which edits a copy of the layout. The id shared by clip and input links
 * the list, the layout, the mixer's inputs and the subscriptions.
 */
#include "overlays/LowerThirdsManager.h"

#include "mixer/MixerState.h"
#include "sources/MediaFileInput.h"

#include <algorithm>

namespace kalmo {

LowerThirdsManager::LowerThirdsManager(MediaInputMaker makeMediaInput, QObject* parent)
    : QObject(parent), makeMediaInput_(std::move(makeMediaInput)) {}

LowerThirdsManager::~LowerThirdsManager() {
    for (const auto& [id, connection] : finishObservers_) disconnect(connection);
}

void LowerThirdsManager::setMixer(MixerState* mixer) { mixer_ = mixer; }

MixerState* LowerThirdsManager::mixer() const { return mixer_; }

std::set<QUuid> LowerThirdsManager::clipIDs() const {
    std::set<QUuid> ids;
    for (const auto& c : clips_) ids.insert(c->id());
    return ids;
}

LowerThirdClipRef LowerThirdsManager::clip(const QUuid& id) const {
    for (const auto& c : clips_)
        if (c->id() == id) return c;
    return nullptr;
}

LowerThirdClipRef LowerThirdsManager::addClip(const QString& filePath, qint64 slot) {
    if (!mixer_ || !makeMediaInput_) return nullptr;
    std::shared_ptr<MediaFileInput> input = makeMediaInput_(filePath);
    if (!input) return nullptr;
    mixer_->addInput(std::make_shared<AnyInputSource>(input));
    auto clip = std::make_shared<LowerThirdClip>(input, slot);
    clips_.push_back(clip);
    // The input keeps the handler and the clip keeps the input, so a strong pointer in the handler
    // would form a cycle and neither would be freed.
    std::weak_ptr<LowerThirdClip> weakClip = clip;
    // The manager is the context: the subscription ends with it.
    finishObservers_[clip->id()] = connect(input.get(), &MediaFileInput::didFinishPlaying, this,
                                           [this, weakClip] { clipDidFinish(weakClip); });
    emit clipsChanged(clips_);
    return clip;
}

std::vector<qint64> LowerThirdsManager::onAirSlots(const QUuid& clipID) const {
    std::vector<qint64> onAir;
    if (!mixer_) return onAir;
    const auto& layout = mixer_->pictureInPictures();
    // Slots count from 1 and the layout from 0: a clip enabled at indices 0 and 2 gives {1, 3}.
    for (std::size_t i = 0; i < layout.size(); ++i)
        if (layout[i].isEnabled && layout[i].inputID == clipID) onAir.push_back(static_cast<qint64>(i) + 1);
    return onAir;
}

void LowerThirdsManager::play(const LowerThirdClip& clip) {
    if (!mixer_ || !mixer_->input(clip.id())) return;
    mixer_->showPIP(clip.targetPIPSlot(), clip.id());
}

void LowerThirdsManager::stop(const LowerThirdClip& clip) {
    if (mixer_) takeOffAir(clip.id(), mixer_->defaultFadeDuration());
}

void LowerThirdsManager::takeOffAir(const QUuid& clipID, double duration) {
    const std::vector<qint64> onAir = onAirSlots(clipID);
    // A clip that is off air must not begin a transition, as that would submit a layout with
    // nothing changed.
    if (onAir.empty()) return;
    PictureInPictureList layout = mixer_->pictureInPictures();
    // The slot numbers were taken from this same layout, so n - 1 is within its range.
    for (qint64 n : onAir) layout[static_cast<std::size_t>(n - 1)].isEnabled = false;
    mixer_->beginPIPTransition(layout, duration);
}

void LowerThirdsManager::clipDidFinish(const std::weak_ptr<LowerThirdClip>& weakClip) {
    const LowerThirdClipRef clip = weakClip.lock();
    if (!clip || !mixer_) return;
    // The input has paused on its last picture, which stays in the box while it fades.
    takeOffAir(clip->id(), mixer_->defaultFadeDuration());
}

void LowerThirdsManager::removeClip(const LowerThirdClip& clip) {
    // Copied because the steps below need the id after the list has let go of the clip.
    const QUuid id = clip.id();
    // Holds the clip while it is taken apart: the caller may hold only this reference.
    const LowerThirdClipRef keep = this->clip(id);
    // Its input leaves the show now, so its box cannot fade: the slot goes off at once.
    if (mixer_) takeOffAir(id, 0.0);
    if (auto it = finishObservers_.find(id); it != finishObservers_.end()) {
        disconnect(it->second);
        finishObservers_.erase(it);
    }
    if (mixer_) mixer_->removeInput(id);
    const auto before = clips_.size();
    clips_.erase(std::remove_if(clips_.begin(), clips_.end(), [&](const LowerThirdClipRef& c) { return c->id() == id; }),
                 clips_.end());
    // Removing a clip that is not in the list leaves the size as it was, and no signal goes out.
    if (clips_.size() != before) emit clipsChanged(clips_);
}

} // namespace kalmo
