/*
 * Lets the user set up, start and stop the stream, and shows how it is doing. The URL and preset
 * go to the settings store as they are edited, while the key stays in its field until
 * startOrStop() hands it to the manager. Every signal of the manager, edit of a text field and
 * resize ends in refresh(), which works out the enabled fields, the key note, the status line and
 * the button anew from the manager's status and the fields. The stored key arrives through a
 * callback, so the section first runs in a loading state that keyLoaded() ends.
 */
#include "ui/record/StreamSettingsSection.h"

#include "core/Settings.h"
#include "record/RTMPStreamManager.h"
#include "record/StreamSettings.h"
#include "ui/record/SettingsSheetText.h"
#include "ui/style/BrandWordmark.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/FormatElapsed.h"
#include "ui/style/SymbolTint.h"
#include "ui/style/SystemColors.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace kalmo {

using namespace SettingsSheetText;

const QString StreamSettingsSection::descriptionText =
    QStringLiteral("Pushes Program out to a streaming platform or custom RTMP ingest — independent of local "
                   "recording and NDI/OMT broadcast.");
const QString StreamSettingsSection::urlPlaceholder = QStringLiteral("rtmp://a.rtmp.youtube.com/live2");
const QString StreamSettingsSection::keyNotSavedText =
    QStringLiteral("The key was not saved: the keyring did not take it, so it is kept only until Kalmo quits.");
const QString StreamSettingsSection::noKeyringText =
    QStringLiteral("No keyring is available: the key is not saved, only kept until Kalmo quits.");
const QString StreamSettingsSection::keyPlaceholder = QStringLiteral("Stream key");
const QString StreamSettingsSection::keyLoadingPlaceholder = QStringLiteral("Loading from the keyring…");

namespace {
// The icon size and spacing lay out the status row and are also subtracted in refresh() to find
// the width of the text, so both places must use the same values.
constexpr int statusIconSize = 12;
constexpr int statusSpacing = 6;
constexpr int errorLines = 3;
} // namespace

StreamSettingsSection::StreamSettingsSection(RTMPStreamManager& manager, Settings& store, QWidget* parent)
    : QWidget(parent), manager_(manager), store_(store) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    column->addWidget(new BrandWordmark(QStringLiteral("STREAM (RTMP)"), 13, this), 0, Qt::AlignLeft);
    column->addWidget(caption(descriptionText, this, 0.7));

    QVBoxLayout* urlBlock = block(QStringLiteral("SERVER URL"), this, column);
    url_ = new QLineEdit(StreamSettings::savedURL(store_), this);
    url_->setPlaceholderText(urlPlaceholder);
    urlBlock->addWidget(url_);
    // textEdited fires for the user's typing but not for setText(). The store is written before
    // refresh(), and startOrStop() later reads the URL from the store, not from the field.
    connect(url_, &QLineEdit::textEdited, this, [this](const QString& text) {
        store_.setValue(QString::fromLatin1(StreamSettings::urlKey), text);
        refresh();
    });

    QVBoxLayout* keyBlock = block(QStringLiteral("STREAM KEY"), this, column);
    key_ = new QLineEdit(this);
    key_->setEchoMode(QLineEdit::Password);
    key_->setPlaceholderText(keyLoadingPlaceholder);
    key_->setContextMenuPolicy(Qt::NoContextMenu);
    keyBlock->addWidget(key_);
    connect(key_, &QLineEdit::textEdited, this, [this] { refresh(); });
    keyNote_ = caption({}, this, 0.7);
    keyBlock->addWidget(keyNote_);

    QVBoxLayout* qualityBlock = block(QStringLiteral("QUALITY"), this, column);
    quality_ = new QComboBox(this);
    for (const StreamSettings& p : StreamSettings::presets()) quality_->addItem(p.label, p.id);
    // When the stored id matches no preset, the menu shows the default one, but the store keeps
    // its old id until the user picks an entry.
    quality_->setCurrentIndex(quality_->findData(selectedSettings().id));
    qualityBlock->addWidget(quality_, 0, Qt::AlignLeft);
    connect(quality_, &QComboBox::activated, this, [this](int index) {
        store_.setValue(QString::fromLatin1(StreamSettings::settingsIDKey), quality_->itemData(index).toString());
    });

    status_ = new QWidget(this);
    auto* statusRow = new QHBoxLayout(status_);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(statusSpacing);
    statusIcon_ = new QLabel(status_);
    statusIcon_->setFixedSize(statusIconSize, statusIconSize);
    statusRow->addWidget(statusIcon_, 0, Qt::AlignTop);
    statusText_ = text({}, captionSize, QFont::Normal, ConsolePalette::secondaryText(), status_);
    statusText_->setWordWrap(true);
    // Plain text keeps markup in an error message from being interpreted, and matches refresh(),
    // which measures the message as plain characters.
    statusText_->setTextFormat(Qt::PlainText);
    statusRow->addWidget(statusText_, 1);
    column->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    button_ = new ConsoleButton(QStringLiteral("Start"), false, true, [this] { startOrStop(); }, this);
    button_->setFixedWidth(90);
    buttons->addWidget(button_);
    column->addLayout(buttons);

    const auto update = [this] { refresh(); };
    connect(&manager_, &RTMPStreamManager::statusChanged, this, update);
    connect(&manager_, &RTMPStreamManager::elapsedChanged, this, update);
    connect(&manager_, &RTMPStreamManager::streamKeySavedChanged, this, update);
    // The keyring may first ask its owner for its password: the field waits for it.
    manager_.loadStreamKey([section = QPointer<StreamSettingsSection>(this)](const RTMPStreamManager::KeyLoad& load) {
        // The guarded pointer turns null when the section is destroyed, so an answer that comes
        // after the sheet is gone is dropped. A missing key becomes an empty field.
        if (section) section->keyLoaded(load.key.value_or(QString()), load.failure);
    });
    // If the keyring has not answered yet, this is what locks the key field for the wait.
    refresh();
}

