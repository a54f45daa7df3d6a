#pragma once

#include "core/Frame.h"
#include "core/Scheduler.h"
#include "mixer/CountdownTimer.h"
#include "model/CountdownTimerDisplayMode.h"

#include "mixer/MixerState.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <vector>

namespace kalmo {

using PresetMinutesList = std::vector<int>;

// The show's countdown clock: counts whole seconds down from one of eight preset
// durations, says how to show the time left (text and warning level) and draws itself
// for the DSK buses. Starting it leaves the DSK flags alone; stopping it clears both.
// Every property is published on every write, changed or not. Main thread.
class CountdownTimerManager : public QObject, public CountdownTimer {
    Q_OBJECT
public:
    static constexpr int presetCount = 8;
    static constexpr int minPresetMinutes = 1;
    static constexpr int maxPresetMinutes = 999;

    explicit CountdownTimerManager(Scheduler& scheduler, QObject* parent = nullptr);
    ~CountdownTimerManager() override;

    // The mixer whose DSK flags stop() clears; held weakly.
    void setMixer(MixerState* mixer) { mixer_ = mixer; }

    const PresetMinutesList& presetMinutes() const { return presetMinutes_; }
    // One preset's minutes, kept within 1 to 999; an index outside the list is ignored.
    void setPresetMinutes(int index, int minutes);
    int selectedPresetIndex() const { return selectedPresetIndex_; }
    CountdownTimerDisplayMode displayMode() const override { return displayMode_; }
    void setDisplayMode(CountdownTimerDisplayMode mode);
    // The readout's centre as fractions of the picture, from the top-left corner.
    QPointF pipPosition() const { return pipPosition_; }
    void setPipPosition(QPointF position);
    bool isRunning() const { return isRunning_; }
    int remainingSeconds() const { return remainingSeconds_; }

    void selectPreset(int index);
    void start();
    void startPreset(int index);
    void stop();

    // "Time's up" below one second, else minutes and seconds as "%02d:%02d".
    QString displayText() const;
    // 2 below one second, 1 within the last minute, else 0.
    int warningLevel() const;

    // The clock drawn into a BGRA (premultiplied) frame of the given pixel size: black
    // with the time centred in full-screen mode, transparent with the time at its
    // position in PIP mode. Null for a size without pixels.
    FramePtr overlayImage(QSizeF size) const;
    FramePtr overlayImage(int width, int height) override { return overlayImage(QSizeF(width, height)); }

signals:
    void presetMinutesChanged(const kalmo::PresetMinutesList& minutes);
    void selectedPresetIndexChanged(int index);
    void displayModeChanged(kalmo::CountdownTimerDisplayMode mode);
    void pipPositionChanged(QPointF position);
    void isRunningChanged(bool running);
    void remainingSecondsChanged(int seconds);

private:
    void setRunning(bool running);
    void setRemaining(int seconds);
    void setSelected(int index);
    void loadPreset(int index);
    void startTicking();
    void stopTicking();
    void tick();

    Scheduler& scheduler_;
    PresetMinutesList presetMinutes_{1, 2, 5, 10, 20, 30, 45, 60};
    int selectedPresetIndex_ = 0;
    CountdownTimerDisplayMode displayMode_ = CountdownTimerDisplayMode::fullScreen;
    QPointF pipPosition_{0.82, 0.82};
    bool isRunning_ = false;
    int remainingSeconds_ = 60;
    TimerHandle tickTimer_;
    QPointer<MixerState> mixer_;
};

} // namespace kalmo
