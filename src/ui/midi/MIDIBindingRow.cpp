/*
 * Builds one mapping row and links its buttons to the MIDI receiver. A click passes the button's
 * target to the receiver's tap(), and refresh() asks the receiver about each target and sets the
 * buttons to match. The row does not refresh itself after a tap, so the buttons change when
 * refresh() is next called.
 */
#include "ui/midi/MIDIBindingRow.h"

#include "midi/MIDIReceiver.h"
#include "ui/midi/MIDIBindButton.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>

namespace kalmo {

namespace {

// One line of text, cut off with an ellipsis when the row is too narrow for it.
class OneLineLabel : public QLabel {
public:
    OneLineLabel(const QString& text, double size, const QColor& colour, QWidget* parent)
        : QLabel(parent), full_(text) {
        setFont(systemFont(size));
        QPalette p = palette();
        p.setColor(QPalette::WindowText, colour);
        setPalette(p);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setMinimumWidth(0);
        setText(text);
    }
    // Without this the label would demand the width of its whole text and the row could not become
    // narrow enough to cut it.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Cuts from the full text, as the text shown may already end in an ellipsis.
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, event->size().width()));
    }

private:
    QString full_;
};

} // namespace

MIDIBindingRow::MIDIBindingRow(MIDIReceiver& receiver, const QString& label,
                               const std::optional<QString>& secondLabel, std::vector<Button> buttons,
                               QWidget* parent)
    : QWidget(parent), receiver_(&receiver), label_(label), secondLabel_(secondLabel), buttons_(std::move(buttons)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new OneLineLabel(label, 12, ConsolePalette::secondaryText(), this), 0, Qt::AlignVCenter);
    if (secondLabel) {
        QColor dim = ConsolePalette::secondaryText();
        dim.setAlphaF(0.5f);
        row->addWidget(new OneLineLabel(*secondLabel, 10, dim, this), 0, Qt::AlignVCenter);
    }
    // Takes the spare width, which keeps the buttons at the right edge.
    row->addStretch(1);
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        auto* button = new MIDIBindButton(buttons_[i].label, buttons_[i].boundColor, this);
        // Copied into the click handler, so the handler does not depend on buttons_.
        const MIDILearnTarget target = buttons_[i].target;
        connect(button, &QAbstractButton::clicked, this, [this, target] {
            if (receiver_) receiver_->tap(target);
        });
        // Kept in the same order as buttons_, since refresh() pairs the two by index.
        buttonWidgets_.push_back(button);
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    refresh();
}

void MIDIBindingRow::refresh() {
    // The pointer turns null once the receiver is destroyed; the buttons then keep their last
    // state and clicks do nothing.
    if (!receiver_) return;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const MIDILearnTarget& target = buttons_[i].target;
        buttonWidgets_[i]->setState(receiver_->isLearning(target), receiver_->binding(target).has_value());
    }
}

} // namespace kalmo