// Nothing typed can be overwritten here, because the key field is disabled while loading. The flag
// must be cleared before refresh(), which reads it to unlock the field, and refresh() must be
// called by hand since setText() sends no textEdited.
void StreamSettingsSection::keyLoaded(const QString& key, const QString& failure) {
    loadingKey_ = false;
    keyFailure_ = failure;
    key_->setText(key);
    key_->setPlaceholderText(keyPlaceholder);
    refresh();
}

const StreamSettings& StreamSettingsSection::selectedSettings() const {
    return StreamSettings::preset(StreamSettings::savedSettingsID(store_));
}

// Checks only that both fields are filled. It is also false while the key loads, since the key
// field is still empty then.
bool StreamSettingsSection::canStart() const { return !url_->text().isEmpty() && !key_->text().isEmpty(); }

void StreamSettingsSection::startOrStop() {
    // Connecting, live and error all count as not idle, so after a failed start the first press
    // goes to stop() and only a press in idle starts again.
    if (manager_.status().state != StreamStatus::State::idle) {
        manager_.stop();
        return;
    }
    if (!canStart()) return;
    // The key is stored first, so a start that fails still leaves it stored.
    keyFailure_.clear();
    manager_.saveStreamKey(key_->text());
    manager_.start(StreamSettings::savedURL(store_), key_->text(), selectedSettings());
}

void StreamSettingsSection::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

void StreamSettingsSection::refresh() {
    const StreamStatus status = manager_.status();
    const bool active = status.state != StreamStatus::State::idle;
    url_->setEnabled(!active);
    key_->setEnabled(!active && !loadingKey_);
    quality_->setEnabled(!active);

    // The first reason that applies wins: without a secret store neither a load failure nor an
    // unsaved key needs saying, and a load failure comes before the general unsaved note.
    if (!manager_.hasSecretStore()) {
        keyNote_->setText(noKeyringText);
        keyNote_->show();
    } else if (!keyFailure_.isEmpty()) {
        keyNote_->setText(keyFailure_ + QStringLiteral("."));
        keyNote_->show();
    } else if (!manager_.isStreamKeySaved()) {
        keyNote_->setText(keyNotSavedText);
        keyNote_->show();
    } else {
        keyNote_->hide();
    }

    // An empty icon stands for idle and hides the whole status row below.
    QString icon;
    QColor colour;
    QString line;
    bool bold = false;
    switch (status.state) {
    case StreamStatus::State::idle: break;
    case StreamStatus::State::connecting:
        icon = QStringLiteral("arrow.triangle.2.circlepath");
        colour = SystemColors::withAlpha(ConsolePalette::secondaryText(), 0.7);
        line = status.waitsForKeyring ? QStringLiteral("Waiting for the keyring…") : QStringLiteral("Connecting…");
        break;
    case StreamStatus::State::live:
        icon = QStringLiteral("dot.radiowaves.left.and.right");
        colour = SystemColors::green();
        line = QStringLiteral("Live — ") + formatElapsed(manager_.elapsed());
        bold = true;
        break;
    case StreamStatus::State::error:
        icon = QStringLiteral("exclamationmark.triangle");
        colour = SystemColors::red();
        line = status.errorMessage;
        break;
    }
    status_->setVisible(!icon.isEmpty());
    if (!icon.isEmpty()) {
        statusIcon_->setPixmap(tintedSymbol(icon, colour, statusIconSize, devicePixelRatioF()));
        // The font is set before the metrics are taken from it, because the bold text of the live
        // state is wider than the normal one.
        statusText_->setFont(systemFont(captionSize, bold ? QFont::Bold : QFont::Normal));
        statusText_->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(colour)));
        // At most three lines; a longer message ends in an ellipsis, whole in the tip.
        const QFontMetrics metrics(statusText_->font());
        const int lineHeight = metrics.lineSpacing();
        statusText_->setMaximumHeight(lineHeight * errorLines + 2);
        QString shown = line;
        // The width the text has beside its icon in the section, known before the
        // status row itself is laid out.
        const int beside = width() - statusIconSize - statusSpacing;
        // A section 300 wide gives 300 - 12 - 6 = 282 for the text. One 100 wide would give 82 and
        // is raised to 120; one not yet laid out, with nothing left beside the icon, counts as
        // 360.
        const int width = std::max(120, beside > 0 ? beside : 360);
        // The first pass drops two characters and adds the ellipsis; each later pass drops the
        // ellipsis and one more character: "abcdef" becomes "abcd…", then "abc…". The size check
        // ends the loop at a single character even if that does not fit.
        while (metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, shown).height() >
                   lineHeight * errorLines &&
               shown.size() > 1)
            shown = shown.left(shown.size() - 2) + QStringLiteral("…");
        statusText_->setText(shown);
        statusText_->setToolTip(shown == line ? QString() : line);
    }

    if (active) {
        button_->setTitle(QStringLiteral("Stop"));
        button_->setActive(true);
        // Stop must stay available whatever the fields hold, so canStart() matters only when idle.
        button_->setDisabled(false);
    } else {
        button_->setTitle(QStringLiteral("Start"));
        button_->setActive(canStart());
        button_->setDisabled(!canStart());
    }
}

} // namespace kalmo
