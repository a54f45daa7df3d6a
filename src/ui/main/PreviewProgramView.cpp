/*
 * Builds the monitor row and keeps its two panes in step with the mixer. All parts are created
 * once in the constructor; after that each mixer signal leads to the same full refresh, and Cut
 * and Fade go straight to the mixer. The panes are therefore never updated by the buttons
 * themselves, but by the signals the mixer sends. A still is requested from the mixer too, and
 * only its failure comes back here, as an alert that does not block.
 */
#include "ui/main/PreviewProgramView.h"

#include "mixer/MixerState.h"
#include "ui/main/BusPane.h"
#include "ui/main/CanvasMonitorPicture.h"
#include "ui/main/CentreColumn.h"
#include "ui/main/CrossfadeMonitorPicture.h"
#include "ui/main/FrameViewMonitorPicture.h"
#include "ui/main/LevelMeterView.h"
#include "ui/main/RecordControl.h"
#include "ui/main/StreamControl.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace kalmo {

namespace {
constexpr int meterSegments = 20;
constexpr double meterThickness = 14;

QLabel* meterLabel(const QString& text, Qt::Alignment alignment, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    setConsoleFontSize(f, 8);
    f.setBold(true);
    label->setFont(f);
    QColor c = ConsolePalette::secondaryText();
    c.setAlphaF(0.5f);
    // The colour is written with its alpha, as the plain name of the colour would lose the 0.5 set
    // above.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(c.name(QColor::HexArgb)));
    label->setAlignment(alignment);
    return label;
}
} // namespace

const QString PreviewProgramView::stillFailureTitle = QStringLiteral("Couldn't capture a still");
const QString PreviewProgramView::stillFailureMessage =
    QStringLiteral("No frame is available from this source yet — it may not have produced a frame yet. Try again in "
                   "a moment.");

// The one place where the two monitors differ: the constructor builds both panes by the same steps
// from these values, so a new difference belongs here and not in a branch there.
BusPaneSpec busPaneSpec(MonitorRole role) {
    if (role == MonitorRole::preview)
        return {QStringLiteral("PREVIEW"), ConsolePalette::previewGreen(), false, false, true};
    return {QStringLiteral("PROGRAM"), ConsolePalette::programRed(), true, true, false};
}

