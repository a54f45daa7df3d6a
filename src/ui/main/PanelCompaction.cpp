/*
 * Finds the fullest look that fits a panel by trying looks in turn on the panel itself: each trial
 * applies a look and reads the layout's size hint, so trying changes the panel and the chosen look
 * is applied once more at the end.
 */
#include "ui/main/PanelCompaction.h"

#include <QLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace kalmo {

PanelCompaction fitPanelCompaction(int height, const std::function<int(PanelCompaction)>& heightAt) {
    constexpr double step = 0.05;
    PanelCompaction look;
    // The 1e-9 absorbs the rounding of repeated subtraction, so the last of the sixteen gaps from
    // 1.0 to 0.25 is not skipped.
    for (double gap = 1.0; gap >= minPanelGapScale - 1e-9; gap -= step) {
        look = {1.0, gap};
        if (heightAt(look) <= height) return look;
    }
    look.gapScale = minPanelGapScale;
    for (double font = 1.0 - step; font >= minPanelFontScale - 1e-9; font -= step) {
        look.fontScale = font;
        if (heightAt(look) <= height) return look;
    }
    return {minPanelFontScale, minPanelGapScale};
}

void invalidateLayoutTree(QLayout* layout) {
    if (!layout) return;
    // An item that holds a widget or a spacer has no layout and ends the recursion at the null
    // check above.
    for (int i = 0; i < layout->count(); ++i) invalidateLayoutTree(layout->itemAt(i)->layout());
    layout->invalidate();
}

int scaledLength(double length, double scale, int least) {
    return std::max(least, int(std::lround(length * scale)));
}

void fitPanelToHeight(QWidget& panel, const std::function<void(PanelCompaction)>& apply) {
    const PanelCompaction fitted = fitPanelCompaction(panel.height(), [&](PanelCompaction look) {
        apply(look);
        return panel.layout()->sizeHint().height();
    });
    apply(fitted);
    panel.layout()->activate();
}

} // namespace kalmo
