/*
 * Draws one input's tile and turns clicks, hovering and drags on it into mixer calls, media file
 * calls or signals for the strip. Free functions derive the face, border and chips from the source
 * and the mixer, and the widget applies their results. The widgets inside the picture area overlap
 * and are placed by hand, with the border and the buttons stacked above the frame view. A click
 * changes the mixer or the media file and does not redraw the tile itself; the redraw comes when
 * the input signals a change or the strip calls one of the refresh methods.
 */
#include "ui/strip/InputTileView.h"

#include "mixer/MixerState.h"
#include "sources/AudioDeviceInput.h"
#include "sources/CaptureDeviceInput.h"
#include "sources/MediaFileInput.h"
#include "sources/MissingSourceInput.h"
#include "sources/NetworkStreamInput.h"
#include "sources/StillImageInput.h"
#include "ui/strip/AudioDeviceTileContent.h"
#include "ui/strip/ISORecordToggle.h"
#include "ui/strip/StripSymbol.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/ToggleChip.h"
#include "ui/views/FramePlacement.h"
#include "ui/views/FrameView.h"
#include "ui/views/NDIFrameView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>
#include <functional>

namespace kalmo {

// ---- tables ----------------------------------------------------------------------

TileFace tileFaceFor(const InputSource& source) {
    // The constness is dropped for the casts to non-const classes below; only isPlaying() and
    // thumbnail() are called through the result.
    auto* s = const_cast<InputSource*>(&source);
    if (qobject_cast<CaptureDeviceInput*>(s)) return TileFace::capturePreview;
    if (qobject_cast<NetworkStreamInput*>(s)) return TileFace::networkFrame;
    if (auto* media = qobject_cast<MediaFileInput*>(s)) {
        // Playing wins over a thumbnail, so the face of one file changes with its playback. The
        // constructor therefore connects isPlayingChanged and thumbnailChanged to refresh().
        if (media->isPlaying()) return TileFace::playerPreview;
        return media->thumbnail() ? TileFace::thumbnail : TileFace::empty;
    }
    if (qobject_cast<StillImageInput*>(s)) return TileFace::still;
    if (qobject_cast<AudioDeviceInput*>(s)) return TileFace::audioDevice;
    if (qobject_cast<MissingSourceInput*>(s)) return TileFace::missing;
    return TileFace::kindSymbol;
}

// applyFace() hides the frame view for a face that returns false here, so a new face with a
// picture must be added to this list to be seen.
bool tileFaceShowsPicture(TileFace face) {
    switch (face) {
    case TileFace::capturePreview:
    case TileFace::networkFrame:
    case TileFace::playerPreview:
    case TileFace::thumbnail:
    case TileFace::still: return true;
    default: return false;
    }
}

// Program is tested first, so an input on both buses gets the red frame of width 3 and the green
// one is never reached.
TileBorder tileBorderFor(bool onProgram, bool onPreview) {
    if (onProgram) return {ConsolePalette::programRed(), 3};
    if (onPreview) return {ConsolePalette::previewGreen(), 3};
    return {ConsolePalette::panelBorder(), 1};
}

// The result may be fractional: a scale of 0.5 gives 70 x 39.5, which applyScale() rounds to 70 x
// 40 whole pixels.
QSizeF tilePictureSize(double scale) { return {140 * scale, 79 * scale}; }

bool tileHasISODot(InputKind kind) {
    switch (kind) {
    case InputKind::ndi:
    case InputKind::omt:
    case InputKind::captureDevice:
    case InputKind::audioDevice: return true;
    default: return false;
    }
}

// onProgram matters only when the file is not playing. A playing file is paused whichever bus it
// is on.
void toggleTilePlayback(MediaFileInput& media, bool onProgram) {
    if (media.isPlaying())
        media.pause();
    else if (onProgram)
        media.play();
    else
        media.playSilently();
}

// The order in which chips are pushed is a contract with runTileChip(), which knows a chip only by
// its index, and with the constructor and drawChips(), which read exactly tileChipCount entries.
// Adding or moving a chip means changing all of them together.
std::vector<TileChipState> tileChips(const MixerState& mixer, const InputSource& source) {
    const QString name = source.name();
    std::vector<TileChipState> chips;
    chips.push_back({QStringLiteral("M"), source.isMuted(), ConsolePalette::programRed(),
                     QStringLiteral("Mute %1's audio").arg(name)});
    for (qint64 n = 1; n <= 3; ++n) {
        // The routing maps an output number to one input id. An output without an entry leaves its
        // chip off, and so does one routed to another input.
        const auto it = mixer.outputRouting().find(n);
        const bool on = it != mixer.outputRouting().end() && it->second == source.id();
        chips.push_back({QString::number(n), on, ConsolePalette::accentGreen(),
                         QStringLiteral("Send %1 directly to Output %2").arg(name).arg(n)});
    }
    for (qint64 n = 1; n <= 2; ++n)
        chips.push_back({QStringLiteral("D%1").arg(n), mixer.isDSK(n, source.id()), ConsolePalette::accentPurple(),
                         QStringLiteral("Send %1 to DSK %2").arg(name).arg(n)});
    return chips;
}

// Turns the position in tileChips() back into a bus number: index 2 toggles Output 2, and index 4
// toggles DSK 1 because 4 - 3 = 1. An index above 5 does nothing. Mute is set to the opposite of
// the source's current state, while the other buses are toggled by the mixer.
void runTileChip(MixerState& mixer, int index, const InputSource& source) {
    if (index == 0)
        mixer.setInputMuted(!source.isMuted(), source.id());
    else if (index <= 3)
        mixer.toggleOutputRouting(index, source.id());
    else if (index <= 5)
        mixer.toggleDSK(index - 3, source.id());
}

// ---- parts -----------------------------------------------------------------------

// The picture area: panel background and placeholder faces, pointer tracking, the click
// that selects Preview, the drag start and the context menu.
class InputTileView::PictureArea : public QWidget {
public:
    explicit PictureArea(InputTileView* tile) : QWidget(tile), tile_(tile) {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Paints beneath the child widgets. The picture faces, the empty face and the audio face need
    // just the background here, since anything more comes from the frame view or the audio content
    // on top.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ConsolePalette::panelBackground());
        const TileFace face = tile_->face_;
        if (face == TileFace::kindSymbol) {
            QColor c = ConsolePalette::secondaryText();
            c.setAlphaF(0.5f);
            p.setRenderHint(QPainter::Antialiasing);
            drawStripSymbol(p, symbolName(tile_->input_->base()->kind()),
                            QRectF((width() - 22) / 2.0, (height() - 22) / 2.0, 22, 22), c);
        } else if (face == TileFace::missing) {
            p.setRenderHint(QPainter::Antialiasing);
            QColor c = ConsolePalette::secondaryText();
            c.setAlphaF(0.4f);
            QFont f = font();
            setConsoleFontSize(f, 9);
            f.setWeight(QFont::DemiBold);
            const QFontMetricsF m(f);
            const double symbol = 22, gap = 6;
            // Centres symbol, gap and text as one block. With a height of 79 and a text height of
            // 11, the block starts at (79 - 22 - 6 - 11) / 2 = 20.
            const double top = (height() - symbol - gap - m.height()) / 2;
            drawStripSymbol(p, QStringLiteral("questionmark.square.dashed"),
                            QRectF((width() - symbol) / 2, top, symbol, symbol), c);
            p.setFont(f);
            p.setPen(c);
            p.drawText(QRectF(0, top + symbol + gap, width(), m.height()), Qt::AlignCenter, QStringLiteral("Missing"));
            QColor outline = ConsolePalette::secondaryText();
            outline.setAlphaF(0.25f);
            QPen pen(outline, 1);
            pen.setDashPattern({4, 4});
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // A pen of width 1 is centred on its path, so moving the path in by 0.5 keeps the
            // whole dashed line inside the widget.
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        }
    }
    // Qt does not send a leave event to a parent when the pointer moves onto its child, so the
    // buttons revealed by hovering stay visible while the pointer is on them.
    void enterEvent(QEnterEvent*) override { tile_->setHovering(true); }
    void leaveEvent(QEvent*) override { tile_->setHovering(false); }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) {
            pressPos_ = e->pos();
            pressed_ = true;
        }
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        // A move event reports no single button, so the held buttons are checked. pressed_ makes
        // sure that the press began on this picture and has not yet become a drag.
        if (!pressed_ || !(e->buttons() & Qt::LeftButton)) return;
        if ((e->pos() - pressPos_).manhattanLength() < QApplication::startDragDistance()) return;
        // Cleared before the signal so that one press asks for one drag at most, and so that the
        // release that ends it does not also select Preview.
        pressed_ = false;
        emit tile_->dragRequested(tile_);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // The click counts on release, and only inside the picture: letting go outside cancels it,
        // and after a drag pressed_ is already false.
        if (e->button() == Qt::LeftButton && pressed_ && rect().contains(e->pos())) tile_->selectPreview();
        pressed_ = false;
    }
    void contextMenuEvent(QContextMenuEvent* e) override { tile_->showContextMenu(e->globalPos()); }

