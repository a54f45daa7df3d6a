#pragma once

#include <QDialog>
#include <QPointer>
#include <array>

class QScrollArea;

namespace kalmo {

class ConsoleButton;
class Dual4KResolutionRow;
class MixerState;
class NDICodecSettingRow;
class NDIOutputBroadcaster;
class OutputEditor;
class OutputWindowController;
class ScreenSelectionManager;

// The sheet in which the operator sets up outputs 1 to 5: the NDI codec, the network
// resolution of the 2 x 4K canvas (only while the canvas is 2 x 4K), one card per
// output and Done. It keeps no settings: every control writes the shared objects the
// moment it changes, so there is nothing to apply or cancel, and Done only closes.
class OutputsSettingsView : public QDialog {
    Q_OBJECT
public:
    static constexpr int outputCount = 5;
    static constexpr int sheetWidth = 480;
    static constexpr int maxListHeight = 560;

    OutputsSettingsView(MixerState& mixer, NDIOutputBroadcaster& ndiOutputBroadcaster,
                        ScreenSelectionManager& screenManager, OutputWindowController& outputController,
                        QWidget* parent = nullptr);

    NDICodecSettingRow* codecRow() const { return codecRow_; }
    Dual4KResolutionRow* resolutionRow() const { return resolutionRow_; }
    QScrollArea* outputList() const { return outputList_; }
    // The card of output 1 to 5.
    OutputEditor* outputEditor(int output) const;
    ConsoleButton* doneButton() const { return done_; }

private:
    NDICodecSettingRow* codecRow_;
    Dual4KResolutionRow* resolutionRow_;
    QScrollArea* outputList_;
    std::array<OutputEditor*, outputCount> editors_{};
    ConsoleButton* done_;
};

} // namespace kalmo
