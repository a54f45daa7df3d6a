/*
 * Builds a fixed-size, scrolling sheet whose controls write straight into the manager's settings,
 * so there is nothing to apply or undo on closing. Change signals of the settings and of the
 * recording state lead to refresh(), which reads the stored values again and sets the controls
 * from them. While a recording runs, the format, Program, bitrate and split controls are disabled.
 * The folder line follows a second path: it is cut to the label's width, so a resize of the label
 * also has it made anew.
 */
#include "ui/record/RecordingSettingsView.h"

#include "record/RecordingManager.h"
#include "ui/record/SettingsSheetText.h"
#include "ui/style/BrandWordmark.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SystemColors.h"

#include <QCheckBox>
#include <algorithm>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kalmo {

namespace {
constexpr double folderLineSize = 11;
// Opacity of the minutes row while splitting is switched off.
constexpr double dimmedRowOpacity = 0.4;
using namespace SettingsSheetText;
} // namespace

const QString RecordingSettingsView::noFolderText =
    QStringLiteral("Not chosen yet — asked the first time you press Record");

// The manager is held by reference and used by the handlers and by refresh(), so it must outlive
// the sheet.
RecordingSettingsView::RecordingSettingsView(RecordingManager& manager, QWidget* parent)
    : QDialog(parent), manager_(manager) {
    setWindowTitle(QStringLiteral("Recording & Streaming"));
    setFixedSize(sheetWidth, sheetHeight);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ConsolePalette::windowBackground());
    setPalette(palette);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    column->addWidget(new BrandWordmark(QStringLiteral("RECORDING"), 13, content), 0, Qt::AlignLeft);

    QVBoxLayout* formatBlock = block(QStringLiteral("FORMAT"), content, column);
    format_ = new QComboBox(content);
    // The entry shows the label and carries the raw value as data. Both the handler and refresh()
    // go by the data, so the order of the entries has no meaning.
    for (RecordingFormat f : allCases<RecordingFormat>()) format_->addItem(labelOf(f), toRaw(f));
    formatBlock->addWidget(format_, 0, Qt::AlignLeft);
    connect(format_, &QComboBox::activated, this, [this](int index) {
        // Data that does not convert back to a format writes nothing.
        if (const auto f = fromRaw<RecordingFormat>(format_->itemData(index).toString()))
            manager_.settings().setRecordingFormat(*f);
    });

    program_ = new QCheckBox(QStringLiteral("Record Program"), content);
    program_->setToolTip(QStringLiteral(
        "Independent of each input's own ISO toggle — off records ISO files only, with no separate Program file"));
    column->addWidget(program_, 0, Qt::AlignLeft);
    // clicked is not emitted by setChecked(), so refresh() can set the box without writing the
    // setting back.
    connect(program_, &QCheckBox::clicked, this, [this](bool on) { manager_.settings().setRecordProgramEnabled(on); });

    QVBoxLayout* bitrateBlock = block(QStringLiteral("BITRATE (H.264/H.265 only)"), content, column);
    bitrate_ = new QComboBox(content);
    for (RecordingBitrateTier t : allCases<RecordingBitrateTier>()) bitrate_->addItem(labelOf(t), toRaw(t));
    bitrateBlock->addWidget(bitrate_, 0, Qt::AlignLeft);
    connect(bitrate_, &QComboBox::activated, this, [this](int index) {
        if (const auto t = fromRaw<RecordingBitrateTier>(bitrate_->itemData(index).toString()))
            manager_.settings().setRecordingBitrateTier(*t);
    });
    bitrateNote_ = caption(QStringLiteral("Ignored for ProRes formats, which don't use a bitrate hint."), content);
    bitrateBlock->addWidget(bitrateNote_);

    column->addWidget(divider(content));

    split_ = new QCheckBox(QStringLiteral("Split into a new file every"), content);
    column->addWidget(split_, 0, Qt::AlignLeft);
    connect(split_, &QCheckBox::clicked, this, [this](bool on) { manager_.settings().setRecordSplitEnabled(on); });

    splitRow_ = new QWidget(content);
    auto* splitRow = new QHBoxLayout(splitRow_);
    splitRow->setContentsMargins(0, 0, 0, 0);
    splitRow->setSpacing(8);
    minutes_ = new QSpinBox(splitRow_);
    minutes_->setRange(static_cast<int>(RecordingSettings::minSplitMinutes),
                      static_cast<int>(RecordingSettings::maxSplitMinutes));
    minutes_->setSingleStep(static_cast<int>(RecordingSettings::splitStepMinutes));
    minutes_->setSuffix(QStringLiteral(" minutes"));
    minutes_->setFixedWidth(180);
    splitRow->addWidget(minutes_, 0, Qt::AlignVCenter);
    splitRow->addStretch(1);
    // The row owns the effect. refresh() and splitRowOpacity() find it again through
    // graphicsEffect().
    splitRow_->setGraphicsEffect(new QGraphicsOpacityEffect(splitRow_));
    column->addWidget(splitRow_);
    // Connected after setRange(), which can lift the box from its initial 0 to the minimum and
    // would otherwise store that as the operator's choice. Unlike the signals used for the other
    // controls, valueChanged also reports changes made by code.
    connect(minutes_, &QSpinBox::valueChanged, this, [this](int value) {
        // Only the operator's steps are written; showing a stored value writes nothing.
        if (minutes_->signalsBlocked()) return;
        manager_.settings().setRecordSplitMinutes(value);
    });

    column->addWidget(caption(QStringLiteral("Program and every ISO file roll over to their next part together, at "
                                             "the same moment, so parts still line up across files."),
                              content));
    column->addWidget(divider(content));

    QVBoxLayout* folderBlock = block(QStringLiteral("FOLDER"), content, column);
    folder_ = text({}, folderLineSize, QFont::Normal, SystemColors::withAlpha(ConsolePalette::secondaryText(), 0.7),
                   content);
    folder_->setTextFormat(Qt::PlainText);
    // The whole width of the column, whatever the text: the path is cut to fit it.
    folder_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Sends the label's events through eventFilter(), which cuts the path anew when the width
    // changes.
    folder_->installEventFilter(this);
    folderBlock->addWidget(folder_);
    // Only asks the manager; the new path reaches the label through recordingFolderURLChanged.
    chooseFolder_ = new ConsoleButton(QStringLiteral("Choose Recording Folder…"), false, false,
                                      [this] { manager_.chooseFolder(); }, content);
    chooseFolder_->setFixedWidth(220);
    folderBlock->addWidget(chooseFolder_, 0, Qt::AlignLeft);

    // Holds the place for addSection() between the folder block and the Close button; empty until
    // it is called.
    sections_ = new QVBoxLayout;
    sections_->setContentsMargins(0, 0, 0, 0);
    sections_->setSpacing(16);
    column->addLayout(sections_);
    column->addStretch(1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    close_ = new ConsoleButton(QStringLiteral("Close"), false, false, [this] { accept(); }, content);
    close_->setFixedWidth(90);
    bottom->addWidget(close_);
    column->addLayout(bottom);

    RecordingSettings& settings = manager_.settings();
    const auto update = [this] { refresh(); };
    connect(&settings, &RecordingSettings::recordingFormatChanged, this, update);
    connect(&settings, &RecordingSettings::recordingBitrateTierChanged, this, update);
    connect(&settings, &RecordingSettings::recordProgramEnabledChanged, this, update);
    connect(&settings, &RecordingSettings::recordSplitEnabledChanged, this, update);
    connect(&settings, &RecordingSettings::recordSplitMinutesChanged, this, update);
    connect(&settings, &RecordingSettings::recordingFolderURLChanged, this, update);
    connect(&manager_, &RecordingManager::isRecordingChanged, this, update);
    refresh();
}

