#pragma once

#include "ui/strip/TransportRules.h"

#include <QAbstractButton>
#include <memory>
#include <optional>

class QMenu;

namespace kalmo {

// The IN or OUT chip of the transport bar: a click sets the mark, the context menu
// clears it. Coloured while the mark is set, dimmed while it is not.
class TransportMarkChip : public QAbstractButton {
    Q_OBJECT
public:
    explicit TransportMarkChip(TransportMark mark, QWidget* parent = nullptr);

    TransportMark mark() const { return mark_; }
    std::optional<double> markTime() const { return markTime_; }
    void setMarkTime(std::optional<double> seconds);
    QColor textColour() const { return transportChipColour(mark_, markTime_.has_value()); }

    // The context menu: one "Clear" item while the mark is set, else empty.
    std::unique_ptr<QMenu> makeContextMenu();

    QSize sizeHint() const override;

signals:
    void clearRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QFont chipFont() const;

    TransportMark mark_;
    std::optional<double> markTime_;
};

} // namespace kalmo
