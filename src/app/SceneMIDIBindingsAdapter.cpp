/*
 * Maps the scene editor's learn, query and remove calls onto a MIDI receiver, building a learn
 * target from the scene's id for each call. No scene state is kept here, so callers query again
 * after a change.
 */
#include "app/SceneMIDIBindingsAdapter.h"

#include "midi/MIDIReceiver.h"

namespace kalmo {

SceneMIDIBindingsAdapter::SceneMIDIBindingsAdapter(MIDIReceiver& receiver) : receiver_(&receiver) {}

bool SceneMIDIBindingsAdapter::isLearningScene(const QUuid& sceneID) const {
    return receiver_ && receiver_->isLearning(MIDILearnTarget::scene(sceneID));
}

bool SceneMIDIBindingsAdapter::hasSceneBinding(const QUuid& sceneID) const {
    return receiver_ && receiver_->sceneBindings().count(sceneID) > 0;
}

void SceneMIDIBindingsAdapter::learnScene(const QUuid& sceneID) {
    if (receiver_) receiver_->setLearningTarget(MIDILearnTarget::scene(sceneID));
}

// Ends whatever is being learned, whether or not it is a scene.
void SceneMIDIBindingsAdapter::cancelLearning() {
    if (receiver_) receiver_->setLearningTarget(std::nullopt);
}

void SceneMIDIBindingsAdapter::removeSceneBinding(const QUuid& sceneID) {
    if (receiver_) receiver_->unbind(MIDILearnTarget::scene(sceneID));
}

std::shared_ptr<void> SceneMIDIBindingsAdapter::observeChanges(ChangeObserver observer) {
    if (!receiver_) return nullptr;
    MIDIReceiver* r = receiver_.data();
    auto connections = std::make_shared<std::vector<QMetaObject::Connection>>();
    connections->push_back(QObject::connect(r, &MIDIReceiver::learningTargetChanged, r, [observer] { observer(); }));
    connections->push_back(QObject::connect(r, &MIDIReceiver::sceneBindingsChanged, r, [observer] { observer(); }));
    // The int is only a placeholder: the deleter does the work, disconnecting both signals when
    // the last copy of the token goes. If the receiver was destroyed first, its connections are
    // already gone and disconnect just returns false.
    return std::shared_ptr<void>(new int(0), [connections](int* p) {
        for (const auto& c : *connections) QObject::disconnect(c);
        delete p;
    });
}

} // namespace kalmo
