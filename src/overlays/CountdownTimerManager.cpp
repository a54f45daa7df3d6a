/*
 * Runs a countdown in whole seconds and draws it as a picture for the DSK buses. Starting arms a
 * repeating one-second timer whose ticks lower the remaining time; stopping cancels it and reloads
 * the selected preset. Changes after construction go through small setters that store the value
 * and then signal it, so listeners can read the new state back. The drawing reads that same state,
 * taking its text and colour from the remaining seconds.
 */
#include "overlays/CountdownTimerManager.h"

#include "mixer/MixerState.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace kalmo {

namespace {
// The sign test comes first because a negative index cast to an unsigned size would turn into a
// huge number.
bool validIndex(int index, const PresetMinutesList& list) {
    return index >= 0 && static_cast<std::size_t>(index) < list.size();
}

QFont clockFont(double size) {
    // DejaVu Sans draws every digit equally wide, so the readout does not jitter.
    QFont f(QStringLiteral("DejaVu Sans"));
    // Pixel sizes: the picture's pixels are the only unit here, whatever the screen's DPI.
    f.setPixelSize(std::max(1, int(std::lround(size))));
    f.setBold(true);
    return f;
}

} // namespace

CountdownTimerManager::CountdownTimerManager(Scheduler& scheduler, QObject* parent)
    : QObject(parent), scheduler_(scheduler) {
    // Stored directly, without a signal, as nothing can be connected during construction.
    remainingSeconds_ = presetMinutes_[0] * 60;
}

CountdownTimerManager::~CountdownTimerManager() { tickTimer_.cancel(); }

void CountdownTimerManager::setPresetMinutes(int index, int minutes) {
    if (!validIndex(index, presetMinutes_)) return;
    // Only the stored minutes change; the remaining time follows when the preset is next loaded.
    presetMinutes_[static_cast<std::size_t>(index)] = std::clamp(minutes, minPresetMinutes, maxPresetMinutes);
    emit presetMinutesChanged(presetMinutes_);
}

void CountdownTimerManager::setDisplayMode(CountdownTimerDisplayMode mode) {
    displayMode_ = mode;
    emit displayModeChanged(mode);
}

void CountdownTimerManager::setPipPosition(QPointF position) {
    pipPosition_ = QPointF(std::clamp(position.x(), 0.0, 1.0), std::clamp(position.y(), 0.0, 1.0));
    emit pipPositionChanged(pipPosition_);
}

void CountdownTimerManager::setRunning(bool running) {
    isRunning_ = running;
    emit isRunningChanged(running);
}

void CountdownTimerManager::setRemaining(int seconds) {
    remainingSeconds_ = seconds;
    emit remainingSecondsChanged(seconds);
}

void CountdownTimerManager::setSelected(int index) {
    selectedPresetIndex_ = index;
    emit selectedPresetIndexChanged(index);
}

// Does not check the index: callers pass one they have validated or the stored selection.
void CountdownTimerManager::loadPreset(int index) {
    setRemaining(presetMinutes_[static_cast<std::size_t>(index)] * 60);
}

void CountdownTimerManager::selectPreset(int index) {
    if (!validIndex(index, presetMinutes_)) return;
    setSelected(index);
    // During a run only the selection moves and the count goes on; stop() later loads the newly
    // selected preset.
    if (isRunning_) return;
    loadPreset(index);
}

void CountdownTimerManager::start() {
    if (isRunning_) return;
    // A countdown that has run out starts again from the selected preset; otherwise it goes on
    // from the time left.
    if (remainingSeconds_ < 1) loadPreset(selectedPresetIndex_);
    startTicking();
}

// Unlike start(), this also works during a run: it reloads the time and restarts the one-second
// beat.
void CountdownTimerManager::startPreset(int index) {
    if (!validIndex(index, presetMinutes_)) return;
    setSelected(index);
    loadPreset(index);
    startTicking();
}

void CountdownTimerManager::stop() {
    stopTicking();
    loadPreset(selectedPresetIndex_);
    // Takes the timer off both DSK buses. Running out by itself does not come through here, so the
    // final text can stay on air.
    if (mixer_) mixer_->setDskTimerEnabled({false, false});
}

