#pragma once

#include "core/FrameLosses.h"
#include "record/RecordingFormat.h"
#include "ui/main/SettingsSheet.h"

#include <QColor>
#include <QPointer>
#include "ui/main/ElapsedReadout.h"

#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>

class QAbstractButton;
class QDialog;
class QLabel;
class QPushButton;

namespace kalmo {

class FrameLossLabel;


class Recorder;
class ShrinkingLabel;
class StatusDotButton;

// How the record button looks in one state.
struct RecordControlLook {
    QColor dot;
    QColor foreground;
    QColor background;
    QString helpText;
    bool operator==(const RecordControlLook&) const = default;
};

RecordControlLook recordControlLook(bool isRecording);
// The settings button's caption: the format's name, and " · ISO only" when Program
// itself is not recorded.
QString recordSettingsCaption(RecordingFormat format, bool recordProgramEnabled);

// Starts and stops recording, shows the time recorded and opens the recording and
// streaming settings. Without a recorder it is shown disabled. When a start fails,
// the reason stays under the button until the next start.
class RecordControl : public QWidget {
    Q_OBJECT
public:
    // `recorder` (may be null) must outlive the control or be replaced first.
    explicit RecordControl(Recorder* recorder, QWidget* parent = nullptr);
    ~RecordControl() override;

    void setRecorder(Recorder* recorder);
    // Without a factory the settings button does nothing.
    void setSettingsSheetFactory(SettingsSheetFactory factory);

    bool isShowingSettings() const;
    void showSettings();

    StatusDotButton* recordButton() const { return button_; }
    QAbstractButton* settingsButton() const;
    // "RECORDING" and the time; shown only while recording.
    QWidget* readout() const { return readout_; }
    QString elapsedText() const;
    // The reason the last start failed; hidden while there is none. It takes at most
    // `failureLines` lines: a longer text is cut at a word, its whole in the tooltip
    // (or, for a summary, the list behind it).
    QLabel* failureLabel() const { return failure_; }
    static constexpr int failureLines = 6;
    // `text` as it fits in `lines` lines of `width` in `font`: whole, or cut at a word
    // and ended by an ellipsis.
    static QString fitted(const QString& text, const QFont& font, int width, int lines);
    // Frames the running (or last) recording lost; hidden while it lost none.
    QLabel* lostFramesLabel() const;
    static QColor lostFramesColour();

    // Placed in a column where the controls under it must stay put: what stands under
    // the button gets exactly `height` (its lines cut at a word to fit, whole in their
    // tooltips), whatever the recorder says. Unset, the control takes the height its
    // lines need.
    void setStatusHeight(std::optional<int> height);
    std::optional<int> statusHeight() const { return statusHeight_; }
    int buttonHeight() const;
    // The room under the button that shows the running time (or the settings button)
    // with a line of losses and a line of failure, and the room that shows a whole
    // failure with two lines of losses.
    int leastStatusHeight() const;
    int fullStatusHeight() const;
    static constexpr int spacing = 3;

    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void clicked();
    void fitLines();

    Recorder* recorder_ = nullptr;
    std::shared_ptr<void> subscription_;
    SettingsSheet sheet_;
    StatusDotButton* button_;
    QWidget* lines_;
    ElapsedReadout* readout_;
    QPushButton* settings_;
    QLabel* failure_;
    QString failureText_;
    QString failureList_;
    std::optional<int> statusHeight_;
    FrameLossLabel* dropped_;
};


} // namespace kalmo
