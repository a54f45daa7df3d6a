#pragma once

#include <functional>

class QLayout;
class QWidget;

namespace kalmo {

// How far a DSK strip panel is drawn below its full look: the share of its gaps
// (spacing, inner margins) and of its font sizes that it keeps.
struct PanelCompaction {
    double fontScale = 1.0;
    double gapScale = 1.0;
    bool operator==(const PanelCompaction&) const = default;
};

// The smallest shares a panel goes down to; below them it is cut at the bottom.
inline constexpr double minPanelGapScale = 0.25;
inline constexpr double minPanelFontScale = 0.5;

// The first look, from the full one downwards, whose height fits `height`: the gaps
// close first, evenly, then the fonts shrink, evenly. `heightAt` gives the panel's
// height in a look. When nothing fits, the smallest look.
PanelCompaction fitPanelCompaction(int height, const std::function<int(PanelCompaction)>& heightAt);

// Fits `panel` to its own height: `apply` puts a look on it, the panel's layout measures
// it, and the first look that fits stays applied.
void fitPanelToHeight(QWidget& panel, const std::function<void(PanelCompaction)>& apply);

// Drops the size hints that `layout` and every layout nested in it hold, so the next
// measure sees the children's new sizes.
void invalidateLayoutTree(QLayout* layout);

// A length scaled by a share, rounded, never below `least`.
int scaledLength(double length, double scale, int least = 0);

} // namespace kalmo
