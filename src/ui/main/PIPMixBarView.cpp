#include "ui/main/PIPMixBarView.h"

#include "ui/main/PanelKey.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kalmo {

namespace {
constexpr double dimmedOpacity = 0.35;
constexpr double titleFontSize = 10;
constexpr int titleGap = 4;
constexpr int keyGap = 4;
} // namespace

PIPMixKeyState pipMixKeyState(const InputList& inputs, const OptionalIndex& armedNumber, int number) {
    PIPMixKeyState state;
    const bool hasInput = number >= 1 && std::size_t(number) <= inputs.size() && inputs[number - 1];
    state.label = hasInput ? inputs[number - 1]->base()->name() : QString::number(number);
    state.enabled = hasInput;
    state.lit = armedNumber && *armedNumber == number;
    return state;
}

PIPMixBarView::PIPMixBarView(MixerState& mixer, QWidget* parent) : QWidget(parent), mixer_(mixer) {
    setFixedWidth(barWidth);
    // As high as the strip makes it: the bar fits its keys to that height, never the
    // other way round.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    auto* column = new QVBoxLayout(this);
    column->setSizeConstraint(QLayout::SetNoConstraint);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(titleGap);

    auto* title = makePanelTitle(QStringLiteral("PIP MIX"), titleFontSize, this);
    title_ = title;
    column->addWidget(title);

    // The keys keep their natural height and sit centred in the height that is left.
    auto* keyColumn = new QVBoxLayout;
    keyColumn_ = keyColumn;
    keyColumn->setSpacing(keyGap);
    keyColumn->addStretch(1);
    for (int n = 1; n <= keyCount; ++n) {
        auto* key = new PanelKey(QString::number(n), 10, 6, ConsolePalette::programRed(), this);
        key->setMinimumTextScale(0.7);
        connect(key, &QAbstractButton::clicked, this, [this, n] { mixer_.armPIPMix(n); });
        keys_[n - 1] = key;
        keyColumn->addWidget(key);
    }
    keyColumn->addStretch(1);
    column->addLayout(keyColumn, 1);

    connect(&mixer_, &MixerState::inputsChanged, this, &PIPMixBarView::refresh);
    connect(&mixer_, &MixerState::pipMixArmedIndexChanged, this, &PIPMixBarView::refresh);
    refresh();
}

void PIPMixBarView::applyCompaction(PanelCompaction compaction) {
    compaction_ = compaction;
    QFont titleFont = title_->font();
    setConsoleFontSize(titleFont, titleFontSize * compaction.fontScale);
    title_->setFont(titleFont);
    layout()->setSpacing(scaledLength(titleGap, compaction.gapScale));
    keyColumn_->setSpacing(scaledLength(keyGap, compaction.gapScale));
    for (PanelKey* key : keys_) key->setCompaction(compaction);
    invalidateLayoutTree(layout());
}

void PIPMixBarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Eight keys at their full size need more than a short strip has: close the gaps
    // first, then shrink every label alike, so the keys never overlap.
    fitPanelToHeight(*this, [this](PanelCompaction look) { applyCompaction(look); });
}

PanelKey* PIPMixBarView::key(int number) const {
    return number >= 1 && number <= keyCount ? keys_[number - 1] : nullptr;
}

void PIPMixBarView::refresh() {
    for (const auto& c : nameConnections_) disconnect(c);
    nameConnections_.clear();
    const InputList& inputs = mixer_.inputs();
    for (int n = 1; n <= keyCount; ++n) {
        const PIPMixKeyState state = pipMixKeyState(inputs, mixer_.pipMixArmedIndex(), n);
        PanelKey* key = keys_[n - 1];
        key->setLabel(state.label);
        key->setLit(state.lit);
        key->setEnabled(state.enabled);
        key->setContentOpacity(state.enabled ? 1.0 : dimmedOpacity);
        // A renamed input shows its new name at once.
        if (state.enabled)
            nameConnections_.push_back(
                connect(inputs[n - 1].get(), &AnyInputSource::changed, this, &PIPMixBarView::refresh));
    }
}

} // namespace kalmo
