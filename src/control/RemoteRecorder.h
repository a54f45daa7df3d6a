#pragma once

#include "control/RemoteSubscription.h"

#include <functional>

namespace kalmo {

// What remote control asks of the recorder. Main thread.
class RemoteRecorder {
public:
    virtual ~RemoteRecorder() = default;
    virtual bool isRecording() const = 0;
    virtual void startRecording() = 0;
    virtual void stopRecording() = 0;
    virtual bool recordProgramEnabled() const = 0;
    // Persists the setting.
    virtual void setRecordProgramEnabled(bool enabled) = 0;
    // Calls `onChange` after every change of isRecording or recordProgramEnabled.
    virtual RemoteSubscription observeState(std::function<void()> onChange) = 0;
};

} // namespace kalmo
