/*
 * Shows the lower-thirds playlist as a dialog that rebuilds its rows from the manager whenever the
 * clips change. Adding files only calls the manager; the rows appear through its change signal,
 * and removal inside a row comes back the same way. An empty playlist swaps the scrolling list for
 * a hint, and the dialog resizes to whichever is visible. If the manager is destroyed first,
 * adding does nothing and a rebuild leaves the list empty.
 */
#include "ui/overlays/LowerThirdsView.h"

#include "overlays/LowerThirdsManager.h"
#include "ui/overlays/LowerThirdClipRow.h"
#include "ui/overlays/OverlayText.h"
#include "ui/style/BrandWordmark.h"
#include "ui/style/ConsoleButton.h"

#include <QFileDialog>
#include <QFrame>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace kalmo {

const QString LowerThirdsView::explanation = QStringLiteral(
    "Each clip plays once, fading into its own PIP slot, then fades back out and turns that slot off automatically "
    "when it ends.");
const QString LowerThirdsView::emptyText = QStringLiteral("No clips yet — add a video file below.");

namespace {

// The filter entries are separated by ";;" and the first is preselected, so other files can be
// chosen only after switching to the second.
QStringList chooseMovieFiles(QWidget* parent) {
    return QFileDialog::getOpenFileNames(
        parent, QStringLiteral("Add Clip"), QString(),
        QStringLiteral("Movies (*.mov *.mp4 *.m4v *.mkv *.avi *.mxf *.webm *.mpg *.mpeg *.ts);;All files (*)"));
}

// The list's inset, clipped to a rounded rectangle.
class InsetList : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void paintEvent(QPaintEvent* event) override {
        // A scroll area's contents are painted on its viewport, so the painter must open on that
        // and not on the widget itself.
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ConsolePalette::insetBackground());
        p.drawRoundedRect(QRectF(viewport()->rect()), 4, 4);
        // Ended before the base class runs, because only one painter may be active on a paint
        // device at a time.
        p.end();
        QScrollArea::paintEvent(event);
    }
};

} // namespace

LowerThirdsView::LowerThirdsView(LowerThirdsManager& manager, FileChooser chooseFiles, QWidget* parent)
    : QDialog(parent), manager_(&manager), chooseFiles_(std::move(chooseFiles)) {
    // An empty std::function would throw when called, so the default is put in before addClips()
    // can run.
    if (!chooseFiles_) chooseFiles_ = chooseMovieFiles;
    setWindowTitle(QStringLiteral("Lower 3rds"));
    setFixedWidth(sheetWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    // Ties the dialog to the layout's size hint, so it grows and shrinks as the list changes. The
    // width still comes out at 460, because the children are fixed at 420 and the margins add 20
    // on each side.
    column->setSizeConstraint(QLayout::SetFixedSize);

    column->addWidget(new BrandWordmark(QStringLiteral("LOWER 3RDS"), 13, this), 0, Qt::AlignLeft);
    auto* about = makeOverlayText(explanation, {11, QFont::Normal, 0.7}, this);
    about->setWordWrap(true);
    about->setFixedWidth(sheetWidth - 40);
    column->addWidget(about);
    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, ConsolePalette::panelBorder());
    divider->setPalette(dp);
    column->addWidget(divider);

    empty_ = makeOverlayText(emptyText, {11, QFont::Normal, 0.6}, this);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setMinimumHeight(60);
    empty_->setFixedWidth(sheetWidth - 40);
    column->addWidget(empty_);

    list_ = new InsetList(this);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setFixedWidth(sheetWidth - 40);
    listContent_ = new QWidget;
    // Content and viewport stay unfilled, so the rounded background painted by InsetList shows
    // through behind the rows.
    listContent_->setAutoFillBackground(false);
    listColumn_ = new QVBoxLayout(listContent_);
    listColumn_->setContentsMargins(0, 4, 0, 4);
    listColumn_->setSpacing(0);
    // This stretch stays the last item of the column and keeps a short list at the top;
    // rebuildRows() counts on it being there.
    listColumn_->addStretch(1);
    list_->setWidget(listContent_);
    list_->viewport()->setAutoFillBackground(false);
    column->addWidget(list_);

    add_ = new ConsoleButton(QStringLiteral("Add Clip…"), false, false, [this] { addClips(); }, this);
    add_->setFixedWidth(140);
    column->addWidget(add_, 0, Qt::AlignLeft);

    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setFlat(true);
    close->setFont(systemFont(12, QFont::DemiBold));
    close->setCursor(Qt::PointingHandCursor);
    QPalette cp = close->palette();
    cp.setColor(QPalette::ButtonText, ConsolePalette::accentGreen());
    close->setPalette(cp);
    close->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 6px; }")
                             .arg(ConsolePalette::accentGreen().name()));
    close->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    close->setFixedWidth(sheetWidth - 40);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // The flat look needs the QPushButton type, while the member keeps only the general button
    // type that the accessor hands out.
    close_ = close;
    column->addWidget(close_);

    // The signal covers later changes only; clips already in the playlist get their rows from the
    // direct call that follows.
    connect(&manager, &LowerThirdsManager::clipsChanged, this, [this] { rebuildRows(); });
    rebuildRows();
}

LowerThirdsView::~LowerThirdsView() = default;

void LowerThirdsView::addClips() {
    if (!manager_) return;
    const QStringList files = chooseFiles_(this);
    // Clips are added one by one, so each change signal from the manager rebuilds the rows; an
    // empty choice adds nothing.
    for (const QString& file : files) manager_->addClip(file, 1);
}

void LowerThirdsView::rebuildRows() {
    // A row may be going away from inside its own Remove button: it goes later.
    for (LowerThirdClipRow* row : rows_) {
        // Until the event loop deletes it, the old row is still a child of the list, so it is
        // hidden and taken out of the layout to leave no trace among the new rows.
        row->hide();
        listColumn_->removeWidget(row);
        row->deleteLater();
    }
    // Emptied at once, so rows() never hands out a row that is waiting for deletion and a second
    // rebuild doesn't handle it again.
    rows_.clear();
    if (manager_) {
        for (const LowerThirdClipRef& clip : manager_->clips()) {
            auto* row = new LowerThirdClipRow(*manager_, clip, listContent_);
            // Inserts before the trailing stretch, which keeps playlist order: the first row goes
            // to index 0 with a count of 1, the third to index 2 with a count of 3.
            listColumn_->insertWidget(listColumn_->count() - 1, row);
            rows_.push_back(row);
        }
    }
    const bool empty = rows_.empty();
    empty_->setVisible(empty);
    list_->setVisible(!empty);
    // At least 200 high, at most 320, and no taller than its rows need.
    const int wanted = listContent_->sizeHint().height();
    // A hint of 90 gives a height of 200, 260 stays 260, and 500 is cut to 320 with the rest
    // reached by scrolling.
    list_->setFixedHeight(std::clamp(wanted, 200, 320));
}

// Fills the whole dialog itself, so the background doesn't depend on the palette's window colour.
void LowerThirdsView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ConsolePalette::windowBackground());
}

} // namespace kalmo
