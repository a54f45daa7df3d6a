#pragma once

#include <QUuid>
#include <functional>
#include <memory>

namespace kalmo {

// What the scene editor asks of the MIDI receiver: whether the next trigger is being
// learned for a scene, whether a scene has a trigger bound, and starting, cancelling
// and removing those. Main thread.
class SceneMIDIBindings {
public:
    using ChangeObserver = std::function<void()>;

    virtual ~SceneMIDIBindings() = default;

    // The learning target is this scene.
    virtual bool isLearningScene(const QUuid& sceneID) const = 0;
    // A trigger is bound to this scene.
    virtual bool hasSceneBinding(const QUuid& sceneID) const = 0;
    // The next trigger received is bound to this scene.
    virtual void learnScene(const QUuid& sceneID) = 0;
    // Nothing is being learned any more.
    virtual void cancelLearning() = 0;
    // Unbinds the scene's trigger; nothing when it has none.
    virtual void removeSceneBinding(const QUuid& sceneID) = 0;
    // Calls `observer` after every change of the learning target or of the scene
    // bindings, for as long as the returned token is held.
    virtual std::shared_ptr<void> observeChanges(ChangeObserver observer) = 0;
};

} // namespace kalmo
