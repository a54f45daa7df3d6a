/*
 * Supplies two inputs for tests: one hands out whatever frame the test last gave it, the other
 * reports sound and offers no picture. Each object gets a new random id, so inputs of the same
 * name stay distinct.
 */
#pragma once

#include "core/Frame.h"
#include "model/FrameProvider.h"
#include "model/InputSource.h"
#include "ui/UiTestSupport.h"

#include <QUuid>
#include <mutex>

namespace kalmo::test {

// A camera-like input whose picture the test sets.
class PictureInput : public InputSource, public FrameProvider {
public:
    explicit PictureInput(const QString& name, FramePtr frame = nullptr)
        : InputSource(QUuid::createUuid(), name, true), frame_(std::move(frame)) {}
    InputKind kind() const override { return InputKind::captureDevice; }
    bool hasAudio() const override { return false; }
    FramePtr currentFrame() const override {
        std::lock_guard lock(mutex_);
        return frame_;
    }
    void deliver(FramePtr f) {
        std::lock_guard lock(mutex_);
        frame_ = std::move(f);
    }

private:
    // Guards frame_, so deliver and currentFrame may run on different threads; mutable because the
    // const reader has to lock it too.
    mutable std::mutex mutex_;
    FramePtr frame_;
};

// An input with sound and no picture.
class SoundOnlyInput : public InputSource {
public:
    explicit SoundOnlyInput(const QString& name) : InputSource(QUuid::createUuid(), name, true) {}
    InputKind kind() const override { return InputKind::audioDevice; }
    bool hasAudio() const override { return true; }
};

} // namespace kalmo::test
