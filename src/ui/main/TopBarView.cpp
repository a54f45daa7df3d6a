/*
 * Builds the top bar's widgets once and from then on shows, hides and updates them from the mixer
 * and the music player. Clicks, menu choices and slider moves go out to the mixer, the player or
 * one of the given actions. Their change notices come back to refresh(), which reads the whole
 * state again, so a change made elsewhere takes the same path as one made here. The constructor
 * must have made every widget before the first refresh(), and placeContent() fits the row to the
 * width after each refresh or resize.
 */
#include "ui/main/TopBarView.h"

#include "control/OSCReceiver.h"
#include "mixer/MixerState.h"
#include "ui/main/ConsoleRows.h"
#include "ui/main/MenuPill.h"
#include "ui/main/MusicPlayerControls.h"
#include "ui/main/OSCStatusView.h"
#include "ui/style/BrandWordmark.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsolePalette.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSlider>
#include <algorithm>
#include <cmath>

namespace kalmo {

const QString TopBarView::canvasModeToolTip = QStringLiteral(
    "HD/4K are 16:9 (4K asks NDI sources for full bandwidth); 2 x 4K makes Program 32:9, splitting across Output 1 "
    "(left) and Output 2 (right)");
const QString TopBarView::frameRateToolTip =
    QStringLiteral("The fixed frame rate for recording and every live output (NDI broadcast, physical screen outputs)");

namespace {

// QSlider holds whole numbers, so a volume of 0.0 to 1.0 is spread over 0 to 1000: 0.25 stands at
// 250.
constexpr int volumeSteps = 1000;

// Labels come in the order of allCases(), so a menu index is also a position in that list; the
// chosen handlers and indexOf() rely on this.
template <typename E>
QStringList labels() {
    QStringList out;
    for (E value : allCases<E>()) out << labelOf(value);
    return out;
}

template <typename E>
int indexOf(E value) {
    // A value that is not in the list gives the list's size, one past the last valid index.
    const std::vector<E> cases = allCases<E>();
    return int(std::find(cases.begin(), cases.end(), value) - cases.begin());
}

} // namespace

TopBarView::TopBarView(MixerState& mixer, OSCReceiver& osc, MusicPlayerControls* music, TopBarActions actions,
                       BackgroundLoopSlot::FileChooser loopChooser, QWidget* parent)
    : QWidget(parent), mixer_(mixer), music_(music), actions_(std::move(actions)) {
    // The bar is as wide as the window, whatever its items need: on a narrow window the
    // items keep their sizes and the last ones are cut off at the right edge, instead of
    // the bar widening the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The row sits in a child widget so that placeContent() can make it wider than the bar; what
    // sticks out is clipped at the bar's edge.
    content_ = new QWidget(this);
    auto* row = new QHBoxLayout(content_);
    row->setSpacing(itemSpacing);
    const int m = ConsoleRows::standardMargin;
    row->setContentsMargins(m, m, m, m);

    // Records the widget for refresh() and appends it to the row, which makes content_ its parent.
    // Only the spacer stretches, pushing what follows it to the right.
    auto add = [&](TopBarItem which, QWidget* w) {
        items_.emplace_back(which, w);
        row->addWidget(w, which == TopBarItem::spacer ? 1 : 0, Qt::AlignVCenter);
    };
    auto makeButton = [&](const TopBarButtonSpec& spec, std::function<void()> action, QWidget* owner) {
        // Must be read before the action is moved into the button, since a moved-from function may
        // or may not be empty.
        const bool disabled = !action;
        auto* b = new ConsoleButton(spec.title, false, disabled, std::move(action), owner);
        b->setFixedWidth(spec.width);
        buttons_[spec.title] = b;
        return b;
    };

    add(TopBarItem::wordmark, new BrandWordmark(QStringLiteral("KALMO"), 15, this));
    auto* spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    add(TopBarItem::spacer, spacer);
    add(TopBarItem::oscStatus, new OSCStatusView(osc, this));

    canvasPicker_ = new MenuPill(QStringLiteral("rectangle.expand.vertical"), labels<CanvasMode>(), this);
    canvasPicker_->setToolTip(canvasModeToolTip);
    connect(canvasPicker_, &MenuPill::chosen, this,
            [this](int i) { mixer_.setCanvasMode(allCases<CanvasMode>().at(std::size_t(i))); });
    add(TopBarItem::canvasModePicker, canvasPicker_);
    ratePicker_ = new MenuPill(QStringLiteral("timer"), labels<FrameRate>(), this);
    ratePicker_->setToolTip(frameRateToolTip);
    connect(ratePicker_, &MenuPill::chosen, this,
            [this](int i) { mixer_.setFrameRate(allCases<FrameRate>().at(std::size_t(i))); });
    add(TopBarItem::frameRatePicker, ratePicker_);
    add(TopBarItem::backgroundLoop, new BackgroundLoopSlot(mixer_.backgroundLoop(), std::move(loopChooser), this));

    const TopBarActions& a = actions_;
    // Save and Recall are missing here because the loop below handles them; any other item in the
    // button table needs an entry, or at() throws. PIP Mix has its action built in and is
    // therefore never disabled; it flips the mixer's switch, and the button lights up through
    // refresh().
    const std::map<TopBarItem, std::function<void()>> actionOf{
        {TopBarItem::outputs, a.outputs},   {TopBarItem::pip, a.pip},       {TopBarItem::midi, a.midi},
        {TopBarItem::audio, a.audio},       {TopBarItem::mixer, a.mixer},   {TopBarItem::syncTest, a.syncTest},
        {TopBarItem::ptz, a.ptz},           {TopBarItem::music, music_ ? a.music : nullptr},
        {TopBarItem::lowerThirds, a.lowerThirds}, {TopBarItem::help, a.help},
        {TopBarItem::pipMix, [this] { mixer_.setPipMixEnabled(!mixer_.pipMixEnabled()); }},
    };
    QWidget* saveRecall = nullptr;
    for (const TopBarButton& b : topBarButtons()) {
        if (b.item == TopBarItem::saveRecall) {
            // The first of the pair makes the shared holder and the second joins it, so both count
            // as one item. The gap of 8 inside the holder does not close when the bar is narrow.
            if (!saveRecall) {
                saveRecall = new QWidget(this);
                auto* pair = new QHBoxLayout(saveRecall);
                pair->setContentsMargins(0, 0, 0, 0);
                pair->setSpacing(8);
                add(TopBarItem::saveRecall, saveRecall);
            }
            const bool isSave = b.spec.title == QLatin1String("Save");
            saveRecall->layout()->addWidget(makeButton(b.spec, isSave ? a.save : a.recall, saveRecall));
            continue;
        }
        add(b.item, makeButton(b.spec, actionOf.at(b.item), this));
        // Added straight after Music, where topBarItems() also puts the volume.
        if (b.item == TopBarItem::music) {
            volume_ = new QSlider(Qt::Horizontal, this);
            volume_->setRange(0, volumeSteps);
            volume_->setFixedWidth(64);
            volume_->setToolTip(QStringLiteral("Music volume"));
            // Its place is kept while no music plays, so the buttons after it stay
            // under the pointer when it appears or goes.
            QSizePolicy keepsPlace = volume_->sizePolicy();
            keepsPlace.setRetainSizeWhenHidden(true);
            volume_->setSizePolicy(keepsPlace);
            connect(volume_, &QSlider::valueChanged, this, [this](int v) {
                if (music_) music_->setVolume(float(v) / volumeSteps);
            });
            add(TopBarItem::musicVolume, volume_);
        }
    }

    connect(&mixer_, &MixerState::canvasModeChanged, this, &TopBarView::refresh);
    connect(&mixer_, &MixerState::frameRateChanged, this, &TopBarView::refresh);
    connect(&mixer_, &MixerState::pipMixEnabledChanged, this, &TopBarView::refresh);
    if (music_) {
        // The pointer turns null when the bar is destroyed, so a call that comes late does
        // nothing.
        QPointer<TopBarView> self(this);
        musicObservation_ = music_->observe([self] {
            if (self) self->refresh();
        });
    }
    refresh();
}

TopBarView::~TopBarView() = default;

TopBarState TopBarView::state() const {
    return TopBarState{mixer_.canvasMode(), music_ && music_->isPlaying()};
}

void TopBarView::refresh() {
    const TopBarState s = state();
    const std::vector<TopBarItem> present = topBarItems(s);
    for (const auto& [which, w] : items_)
        w->setVisible(std::find(present.begin(), present.end(), which) != present.end());
    // Lays out the new set of items now instead of when Qt's posted request arrives, so that
    // placeContent() measures the row as it has just become.
    content_->layout()->activate();
    placeContent();
    updateGeometry();
    canvasPicker_->setCurrent(indexOf(mixer_.canvasMode()));
    ratePicker_->setCurrent(indexOf(mixer_.frameRate()));
    buttons_.at(QStringLiteral("PIP Mix"))->setActive(mixer_.pipMixEnabled());
    buttons_.at(QStringLiteral("Music"))->setActive(s.musicPlaying);
    if (music_) {
        const int v = int(std::lround(std::clamp(music_->volume(), 0.0f, 1.0f) * volumeSteps));
        // A handle being dragged is left alone, so the player's reports don't pull it from under
        // the pointer. Signals are blocked because valueChanged would send the rounded value back:
        // 0.3337 becomes step 334 and would return as 0.334.
        if (!volume_->isSliderDown() && volume_->value() != v) {
            const QSignalBlocker quiet(volume_);
            volume_->setValue(v);
        }
    }
}

// Asks isHidden() rather than isVisible(), which is false for every item until the window itself
// is shown.
std::vector<TopBarItem> TopBarView::visibleItems() const {
    std::vector<TopBarItem> out;
    for (const auto& [which, w] : items_)
        if (!w->isHidden()) out.push_back(which);
    return out;
}

QWidget* TopBarView::item(TopBarItem which) const {
    for (const auto& [w, widget] : items_)
        if (w == which) return widget;
    return nullptr;
}

ConsoleButton* TopBarView::button(const QString& title) const {
    const auto it = buttons_.find(title);
    return it == buttons_.end() ? nullptr : it->second;
}

QSize TopBarView::sizeHint() const { return content_->sizeHint(); }

// A least width of 0 lets the window become narrower than the items need.
QSize TopBarView::minimumSizeHint() const { return {0, content_->minimumSizeHint().height()}; }

void TopBarView::resizeEvent(QResizeEvent*) { placeContent(); }

void TopBarView::placeContent() {
    // Short of width, the gaps between items close evenly first, down to a least gap,
    // so every item stays in view as long as it can; only then are the last ones cut.
    QLayout* row = content_->layout();
    // Start from the full gap on each call; measuring with gaps closed earlier would make the row
    // seem to fit and they would come out wrong.
    row->setSpacing(itemSpacing);
    const int full = content_->minimumSizeHint().width();
    int placed = 0;
    // Counts the items the row gives room to, including the volume slider while hidden, since its
    // kept place has a gap too.
    for (const auto& [which, w] : items_)
        if (!w->isHidden() || w->sizePolicy().retainSizeWhenHidden()) ++placed;
    const int gaps = placed - 1;
    if (full > width() && gaps > 0) {
        // Rounds up so that the gaps save at least what is missing. With 17 gaps and 50 points
        // short, each closes by 3, to 13, which saves 51. At 250 short it would be 15, but the
        // least gap of 4 stops it at 12 each, saving 204, and the last 46 points are cut off.
        const int closeBy = (full - width() + gaps - 1) / gaps;
        row->setSpacing(std::max(minItemSpacing, itemSpacing - closeBy));
    }
    // At least the bar's width, so the spacer can take up spare room, and never less than the
    // items need, so they are cut off instead of squeezed.
    content_->setGeometry(0, 0, std::max(width(), content_->minimumSizeHint().width()), height());
}

void TopBarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ConsolePalette::panelBackground());
}

} // namespace kalmo
