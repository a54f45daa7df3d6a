#pragma once

#include <QAbstractButton>
#include <QColor>

namespace kalmo {

// A flat button of the scene editor: a symbol and a short text in one colour on a
// rounded fill with the panel border. Stretching buttons take the whole row.
class SceneEditorButton : public QAbstractButton {
    Q_OBJECT
public:
    SceneEditorButton(const QString& symbol, const QString& text, bool stretches,
                      QWidget* parent = nullptr);

    void setLook(const QString& text, const QColor& background, const QColor& labelColour);
    QColor background() const { return background_; }
    QColor labelColour() const { return labelColour_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont labelFont() const;

    QString symbol_;
    QColor background_;
    QColor labelColour_;
};

} // namespace kalmo
