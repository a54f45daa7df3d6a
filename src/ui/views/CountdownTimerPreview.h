#pragma once

#include "overlays/CountdownTimerManager.h"
#include "ui/views/OutlinedText.h"

#include <QFont>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

namespace kalmo {

class CountdownTimerManager;

// The countdown as the operator and a presenter see it on a DSK bus: the time left in
// large bold outlined digits, coloured by how close the end is. In full-screen mode it
// fills the whole widget on black; in PIP mode it is a small readout over whatever lies
// beneath, which the operator drags anywhere. It follows the shared countdown, and the
// only thing it writes is the countdown's PIP position, so every readout and the DSK
// outputs move together. Main thread.
class CountdownTimerPreview : public QWidget {
    Q_OBJECT
public:
    // Inner margin around the PIP readout's text, in pixels.
    static constexpr double pipMargin = 6.0;

    explicit CountdownTimerPreview(CountdownTimerManager& timer, QWidget* parent = nullptr);

    struct FittedFont {
        QFont font;
        // The text's measured width and height in that font.
        QSizeF textSize;
    };
    // The bold equal-width-digit font at `pixelSize`; when the text is wider than
    // `maxWidth` (and that is above 0) once more at the size scaled by maxWidth / width.
    static FittedFont fittedFont(const QString& text, double pixelSize, double maxWidth);
    // White, orange and red for warning levels 0, 1 and 2.
    static QColor warningColor(int level);
    // The PIP readout's centre for a position (fractions of the area): kept inside the
    // area by half the text plus the margin; past the area's middle when the area is
    // too small for that.
    static QPointF pipCenter(QPointF pipPosition, QSizeF area, QSizeF textSize);
    // The stored position for a pointer at `location` in the area: each coordinate a
    // fraction clamped to 0...1.
    static QPointF dragPosition(QPointF location, QSizeF area);

    // Everything one redraw shows in an area of `area` size.
    struct Readout {
        bool fullScreen = true;
        OutlinedText text;
        QSizeF textSize;
        // Where the text is centred.
        QPointF center;
        // The part that takes the pointer: the whole area in full-screen mode, the
        // text with its margin in PIP mode.
        QRectF hitArea;
    };
    static Readout readout(const CountdownTimerManager& timer, QSizeF area);

    Readout currentReadout() const { return timer_ ? readout(*timer_, QSizeF(size())) : Readout{}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointer<CountdownTimerManager> timer_;
    bool dragging_ = false;
};

} // namespace kalmo
