#pragma once

#include "core/FrameLosses.h"

#include <QColor>
#include <QLabel>
#include <cstddef>
#include <vector>

namespace kalmo {

// The orange line under a control that says how many frame periods its files, its stream
// or its output got no new picture for: "Losing frames (N)" while it goes on, "Lost N
// frames" afterwards, followed by which files lost how many where it is told
// ("Lost 12 frames: Program 10, Cam 2"), and by what causes in its tooltip, file by
// file. Breaks in a live source's sound follow ("Lost 12 frames · 1 sound break", or the
// breaks alone), with their length in the tooltip. Hidden while none was lost, so what
// lost frames or broke its sound is never shown as fine.
class FrameLossLabel : public QLabel {
    Q_OBJECT
public:
    // `what` names what lost them in the tooltip ("the files", "the stream", "this output").
    FrameLossLabel(QString what, QWidget* parent = nullptr);

    // `why` follows the line while it is losing them ("and sound: link too slow"), and
    // `note` the tooltip.
    void setLosses(const FrameLosses& losses, bool losing, const std::vector<FileFrameLosses>& byFile = {},
                   const QString& why = {}, const QString& note = {});
    // The line as the losses give it, before whoever places the label cuts it to fit.
    QString wholeText() const { return whole_; }
    QString wholeToolTip() const { return wholeTip_; }

    // The files named in the line; the tooltip names every one.
    static constexpr std::size_t filesInLine = 3;
    static QString text(std::int64_t frames, bool losing, const std::vector<FileFrameLosses>& byFile = {});
    static QString toolTipFor(const QString& what, const FrameLosses& losses,
                              const std::vector<FileFrameLosses>& byFile = {});
    static QColor colour();

private:
    QString what_;
    QString whole_;
    QString wholeTip_;
};

} // namespace kalmo
