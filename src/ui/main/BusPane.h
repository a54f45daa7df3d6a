#pragma once

#include "model/AnyInputSource.h"
#include "model/CanvasMode.h"
#include "ui/main/MonitorPicture.h"

#include <QColor>
#include <QWidget>
#include <memory>

class QLabel;

namespace kalmo {

// One monitor of the monitor row: a title line in the bus colour over the picture,
// kept at its aspect ratio inside whatever room it gets, on the panel background with
// the input's name (or "No source") beneath the live picture, in a 3-point border of
// the bus colour.
class BusPane : public QWidget {
    Q_OBJECT
public:
    static constexpr double borderWidth = 3;
    static constexpr double cornerRadius = 4;

    // `accessory` (may be null) sits at the right end of the title line; without one
    // the title is centred.
    BusPane(const QString& title, const QColor& borderColor, bool crossfadeEnabled, bool showsCompositedCanvas,
            QWidget* accessory, std::unique_ptr<MonitorPicture> picture, QWidget* parent = nullptr);
    ~BusPane() override;

    QString title() const;
    QColor borderColor() const { return borderColor_; }
    bool crossfadeEnabled() const { return crossfadeEnabled_; }
    bool showsCompositedCanvas() const { return showsCompositedCanvas_; }

    void setInput(const InputRef& input);
    const InputRef& input() const { return input_; }
    void setCanvasMode(CanvasMode mode);
    // Where the picture lies in the pane.
    QRect pictureRect() const;
    QString captionText() const;
    QLabel* titleLabel() const { return title_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutPicture();
    void updateCaption();

    QColor borderColor_;
    bool crossfadeEnabled_;
    bool showsCompositedCanvas_;
    CanvasMode canvasMode_ = CanvasMode::hd;
    InputRef input_;
    QMetaObject::Connection inputChanged_;
    QLabel* title_;
    QWidget* area_;
    QWidget* frame_;
    QWidget* border_;
    QLabel* caption_;
    std::unique_ptr<MonitorPicture> picture_;
};

} // namespace kalmo