PreviewProgramView::PreviewProgramView(MixerState& mixer, MonitorRowPeers peers, QWidget* parent)
    : QWidget(parent), mixer_(mixer) {
    // Picks the source of a pane's picture, first match first: a given factory wins even when
    // there is a scheduler. With only a scheduler, Program takes the canvas branch and Preview the
    // one after it, its crossfade switched off by its spec. The last branch needs no peer at all.
    // The lambda captures locals by reference, so it must not be kept beyond the constructor.
    auto makePicture = [&](const BusPaneSpec& spec) -> std::unique_ptr<MonitorPicture> {
        if (peers.pictures) return peers.pictures(spec.showsCompositedCanvas, spec.crossfadeEnabled, this);
        if (peers.scheduler && spec.showsCompositedCanvas)
            return std::make_unique<CanvasMonitorPicture>(mixer_, *peers.scheduler, spec.crossfadeEnabled, this);
        if (peers.scheduler)
            return std::make_unique<CrossfadeMonitorPicture>(mixer_, *peers.scheduler, spec.crossfadeEnabled, this);
        return std::make_unique<FrameViewMonitorPicture>(nullptr, this);
    };

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    auto* capture = new QToolButton(this);
    capture->setAutoRaise(true);
    capture->setIcon(symbolIcon(QStringLiteral("camera.aperture")));
    // Without an icon the button would be blank, as its style also removes border and background;
    // the sign stands in for it.
    if (capture->icon().isNull()) capture->setText(QStringLiteral("◎"));
    capture->setToolTip(QStringLiteral("Capture a still image from Preview"));
    capture->setCursor(Qt::PointingHandCursor);
    capture->setStyleSheet(QStringLiteral("QToolButton { color: white; border: none; background: transparent; }"));
    connect(capture, &QToolButton::clicked, this, &PreviewProgramView::captureStill);
    capture_ = capture;

    const BusPaneSpec previewSpec = busPaneSpec(MonitorRole::preview);
    preview_ = new BusPane(previewSpec.title, previewSpec.borderColor, previewSpec.crossfadeEnabled,
                           previewSpec.showsCompositedCanvas, capture, makePicture(previewSpec), this);
    // Both panes have stretch 1 and the centre column a fixed width, so the monitors share the
    // rest evenly: in a row 1010 wide, 1010 - 110 - 2 * 12 leaves 876, or 438 each, as long as
    // their own size limits allow it.
    row->addWidget(preview_, 1);

    record_ = new RecordControl(peers.recorder, this);
    record_->setSettingsSheetFactory(peers.settingsSheet);
    stream_ = new StreamControl(peers.streamer, this);
    stream_->setSettingsSheetFactory(peers.settingsSheet);
    cut_ = new ConsoleButton(QStringLiteral("Cut"), true, false, [this] { mixer_.cut(); }, this);
    fade_ = new ConsoleButton(QStringLiteral("Fade"), false, false, [this] { mixer_.fade(); }, this);

    auto* meters = new QWidget(this);
    auto* meterColumn = new QVBoxLayout(meters);
    meterColumn->setContentsMargins(0, 0, 0, 0);
    meterColumn->setSpacing(4);
    auto* labels = new QHBoxLayout;
    labels->addWidget(meterLabel(QStringLiteral("MAIN"), Qt::AlignLeft, meters), 1);
    labels->addWidget(meterLabel(QStringLiteral("REC"), Qt::AlignRight, meters), 1);
    meterColumn->addLayout(labels);
    auto* bars = new QHBoxLayout;
    bars->setSpacing(8);
    programMeter_ = new LevelMeterView(peers.programLevel, meterSegments, Qt::Vertical, meterThickness, meters);
    programMeter_->setToolTip(QStringLiteral("Main output's audio level"));
    recordingMeter_ = new LevelMeterView(peers.recordingLevel, meterSegments, Qt::Vertical, meterThickness, meters);
    recordingMeter_->setToolTip(
        QStringLiteral("Program's recorded audio level — always live, unaffected by Exclude from Main Output"));
    bars->addWidget(programMeter_, 1);
    bars->addWidget(recordingMeter_, 1);
    // The stretch gives the bars all the height the labels leave.
    meterColumn->addLayout(bars, 1);
    meters_ = meters;

    auto* centre = new CentreColumn(record_, stream_, cut_, fade_, meters, this);
    centre->setFixedWidth(centreColumnWidth);
    row->addWidget(centre);

    const BusPaneSpec programSpec = busPaneSpec(MonitorRole::program);
    program_ = new BusPane(programSpec.title, programSpec.borderColor, programSpec.crossfadeEnabled,
                           programSpec.showsCompositedCanvas, nullptr, makePicture(programSpec), this);
    row->addWidget(program_, 1);

    // Four signals lead to one refresh, which reads everything again, so their order does not
    // matter. An input that is removed while shown is covered by inputsChanged, even if the id
    // stays the same.
    connect(&mixer_, &MixerState::inputsChanged, this, &PreviewProgramView::refresh);
    connect(&mixer_, &MixerState::previewInputIDChanged, this, &PreviewProgramView::refresh);
    connect(&mixer_, &MixerState::programInputIDChanged, this, &PreviewProgramView::refresh);
    connect(&mixer_, &MixerState::canvasModeChanged, this, &PreviewProgramView::refresh);
    // The signals report only later changes, so the state the mixer already has is read once here,
    // when both panes exist.
    refresh();
}

PreviewProgramView::~PreviewProgramView() = default;

void PreviewProgramView::refresh() {
    // An unset id, or one no input carries any more, shows no input.
    preview_->setInput(mixer_.previewInputID() ? mixer_.input(*mixer_.previewInputID()) : nullptr);
    program_->setInput(mixer_.programInputID() ? mixer_.input(*mixer_.programInputID()) : nullptr);
    preview_->setCanvasMode(mixer_.canvasMode());
    program_->setCanvasMode(mixer_.canvasMode());
}

// The callback holds a QPointer and not a bare this, so a result that arrives after the row is
// destroyed does nothing.
void PreviewProgramView::captureStill() {
    QPointer<PreviewProgramView> self(this);
    mixer_.grabStill([self](bool added) {
        if (self && !added) self->showStillFailure();
    });
}

void PreviewProgramView::showStillFailure() {
    snapshotFailed_ = true;
    // A second failure while the alert is open adds no second box. The QPointer turns null when
    // the box deletes itself, which lets a later failure show a new one.
    if (alert_) return;
    auto* alert = new QMessageBox(QMessageBox::Warning, stillFailureTitle, stillFailureMessage, QMessageBox::NoButton,
                                  this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    connect(alert, &QMessageBox::finished, this, [this] { snapshotFailed_ = false; });
    alert_ = alert;
    // open returns at once and leaves the event loop running, so the box lives on the heap, and
    // the flag is cleared by its finished signal rather than after this call.
    alert->open();
}

} // namespace kalmo
