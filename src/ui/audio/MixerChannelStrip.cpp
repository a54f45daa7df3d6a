/*
 * Lays out one input's name, meter, fader and mute chip and ties them to the mixer state. Edits
 * travel outwards: the fader and the chip call the mixer with the input's id and leave the display
 * alone. Changes travel back through the input's and the mixer's signals to refresh(), which reads
 * name, mute and gain afresh. The meter stands apart from this and shows what setLevel() is given.
 */
#include "ui/audio/MixerChannelStrip.h"

#include "mixer/MixerState.h"
#include "ui/audio/VerticalFader.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/MiniVUMeter.h"
#include "ui/style/ShrinkingLabel.h"
#include "ui/style/ToggleChip.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kalmo {

MixerChannelStrip::MixerChannelStrip(MixerState& mixer, InputRef input, QWidget* parent)
    : QWidget(parent), mixer_(mixer), input_(std::move(input)) {
    // The column's margins of 10 on both sides leave 96 - 20 = 76 pixels, which is nameWidth, used
    // for both the name and the mute chip.
    setFixedWidth(stripWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    column->setAlignment(Qt::AlignHCenter);

    name_ = new ShrinkingLabel(QString(), systemFont(10, QFont::DemiBold), 0.8, this);
    name_->setFixedWidth(nameWidth);
    name_->setAlignment(Qt::AlignCenter);
    QPalette p = name_->palette();
    p.setColor(QPalette::WindowText, ConsolePalette::secondaryText());
    name_->setPalette(p);
    column->addWidget(name_, 0, Qt::AlignHCenter);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    meter_ = new MiniVUMeter(0.0f, 12, Qt::Vertical, 6, this);
    meter_->setFixedSize(10, 140);
    fader_ = new VerticalFader(1.0f, this);
    row->addWidget(meter_, 0, Qt::AlignBottom);
    row->addWidget(fader_, 0, Qt::AlignBottom);
    column->addLayout(row);

    // The new mute state is the opposite of the input's own, not of the chip's look, so a chip
    // that lags behind cannot send the wrong value.
    mute_ = new ToggleChip(QStringLiteral("M"), false, ConsolePalette::programRed(), [this] {
        if (input_) mixer_.setInputMuted(!input_->base()->isMuted(), input_->id());
    }, this);
    mute_->setFixedWidth(nameWidth);
    column->addWidget(mute_, 0, Qt::AlignHCenter);

    connect(fader_, &VerticalFader::gainEdited, this, [this](float gain) {
        if (input_) mixer_.setFaderGain(gain, input_->id());
    });
    if (input_) connect(input_.get(), &AnyInputSource::changed, this, [this] { refresh(); });
    // The handler does not look at whose gain changed; refresh() looks up this strip's input
    // again.
    connect(&mixer_, &MixerState::faderGainsChanged, this, [this] { refresh(); });
    refresh();
}

QString MixerChannelStrip::muteToolTip(const QString& name) {
    return QStringLiteral("Mute ") + name +
           QStringLiteral(" \u2014 reaches Main, the stream, Program's recording, and this input's own ISO file");
}

float MixerChannelStrip::faderGain(const MixerState& mixer, const QUuid& inputID) {
    // The end test matters because an input may have no entry; it then reads as 1.0, the value the
    // fader is also built with.
    const auto it = mixer.faderGains().find(inputID);
    return it == mixer.faderGains().end() ? 1.0f : it->second;
}

void MixerChannelStrip::refresh() {
    // Without an input the strip keeps the look it was built with: an empty name, mute off and the
    // fader at 1.0.
    if (!input_) return;
    const QString name = input_->base()->name();
    name_->setLabelText(name);
    name_->setToolTip(name);
    mute_->setActive(input_->base()->isMuted());
    mute_->setToolTip(muteToolTip(name));
    fader_->setGain(faderGain(mixer_, input_->id()));
}

void MixerChannelStrip::setLevel(float level) { meter_->setLevel(level); }

void MixerChannelStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The one-pixel border is centred on the path, so the half-pixel inset puts it on whole pixels
    // inside the widget: at a width of 96 the path runs from 0.5 to 95.5.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(shape, ConsolePalette::panelBackground());
    p.setPen(QPen(ConsolePalette::panelBorder(), 1));
    p.drawPath(shape);
}

} // namespace kalmo
