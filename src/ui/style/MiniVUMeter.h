#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <vector>

namespace kalmo {

// Which of the three meter colours a segment carries.
enum class MeterSegmentColor { green, yellow, red };

// The colour of segment `index` of `count`: its position index / (count - 1) is red
// above 0.85, yellow above 0.65, green otherwise. A lone segment has no position and
// is green.
MeterSegmentColor meterSegmentColor(int index, int count);
QColor meterSegmentQColor(MeterSegmentColor colour);
// Whether segment `index` of `count` is lit by `level`: its threshold (index + 1) /
// count, in single precision, is at most the level. A level that is not a number
// lights nothing.
bool meterSegmentLit(int index, int count, float level);
// The opacity a segment is drawn at: 1 when lit, 0.15 otherwise.
double meterSegmentOpacity(int index, int count, float level);
// The segments' rectangles in a meter of `size`, segment 0 first: left to right in a
// horizontal meter, bottom to top in a vertical one, 2 points apart, sharing the
// length equally, `thickness` across and centred across. No segments: no rectangles.
std::vector<QRectF> meterSegmentRects(QSizeF size, int count, Qt::Orientation orientation,
                                      double thickness);

// A segmented level meter with green, yellow and red segments; unlit segments show
// faintly in their colour. It draws the level it was last given.
class MiniVUMeter : public QWidget {
    Q_OBJECT
public:
    static constexpr double segmentSpacing = 2.0;

    MiniVUMeter(float level, int segmentCount, Qt::Orientation orientation, double segmentThickness,
                QWidget* parent = nullptr);

    float level() const { return level_; }
    void setLevel(float level);
    int segmentCount() const { return segmentCount_; }
    Qt::Orientation orientation() const { return orientation_; }
    double segmentThickness() const { return segmentThickness_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float level_;
    int segmentCount_;
    Qt::Orientation orientation_;
    double segmentThickness_;
};

} // namespace kalmo
