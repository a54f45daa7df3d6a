#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace kalmo {

class MixerState;

// Owns the "Picture in Picture" window, an ordinary titled window that edits the PIP
// slots of the show. Made once at start-up; the main window asks it to show. Closing
// the window (its "Done" or the title bar's close) drops it with its views; the next
// show() builds it afresh, centred. Main thread.
class PictureInPictureWindowController : public QObject {
    Q_OBJECT
public:
    static constexpr int windowWidth = 480;
    static constexpr int windowHeight = 700;

    explicit PictureInPictureWindowController(QObject* parent = nullptr);
    ~PictureInPictureWindowController() override;

    // The show whose slots the window edits; held weakly. Without it no window is made.
    void setMixer(MixerState* mixer);
    // The window it belongs to (the main window): it closes and goes with that window.
    void setParentWindow(QWidget* parent) { parentWindow_ = parent; }

    // Brings the open window to the front, or opens a new one.
    void show();
    // Closes the open window, if there is one.
    void closeWindow();
    // The open window, null while none is.
    QWidget* window() const { return window_; }

private:
    QPointer<MixerState> mixer_;
    QPointer<QWidget> parentWindow_;
    QPointer<QWidget> window_;
};

} // namespace kalmo
