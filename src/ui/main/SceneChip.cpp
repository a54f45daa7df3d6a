/*
 * Paints and runs a chip split into a name on the left and a gear on the right. nameButtonWidth()
 * sets where they part, and painting, hit testing, tooltips and the size hint derive from it, so
 * they agree. A press remembers its area, and a release in the same one acts: the name recalls the
 * scene through the mixer, the gear opens a popup editor.
 */
#include "ui/main/SceneChip.h"

#include "mixer/MixerState.h"
#include "ui/style/SymbolTint.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolTip>

namespace kalmo {

namespace {
constexpr int nameSidePadding = 10;
constexpr int nameTopPadding = 6;
constexpr int keyedSymbolSize = 9;
constexpr int keyedGap = 4;
constexpr int buttonGap = 6;
constexpr int gearSize = 10;
constexpr int gearTrailingPadding = 8;
constexpr double cornerRadius = 5;
} // namespace

// The mixer is held weakly and may be destroyed first. `midi` is a plain pointer handed on to the
// editor, so it must be null or stay valid as long as the chip can open one.
SceneChip::SceneChip(MixerState& mixer, SceneMIDIBindings* midi, const MixerScene& scene,
                     KeyingEditorFactory keyingEditor, QWidget* parent)
    : QWidget(parent), mixer_(&mixer), midi_(midi), scene_(scene),
      keyingEditor_(std::move(keyingEditor)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMouseTracking(false);
}

SceneChip::~SceneChip() = default;

void SceneChip::setScene(const MixerScene& scene) {
    if (scene == scene_) return;
    scene_ = scene;
    updateGeometry();
    update();
}

SceneChipLook SceneChip::look() const {
    return sceneChipLook(scene_, mixer_ ? mixer_->activeSceneID() : std::nullopt);
}

QFont SceneChip::nameFont() const {
    QFont f = font();
    setConsoleFontSize(f, 12);
    f.setWeight(QFont::Medium);
    return f;
}

// A name 50 pixels wide gives 10 + 50 + 10 = 70, or 83 while the keyed symbol and its gap add 13.
// The width therefore depends on the active scene too, not just on the name.
int SceneChip::nameButtonWidth() const {
    const int text = QFontMetrics(nameFont()).horizontalAdvance(scene_.name);
    const int symbol = look().showsKeyedSymbol ? keyedSymbolSize + keyedGap : 0;
    return nameSidePadding + symbol + text + nameSidePadding;
}

QSize SceneChip::sizeHint() const {
    const int h = QFontMetrics(nameFont()).height() + 2 * nameTopPadding;
    return {nameButtonWidth() + buttonGap + gearSize + gearTrailingPadding, h};
}

QRect SceneChip::nameArea() const { return QRect(0, 0, nameButtonWidth(), height()); }

// Takes all the room right of the gap, trailing padding included, so the click target is wider
// than the drawn gear. The gap itself belongs to neither area. A chip squeezed too narrow gives an
// empty area, not a negative one.
QRect SceneChip::gearArea() const {
    const int left = nameButtonWidth() + buttonGap;
    return QRect(left, 0, std::max(0, width() - left), height());
}

SceneChip::Part SceneChip::partAt(const QPoint& point) const {
    if (nameArea().contains(point)) return Part::name;
    if (gearArea().contains(point)) return Part::gear;
    return Part::none;
}

void SceneChip::paintEvent(QPaintEvent*) {
    const SceneChipLook l = look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    p.setClipPath(shape);
    p.fillPath(shape, l.background);

    int x = nameSidePadding;
    if (l.showsKeyedSymbol) {
        paintSymbol(p, QRectF(x, 0, keyedSymbolSize, height()),
                    QStringLiteral("person.crop.rectangle.stack"), l.nameColour, keyedSymbolSize);
        x += keyedSymbolSize + keyedGap;
    }
    p.setFont(nameFont());
    p.setPen(l.nameColour);
    p.drawText(QRect(x, 0, nameArea().right() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
               scene_.name);
    const QRect gear = gearArea();
    paintSymbol(p, QRectF(gear.left(), 0, gearSize, height()), QStringLiteral("gearshape.fill"),
                l.gearColour, gearSize);

    // The clip has to go before the border is drawn, or it would cut off the outer half of the
    // stroke.
    p.setClipping(false);
    p.setPen(QPen(ConsolePalette::panelBorder(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

void SceneChip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = partAt(event->position().toPoint());
}

void SceneChip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const Part pressed = pressed_;
    pressed_ = Part::none;
    if (pressed == Part::none || partAt(event->position().toPoint()) != pressed) return;
    if (pressed == Part::gear) {
        openEditor();
    } else if (look().nameEnabled && mixer_) {
        mixer_->recallScene(scene_.id);
    }
}

bool SceneChip::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (partAt(help->pos()) == Part::name)
            QToolTip::showText(help->globalPos(), look().nameHelp, this, nameArea());
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

bool SceneChip::isShowingEditor() const { return editor_ && editor_->isVisible(); }

void SceneChip::openEditor() {
    if (!mixer_) return;
    if (isShowingEditor()) return;
    // Closing deletes the editor later, not at once, so editor_ can still point to a hidden one
    // here; asking again for its deletion does no harm.
    if (editor_) editor_->deleteLater();
    QPointer<SceneChip> self(this);
    // While the chip lives, each read gives its current scene_; the copy taken now serves only
    // after the chip is gone.
    SceneBinding binding = liveSceneBinding(*mixer_, [self, fallback = scene_] {
        return self ? self->scene_ : fallback;
    });
    editor_ = new SceneEditor(*mixer_, midi_, std::move(binding), keyingEditor_, this);
    editor_->setWindowFlags(Qt::Popup);
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    editor_->adjustSize();

    // Above the chip when it fits on the screen, else below it.
    const QSize size = editor_->sizeHint().expandedTo(editor_->size());
    QPoint at = mapToGlobal(QPoint(width() / 2 - size.width() / 2, -size.height()));
    const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    if (shown) {
        const QRect area = shown->availableGeometry();
        if (at.y() < area.top()) at.setY(mapToGlobal(QPoint(0, height())).y());
        // On a screen from 0 to 1919, a popup 300 wide starts at 1619 at most. The std::max keeps
        // the upper bound from falling below the lower one when the popup is too wide for the
        // screen, as std::clamp requires.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
    }
    editor_->move(at);
    editor_->show();
}

void SceneChip::closeEditor() {
    if (editor_) editor_->close();
}

} // namespace kalmo
