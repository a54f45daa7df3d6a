#pragma once

#include "audiorouting/SyncTestPattern.h"
#include "core/AudioBuffer.h"
#include "core/Frame.h"
#include "core/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>
#include <vector>

namespace kalmo {

class AudioEngine;
class AudioOutputSource;
class AudioRoutingManager;
class MixerState;

// Measures the audio/video offset of one camera shot. While the pattern is live, every
// cycle flashes the sync-test bus white for 0.12 s and plays an 80 ms 1 kHz beep on the
// main output device; the camera under test films the screen and the microphone input
// that mikes the shot hears the room. Every 10 ms the manager looks at the camera's
// newest picture and the microphone's newest buffer; while measuring, each cycle opens a
// detection window in which it notes when the flash and the beep arrived. After six
// usable cycles (or twenty cycles, or four misses in a row) it takes the median of flash
// minus beep, says what it found and, when the picture arrives later, offers that as the
// microphone input's audio delay.
//
// Only pictures and buffers that arrived after a window opened count in it, so a flash or
// a beep left over from before never enters the median; a window that sees neither ends
// as a miss after 0.6 s, also when its camera or microphone has gone. Main thread; the
// clock and the timers are the scheduler's.
class SyncTestManager : public QObject, public SyncTestPattern {
    Q_OBJECT
public:
    struct Timing {
        double cyclePeriod = 1.5;
        double pollInterval = 0.01;
        double flashLength = 0.12;
        double detectionWindow = 0.6;
    };
    static constexpr int deltasForResult = 6;
    static constexpr int missesToStop = 4;
    static constexpr int maxCycles = 20;
    static constexpr double maxDelayMilliseconds = 500;
    static constexpr double flashThreshold = 0.2;
    static constexpr float beepFloor = 0.02f;
    static constexpr double baselineWeight = 0.05;
    static constexpr int beepFrames = 3840;
    static constexpr int beepFadeFrames = 240;
    static constexpr double beepFrequency = 1000;
    static constexpr float beepPeak = 0.9f;

    static const QString notMeasuredText;
    static const QString liveText;
    static const QString measuringText;
    static const QString cancelledText;
    static const QString patternOffText;
    static const QString noCameraText;
    static const QString noMicrophoneText;

    SyncTestManager(AudioEngine& engine, Scheduler& scheduler, QObject* parent = nullptr);
    SyncTestManager(AudioEngine& engine, Scheduler& scheduler, Timing timing, QObject* parent = nullptr);
    ~SyncTestManager() override;

    // Where the inputs are looked up and where the beep plays; both held weakly.
    void setMixer(MixerState* mixer);
    void setAudioRouter(AudioRoutingManager* router);

    // ---- published -------------------------------------------------------------------
    // The pattern is live: flashes, beeps and polling run. Setting it starts or stops
    // the pattern when the value changes.
    bool isEnabled() const { return isEnabled_; }
    void setEnabled(bool enabled);
    const std::optional<QUuid>& selectedVideoInputID() const { return videoInputID_; }
    void setSelectedVideoInputID(const std::optional<QUuid>& id);
    const std::optional<QUuid>& selectedAudioInputID() const { return audioInputID_; }
    void setSelectedAudioInputID(const std::optional<QUuid>& id);
    bool isMeasuring() const { return isMeasuring_; }
    const QString& statusMessage() const { return statusMessage_; }
    // The last usable result (picture later than sound), in milliseconds.
    const std::optional<double>& measuredDelayMilliseconds() const { return measuredDelay_; }
    double flashIntensity() const override { return flashIntensity_; }

    // ---- operations --------------------------------------------------------------------
    // Starts a measurement, or says in the status why it cannot.
    void startMeasuring();
    // Ends a running measurement ("Cancelled") and its open detection window.
    void cancelMeasuring();
    // Writes the measured delay, rounded to whole milliseconds and kept within 0...500,
    // into the microphone input's audio delay.
    void applyMeasuredDelay();

    // The 80 ms beep: 48 kHz stereo, a 1 kHz sine at 0.9 with 5 ms fades.
    static AudioBufferPtr makeBeepBuffer();

    // ---- the timers' work (tests call them directly) -----------------------------------
    void fireCycle();
    void poll();
    bool hasOpenWindow() const { return windowStart_.has_value(); }
    double videoBaseline() const { return videoBaseline_; }
    float audioBaseline() const { return audioBaseline_; }
    // The beep's stream could not be started when the pattern started.
    bool beepFailed() const { return beepFailed_; }

signals:
    void isEnabledChanged(bool enabled);
    void selectedVideoInputIDChanged(const std::optional<QUuid>& id);
    void selectedAudioInputIDChanged(const std::optional<QUuid>& id);
    void isMeasuringChanged(bool measuring);
    void statusMessageChanged(const QString& message);
    void measuredDelayMillisecondsChanged(const std::optional<double>& milliseconds);
    void flashIntensityChanged(double intensity);

private:
    void startPattern();
    void stopPattern();
    void resetDetectionState();
    void startBeep();
    void checkBeepOutput();
    void setMeasuring(bool measuring);
    void setStatusMessage(const QString& message);
    void setMeasuredDelay(const std::optional<double>& milliseconds);
    void setFlashIntensity(double intensity);
    std::optional<double> cameraLuminance(FramePtr& frame);
    std::optional<float> microphoneLevel(AudioBufferPtr& buffer);
    void finishCycle(std::optional<double> flashTime, std::optional<double> beepTime);
    void finishMeasurement();

    AudioEngine& engine_;
    Scheduler& scheduler_;
    const Timing timing_;
    QPointer<MixerState> mixer_;
    QPointer<AudioRoutingManager> audioRouter_;

    bool isEnabled_ = false;
    std::optional<QUuid> videoInputID_;
    std::optional<QUuid> audioInputID_;
    bool isMeasuring_ = false;
    QString statusMessage_;
    std::optional<double> measuredDelay_;
    double flashIntensity_ = 0;

    TimerHandle cycleTimer_;
    TimerHandle pollTimer_;
    TimerHandle flashOff_;
    AudioBufferPtr beep_;
    std::shared_ptr<AudioOutputSource> beepOutput_;
    bool beepFailed_ = false;
    QString beepDeviceName_;

    std::optional<double> windowStart_;
    std::optional<double> flashTime_;
    std::optional<double> beepTime_;
    // What the camera and the microphone showed when the window opened: only something
    // newer counts in the window.
    FramePtr windowFrame_;
    std::uint64_t windowAudioSequence_ = 0;
    std::vector<double> deltas_;
    int missesInARow_ = 0;
    int cycles_ = 0;
    double videoBaseline_ = 0;
    float audioBaseline_ = 0;
    // The luminance of the last picture measured, so each picture is averaged once.
    FramePtr lumaFrame_;
    std::optional<double> lumaValue_;
};

} // namespace kalmo