private:
    InputTileView* tile_;
    QPoint pressPos_;
    bool pressed_ = false;
};

// The frame around the picture, over everything else in the picture area.
class InputTileView::BorderOverlay : public QWidget {
public:
    explicit BorderOverlay(InputTileView* tile, QWidget* parent) : QWidget(parent), tile_(tile) {
        // The overlay covers the whole picture, so without this attribute it would take the clicks
        // and hovering meant for the picture area.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Read from the mixer at each paint and not stored, which is why a repaint is enough when
        // Program or Preview changes.
        const TileBorder b = tile_->border();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(b.color, b.width);
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Half the pen width keeps the stroke inside the widget: 1.5 for the frame of width 3, 0.5
        // for the one of width 1.
        const double inset = b.width / 2;
        p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 4, 4);
    }

private:
    InputTileView* tile_;
};

// A plain button over the picture that draws itself with a function.
class InputTileView::OverlayButton : public QAbstractButton {
public:
    OverlayButton(QSize size, std::function<void(QPainter&, const QRectF&)> paint, QWidget* parent)
        : QAbstractButton(parent), paint_(std::move(paint)) {
        setFixedSize(size);
        setCursor(Qt::PointingHandCursor);
    }
    // The function carries the state it draws, such as a symbol or a tint, so replacing it must
    // also schedule a repaint.
    void setPaint(std::function<void(QPainter&, const QRectF&)> paint) {
        paint_ = std::move(paint);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The play and loop buttons start with an empty function, and calling an empty
        // std::function would throw. refresh() gives them a real one for a media file.
        if (paint_) paint_(p, QRectF(rect()));
    }

private:
    std::function<void(QPainter&, const QRectF&)> paint_;
};

