#include "ui/style/FrameLossLabel.h"

#include "ui/style/ConsoleFont.h"
#include "ui/style/SystemColors.h"

namespace kalmo {

FrameLossLabel::FrameLossLabel(QString what, QWidget* parent) : QLabel(parent), what_(std::move(what)) {
    setAlignment(Qt::AlignCenter);
    setFont(systemFont(8, QFont::Bold));
    setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(colour())));
    hide();
}

void FrameLossLabel::setLosses(const FrameLosses& losses, bool losing) {
    const QString line = text(losses.total(), losing);
    setText(line);
    setToolTip(toolTipFor(what_, losses));
    setVisible(!line.isEmpty());
}

QString FrameLossLabel::text(std::int64_t frames, bool losing) {
    if (frames <= 0) return {};
    return losing ? QStringLiteral("Losing frames (%1)").arg(frames)
                  : QStringLiteral("Lost %1 frame%2").arg(frames).arg(frames == 1 ? "" : "s");
}

QString FrameLossLabel::toolTipFor(const QString& what, const FrameLosses& losses) {
    if (losses.total() <= 0) return {};
    return QStringLiteral("Frame periods %1 got no new picture for: %2. Render late: the picture was not made in "
                          "time; encoder behind: the encoder or the disk could not keep up; source sent none: the "
                          "input sent no new picture.")
        .arg(what, losses.causesText());
}

QColor FrameLossLabel::colour() { return SystemColors::orange(); }

} // namespace kalmo
