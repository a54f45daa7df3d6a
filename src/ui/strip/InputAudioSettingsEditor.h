#pragma once

#include "core/Scheduler.h"
#include "model/AnyInputSource.h"
#include "ui/strip/SourceEditEnvironment.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QSlider;

namespace kalmo {

class AudioDelayControllable;

// Shows one input's live level and edits its lip-sync delay and its exclusion from the
// main output, written to the source at once. It follows changes made elsewhere (the
// sync test sets the delay). A source without a delay shows 0 ms, the switch off and an
// unlit meter, and its controls change nothing. Shown as a popover on the input's tile.
// Main thread.
class InputAudioSettingsEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 280;
    static constexpr double maxDelayMilliseconds = 500;
    // Slider positions per millisecond: fine enough to feel continuous.
    static constexpr int sliderScale = 100;
    // How often the meter reads the level of a source that does not announce it.
    static constexpr double levelPollInterval = 0.1;

    static const QString delayTitle;
    static const QString delayHelp;
    static const QString caption;
    static const QString excludeTitle;
    static const QString excludeHelp;

    InputAudioSettingsEditor(const SourceEditEnvironment& env, InputRef input, QWidget* parent = nullptr);
    ~InputAudioSettingsEditor() override;

    // "AUDIO — " and the name, in upper case.
    static QString titleText(const QString& name);
    // The whole milliseconds, the fraction cut off, then "ms": 120.7 gives "120ms".
    // A value that is not a number shows as 0; one beyond the range of whole numbers
    // is held at its end.
    static QString delayText(double milliseconds);

    // The source's delay conformance; null for a source without one.
    AudioDelayControllable* controllable() const;
    void setDelay(double milliseconds);
    void setExcluded(bool excluded);
    // The level the meter shows now.
    float meterLevel() const { return meterLevel_; }

    QLabel* titleLabel() const { return title_; }
    QSlider* delaySlider() const { return delaySlider_; }
    QLabel* delayLabel() const { return delayLabel_; }
    QCheckBox* excludeSwitch() const { return exclude_; }
    QWidget* meter() const { return meter_.widget; }

private:
    void showModel();
    void showLevel();

    InputRef input_;
    QLabel* title_ = nullptr;
    LevelMeterHandle meter_;
    float meterLevel_ = 0;
    QSlider* delaySlider_ = nullptr;
    QLabel* delayLabel_ = nullptr;
    QCheckBox* exclude_ = nullptr;
    TimerHandle levelPoll_;
};

} // namespace kalmo