namespace {
QColor dark() {
    QColor c(Qt::black);
    c.setAlphaF(0.55f);
    return c;
}

void paintRemove(QPainter& p, const QRectF& r) {
    // The disc is smaller than the button, leaving a clickable margin: a 24 x 24 button has a disc
    // of 16, and the arms of the cross reach 3.2 from its centre along each axis.
    const QRectF disc = r.adjusted(4, 4, -4, -4);
    p.setPen(Qt::NoPen);
    p.setBrush(dark());
    p.drawEllipse(disc);
    const QPointF c = disc.center();
    const double d = disc.width() * 0.2;
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
    p.drawLine(c + QPointF(d, -d), c + QPointF(-d, d));
}
} // namespace

// ---- the tile --------------------------------------------------------------------

InputTileView::InputTileView(InputRef input, const InputStripEnvironment& environment, QWidget* parent)
    : QWidget(parent), input_(std::move(input)), env_(environment) {
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    // Everything created with picture_ as its parent stays out of the column layout.
    // layoutOverlays() gives those widgets their places.
    picture_ = new PictureArea(this);
    // A network input's picture follows the frames it publishes.
    if (auto* network = dynamic_cast<NetworkStreamInput*>(input_->base().get()))
        frameView_ = new NDIFrameView(&network->frameBuffer(), VideoGravity::resizeAspectFill, env_.scheduler, picture_);
    else
        frameView_ = new FrameView(env_.scheduler, picture_);
    borderOverlay_ = new BorderOverlay(this, picture_);
    playButton_ = new OverlayButton(QSize(22, 22), {}, picture_);
    loopButton_ = new OverlayButton(QSize(19, 19), {}, picture_);
    removeButton_ = new OverlayButton(QSize(24, 24), paintRemove, picture_);
    const bool iso = tileHasISODot(input_->base()->kind());
    // For the other kinds isoDot_ stays null, so each use of it must be guarded.
    if (iso) isoDot_ = new ISORecordToggle(env_.isoArming, input_->id(), picture_);
    column->addWidget(picture_, 0, Qt::AlignHCenter);

    auto* chipBox = new QWidget(this);
    chipBox->setFixedWidth(int(tileChipRowWidth));
    auto* rows = new QVBoxLayout(chipBox);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(3);
    auto* first = new QHBoxLayout;
    auto* second = new QHBoxLayout;
    for (auto* row : {first, second}) {
        row->setSpacing(3);
        row->setContentsMargins(0, 0, 0, 0);
        rows->addLayout(row);
    }
    // Label and active colour are taken once, here. Later redraws update only the active state and
    // the tooltip, so those two must not depend on changing state.
    const auto states = tileChips(*env_.mixer, *input_->base());
    for (int i = 0; i < tileChipCount; ++i) {
        const auto& s = states[std::size_t(i)];
        // The index is captured by value because i changes with the loop. The source is looked up
        // at the click, not held by the chip.
        auto* chip = new ToggleChip(s.label, s.isActive, s.activeColor, [this, i] {
            runTileChip(*env_.mixer, i, *input_->base());
        });
        chips_.push_back(chip);
        (i < 4 ? first : second)->addWidget(chip);
    }
    column->addWidget(chipBox, 0, Qt::AlignHCenter);

    name_ = new QLabel(this);
    name_->setFixedWidth(int(tileChipRowWidth));
    name_->setAlignment(Qt::AlignHCenter);
    QFont caption = name_->font();
    setConsoleFontSize(caption, 10);
    name_->setFont(caption);
    QPalette pal = name_->palette();
    pal.setColor(QPalette::WindowText, ConsolePalette::secondaryText());
    name_->setPalette(pal);
    column->addWidget(name_, 0, Qt::AlignHCenter);

    // The button exists on every tile and is merely hidden when there is no media file, so the
    // handler checks the type again.
    connect(playButton_, &QAbstractButton::clicked, this, [this] {
        if (auto* media = input_->as<MediaFileInput>())
            toggleTilePlayback(*media, env_.mixer->programInputID() == input_->id());
    });
    connect(loopButton_, &QAbstractButton::clicked, this, [this] {
        if (auto* media = input_->as<MediaFileInput>()) media->setLooping(!media->isLooping());
    });
    // At once, without asking; the strip lets go of this tile once the click is over.
    connect(removeButton_, &QAbstractButton::clicked, this, [this] { env_.mixer->removeInput(input_->id()); });

    // The mixer's changes reach the tiles they concern through the strip; the input's
    // own reach this tile alone.
    connect(input_.get(), &AnyInputSource::changed, this, [this] { refresh(); });
    // The face, both playback buttons and their tooltips depend on these three states of a media
    // file, so each signal leads to a full refresh.
    if (auto* media = input_->as<MediaFileInput>()) {
        connect(media, &MediaFileInput::thumbnailChanged, this, [this] { refresh(); });
        connect(media, &MediaFileInput::isPlayingChanged, this, [this] { refresh(); });
        connect(media, &MediaFileInput::isLoopingChanged, this, [this] { refresh(); });
    }

    // Must come last, because refresh() uses the child widgets created above. It gives the picture
    // its first size, face, name and tooltips.
    refresh();
}

