#pragma once

#include <QScrollArea>

namespace kalmo {

// The scrolling list of a settings sheet: no frame, no horizontal scrolling, the
// sheet's background showing through, as tall as its content up to `maxHeight` and
// scrolling only beyond it, so the sheet opens as tall as its list needs.
class SheetScrollList : public QScrollArea {
    Q_OBJECT
public:
    SheetScrollList(QWidget* content, int maxHeight, QWidget* parent = nullptr);

    QSize sizeHint() const override;

private:
    int maxHeight_;
};

} // namespace kalmo
