/*
 * Stacks a painted symbol over a child meter; the layout places the meter, and painting then takes
 * the symbol's position from it. Level changes go straight from the device to the meter without
 * passing through this widget.
 */
#include "ui/strip/AudioDeviceTileContent.h"

#include "sources/AudioDeviceInput.h"
#include "ui/strip/StripSymbol.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/MiniVUMeter.h"

#include <QPainter>
#include <QVBoxLayout>

namespace kalmo {

namespace {
constexpr int symbolSize = 22;
}

AudioDeviceTileContent::AudioDeviceTileContent(AudioDeviceInput& device, QWidget* parent)
    : QWidget(parent), meter_(new MiniVUMeter(device.level(), 8, Qt::Horizontal, 4)) {
    // Lets clicks through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 0, 10, 0);
    layout->setSpacing(6);
    layout->addStretch(1);
    layout->addSpacing(symbolSize);
    layout->addWidget(meter_);
    layout->addStretch(1);
    connect(&device, &AudioDeviceInput::levelChanged, meter_, &MiniVUMeter::setLevel);
}

void AudioDeviceTileContent::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = ConsolePalette::secondaryText();
    c.setAlphaF(0.7f);
    // The symbol ends 6 pixels above the meter: a meter at y 50 puts its top at 50 - 6 - 22 = 22.
    const double top = meter_->geometry().top() - 6 - symbolSize;
    drawStripSymbol(p, QStringLiteral("waveform"), QRectF((width() - symbolSize) / 2.0, top, symbolSize, symbolSize), c);
}

} // namespace kalmo
