#pragma once

#include <QLabel>

namespace kalmo {

// A label in the secondary text colour at a given opacity, the way the console's editors,
// sheets and tool windows write their titles, captions and values.
class ConsoleLabel : public QLabel {
    Q_OBJECT
public:
    struct Style {
        double pointSize = 10;
        bool bold = false;
        double opacity = 1.0;
        double letterSpacing = 0;
        bool monospacedDigits = false;
        // The weight when not bold.
        QFont::Weight weight = QFont::Normal;
    };

    ConsoleLabel(const QString& text, Style style, QWidget* parent = nullptr);

    const Style& style() const { return style_; }
    // The colour the text is drawn in.
    QColor textColor() const;

private:
    Style style_;
};

} // namespace kalmo
