/*
 * Shows a one-line summary of lost frames and sound breaks, with the causes in its tool tip. Each
 * setLosses() call rebuilds both from the counts it is given, through the two helpers text() and
 * toolTipFor(), and adds nothing to earlier ones. The label hides itself whenever the line comes
 * out empty.
 */
#include "ui/style/FrameLossLabel.h"

#include "ui/style/ConsoleFont.h"
#include "ui/style/SystemColors.h"

namespace kalmo {

FrameLossLabel::FrameLossLabel(QString what, QWidget* parent) : QLabel(parent), what_(std::move(what)) {
    setAlignment(Qt::AlignCenter);
    // Naming the files makes the line wider than the narrow columns it stands in: it
    // wraps there rather than being cut off.
    setWordWrap(true);
    setFont(systemFont(8, QFont::Bold));
    setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(colour())));
    // Starts hidden, as there is nothing to tell until setLosses() brings a loss.
    hide();
}

void FrameLossLabel::setLosses(const FrameLosses& losses, bool losing, const std::vector<FileFrameLosses>& byFile,
                               const QString& why, const QString& note) {
    QString line = text(losses.total(), losing, byFile);
    // The reason is appended as it stands, so it must bring its own leading space or punctuation,
    // and it shows only while frames are being lost.
    if (losing && !line.isEmpty()) line += why;
    // Sound breaks follow the frame text after a dot; with no frames lost they open the line, so
    // their first letter is raised.
    if (const QString breaks = losses.soundBreaksText(); !breaks.isEmpty())
        line = line.isEmpty() ? breaks.left(1).toUpper() + breaks.mid(1) : line + QStringLiteral(" · ") + breaks;
    whole_ = line;
    setText(line);
    wholeTip_ = toolTipFor(what_, losses, byFile);
    // The note only extends a tip; by itself it never makes one.
    if (!wholeTip_.isEmpty() && !note.isEmpty()) wholeTip_ += QLatin1Char(' ') + note;
    setToolTip(wholeTip_);
    setVisible(!line.isEmpty());
}

QString FrameLossLabel::text(std::int64_t frames, bool losing, const std::vector<FileFrameLosses>& byFile) {
    if (frames <= 0) return {};
    QString line = losing ? QStringLiteral("Losing frames (%1)").arg(frames)
                          : QStringLiteral("Lost %1 frame%2").arg(frames).arg(frames == 1 ? "" : "s");
    // Without a breakdown by file the total stands alone, such as "Lost 1 frame" or "Lost 3
    // frames".
    if (byFile.empty()) return line;
    QStringList files;
    for (std::size_t i = 0; i < byFile.size() && i < filesInLine; ++i)
        files << QStringLiteral("%1 %2").arg(byFile[i].file).arg(byFile[i].losses.total());
    // Files past the limit are counted, not named: with a limit of 2, five files end in "3 more".
    // The first ones are named in the order given, so the caller's sorting decides which.
    if (byFile.size() > filesInLine) files << QStringLiteral("%1 more").arg(byFile.size() - filesInLine);
    return line + QStringLiteral(": ") + files.join(QStringLiteral(", "));
}

QString FrameLossLabel::toolTipFor(const QString& what, const FrameLosses& losses,
                                   const std::vector<FileFrameLosses>& byFile) {
    QString breaks;
    if (losses.soundBreaks > 0)
        breaks = QStringLiteral("The sound of a live source in %1 broke %2 time%3 (%4 ms in all): silence put in where "
                                "it delivered nothing for longer than it is waited for, or sound let go where it "
                                "jumped ahead (a device stalled or restarted). Each break is in the log.")
                     .arg(what)
                     .arg(losses.soundBreaks)
                     .arg(losses.soundBreaks == 1 ? "" : "s")
                     .arg(losses.soundBreakMilliseconds);
    // With no frame lost the tip is the sound sentence alone, or empty when there was no break
    // either.
    if (losses.total() <= 0) return breaks;
    QString lost = losses.causesText();
    // The causes for each file replace the overall ones rather than joining them.
    if (!byFile.empty()) {
        QStringList files;
        for (const FileFrameLosses& f : byFile)
            files << QStringLiteral("%1: %2").arg(f.file, f.losses.causesText());
        lost = files.join(QStringLiteral("; "));
    }
    // All four texts go in through a single arg() call, which fills the places in one pass, so a
    // percent sign and digit within a file name are not taken for a place to fill.
    return QStringLiteral("Frame periods %1 got no new picture for: %2. Render late: the picture was not made in "
                          "time; encoder behind: the encoder or the disk could not keep up; source sent none: the "
                          "input sent no new picture%3.%4")
        .arg(what, lost,
             losses.linkTooSlow > 0 ? QStringLiteral("; link too slow: the link to the server carried less than the "
                                                     "stream, so what would have reached it late was left out to keep "
                                                     "it live")
                                    : QString(),
             breaks.isEmpty() ? QString() : QStringLiteral(" ") + breaks);
}

QColor FrameLossLabel::colour() { return SystemColors::orange(); }

} // namespace kalmo
