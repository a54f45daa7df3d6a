#pragma once

#include <QFont>
#include <QString>
#include <vector>

class QLabel;
class QWidget;

namespace kalmo {

// The height one line of wrapped text in `font` takes, as a label lays it out (a little
// more than the font's rounded line spacing).
int wrappedLineHeight(const QFont& font);

// `text` as it fits in `lines` lines of `width` in `font`: whole, or cut at a word and
// ended by an ellipsis.
QString fittedText(const QString& text, const QFont& font, int width, int lines);

// A wrapping line under a control's button and the text it stands for.
struct FittedStatusLine {
    QLabel* label = nullptr;
    QString text;
    int maxLines = 0;  // 0: no limit of its own
    // Its tooltip while whole; a cut line's tooltip begins with its whole text.
    QString toolTip;
};

// Fits what stands under a control's button into `width` x `height`, so the control never grows
// with what it says: `fixedItems` keep their own heights, then each line of `lines`, in
// order, takes the whole lines left (at most its own limit, at least one), its text cut
// at a word where it needs more. Items are `spacing` apart. Returns whether any text
// was cut.
bool fitStatusLines(int width, int height, int spacing, const std::vector<QWidget*>& fixedItems,
                    const std::vector<FittedStatusLine>& lines);

} // namespace kalmo
