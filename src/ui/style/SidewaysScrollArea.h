#pragma once

#include <QScrollArea>

namespace kalmo {

// A row that scrolls sideways and shows no scroll bars: the mouse wheel, turned up, down or
// sideways anywhere over the row, moves it, so every item stays within reach. No frame;
// the content is stretched to the area's height.
class SidewaysScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit SidewaysScrollArea(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace kalmo
