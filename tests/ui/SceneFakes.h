#pragma once

#include "mixer/MixerFakes.h"
#include "ui/main/SceneMIDIBindings.h"

#include <QCoreApplication>
#include <QEvent>
#include <map>
#include <optional>

namespace kalmo::test {

// The MIDI receiver as the scene editor sees it; the test plays a received trigger.
class FakeSceneMIDI final : public SceneMIDIBindings {
public:
    bool isLearningScene(const QUuid& id) const override { return learning == id; }
    bool hasSceneBinding(const QUuid& id) const override { return bindings.count(id) > 0; }
    void learnScene(const QUuid& id) override {
        learning = id;
        notify();
    }
    void cancelLearning() override {
        learning.reset();
        notify();
    }
    void removeSceneBinding(const QUuid& id) override {
        if (bindings.erase(id)) notify();
    }
    std::shared_ptr<void> observeChanges(ChangeObserver observer) override {
        auto token = std::make_shared<ChangeObserver>(std::move(observer));
        observers.push_back(token);
        return token;
    }

    // A note arrives: bound to the scene being learned, if any.
    void receive(int note) {
        if (!learning) return;
        bindings[*learning] = note;
        learning.reset();
        notify();
    }

    std::optional<QUuid> learning;
    std::map<QUuid, int> bindings;

private:
    void notify() {
        for (const auto& weak : observers)
            if (auto observer = weak.lock()) (*observer)();
    }
    std::vector<std::weak_ptr<ChangeObserver>> observers;
};

// Runs the deferred deletes of widgets that went away in the last turn.
inline void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

} // namespace kalmo::test