void CountdownTimerManager::startTicking() {
    setRunning(true);
    // Startable while already running, so the old timer has to go first, or two would count down
    // together.
    tickTimer_.cancel();
    // The guarded pointer turns null when the manager is destroyed, so a late callback does
    // nothing.
    QPointer<CountdownTimerManager> self(this);
    tickTimer_ = scheduler_.every(1.0, [self] {
        if (self) self->tick();
    });
}

void CountdownTimerManager::stopTicking() {
    setRunning(false);
    tickTimer_.cancel();
    tickTimer_ = {};
}

void CountdownTimerManager::tick() {
    // Zero is shown for one more beat before the run ends: from 1, the first tick gives 0 and the
    // second stops the timer.
    if (remainingSeconds_ < 1) {
        stopTicking();
        return;
    }
    setRemaining(remainingSeconds_ - 1);
}

QString CountdownTimerManager::displayText() const {
    if (remainingSeconds_ < 1) return QStringLiteral("Time's up");
    // 65 seconds give "01:05".
    return QString::asprintf("%02d:%02d", remainingSeconds_ / 60, remainingSeconds_ % 60);
}

// Level 1 begins at exactly 60 seconds, level 2 at zero; overlayImage() turns the levels into
// white, orange and red.
int CountdownTimerManager::warningLevel() const {
    if (remainingSeconds_ < 1) return 2;
    if (remainingSeconds_ < 61) return 1;
    return 0;
}

FramePtr CountdownTimerManager::overlayImage(QSizeF size) const {
    const double W = size.width(), H = size.height();
    // Tested before the conversion to int, which is undefined for NaN and infinity. A size below
    // one pixel truncates to 0 and also gives null.
    if (!std::isfinite(W) || !std::isfinite(H)) return nullptr;
    const int w = int(W), h = int(H);
    if (w < 1 || h < 1) return nullptr;
    FramePtr frame = Frame::create(PixelFormat::BGRA, w, h);
    if (!frame) return nullptr;
    frame->clear();
    // BGRA bytes are Qt's premultiplied ARGB32 on little-endian machines.
    QImage image(frame->data(), w, h, frame->stride(), QImage::Format_ARGB32_Premultiplied);

    const QString text = displayText();
    const int level = warningLevel();
    const QColor colour = level == 0 ? QColor(Qt::white) : level == 1 ? QColor(255, 149, 0) : QColor(255, 59, 48);
    const bool fullScreen = displayMode_ == CountdownTimerDisplayMode::fullScreen;

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Only full screen paints a background; in the small readout the cleared pixels around the
    // text remain.
    if (fullScreen) painter.fillRect(QRectF(0, 0, w, h), Qt::black);

    // Fit the font once: a text wider than 92 % of the picture is shrunk to it.
    double fontSize = fullScreen ? 2.0 * H : 0.12 * H;
    const double maxWidth = 0.92 * W;
    QFont font = clockFont(fontSize);
    QFontMetricsF metrics(font);
    double tw = metrics.horizontalAdvance(text);
    if (maxWidth > 0 && tw > maxWidth) {
        // Width grows about in proportion to font size, so a text twice as wide as allowed gets
        // half the size. The metrics are then measured again, because the placement below relies
        // on them.
        fontSize = fontSize * maxWidth / tw;
        font = clockFont(fontSize);
        metrics = QFontMetricsF(font);
        tw = metrics.horizontalAdvance(text);
    }
    const double th = metrics.height();

    QPointF topLeft;
    if (fullScreen) {
        topLeft = QPointF((W - tw) / 2, (H - th) / 2);
    } else {
        // Limits the centre so the whole text stays inside: a position of 1 puts it at W - tw / 2,
        // with the text ending at the right edge.
        const double cx = std::min(std::max(pipPosition_.x() * W, tw / 2), W - tw / 2);
        const double cy = std::min(std::max(pipPosition_.y() * H, th / 2), H - th / 2);
        topLeft = QPointF(cx - tw / 2, cy - th / 2);
    }
    QPainterPath glyphs;
    // addText() places the baseline, not the top, hence the added ascent.
    glyphs.addText(topLeft + QPointF(0, metrics.ascent()), font, text);
    // A black outline 6 % of the font size wide around the filled glyphs.
    painter.setPen(QPen(Qt::black, 0.06 * fontSize, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(colour);
    painter.drawPath(glyphs);
    // The image only borrows the frame's memory, so painting has to be finished before the frame
    // is handed out.
    painter.end();
    return frame;
}

} // namespace kalmo