InputTileView::~InputTileView() = default;

// These accessors are defined here because converting to the base pointer needs the nested classes
// to be complete, and the header only declares them.
QWidget* InputTileView::pictureArea() const { return picture_; }
QAbstractButton* InputTileView::removeButton() const { return removeButton_; }
QAbstractButton* InputTileView::playPauseButton() const { return playButton_; }
QAbstractButton* InputTileView::loopButton() const { return loopButton_; }

ThumbnailAspectMode InputTileView::aspectMode() const {
    const auto& modes = env_.mixer->thumbnailAspectModes();
    const auto it = modes.find(input_->id());
    return it == modes.end() ? defaultAspectMode : it->second;
}

TileBorder InputTileView::border() const {
    return tileBorderFor(env_.mixer->programInputID() == input_->id(),
                         env_.mixer->previewInputID() == input_->id());
}

QSizeF InputTileView::pictureSize() const { return tilePictureSize(env_.mixer->thumbnailScale()); }

QString InputTileView::nameText() const { return input_->base()->name(); }

// The early return avoids a full refresh when nothing flips. The refresh is needed because the
// visibility of the remove, play and loop buttons depends on hovering.
void InputTileView::setHovering(bool hovering) {
    if (hovering == isHovering_) return;
    isHovering_ = hovering;
    refresh();
}

void InputTileView::setDimmed(bool dimmed) {
    if (dimmed == dimmed_) return;
    dimmed_ = dimmed;
    if (dimmed) {
        // The widget takes ownership of the effect, which fades the tile together with its
        // children. Setting null below removes the effect and deletes it, so no pointer to it is
        // kept.
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(dimmedOpacity);
        setGraphicsEffect(effect);
    } else {
        setGraphicsEffect(nullptr);
    }
}

