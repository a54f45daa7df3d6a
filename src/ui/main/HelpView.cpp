/*
 * Builds the help dialog's frame once and replaces only the page beside the sidebar when the topic
 * changes. Each sidebar row carries its topic id, and a change of row hands that id to select(),
 * which stores it, moves the sidebar to match and lets showPage() build the page. A direct call of
 * select() takes the same path, so the stored id, the row and the page agree for a known topic.
 */
#include "ui/main/HelpView.h"

#include "ui/main/HelpTopic.h"
#include "ui/style/BrandWordmark.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SymbolIcon.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>

#ifndef KALMO_VERSION
#define KALMO_VERSION ""
#endif
#ifndef KALMO_BUILD_NUMBER
#define KALMO_BUILD_NUMBER ""
#endif

namespace kalmo {

namespace {
constexpr int sidebarWidth = 190;

QFrame* rule(QWidget* parent, bool vertical) {
    auto* line = new QFrame(parent);
    if (vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    // The frame has no shape of its own to draw, so the visible line is its background, filled
    // with the palette's Window colour.
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, ConsolePalette::panelBorder());
    line->setPalette(pal);
    return line;
}

// Turns empty text into nullopt, which lets versionLine() put "?" in its place.
std::optional<QString> present(const char* text) {
    const QString s = QString::fromUtf8(text);
    return s.isEmpty() ? std::nullopt : std::optional<QString>(s);
}
} // namespace

QString HelpView::versionLine(const std::optional<QString>& shortVersion, const std::optional<QString>& build) {
    const QString unknown = QStringLiteral("?");
    // Both values go into one arg() call, so a percent sign inside the version is not taken for a
    // placeholder. "2.1" without a build gives "2.1 (build ?)".
    return QStringLiteral("%1 (build %2)").arg(shortVersion.value_or(unknown), build.value_or(unknown));
}

QString HelpView::versionLine() { return versionLine(present(KALMO_VERSION), present(KALMO_BUILD_NUMBER)); }

HelpView::HelpView(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Help"));
    setFixedSize(sheetWidth, sheetHeight);
    setAutoFillBackground(true);
    // Child widgets inherit this palette: the list paints with Base and Text, plain widgets and
    // labels with Window and WindowText.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ConsolePalette::windowBackground());
    pal.setColor(QPalette::WindowText, ConsolePalette::secondaryText());
    pal.setColor(QPalette::Base, ConsolePalette::windowBackground());
    pal.setColor(QPalette::Text, ConsolePalette::secondaryText());
    setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    header->addWidget(new BrandWordmark(QStringLiteral("HELP"), 13, this));
    header->addStretch(1);
    auto* done = new ConsoleButton(QStringLiteral("Done"), true, false, [this] { accept(); }, this);
    done->setFixedWidth(90);
    header->addWidget(done);
    column->addLayout(header);
    column->addWidget(rule(this, false));

    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    sidebar_ = new QListWidget(this);
    sidebar_->setFixedWidth(sidebarWidth);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setIconSize(QSize(18, 18));
    sidebar_->setStyleSheet(QStringLiteral("QListWidget::item { padding: 4px 6px; }"
                                           "QListWidget::item:selected { background: %1; color: white; }")
                                .arg(ConsolePalette::buttonFill().name()));
    for (const HelpTopic& topic : HelpTopic::all()) {
        QIcon icon = symbolIcon(topic.icon);
        if (icon.isNull()) {
            // Rows keep their titles aligned while a symbol has no drawing.
            QPixmap blank(sidebar_->iconSize());
            blank.fill(Qt::transparent);
            icon = QIcon(blank);
        }
        // Giving the list as parent appends the row, so the rows keep the order of
        // HelpTopic::all().
        auto* row = new QListWidgetItem(icon, topic.title, sidebar_);
        row->setData(Qt::UserRole, topic.id);
    }
    body->addWidget(sidebar_);
    body->addWidget(rule(this, true));
    scroll_ = new QScrollArea(this);
    // The page takes the width of the viewport, which makes long lines wrap; with the horizontal
    // bar off, wider content would be cut.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body->addWidget(scroll_, 1);
    column->addLayout(body, 1);

    // The item is null when the list loses its current row; the page then stays as it is.
    connect(sidebar_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (item) select(item->data(Qt::UserRole).toString());
    });
    // Needs the sidebar and the scroll area to exist, and at least one topic for front().
    select(HelpTopic::all().front().id);
}

// Moving the current row calls select() again through currentItemChanged. Once a page is there,
// that inner call finds the id already stored and returns, so selection_ must be set before the
// loop. An unknown id is stored too: the sidebar keeps its row and the page is removed.
void HelpView::select(const QString& topicID) {
    if (topicID == selection_ && scroll_->widget()) return;
    selection_ = topicID;
    for (int i = 0; i < sidebar_->count(); ++i)
        if (sidebar_->item(i)->data(Qt::UserRole).toString() == topicID && sidebar_->currentRow() != i)
            sidebar_->setCurrentRow(i);
    showPage();
}

QWidget* HelpView::page() const { return scroll_->widget(); }

void HelpView::showPage() {
    // takeWidget() hands ownership back, so the old page must be deleted here; deleting null on
    // the first call does nothing.
    delete scroll_->takeWidget();
    const HelpTopic* topic = HelpTopic::find(selection_);
    if (!topic) return;
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);
    auto* title = new QLabel(topic->title, content);
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    setConsoleFontSize(titleFont, 18);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setObjectName(QStringLiteral("helpTitle"));
    stack->addWidget(title);
    for (const HelpSection& section : topic->sections) stack->addWidget(makeSection(section, content));
    // The stretch takes the spare height, keeping a short page at the top.
    stack->addStretch(1);
    // The scroll area becomes the owner of the new page.
    scroll_->setWidget(content);
}

QWidget* HelpView::makeSection(const HelpSection& section, QWidget* parent) const {
    auto* box = new QWidget(parent);
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    if (section.heading) {
        auto* heading = new QLabel(*section.heading, box);
        heading->setTextFormat(Qt::PlainText);
        heading->setObjectName(QStringLiteral("helpHeading"));
        QFont f = heading->font();
        setConsoleFontSize(f, 12);
        f.setBold(true);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
        heading->setFont(f);
        heading->setStyleSheet(QStringLiteral("color: %1;").arg(ConsolePalette::accentGreen().name()));
        stack->addWidget(heading);
    }
    QColor lineColour = ConsolePalette::secondaryText();
    lineColour.setAlphaF(0.85f);
    for (const QString& text : section.lines) {
        auto* line = new QLabel(text, box);
        // Each line is parsed as Markdown by itself. "•" is no Markdown list marker, so bullets
        // stay as typed, while titles and headings are plain text and show any markup literally.
        line->setTextFormat(Qt::MarkdownText);
        line->setWordWrap(true);
        line->setObjectName(QStringLiteral("helpLine"));
        QFont f = line->font();
        setConsoleFontSize(f, 12);
        f.setWeight(QFont::Normal);
        line->setFont(f);
        // HexArgb keeps the alpha that the default colour name drops: 0.85 becomes the leading
        // "d9" in "#d9rrggbb".
        line->setStyleSheet(QStringLiteral("color: %1;").arg(lineColour.name(QColor::HexArgb)));
        stack->addWidget(line);
    }
    return box;
}

} // namespace kalmo
