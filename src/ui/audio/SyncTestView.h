#pragma once

#include "model/AnyInputSource.h"

#include <QDialog>
#include <vector>

class QHBoxLayout;
class QLabel;

namespace kalmo {

class ConsoleButton;
class ConsoleSwitch;
class FineTuneDelayRow;
class MixerState;
class Scheduler;
class SyncTestCandidateTile;
class SyncTestManager;

// The sheet of the audio/video sync test: the switch that puts the pattern live, the
// camera filming the screen and the microphone miking the shot (picked from tiles), the
// status line, the fine-tune row of the chosen microphone's delay, and Measure (Cancel
// while measuring), Apply Delay and Done. The selections live in the manager, so they
// survive closing the sheet; closing it changes nothing in the test. Main thread.
class SyncTestView : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 520;
    static const QString explanationHtml;
    static const QString patternSwitchTitle;
    static const QString noCamerasText;
    static const QString noMicrophonesText;

    SyncTestView(MixerState& mixer, SyncTestManager& manager, Scheduler& scheduler, QWidget* parent = nullptr);

    // Network and capture-device inputs, in strip order.
    static std::vector<InputRef> cameraCandidates(const MixerState& mixer);
    // Audio-device inputs, in strip order.
    static std::vector<InputRef> microphoneCandidates(const MixerState& mixer);
    InputRef selectedMicrophoneInput() const;

    ConsoleSwitch* patternSwitch() const { return switch_; }
    const std::vector<SyncTestCandidateTile*>& cameraTiles() const { return cameraTiles_; }
    const std::vector<SyncTestCandidateTile*>& microphoneTiles() const { return microphoneTiles_; }
    QLabel* noCamerasLabel() const { return noCameras_; }
    QLabel* noMicrophonesLabel() const { return noMicrophones_; }
    QLabel* statusLabel() const { return status_; }
    FineTuneDelayRow* fineTuneRow() const { return fineTune_; }
    ConsoleButton* measureButton() const { return measure_; }
    ConsoleButton* applyButton() const { return apply_; }

private:
    void refresh();
    void rebuildTiles();
    QWidget* makeSection(const QString& heading, const QString& emptyText, QLabel*& empty, QHBoxLayout*& row,
                         QWidget*& scroll);

    MixerState& mixer_;
    SyncTestManager& manager_;
    Scheduler& scheduler_;
    ConsoleSwitch* switch_;
    QLabel* noCameras_ = nullptr;
    QLabel* noMicrophones_ = nullptr;
    QHBoxLayout* cameraRow_ = nullptr;
    QHBoxLayout* microphoneRow_ = nullptr;
    QWidget* cameraScroll_ = nullptr;
    QWidget* microphoneScroll_ = nullptr;
    std::vector<SyncTestCandidateTile*> cameraTiles_;
    std::vector<SyncTestCandidateTile*> microphoneTiles_;
    QLabel* status_;
    QWidget* fineTuneSlot_;
    FineTuneDelayRow* fineTune_ = nullptr;
    ConsoleButton* measure_;
    ConsoleButton* apply_;
};

} // namespace kalmo
