#pragma once

#include <QRect>
#include <QWidget>

namespace kalmo {

// Where the Preview/Program monitors and the DSK strip go in the monitors area.
struct MonitorsGeometry {
    QRect previewProgram;
    QRect dskStrip;
    bool operator==(const MonitorsGeometry&) const = default;
};

// The monitors area of the main window: the Preview/Program row, max(0.7 x the area's
// height, 220) high and inset by the margin on every edge, then the DSK strip filling
// what is left, never less than 90 high, inset by the margin left and right and 8 at
// the bottom. Where the 0.7 share would leave the strip less than 90, the row takes
// what the strip leaves (never less than 220). The area asks for at least the height
// both need.
class MonitorsArea : public QWidget {
    Q_OBJECT
public:
    static constexpr int minPreviewProgramHeight = 220;
    static constexpr double previewProgramShare = 0.7;
    static constexpr int minDskHeight = 90;
    static constexpr int dskBottomInset = 8;

    static MonitorsGeometry geometryFor(QSize area, int margin);

    // Takes over both rows.
    MonitorsArea(QWidget* previewProgram, QWidget* dskStrip, int margin, QWidget* parent = nullptr);

    QWidget* previewProgram() const { return previewProgram_; }
    QWidget* dskStrip() const { return dskStrip_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* previewProgram_;
    QWidget* dskStrip_;
    int margin_;
};

} // namespace kalmo
