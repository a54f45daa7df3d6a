#include "ui/main/ScenesBarView.h"

#include "mixer/MixerState.h"
#include "ui/main/SceneAddButton.h"
#include "ui/main/SceneChip.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SidewaysScrollArea.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace kalmo {

ScenesBarView::ScenesBarView(MixerState& mixer, SceneMIDIBindings* midi,
                             KeyingEditorFactory keyingEditor, QWidget* parent)
    : QWidget(parent), mixer_(&mixer), midi_(midi), keyingEditor_(std::move(keyingEditor)) {
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* bar = new QHBoxLayout(this);
    bar->setContentsMargins(10, 0, 0, 0);
    bar->setSpacing(8);

    title_ = new QLabel(QStringLiteral("SCENES"), this);
    QFont titleFont = font();
    setConsoleFontSize(titleFont, 10);
    titleFont.setBold(true);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    title_->setFont(titleFont);
    QPalette titlePalette = title_->palette();
    QColor titleColour = ConsolePalette::secondaryText();
    titleColour.setAlphaF(0.5f);
    titlePalette.setColor(QPalette::WindowText, titleColour);
    title_->setPalette(titlePalette);
    bar->addWidget(title_, 0, Qt::AlignVCenter);

    scroll_ = new SidewaysScrollArea(this);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);

    row_ = new QWidget;
    row_->setAutoFillBackground(false);
    rowLayout_ = new QHBoxLayout(row_);
    rowLayout_->setContentsMargins(0, 8, 0, 8);
    rowLayout_->setSpacing(8);
    addButton_ = new SceneAddButton(row_);
    connect(addButton_, &QAbstractButton::clicked, this, [this] {
        if (mixer_) mixer_->addScene();
    });
    rowLayout_->addWidget(addButton_, 0, Qt::AlignVCenter);
    rowLayout_->addStretch(1);
    scroll_->setWidget(row_);
    // Taking the row in turns its fill on; the bar's own background shows through.
    row_->setAutoFillBackground(false);
    bar->addWidget(scroll_, 1);

    connect(&mixer, &MixerState::scenesChanged, this, [this] { rebuildChips(); });
    // The lit chip and its keyed symbol follow the scene recalled last.
    connect(&mixer, &MixerState::activeSceneIDChanged, this, [this] {
        for (const auto& [id, chip] : chips_) {
            chip->updateGeometry();
            chip->update();
        }
    });
    rebuildChips();
}

ScenesBarView::~ScenesBarView() = default;

std::vector<SceneChip*> ScenesBarView::chips() const {
    std::vector<SceneChip*> list;
    for (const QUuid& id : order_) list.push_back(chips_.at(id));
    return list;
}

SceneChip* ScenesBarView::chip(const QUuid& sceneID) const {
    const auto it = chips_.find(sceneID);
    return it == chips_.end() ? nullptr : it->second;
}

void ScenesBarView::rebuildChips() {
    if (!mixer_) return;
    const SceneList& scenes = mixer_->scenes();

    // Chips are kept by scene id, so an open editor stays open while its scene changes.
    std::map<QUuid, SceneChip*> kept;
    std::vector<QUuid> order;
    for (const MixerScene& scene : scenes) {
        if (kept.count(scene.id)) continue;  // one chip per id
        SceneChip* chip = nullptr;
        if (const auto it = chips_.find(scene.id); it != chips_.end()) {
            chip = it->second;
            chips_.erase(it);
            chip->setScene(scene);
        } else {
            chip = new SceneChip(*mixer_, midi_, scene, keyingEditor_, row_);
        }
        kept[scene.id] = chip;
        order.push_back(scene.id);
    }
    // What is left belongs to deleted scenes. The chip may be the parent of the editor
    // whose delete button is being handled right now, so it goes at the next turn.
    for (const auto& [id, chip] : chips_) {
        chip->closeEditor();
        chip->hide();
        rowLayout_->removeWidget(chip);
        chip->deleteLater();
    }
    chips_ = std::move(kept);

    if (order != order_) {
        for (const QUuid& id : order_)
            if (chips_.count(id)) rowLayout_->removeWidget(chips_.at(id));
        int index = 0;
        for (const QUuid& id : order) rowLayout_->insertWidget(index++, chips_.at(id), 0, Qt::AlignVCenter);
        order_ = std::move(order);
    }
    for (const QUuid& id : order_) chips_.at(id)->show();
}

void ScenesBarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ConsolePalette::windowBackground());
}

} // namespace kalmo
