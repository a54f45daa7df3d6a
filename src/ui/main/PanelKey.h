#pragma once

#include "ui/main/PanelCompaction.h"

#include <QAbstractButton>
#include <QColor>

class QLabel;

namespace kalmo {

// A key of the DSK strip's panels: its label across the full width, white on the lit
// fill when lit, secondary text on the inset background when not, inside a 1-point
// rounded border. A dimmed key draws its label and fill faint, never its border. The
// label shrinks, down to a least scale, to fit one line before it is cut.
// The small dimmed title over a panel of the DSK strip, centred.
QLabel* makePanelTitle(const QString& text, double fontSize, QWidget* parent);

class PanelKey : public QAbstractButton {
    Q_OBJECT
public:
    PanelKey(const QString& label, double fontSize, int verticalMargin, const QColor& litFill,
             QWidget* parent = nullptr);

    void setLit(bool lit);
    bool isLit() const { return lit_; }
    void setLitFill(const QColor& fill);
    // Opacity of label and fill: 0.35 for a key without meaning, else 1.
    void setContentOpacity(double opacity);
    double contentOpacity() const { return opacity_; }
    void setMinimumTextScale(double scale);
    void setLabel(const QString& label);
    // Draws the key with its font and inner margins scaled down, so a short panel fits.
    void setCompaction(PanelCompaction compaction);
    int verticalMargin() const;

    QColor labelColor() const;
    QColor fillColor() const;
    QFont labelFont() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fontSize_;
    int verticalMargin_;
    QColor litFill_;
    bool lit_ = false;
    double opacity_ = 1.0;
    double minimumTextScale_ = 1.0;
    PanelCompaction compaction_;
};

} // namespace kalmo