void InputTileView::selectPreview() { env_.mixer->setPreviewInputID(input_->id()); }

// Sizes the picture before choosing its face, then brings buttons, chips, texts and border up to
// date. It calls drawChips() and not refreshChips(), so that a full redraw raises refreshCount_ by
// one and not by two.
void InputTileView::refresh() {
    ++refreshCount_;
    const InputSource& source = *input_->base();
    const QString name = source.name();
    applyScale();
    applyFace();

    auto* media = input_->as<MediaFileInput>();
    const bool playing = media && media->isPlaying();
    const bool looping = media && media->isLooping();
    // Hovering reveals both playback buttons on a media tile. A playing file keeps its play
    // button, and a looping file its loop button, without hovering, so the running state stays
    // visible.
    playButton_->setVisible(media && (isHovering_ || playing));
    loopButton_->setVisible(media && (isHovering_ || looping));
    if (media) {
        const QString symbol = playing ? QStringLiteral("pause.circle.fill") : QStringLiteral("play.circle.fill");
        // The symbol is captured by value because the function runs at a later paint, after this
        // call has returned.
        playButton_->setPaint([symbol](QPainter& p, const QRectF& r) { drawStripSymbol(p, symbol, r); });
        playButton_->setToolTip((playing ? QStringLiteral("Pause ") : QStringLiteral("Preview-play ")) + name);
        const QColor tint = looping ? ConsolePalette::accentGreen() : QColor(Qt::white);
        loopButton_->setPaint([tint](QPainter& p, const QRectF& r) {
            p.setPen(Qt::NoPen);
            p.setBrush(dark());
            // On the 19 x 19 button the symbol gets 11 x 11, and the dark disc behind it is 1.5
            // wider on each side, so 14 x 14.
            const QRectF area = r.adjusted(4, 4, -4, -4);
            p.drawEllipse(area.adjusted(-1.5, -1.5, 1.5, 1.5));
            drawStripSymbol(p, QStringLiteral("repeat"), area, tint);
        });
        loopButton_->setToolTip(looping ? QStringLiteral("Looping — click to stop looping ") + name
                                        : QStringLiteral("Click to loop ") + name);
    }
    removeButton_->setVisible(isHovering_);
    removeButton_->setToolTip(QStringLiteral("Remove ") + name);

    drawChips();
    // A missing source says why on its placeholder, when that is known.
    const auto* missing = qobject_cast<const MissingSourceInput*>(&source);
    picture_->setToolTip(missing && !missing->reason().isEmpty() ? name + QStringLiteral(" — ") + missing->reason()
                                                                  : name);
    // The label has a fixed width that ignores the tile scale, so a long name is cut with an
    // ellipsis and the tooltip carries it in full.
    name_->setText(name_->fontMetrics().elidedText(name, Qt::ElideRight, int(tileChipRowWidth)));
    name_->setToolTip(name);
    borderOverlay_->update();
    picture_->update();
}

// Cheap path for a Program or Preview change: the overlay works out its colour and width while
// painting, so nothing else is touched.
void InputTileView::refreshBorder() {
    ++refreshCount_;
    borderOverlay_->update();
}

void InputTileView::refreshChips() {
    ++refreshCount_;
    drawChips();
}

// Computes all chip states afresh and pushes them to the existing chips by index. The tooltips are
// set again too, because they contain the input's name, which may have changed.
void InputTileView::drawChips() {
    const auto states = tileChips(*env_.mixer, *input_->base());
    for (int i = 0; i < tileChipCount; ++i) {
        chips_[std::size_t(i)]->setActive(states[std::size_t(i)].isActive);
        chips_[std::size_t(i)]->setToolTip(states[std::size_t(i)].help);
    }
}

void InputTileView::applyScale() {
    const QSizeF s = pictureSize();
    // std::lround() rounds halves away from zero, so a scale of 1.5 turns 210 x 118.5 into 210 x
    // 119.
    const QSize px(int(std::lround(s.width())), int(std::lround(s.height())));
    // The minimum size is compared as well because a matching size alone does not show that
    // setFixedSize() has run; the layout could still change it.
    if (picture_->size() == px && picture_->minimumSize() == px) return;
    picture_->setFixedSize(px);
    // Must follow setFixedSize(), as the places are computed from the picture's new rectangle.
    layoutOverlays();
}

