/*
 * Measures word-wrapped text and shares a fixed height among a control's labels. The fitting first
 * deducts the fixed items, then walks the lines in order, holding back one text line for each
 * label still to come, and shortens a text that needs more than its share. All heights come from
 * the same wrapped measurement, so counting lines and cutting text agree.
 */
#include "ui/main/StatusLines.h"

#include <QFontMetrics>
#include <QLabel>
#include <algorithm>

namespace kalmo {

namespace {

int wrappedHeight(const QString& text, const QFontMetrics& metrics, int width) {
    return metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text).height();
}

int lineHeight(const QFontMetrics& metrics) { return wrappedHeight(QStringLiteral("X"), metrics, 1 << 20); }

int linesOf(const QString& text, const QFontMetrics& metrics, int width) {
    if (text.isEmpty()) return 0;
    const int line = lineHeight(metrics);
    // Rounds up: a height of 25 with lines of 12 gives (25 + 11) / 12 = 3, while exactly 24 gives
    // 2.
    return (wrappedHeight(text, metrics, width) + line - 1) / line;
}

} // namespace

int wrappedLineHeight(const QFont& font) { return lineHeight(QFontMetrics(font)); }

QString fittedText(const QString& text, const QFont& font, int width, int lines) {
    const QFontMetrics metrics(font);
    const int most = lines * lineHeight(metrics);
    const auto fits = [&](const QString& t) { return wrappedHeight(t, metrics, width) <= most; };
    if (fits(text)) return text;
    // The longest start that fits, cut at a word.
    const QString ellipsis(QChar(0x2026));
    // Binary search for the number of characters kept. A length of 0 is accepted untested, so a
    // result exists even where nothing fits. The middle is rounded up because low = mid must make
    // progress: with low 3 and high 4, rounding down would test 3 forever.
    qsizetype low = 0, high = text.size();
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (fits(text.left(mid) + ellipsis))
            low = mid;
        else
            high = mid - 1;
    }
    QString start = text.left(low);
    const qsizetype space = start.lastIndexOf(QLatin1Char(' '));
    // Only a cut inside a word goes back to the last space; a first word too long for the room is
    // cut in its middle.
    if (space > 0 && low < text.size() && !text.at(low).isSpace()) start.truncate(space);
    return start.trimmed() + ellipsis;
}

bool fitStatusLines(int width, int height, int spacing, const std::vector<QWidget*>& fixedItems,
                    const std::vector<FittedStatusLine>& lines) {
    int left = height;
    int items = 0;
    for (const QWidget* w : fixedItems) {
        left -= w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
        ++items;
    }
    // Every line after the one being fitted keeps at least one line of its own.
    std::vector<int> laterNeed(lines.size() + 1, 0);
    for (std::size_t i = lines.size(); i-- > 0;)
        laterNeed[i] = laterNeed[i + 1] + spacing + lineHeight(QFontMetrics(lines[i].label->font()));
    bool cut = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const FittedStatusLine& line = lines[i];
        const QFontMetrics metrics(line.label->font());
        if (items > 0) left -= spacing;
        ++items;
        // With 45 left, 14 held back and lines of 10, there is room for (45 - 14) / 10 = 3. The
        // floor of 1 holds even when nothing is left, so the total may then exceed the height.
        int room = std::max(1, (left - laterNeed[i + 1]) / lineHeight(metrics));
        if (line.maxLines > 0) room = std::min(room, line.maxLines);
        const int needed = linesOf(line.text, metrics, std::max(1, width));
        const QString shown = needed > room ? fittedText(line.text, line.label->font(), std::max(1, width), room) : line.text;
        cut = cut || shown != line.text;
        line.label->setText(shown);
        // A cut line without a different tooltip of its own shows just its whole text, so the text
        // is not repeated.
        if (shown == line.text || line.toolTip == line.text || line.toolTip.isEmpty())
            line.label->setToolTip(shown == line.text ? line.toolTip : line.text);
        else
            line.label->setToolTip(line.text + QLatin1Char('\n') + line.toolTip);
        left -= wrappedHeight(shown, metrics, std::max(1, width));
    }
    return cut;
}

} // namespace kalmo
