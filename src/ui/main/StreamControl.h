#pragma once

#include "model/StreamStatus.h"
#include "ui/main/SettingsSheet.h"

#include <QColor>
#include <QPointer>
#include "ui/main/ElapsedReadout.h"

#include <QWidget>
#include <memory>
#include <optional>

class QDialog;
class QLabel;
class QPushButton;

namespace kalmo {

class FrameLossLabel;


class ShrinkingLabel;
class StatusDotButton;
class Streamer;

// What a click on the stream button does, and what stands under it, in one state.
enum class StreamClick { openSettings, stopStream };
enum class StreamStatusLine { none, connecting, live, failed };

// How the stream control looks and acts in one stream state.
struct StreamControlLook {
    QColor dot;
    QColor foreground;
    QColor background;
    QString helpText;
    StreamClick click = StreamClick::openSettings;
    StreamStatusLine statusLine = StreamStatusLine::none;
    bool operator==(const StreamControlLook&) const = default;
};

StreamControlLook streamControlLook(StreamStatus::State state);

// Shows the RTMP stream's state by colour, opens the settings to start a stream, stops
// a running or failed one and shows the time on air. A failure shows its reason under
// "STREAM FAILED", however the stream was started (the settings, OSC), so the operator
// need not look for it. Without a streamer it is shown disabled.
class StreamControl : public QWidget {
    Q_OBJECT
public:
    // `streamer` (may be null) must outlive the control or be replaced first.
    explicit StreamControl(Streamer* streamer, QWidget* parent = nullptr);
    ~StreamControl() override;

    void setStreamer(Streamer* streamer);
    // Without a factory the settings cannot open.
    void setSettingsSheetFactory(SettingsSheetFactory factory);

    bool isShowingSettings() const;
    void showSettings();

    StatusDotButton* streamButton() const { return button_; }
    StreamStatusLine shownStatusLine() const { return line_; }
    // "CONNECTING…", or "WAITING FOR KEYRING…" while the start waits for the key.
    QLabel* connectingLabel() const { return connecting_; }
    // "STREAMING" and the time on air.
    QWidget* liveReadout() const { return live_; }
    QString elapsedText() const;
    // The "STREAM FAILED" button.
    QPushButton* failedButton() const { return failed_; }
    // Why the stream failed, under that button; hidden when it gave no reason.
    QLabel* failureReasonLabel() const { return reason_; }
    // The frames the stream lost; hidden while it lost none.
    QLabel* lostFramesLabel() const;

    // Placed in a column where the controls under it must stay put: what stands under
    // the button gets exactly `height` (its lines cut at a word to fit, whole in their
    // tooltips), whatever the stream says. Unset, the control takes the height its
    // lines need.
    void setStatusHeight(std::optional<int> height);
    std::optional<int> statusHeight() const { return statusHeight_; }
    int buttonHeight() const;
    // The room under the button that shows the time on air (or the two lines of a start
    // waiting for the keyring, or "STREAM FAILED") with a line of its reason and a line
    // of losses, and the room that shows the reason in four lines with two lines of
    // losses.
    int leastStatusHeight() const;
    int fullStatusHeight() const;
    static constexpr int spacing = 3;
    static constexpr int reasonLines = 4;

    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void clicked();
    void fitLines();

    Streamer* streamer_ = nullptr;
    std::shared_ptr<void> subscription_;
    SettingsSheet sheet_;
    StreamStatusLine line_ = StreamStatusLine::none;
    StatusDotButton* button_;
    QWidget* lines_;
    QLabel* connecting_;
    ElapsedReadout* live_;
    QPushButton* failed_;
    QLabel* reason_;
    FrameLossLabel* lost_;
    QString reasonText_;
    std::optional<int> statusHeight_;
};

} // namespace kalmo
