#pragma once

#include "model/CanvasMode.h"
#include "model/FrameRate.h"

#include <QObject>
#include <map>

class QAction;
class QMenuBar;

namespace kalmo {

class CommandNotifications;
class MixerState;

// The application's menu entries: the canvas modes and frame rates at the top of the
// View menu, checked against the mixer's current values (whatever changed them), and
// New Show, Save, Save As… and Help, which only post their commands.
class ApplicationMenus : public QObject {
    Q_OBJECT
public:
    ApplicationMenus(QMenuBar& bar, MixerState& mixer, CommandNotifications& commands, QObject* parent = nullptr);

    QAction* canvasModeAction(CanvasMode mode) const { return canvasActions_.at(mode); }
    QAction* frameRateAction(FrameRate rate) const { return rateActions_.at(rate); }
    QAction* newShowAction() const { return newShow_; }
    QAction* saveAction() const { return save_; }
    QAction* saveAsAction() const { return saveAs_; }
    QAction* helpAction() const { return help_; }
    // New Show, Save and Save As… act on show files; they are disabled while the show
    // has no project manager to carry them out. On until told otherwise.
    void setShowFileCommandsAvailable(bool available);

private:
    void refreshChecks();

    MixerState& mixer_;
    std::map<CanvasMode, QAction*> canvasActions_;
    std::map<FrameRate, QAction*> rateActions_;
    QAction* newShow_ = nullptr;
    QAction* save_ = nullptr;
    QAction* saveAs_ = nullptr;
    QAction* help_ = nullptr;
};

} // namespace kalmo
