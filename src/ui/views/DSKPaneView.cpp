/*
 * Shows one DSK bus as a titled monitor whose child widgets stack as picture, countdown and border
 * over a painted ground. Mixer and countdown signals lead to refresh(), which has content() work
 * out what is visible and hands the result to the children. Geometry takes a separate path: a
 * resize runs layoutMonitor(), which fits the monitor under the title and clips it to rounded
 * corners.
 */
#include "ui/views/DSKPaneView.h"

#include "mixer/MixerState.h"
#include "overlays/CountdownTimerManager.h"
#include "ui/style/ConsolePalette.h"
#include "ui/views/CountdownTimerPreview.h"
#include "ui/views/CrossfadeInputView.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace kalmo {

namespace {
constexpr double cornerRadius = 4;

QPainterPath roundedMonitor(const QRectF& r) {
    QPainterPath path;
    path.addRoundedRect(r, cornerRadius, cornerRadius);
    return path;
}
} // namespace

// The monitor's ground: the panel colour with the caption in its middle.
class DSKPaneView::Monitor : public QWidget {
public:
    explicit Monitor(QWidget* parent) : QWidget(parent) {}
    QString caption;
    bool captionShown = true;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ConsolePalette::panelBackground());
        if (!captionShown) return;
        QFont f = font();
        f.setPixelSize(11);
        p.setFont(f);
        QColor c = ConsolePalette::secondaryText();
        c.setAlphaF(0.5f);
        p.setPen(c);
        // Child widgets paint over this one, so the caption is seen only where the picture and the
        // countdown leave it uncovered.
        p.drawText(rect(), Qt::AlignCenter, caption);
    }
};

// The 1-pixel rounded outline over everything in the monitor.
class DSKPaneView::Border : public QWidget {
public:
    // The border covers the whole monitor, so without this attribute it would take the pointer
    // from the countdown readout below it.
    explicit Border(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ConsolePalette::panelBorder(), 1));
        p.setBrush(Qt::NoBrush);
        // Half a pixel of inset keeps the whole pen inside the widget: at a width of 320 the line
        // runs along 0.5 and 319.5 and covers 0 to 1 and 319 to 320.
        p.drawPath(roundedMonitor(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
    }
};

DSKPaneView::DSKPaneView(int dskNumber, MixerState& mixer, CountdownTimerManager* countdown, Scheduler& scheduler,
                         QWidget* parent)
    : QWidget(parent), dskNumber_(dskNumber), mixer_(mixer), countdown_(countdown) {
    title_ = new QLabel(QStringLiteral("DSK %1").arg(dskNumber), this);
    QFont f = title_->font();
    f.setPixelSize(10);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    title_->setFont(f);
    title_->setAlignment(Qt::AlignCenter);
    QColor titleColour = ConsolePalette::secondaryText();
    titleColour.setAlphaF(0.6f);
    QPalette p = title_->palette();
    p.setColor(QPalette::WindowText, titleColour);
    title_->setPalette(p);

    monitor_ = new Monitor(this);
    // Siblings stack in order of creation, so picture, countdown and border must be made in this
    // order. The picture starts without an input; the refresh() at the end of the constructor
    // hands in the first one.
    picture_ = new CrossfadeInputView(mixer_, scheduler, nullptr, false, monitor_);
    if (countdown_) countdownView_ = new CountdownTimerPreview(*countdown_, monitor_);
    border_ = new Border(monitor_);

    const auto again = [this] { refresh(); };
    connect(&mixer_, &MixerState::dskInputIDsChanged, this, again);
    connect(&mixer_, &MixerState::dskTimerEnabledChanged, this, again);
    connect(&mixer_, &MixerState::inputsChanged, this, again);
    if (countdown_) connect(countdown_, &CountdownTimerManager::displayModeChanged, this, again);
    refresh();
}

