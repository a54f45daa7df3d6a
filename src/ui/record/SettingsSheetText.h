#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QFrame;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace kalmo {

// The text styles of the recording and streaming settings sheet, shared by its sections.
namespace SettingsSheetText {

constexpr double captionSize = 10;

QLabel* text(const QString& content, double size, QFont::Weight weight, const QColor& colour, QWidget* parent);
// A section header: 11 points bold, letter-spaced, secondary text at 60 %.
QLabel* header(const QString& title, QWidget* parent);
// A wrapping caption in the secondary text colour at `opacity`.
QLabel* caption(const QString& content, QWidget* parent, double opacity = 0.5);
QFrame* divider(QWidget* parent);
// A block of a header and its rows, 6 apart, added to `into`.
QVBoxLayout* block(const QString& title, QWidget* parent, QVBoxLayout* into);

} // namespace SettingsSheetText

} // namespace kalmo
