#pragma once

#include <QLabel>

namespace kalmo {

// The title of a section of the mapping window: in capitals, 11-unit bold with 1 unit
// of letter spacing, dimmed secondary text, wrapping when it is long.
class MIDISectionHeader : public QLabel {
    Q_OBJECT
public:
    MIDISectionHeader(const QString& title, QWidget* parent = nullptr);

    QString title() const { return title_; }

private:
    QString title_;
};

} // namespace kalmo