bool DSKPaneView::isTimerShown(const MixerState& mixer, int dskNumber) {
    const auto& flags = mixer.dskTimerEnabled();
    // Bus numbers start at 1 and flags at 0: with two flags, buses 1 and 2 read entries 0 and 1,
    // and 3 gives false. The lower bound matters because 0 would pass the size test and then index
    // out of range.
    return dskNumber >= 1 && std::size_t(dskNumber) <= flags.size() && flags[std::size_t(dskNumber - 1)];
}

DSKPaneContent DSKPaneView::content(const MixerState& mixer, const CountdownTimerManager* countdown, int dskNumber) {
    DSKPaneContent c;
    const InputRef input = mixer.dskInput(dskNumber);
    c.caption = input ? input->base()->name() : QStringLiteral("No source");
    // False whenever there is no countdown, which is what makes the dereference in the next
    // condition valid.
    const bool timer = countdown && isTimerShown(mixer, dskNumber);
    if (timer && countdown->displayMode() == CountdownTimerDisplayMode::fullScreen) {
        c.captionShown = false;
        c.pictureShown = false;
        c.countdownFills = true;
    } else {
        // In the other display mode the picture and caption keep their defaults, and the bus's
        // flag alone decides whether the readout lies over them.
        c.countdownOver = timer;
    }
    return c;
}

QRectF DSKPaneView::monitorRect(QSizeF area) {
    const double W = area.width(), H = area.height();
    constexpr double aspect = 16.0 / 9.0;
    QSizeF size(W, H);
    // The tighter side decides: 400x180 is wider than 16:9 and gives 320x180 at x = 40, while
    // 320x300 gives 320x180 at y = 60. The height test avoids dividing by zero.
    if (H > 0) size = W / H > aspect ? QSizeF(H * aspect, H) : QSizeF(W, W / aspect);
    return QRectF(QPointF(W / 2 - size.width() / 2, H / 2 - size.height() / 2), size);
}

QRect DSKPaneView::monitorGeometry() const { return monitor_->geometry(); }

void DSKPaneView::refresh() {
    content_ = content(mixer_, countdown_, dskNumber_);
    const InputRef input = mixer_.dskInput(dskNumber_);
    // Without this, each refresh would add another connection, and inputs no longer on the bus
    // would go on triggering refreshes. On the first call the connection is empty and nothing
    // happens.
    disconnect(inputName_);
    if (input) inputName_ = connect(input->base().get(), &InputSource::nameChanged, this, [this] { refresh(); });

    monitor_->caption = content_.caption;
    monitor_->captionShown = content_.captionShown;
    // A new assignment replaces the picture at once, without a fade.
    picture_->setInput(content_.pictureShown ? input : nullptr);
    picture_->setVisible(content_.pictureShown);
    // One widget serves both countdown forms, so either flag shows it.
    if (countdownView_) countdownView_->setVisible(content_.countdownFills || content_.countdownOver);
    // The caption fields are plain members, so changing them does not repaint by itself.
    monitor_->update();
}

void DSKPaneView::layoutMonitor() {
    const int titleHeight = title_->sizeHint().height();
    title_->setGeometry(0, 0, width(), titleHeight);
    const int top = titleHeight + int(titleSpacing);
    // A pane lower than its title gets an area of height 0 instead of a negative one.
    const QRectF area(0, top, width(), std::max(0, height() - top));
    // monitorRect() works from the origin, so its result is moved down below the title.
    const QRect monitor = monitorRect(area.size()).translated(area.topLeft()).toRect();
    monitor_->setGeometry(monitor);
    // The children are placed in the monitor's own coordinates, hence the origin at 0, 0.
    const QRect inside(QPoint(0, 0), monitor.size());
    picture_->setGeometry(inside);
    if (countdownView_) countdownView_->setGeometry(inside);
    border_->setGeometry(inside);
    border_->raise();
    // The mask also clips the children, so pictures wider than the monitor and square corners do
    // not stick out. With an empty size the former mask stays.
    if (!inside.isEmpty()) monitor_->setMask(QRegion(roundedMonitor(QRectF(inside)).toFillPolygon().toPolygon()));
}

void DSKPaneView::resizeEvent(QResizeEvent*) { layoutMonitor(); }

} // namespace kalmo
