/*
 * Builds the whole window once, in the constructor: a title, a scrolling column with a card for
 * each slot, and a row with the closing button. The number of cards is fixed by the size of the
 * mixer's slot list at that moment. Each card then listens to the mixer by itself, so this view
 * has no refresh step and passes nothing on between the cards. Painting only fills the background,
 * which shows through around the cards.
 */
#include "ui/overlays/PictureInPictureSettingsView.h"

#include "mixer/MixerState.h"
#include "ui/overlays/PictureInPictureSlotEditor.h"
#include "ui/style/BrandWordmark.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsolePalette.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kalmo {

PictureInPictureSettingsView::PictureInPictureSettingsView(MixerState& mixer, std::function<void()> onDone,
                                                           QWidget* parent)
    : QWidget(parent) {
    setMinimumSize(420, 300);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    column->addWidget(new BrandWordmark(QStringLiteral("PICTURE IN PICTURE"), 13, this), 0, Qt::AlignLeft);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* cards = new QWidget;
    cards->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(cards);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    // The card gets the slot's position, not a reference to it, so cards and slots must keep the
    // same order. The parent `cards` owns the editors; editors_ only lists them.
    for (std::size_t i = 0; i < mixer.pictureInPictures().size(); ++i) {
        auto* editor = new PictureInPictureSlotEditor(mixer, i, cards);
        editors_.push_back(editor);
        stack->addWidget(editor);
    }
    stack->addStretch(1);
    scroll_->setWidget(cards);
    scroll_->viewport()->setAutoFillBackground(false);
    // Has to stay after setWidget(), which turns on the background filling of the widget it is
    // given.
    cards->setStyleSheet(QStringLiteral("background: transparent;"));
    column->addWidget(scroll_, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    done_ = new ConsoleButton(QStringLiteral("Done"), true, false, std::move(onDone), this);
    done_->setFixedWidth(90);
    bottom->addWidget(done_);
    column->addLayout(bottom);
}

void PictureInPictureSettingsView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ConsolePalette::windowBackground());
}

} // namespace kalmo
