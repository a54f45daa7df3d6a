#pragma once

#include "audiorouting/AudioOutputStatus.h"
#include "core/AudioDeviceInfo.h"

#include <QDialog>
#include <QList>
#include <optional>

class QComboBox;
class QLabel;
class QSlider;

namespace kalmo {

class AudioRoutingManager;

// The sheet in which the operator chooses the main output device, the headphone/cue
// device and the cue volume. Every change goes to the audio router at once; nothing is
// saved. Each picker offers "System Default" and then every output device; under it a
// line says when the chosen device failed or has gone. Opening the sheet reads the device
// list afresh. Main thread.
class AudioSettingsView : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetSize = 420;
    static const QString systemDefaultTitle;
    static const QString followsProgramText;
    static const QString cueText;
    static const QString failedText;
    static const QString vanishedText;

    explicit AudioSettingsView(AudioRoutingManager& router, QWidget* parent = nullptr);

    // "50%": the volume x 100 with the fraction cut off.
    static QString percentText(float volume);
    // The line under a picker for a status; empty while the device plays.
    static QString statusText(AudioOutputStatus status);

    QComboBox* outputPicker() const { return output_; }
    QComboBox* headphonePicker() const { return headphone_; }
    QSlider* volumeSlider() const { return volume_; }
    QLabel* percentLabel() const { return percent_; }
    QLabel* outputStatusLabel() const { return outputStatus_; }
    QLabel* headphoneStatusLabel() const { return headphoneStatus_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void fillPicker(QComboBox* picker, const std::optional<AudioDeviceInfo>& current);
    std::optional<AudioDeviceInfo> choice(QComboBox* picker, int index) const;

    AudioRoutingManager& router_;
    QComboBox* output_;
    QComboBox* headphone_;
    QSlider* volume_;
    QLabel* percent_;
    QLabel* outputStatus_;
    QLabel* headphoneStatus_;
};

} // namespace kalmo
