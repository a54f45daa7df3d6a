/*
 * Paints the flash as a grey fill whose level is read from the manager at each repaint, so nothing
 * about the flash is stored here. The manager's change signal only schedules an update; the label
 * is drawn over the fill when the level is low enough.
 */
#include "ui/audio/SyncTestPatternView.h"

#include "audiorouting/SyncTestManager.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/SymbolTint.h"

#include <QPainter>
#include <algorithm>

namespace kalmo {

SyncTestPatternView::SyncTestPatternView(SyncTestManager& manager, QWidget* parent)
    : QWidget(parent), manager_(&manager) {
    setObjectName(QStringLiteral("syncTestPattern"));
    // Qt skips clearing the background, which holds only as long as paintEvent fills the whole
    // rectangle first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&manager, &SyncTestManager::flashIntensityChanged, this, [this] { update(); });
}

double SyncTestPatternView::intensity() const {
    // The QPointer turns null once the manager is destroyed; the pattern then stays black with its
    // label.
    return manager_ ? std::clamp(manager_->flashIntensity(), 0.0, 1.0) : 0.0;
}

void SyncTestPatternView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double v = intensity();
    p.fillRect(rect(), QColor::fromRgbF(static_cast<float>(v), static_cast<float>(v), static_cast<float>(v)));
    if (!showsLabel()) return;
    QFont f = systemFont(labelSize, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    const QFontMetrics metrics(f);
    const int gap = 12;
    const int total = symbolSize + gap + metrics.height();
    // Symbol, gap and text line are centred as one block.
    const int top = (height() - total) / 2;
    const QColor faint = QColor::fromRgbF(1, 1, 1, 0.3f);
    p.setRenderHint(QPainter::Antialiasing);
    paintSymbol(p, QRectF(0, top, width(), symbolSize), QStringLiteral("camera.viewfinder"), faint, symbolSize);
    p.setFont(f);
    p.setPen(faint);
    p.drawText(QRect(0, top + symbolSize + gap, width(), metrics.height()), Qt::AlignCenter,
               QStringLiteral("SYNC TEST"));
}

} // namespace kalmo
