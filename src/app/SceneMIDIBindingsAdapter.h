#pragma once

#include "ui/main/SceneMIDIBindings.h"

#include <QPointer>

namespace kalmo {

class MIDIReceiver;

// The scene editor's MIDI button on the MIDI receiver: the scene learn target and the
// scene bindings. Holds the receiver weakly; once it is gone nothing is learning or
// bound and the calls do nothing. Main thread.
class SceneMIDIBindingsAdapter final : public SceneMIDIBindings {
public:
    explicit SceneMIDIBindingsAdapter(MIDIReceiver& receiver);

    bool isLearningScene(const QUuid& sceneID) const override;
    bool hasSceneBinding(const QUuid& sceneID) const override;
    void learnScene(const QUuid& sceneID) override;
    void cancelLearning() override;
    void removeSceneBinding(const QUuid& sceneID) override;
    std::shared_ptr<void> observeChanges(ChangeObserver observer) override;

private:
    QPointer<MIDIReceiver> receiver_;
};

} // namespace kalmo