// Puts remove at the top right, loop at the top left, play in the centre and the ISO dot at the
// bottom right. In a picture of 140 x 79 the remove button starts at x = 116 and the play button
// at 59, 28, the half pixel being dropped by integer division.
void InputTileView::layoutOverlays() {
    const QRect r = picture_->rect();
    frameView_->setGeometry(r);
    borderOverlay_->setGeometry(r);
    if (audioContent_) audioContent_->setGeometry(r);
    removeButton_->move(r.width() - removeButton_->width(), 0);
    loopButton_->move(0, 0);
    playButton_->move((r.width() - playButton_->width()) / 2, (r.height() - playButton_->height()) / 2);
    if (isoDot_) isoDot_->move(r.width() - isoDot_->width(), r.height() - isoDot_->height());
    // Each raise() moves a widget above its siblings, so the order of the calls is the stacking
    // order: the border over the picture, the buttons over the border and the remove button on
    // top.
    borderOverlay_->raise();
    playButton_->raise();
    loopButton_->raise();
    if (isoDot_) isoDot_->raise();
    removeButton_->raise();
}

void InputTileView::applyFace() {
    const TileFace face = tileFaceFor(*input_->base());
    const VideoGravity gravity = gravityFor(aspectMode());
    // Set before the early return below, so that a new aspect mode takes effect even when the face
    // stays the same.
    frameView_->setGravity(gravity);
    // face_ starts as kindSymbol, so comparing faces alone would skip the first set-up of a source
    // that really has that face. faceApplied_ forces the first pass through.
    if (face == face_ && faceApplied_) {
        // Pictures that are not live are read afresh: a thumbnail may have come.
        if (face == TileFace::thumbnail) frameView_->setFrame(input_->as<MediaFileInput>()->thumbnail());
        return;
    }
    face_ = face;
    faceApplied_ = true;
    const auto& base = input_->base();
    switch (face) {
    case TileFace::networkFrame:
        if (qobject_cast<NDIFrameView*>(frameView_)) break;  // it follows the frame buffer itself
        [[fallthrough]];
    case TileFace::capturePreview:
    case TileFace::playerPreview:
        // This shared_ptr points at the source's FrameProvider side but shares ownership with the
        // source itself, so whoever holds it keeps the source alive. The two types need not be
        // related by inheritance, hence the dynamic_cast.
        frameView_->setProvider(std::shared_ptr<const FrameProvider>(base, dynamic_cast<FrameProvider*>(base.get())));
        break;
    case TileFace::thumbnail: frameView_->setFrame(input_->as<MediaFileInput>()->thumbnail()); break;
    case TileFace::still: frameView_->setFrame(input_->as<StillImageInput>()->cachedFrame()); break;
    default: frameView_->setFrame(nullptr); break;
    }
    // With the view hidden, the placeholder painted by the picture area beneath it becomes
    // visible.
    frameView_->setVisible(tileFaceShowsPicture(face));
    // Created once, on the first audio face, and kept. A child added to a parent that is already
    // visible stays hidden until show() is called.
    if (face == TileFace::audioDevice && !audioContent_) {
        audioContent_ = new AudioDeviceTileContent(*input_->as<AudioDeviceInput>(), picture_);
        audioContent_->show();
    }
    // Gives newly created audio content its geometry and lifts the border and the buttons above
    // it, since a new child starts on top of its siblings.
    layoutOverlays();
}

// The menu is built anew at each opening, so it reflects the current state. Without a fill
// function, or when that function adds nothing, no menu opens. exec() blocks until the menu
// closes, which is why a local object will do.
void InputTileView::showContextMenu(const QPoint& globalPos) {
    if (!env_.fillTileMenu) return;
    QMenu menu(this);
    env_.fillTileMenu(menu, input_);
    if (!menu.isEmpty()) menu.exec(globalPos);
}

void InputTileView::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasText()) return;
    // Qt delivers the later move and drop events only to a widget that has accepted the enter
    // event, so a drag without text ends here.
    event->acceptProposedAction();
    emit dropEntered(this);
}

void InputTileView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasText()) {
        // Asks for a move whatever action the drag source proposes. accept() is used because
        // acceptProposedAction() would put the proposed action back.
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
}

void InputTileView::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasText()) return;
    event->acceptProposedAction();
    // The tile only reports the drop. The dropped text is not read here, so the receiver has to
    // know what was being dragged.
    emit dropped(this);
}

} // namespace kalmo
