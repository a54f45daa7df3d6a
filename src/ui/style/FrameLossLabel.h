#pragma once

#include "core/FrameLosses.h"

#include <QColor>
#include <QLabel>

namespace kalmo {

// The orange line under a control that says how many frame periods its files, its stream
// or its output got no new picture for: "Losing frames (N)" while it goes on, "Lost N
// frames" afterwards, and by what causes in its tooltip. Hidden while none was lost, so
// what lost frames is never shown as fine.
class FrameLossLabel : public QLabel {
    Q_OBJECT
public:
    // `what` names what lost them in the tooltip ("the files", "the stream", "this output").
    FrameLossLabel(QString what, QWidget* parent = nullptr);

    void setLosses(const FrameLosses& losses, bool losing);

    static QString text(std::int64_t frames, bool losing);
    static QString toolTipFor(const QString& what, const FrameLosses& losses);
    static QColor colour();

private:
    QString what_;
};

} // namespace kalmo
