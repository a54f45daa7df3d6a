#pragma once

#include <functional>

class QDialog;
class QWidget;

namespace kalmo {

// Makes the recording and streaming settings sheet for a parent window; the caller
// shows it and it deletes itself when closed.
using SettingsSheetFactory = std::function<QDialog*(QWidget* parent)>;

} // namespace kalmo
