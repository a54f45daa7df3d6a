#pragma once

#include "audio/AudioLevelMeter.h"

#include <QObject>

namespace kalmo {

// The level of Program audio that the MAIN meters show (0 silence ... 1 full scale).
// The audio router owns it and is its only writer. Main thread.
class ProgramAudioLevelMeter : public QObject, public AudioLevelMeter {
    Q_OBJECT
public:
    explicit ProgramAudioLevelMeter(QObject* parent = nullptr) : QObject(parent) {}

    float level() const override { return level_; }
    void setLevel(float level);
    std::shared_ptr<void> observeLevel(std::function<void(float)> observer) override;

signals:
    void levelChanged(float level);

private:
    float level_ = 0.0f;
};

} // namespace kalmo