// Puts a divider above the section. Adding to the layout makes both widgets children of the
// scrolled content, which then owns them.
void RecordingSettingsView::addSection(QWidget* section) {
    sections_->addWidget(divider(section->parentWidget() ? section->parentWidget() : this));
    sections_->addWidget(section);
}

double RecordingSettingsView::splitRowOpacity() const {
    const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(splitRow_->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

// Fills the second line from the end of the text, then the first line from the end of what is
// left, so the start of a path is what gets lost. With characters and the ellipsis 10 wide and a
// width of 50, "/abc/defghij" gives "fghij" as the second line. The remaining "/abc/de" needs 70,
// so its last four characters follow the ellipsis: "…c/de".
QString RecordingSettingsView::headElidedTwoLines(const QString& text, const QFontMetrics& metrics, int width) {
    // The longest end of `s` that fits `room`.
    const auto fittingEnd = [&](const QString& s, int room) {
        // Moves left one character at a time while the whole tail still fits. The result is 0 when
        // all of `s` fits and s.size() when not even its last character does.
        qsizetype start = s.size();
        while (start > 0 && metrics.horizontalAdvance(s.mid(start - 1)) <= room) --start;
        return start;
    };
    const qsizetype secondStart = fittingEnd(text, width);
    // The text fits on one line, or is empty, and is returned unchanged.
    if (secondStart == 0) return text;
    const QString first = text.left(secondStart), second = text.mid(secondStart);
    // The rest fits as it is, so the text is only broken in two and loses nothing.
    if (metrics.horizontalAdvance(first) <= width) return first + QLatin1Char('\n') + second;
    const QString ellipsis = QStringLiteral("…");
    // The ellipsis takes its width from the room first. If nothing is left, the first line is the
    // ellipsis alone.
    const qsizetype firstStart = fittingEnd(first, width - metrics.horizontalAdvance(ellipsis));
    return ellipsis + first.mid(firstStart) + QLatin1Char('\n') + second;
}

// Neither setCurrentIndex() nor setChecked() emits the activated and clicked signals the handlers
// listen to, so these controls need no blocker; the spin box does.
void RecordingSettingsView::refresh() {
    const RecordingSettings& s = manager_.settings();
    const bool recording = manager_.isRecording();

    format_->setCurrentIndex(format_->findData(toRaw(s.recordingFormat())));
    format_->setEnabled(!recording);
    program_->setChecked(s.recordProgramEnabled());
    program_->setEnabled(!recording);
    bitrate_->setCurrentIndex(bitrate_->findData(toRaw(s.recordingBitrateTier())));
    bitrate_->setEnabled(!recording);
    split_->setChecked(s.recordSplitEnabled());
    split_->setEnabled(!recording);
    {
        // Covers setRange() as well as setValue(), since a new range can move the old value and
        // emit valueChanged.
        const QSignalBlocker quiet(minutes_);
        // The stepper offers the operator's choices, widened to show a stored length
        // outside them as the one recordings use.
        const int inForce = static_cast<int>(std::min<qint64>(s.splitMinutesInForce(), 100000));
        // The range must be set before the value, which would otherwise be cut to the old range.
        // With limits of 5 and 60, for example, a stored 90 would give 5 to 90, and a stored 2
        // would give 2 to 60.
        minutes_->setRange(std::min(inForce, static_cast<int>(RecordingSettings::minSplitMinutes)),
                           std::max(inForce, static_cast<int>(RecordingSettings::maxSplitMinutes)));
        minutes_->setValue(inForce);
    }
    minutes_->setEnabled(!recording && s.recordSplitEnabled());
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(splitRow_->graphicsEffect()))
        effect->setOpacity(s.recordSplitEnabled() ? 1.0 : dimmedRowOpacity);

    showFolder();
}

// Without a folder the label shows a sentence that Qt wraps. With one, wrapping is off because
// headElidedTwoLines() has already placed the line break. The tooltip carries the full path, and
// is cleared when there is none.
void RecordingSettingsView::showFolder() {
    const auto& path = manager_.settings().recordingFolderURL();
    if (!path) {
        folder_->setWordWrap(true);
        folder_->setText(noFolderText);
        folder_->setToolTip({});
        return;
    }
    // Before the sheet is laid out, the column's width is the sheet's less its margins.
    const int laidOut = folder_->contentsRect().width();
    // The estimate takes 60 from the sheet's width: two margins of 20 and 20 more. The label's
    // first resize replaces it with the real width.
    const int width = laidOut > 0 ? laidOut : sheetWidth - 2 * 20 - 20;
    folder_->setWordWrap(false);
    folder_->setText(headElidedTwoLines(*path, folder_->fontMetrics(), width));
    folder_->setToolTip(*path);
}

bool RecordingSettingsView::eventFilter(QObject* watched, QEvent* event) {
    // The new text can change the label's height and bring another resize, but the same width
    // gives the same text, so this settles. The event is then passed on and not consumed here.
    if (watched == folder_ && event->type() == QEvent::Resize) showFolder();
    return QDialog::eventFilter(watched, event);
}

} // namespace kalmo
