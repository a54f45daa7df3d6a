#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace kalmo {

class AudioLevelMeter;
class MixerState;
class Scheduler;

// Owns the audio mixer tool window: show() brings the open window to the front, or makes
// a new one (640 x 320, centred, titled "Mixer"). Closing the window drops it; there is
// never more than one. Main thread.
class MixerWindowController : public QObject {
    Q_OBJECT
public:
    static const QString windowTitle;

    explicit MixerWindowController(Scheduler& scheduler, QObject* parent = nullptr);
    ~MixerWindowController() override;

    // Assigned at start-up. The meters must outlive the controller; the recording meter
    // may stay absent (its meter is then dark).
    void setMixer(MixerState* mixer);
    void setProgramAudioLevelMeter(AudioLevelMeter* meter) { programMeter_ = meter; }
    void setRecordingAudioLevelMeter(AudioLevelMeter* meter) { recordingMeter_ = meter; }

    // Does nothing without a mixer state or a Program meter.
    void show();
    // The open window; null while none is open.
    QWidget* window() const { return window_; }

private:
    Scheduler& scheduler_;
    QPointer<MixerState> mixer_;
    AudioLevelMeter* programMeter_ = nullptr;
    AudioLevelMeter* recordingMeter_ = nullptr;
    QPointer<QWidget> window_;
};

} // namespace kalmo
