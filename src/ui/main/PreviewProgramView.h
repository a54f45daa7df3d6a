#pragma once

#include "ui/main/MonitorPicture.h"
#include "ui/main/SettingsSheet.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

class QAbstractButton;
#include <QMessageBox>

namespace kalmo {

class AudioLevelMeter;
class BusPane;
class ConsoleButton;
class LevelMeterView;
class MixerState;
class RecordControl;
class Recorder;
class Scheduler;
class StreamControl;
class Streamer;

enum class MonitorRole { preview, program };

// How one monitor of the row is built.
struct BusPaneSpec {
    QString title;
    QColor borderColor;
    bool crossfadeEnabled = false;
    bool showsCompositedCanvas = false;
    // Whether the still-capture button sits at the right of its title.
    bool hasCaptureButton = false;
    bool operator==(const BusPaneSpec&) const = default;
};

BusPaneSpec busPaneSpec(MonitorRole role);

// What the monitor row talks to besides the mixer. Every member may be absent: the
// controls of an absent recorder or streamer are shown disabled, a meter without a
// level stays dark. Without a picture factory Preview draws its input through the
// cross-fading monitor layer and Program draws the composed canvas, both on
// `scheduler`; without a scheduler either, they show the inputs' newest frames as they
// were when handed in.
struct MonitorRowPeers {
    Recorder* recorder = nullptr;
    Streamer* streamer = nullptr;
    AudioLevelMeter* programLevel = nullptr;
    AudioLevelMeter* recordingLevel = nullptr;
    SettingsSheetFactory settingsSheet;
    MonitorPictureFactory pictures;
    Scheduler* scheduler = nullptr;
};

// The monitor row of the main window: Preview (green) on the left, Program (red, the
// composed canvas) on the right, and between them the record and stream controls, Cut,
// Fade and the two audio meters. The capture button on Preview adds a still of the
// Preview picture as a new input, or says why it could not.
class PreviewProgramView : public QWidget {
    Q_OBJECT
public:
    static constexpr int centreColumnWidth = 110;
    static const QString stillFailureTitle;
    static const QString stillFailureMessage;

    // The mixer and the peers' objects must outlive the row.
    PreviewProgramView(MixerState& mixer, MonitorRowPeers peers, QWidget* parent = nullptr);
    ~PreviewProgramView() override;

    void captureStill();
    bool snapshotFailed() const { return snapshotFailed_; }
    // The failure alert while it is shown.
    QMessageBox* stillFailureAlert() const { return alert_; }

    BusPane* previewPane() const { return preview_; }
    BusPane* programPane() const { return program_; }
    QAbstractButton* captureButton() const { return capture_; }
    ConsoleButton* cutButton() const { return cut_; }
    ConsoleButton* fadeButton() const { return fade_; }
    RecordControl* recordControl() const { return record_; }
    StreamControl* streamControl() const { return stream_; }
    LevelMeterView* programMeter() const { return programMeter_; }
    LevelMeterView* recordingMeter() const { return recordingMeter_; }
    // The "MAIN" and "REC" labels over the two meters.
    QWidget* meterBlock() const { return meters_; }

    // Re-reads Preview, Program, the inputs and the canvas from the mixer.
    void refresh();

private:
    void showStillFailure();

    MixerState& mixer_;
    bool snapshotFailed_ = false;
    QPointer<QMessageBox> alert_;
    BusPane* preview_;
    BusPane* program_;
    QAbstractButton* capture_;
    ConsoleButton* cut_;
    ConsoleButton* fade_;
    RecordControl* record_;
    StreamControl* stream_;
    LevelMeterView* programMeter_;
    LevelMeterView* recordingMeter_;
    QWidget* meters_;
};

} // namespace kalmo
