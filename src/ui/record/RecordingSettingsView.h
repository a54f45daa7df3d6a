#pragma once

#include <QDialog>
#include <QFontMetrics>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;
class QVBoxLayout;

namespace kalmo {

class ConsoleButton;
class RecordingManager;

// The recording settings sheet: format, bit-rate tier, Record Program, splitting into
// parts and the folder, then any further sections (the stream's), then Close. It keeps
// nothing of its own: every control writes the recording manager's setting at once and
// shows every change made elsewhere at once; Close only closes. While a recording runs
// the settings of the recording cannot be changed; the folder can (for the next one).
class RecordingSettingsView : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 440;
    static constexpr int sheetHeight = 560;
    static const QString noFolderText;

    // `manager` must outlive the sheet.
    explicit RecordingSettingsView(RecordingManager& manager, QWidget* parent = nullptr);

    // Adds a section, under a divider, between the folder and the Close row.
    void addSection(QWidget* section);

    QComboBox* formatMenu() const { return format_; }
    QCheckBox* recordProgramToggle() const { return program_; }
    QComboBox* bitrateMenu() const { return bitrate_; }
    QLabel* bitrateNote() const { return bitrateNote_; }
    QCheckBox* splitToggle() const { return split_; }
    QSpinBox* splitStepper() const { return minutes_; }
    // The row of the stepper, dimmed while splitting is off.
    QWidget* splitRow() const { return splitRow_; }
    QLabel* folderLine() const { return folder_; }
    ConsoleButton* chooseFolderButton() const { return chooseFolder_; }
    ConsoleButton* closeButton() const { return close_; }
    // The opacity the split row is drawn at.
    double splitRowOpacity() const;

    // Up to two lines of `text` that fit `width`: the end stays whole, a beginning
    // that does not fit is cut off and marked with an ellipsis.
    static QString headElidedTwoLines(const QString& text, const QFontMetrics& metrics, int width);

    void refresh();

protected:
    // The folder line is cut to its own width whenever that changes.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showFolder();

    RecordingManager& manager_;
    QVBoxLayout* sections_;
    QComboBox* format_;
    QCheckBox* program_;
    QComboBox* bitrate_;
    QLabel* bitrateNote_;
    QCheckBox* split_;
    QSpinBox* minutes_;
    QWidget* splitRow_;
    QLabel* folder_;
    ConsoleButton* chooseFolder_;
    ConsoleButton* close_;
};

} // namespace kalmo
