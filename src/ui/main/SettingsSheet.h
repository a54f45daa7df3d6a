#pragma once

#include <QPointer>
#include <functional>

class QDialog;
class QWidget;

namespace kalmo {

// Makes the recording and streaming settings sheet for a parent window; the caller
// shows it and it deletes itself when closed.
using SettingsSheetFactory = std::function<QDialog*(QWidget* parent)>;

// One settings sheet at a time, made by a factory and shown window-modal over a window.
class SettingsSheet {
public:
    void setFactory(SettingsSheetFactory factory) { factory_ = std::move(factory); }
    bool isShowing() const;
    // Shows a new sheet over `window` unless one is showing or there is no factory.
    void show(QWidget* window);

private:
    SettingsSheetFactory factory_;
    QPointer<QDialog> sheet_;
};

} // namespace kalmo
