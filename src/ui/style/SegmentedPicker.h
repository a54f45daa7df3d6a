#pragma once

#include <QStringList>
#include <QWidget>

namespace kalmo {

// A row of equal segments of which one is chosen, drawn in the console's colours.
// Clicking a segment chooses it and sends `chosen`; setCurrentIndex only shows.
class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedPicker(const QStringList& segments, QWidget* parent = nullptr);

    const QStringList& segments() const { return segments_; }
    // -1 while no segment is chosen.
    int currentIndex() const { return current_; }
    void setCurrentIndex(int index);
    QString currentText() const;
    // Where segment `index` lies, in the widget's coordinates.
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QStringList segments_;
    int current_ = -1;
};

} // namespace kalmo
