#pragma once

#include <QAbstractButton>
#include <QColor>

namespace kalmo {

// The main button of the record and stream controls: a coloured dot and one word,
// centred across the full width, on a fill that follows the control's state, inside a
// rounded border. The whole rectangle takes clicks.
class StatusDotButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit StatusDotButton(const QString& word, QWidget* parent = nullptr);

    void setLook(const QColor& dot, const QColor& foreground, const QColor& background);
    QColor dotColor() const { return dot_; }
    QColor foregroundColor() const { return foreground_; }
    QColor backgroundColor() const { return background_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont wordFont() const;

    QColor dot_;
    QColor foreground_;
    QColor background_;
};

} // namespace kalmo
