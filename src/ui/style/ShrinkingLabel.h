#pragma once

#include <QLabel>

namespace kalmo {

// A one-line label that shrinks its font, down to a least scale of its own size, to
// fit its width before the text is cut.
class ShrinkingLabel : public QLabel {
    Q_OBJECT
public:
    ShrinkingLabel(const QString& text, const QFont& font, double minimumScale, QWidget* parent = nullptr);

    void setBaseFont(const QFont& font);
    QFont baseFont() const { return base_; }
    // Sets the text and fits it again.
    void setLabelText(const QString& text);
    // The font at the size that fits `width`, never below `minimumScale` of `base`.
    static QFont fittedFont(const QFont& base, const QString& text, double width, double minimumScale);

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refit();

    QFont base_;
    double minimumScale_;
};

} // namespace kalmo
