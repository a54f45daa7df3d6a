#pragma once

#include <QWidget>

namespace kalmo {

// A title in heavy letters filled with the brand gradient, purple on the left to green
// on the right; the text is shown exactly as given.
class BrandWordmark : public QWidget {
    Q_OBJECT
public:
    static constexpr double letterSpacing = 1.5;

    BrandWordmark(const QString& text, double fontSize, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    double fontSize() const { return fontSize_; }
    void setFontSize(double size);
    QFont wordmarkFont() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    double fontSize_;
};

} // namespace kalmo
