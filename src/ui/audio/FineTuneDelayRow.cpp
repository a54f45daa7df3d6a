/*
 * Builds a line of step buttons with a readout and moves an input's audio delay by the step of the
 * clicked button. A click runs step(), which reads the delay from the input, lets steppedDelay()
 * bound the sum and writes it back; refresh() then reads the input again for the readout. The row
 * keeps no copy of the delay, so the input remains the one source of it. A null input, or one that
 * does not implement AudioDelayControllable, shows 0ms and ignores the steps.
 */
#include "ui/audio/FineTuneDelayRow.h"

#include "sources/AudioDelayControllable.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsoleLabel.h"
#include "ui/style/ConsolePalette.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <algorithm>
#include <cmath>

namespace kalmo {

FineTuneDelayRow::FineTuneDelayRow(InputRef input, QWidget* parent) : QWidget(parent), input_(std::move(input)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new ConsoleLabel(QStringLiteral("Fine-tune"), {10, false, 0.6, 0, false}, this));
    row->addStretch(1);
    const QString look = QStringLiteral("QToolButton { color: %1; background: %2; border: 1px solid %3; "
                                        "border-radius: 3px; padding: 4px 0px; }")
                             .arg(ConsolePalette::secondaryText().name(), ConsolePalette::insetBackground().name(),
                                  ConsolePalette::panelBorder().name());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto* button = new QToolButton(this);
        button->setText(stepLabel(steps[i]));
        button->setFont(systemFont(10, QFont::Medium));
        button->setFixedWidth(28);
        button->setStyleSheet(look);
        button->setCursor(Qt::PointingHandCursor);
        // Copied into the lambda by value, since the loop variable is gone by the time a click
        // arrives.
        const int delta = steps[i];
        connect(button, &QToolButton::clicked, this, [this, delta] { step(delta); });
        row->addWidget(button);
        buttons_[i] = button;
    }
    value_ = new ConsoleLabel(QString(), {11, true, 1.0, 0, true}, this);
    value_->setFixedWidth(44);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value_);
    if (input_) connect(input_.get(), &AnyInputSource::changed, this, [this] { refresh(); });
    refresh();
}

QString FineTuneDelayRow::stepLabel(int step) {
    return (step > 0 ? QStringLiteral("+") : QString()) + QString::asprintf("%lld", static_cast<long long>(step));
}

QString FineTuneDelayRow::delayText(double milliseconds) {
    // The largest double below 2^63 and its negative keep the conversion defined.
    constexpr double limit = 9223372036854774784.0;
    // The finite test must come first: NaN passes through std::clamp unchanged, and casting it to
    // an integer is undefined. 12.5 rounds to 13 and gives "13ms".
    const double whole = std::isfinite(milliseconds) ? std::clamp(std::round(milliseconds), -limit, limit) : 0.0;
    return QString::asprintf("%lld", static_cast<long long>(whole)) + QStringLiteral("ms");
}

double FineTuneDelayRow::steppedDelay(double current, int step) {
    if (!std::isfinite(current)) current = 0;
    // From 498 a step of +10 gives 508, held to 500; from 3 a step of -5 gives -2, raised to 0. A
    // current delay that is not finite counts as 0, so +5 then gives 5.
    return std::max(std::min(current + step, maxDelay), 0.0);
}

void FineTuneDelayRow::step(int milliseconds) {
    auto* delayed = input_ ? dynamic_cast<AudioDelayControllable*>(input_->base().get()) : nullptr;
    if (!delayed) return;
    delayed->setDelayMilliseconds(steppedDelay(delayed->delayMilliseconds(), milliseconds));
    // Reads the delay back from the input, so the readout shows what the input holds now and does
    // not depend on its changed signal.
    refresh();
}

void FineTuneDelayRow::refresh() {
    const auto* delayed = input_ ? dynamic_cast<const AudioDelayControllable*>(input_->base().get()) : nullptr;
    value_->setText(delayText(delayed ? delayed->delayMilliseconds() : 0.0));
}

} // namespace kalmo
