/*
 * Offers the sources that can become a new input or take the place of an existing one. listing()
 * works out the sections and rows afresh from the managers and the mixer, and rebuildLists() turns
 * them into widgets, once at construction and again whenever one of them signals a change. A click
 * on a row goes to choose(), which checks it against a new listing, finds or makes the source and
 * passes it to addSource(). The mixer and each manager may be null; a section without its manager
 * shows its empty text. The search for sources starts when the sheet is shown.
 */
#include "ui/strip/AddInputSheet.h"

#include "mixer/MixerState.h"
#include "sources/AudioInputManager.h"
#include "sources/CaptureInputManager.h"
#include "sources/NDIInputManager.h"
#include "sources/OMTInputManager.h"
#include "ui/strip/SourceReplacement.h"
#include "ui/style/ConsoleLabel.h"
#include "ui/style/BrandWordmark.h"
#include "ui/style/ConsoleButton.h"
#include "ui/style/ConsolePalette.h"
#include "ui/style/SymbolIcon.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace kalmo {

namespace {

// A symbol in one colour: its white parts take the colour, its dark parts stay dark,
// and the colour's alpha becomes the symbol's opacity.
QPixmap tinted(const QString& symbol, int size, const QColor& colour, qreal dpr) {
    const QIcon icon = symbolIcon(symbol);
    // An unknown symbol gives a null pixmap, which paintEvent() checks for before drawing.
    if (icon.isNull()) return {};
    const QPixmap shape = icon.pixmap(QSize(size, size), dpr);
    QPixmap out(shape.size());
    out.setDevicePixelRatio(shape.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawPixmap(0, 0, shape);
    // Multiplying scales each channel: white (255) becomes the colour itself, while black (0)
    // stays black.
    p.setCompositionMode(QPainter::CompositionMode_Multiply);
    QColor opaque = colour;
    opaque.setAlpha(255);
    // The painter works in logical units, so the pixel size is divided by the ratio: at a ratio of
    // 2 a pixmap of 32 pixels is filled as 16 by 16.
    p.fillRect(QRectF(QPointF(0, 0), QSizeF(shape.size()) / shape.devicePixelRatio()), opaque);
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.setOpacity(colour.alphaF());
    p.drawPixmap(0, 0, shape);
    return out;
}

QColor withOpacity(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}

// A listed source: its kind's symbol, its name and a green plus on a rounded panel
// that spans the sheet.
class SourceRowButton : public QAbstractButton {
public:
    SourceRowButton(const QString& symbol, const QString& name, QWidget* parent)
        : QAbstractButton(parent), symbol_(symbol) {
        setText(name);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        // The fixed parts of the width add up to 10 + 16 + 8 + 8 + 16 + 10 = 68, and the height is
        // at least 8 + 16 + 8 = 32. paintEvent() repeats the same margins, so the two must change
        // together.
        const QFontMetrics m(font());
        return {10 + iconSize + spacing + m.horizontalAdvance(text()) + spacing + iconSize + 10,
                8 + std::max(iconSize, m.height()) + 8};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 4, 4);
        p.fillPath(shape, isDown() ? ConsolePalette::buttonFill() : ConsolePalette::panelBackground());
        const qreal dpr = devicePixelRatioF();
        const int mid = height() / 2;
        int x = 10;
        const QPixmap kind = tinted(symbol_, iconSize, withOpacity(ConsolePalette::secondaryText(), 0.7), dpr);
        if (!kind.isNull()) p.drawPixmap(x, mid - iconSize / 2, kind);
        x += iconSize + spacing;
        const QPixmap plus = tinted(QStringLiteral("plus.circle.fill"), iconSize, ConsolePalette::accentGreen(), dpr);
        const int plusX = width() - 10 - iconSize;
        if (!plus.isNull()) p.drawPixmap(plusX, mid - iconSize / 2, plus);
        p.setPen(ConsolePalette::secondaryText());
        // The name gets what is left between the icons: in a row 300 wide it starts at 34 and the
        // plus at 274, which leaves 274 - 8 - 34 = 232. The lower bound of 0 keeps a very narrow
        // row from giving a negative width.
        const QRect textArea(x, 0, std::max(0, plusX - spacing - x), height());
        p.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, textArea.width()));
    }

private:
    static constexpr int iconSize = 16;
    static constexpr int spacing = 8;
    QString symbol_;
};

struct SectionText {
    AddInputSection section;
    const char* title;
    const char* emptyText;
    const char* symbol;
};

// The order here is the order of the sections on the sheet. A new section also needs its case in
// the switches of listing() and choose().
constexpr SectionText sectionTexts[] = {
    {AddInputSection::cameras, "Cameras & Capture Cards", "No devices found.", "cable.connector"},
    {AddInputSection::ndi, "NDI Sources", "No NDI sources found on the network.", "network"},
    {AddInputSection::omt, "OMT Sources", "No OMT sources found on the network.", "network"},
    {AddInputSection::audio, "Audio Inputs", "No audio input devices found.", "waveform"},
};

// Leaves out null entries and, when `hidden` is given, sources whose id is in it; a null `hidden`
// lists everything. The rows carry only id and name, so choose() has to look the source up again.
template <typename List>
std::vector<AddInputRow> rowsOf(const List& list, const std::set<QUuid>* hidden) {
    std::vector<AddInputRow> rows;
    for (const auto& source : list) {
        if (!source || (hidden && hidden->count(source->id()))) continue;
        rows.push_back({source->id(), source->name()});
    }
    return rows;
}

// Returns the list's own pointer type, null when no entry has the id.
template <typename List>
auto findIn(const List& list, const QUuid& id) -> typename List::value_type {
    for (const auto& source : list)
        if (source && source->id() == id) return source;
    return nullptr;
}

} // namespace

AddInputSheet::AddInputSheet(SourceEditEnvironment env, std::optional<QUuid> replacingInputID, QWidget* parent)
    : QDialog(parent), env_(std::move(env)), replacingInputID_(replacingInputID) {
    setWindowTitle(titleText());
    setFixedWidth(sheetWidth);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, ConsolePalette::windowBackground());
    setPalette(p);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->setSizeConstraint(QLayout::SetMinAndMaxSize);
    column->addWidget(new BrandWordmark(titleText(), 13, this), 0, Qt::AlignLeft);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Up to this height the list is shown in full; a longer one scrolls, and the buttons below
    // stay in view.
    scroll_->setMaximumHeight(listMaxHeight);
    scroll_->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll_);

    auto* bar = new QHBoxLayout;
    auto* refresh = new ConsoleButton(QStringLiteral("Refresh"), false, false, [this] { refreshAll(); }, this);
    refresh->setFixedWidth(100);
    auto* done = new ConsoleButton(QStringLiteral("Done"), true, false, [this] { accept(); }, this);
    done->setFixedWidth(90);
    bar->addWidget(refresh);
    bar->addStretch(1);
    bar->addWidget(done);
    column->addLayout(bar);

    // The mixer matters to the lists because devices already in the show are hidden: adding or
    // removing an input changes what can be offered. These connections need scroll_ to exist,
    // since rebuildLists() fills it.
    if (env_.mixer) connect(env_.mixer, &MixerState::inputsChanged, this, [this] { rebuildLists(); });
    if (env_.captureManager)
        connect(env_.captureManager, &CaptureInputManager::devicesChanged, this, [this] { rebuildLists(); });
    if (env_.audioInputManager)
        connect(env_.audioInputManager, &AudioInputManager::devicesChanged, this, [this] { rebuildLists(); });
    if (env_.ndiManager)
        connect(env_.ndiManager, &NDIInputManager::sourcesChanged, this, [this] { rebuildLists(); });
    if (env_.omtManager)
        connect(env_.omtManager, &OMTInputManager::sourcesChanged, this, [this] { rebuildLists(); });
    rebuildLists();
}

AddInputSheet::~AddInputSheet() = default;

// listing() compares these ids with those of the devices, so a device counts as used when an input
// reports the same id.
std::set<QUuid> AddInputSheet::existingSourceIDs(const MixerState& mixer) {
    std::set<QUuid> ids;
    for (const InputRef& input : mixer.inputs())
        if (input) ids.insert(input->id());
    return ids;
}

QString AddInputSheet::titleText() const {
    return replacingInputID_ ? QStringLiteral("REPLACE SOURCE") : QStringLiteral("ADD INPUT");
}

std::vector<AddInputSectionListing> AddInputSheet::listing() const {
    const std::set<QUuid> existing = env_.mixer ? existingSourceIDs(*env_.mixer) : std::set<QUuid>{};
    std::vector<AddInputSectionListing> out;
    for (const SectionText& text : sectionTexts) {
        AddInputSectionListing s;
        s.section = text.section;
        s.title = QString::fromUtf8(text.title);
        s.emptyText = QString::fromUtf8(text.emptyText);
        s.symbol = QString::fromUtf8(text.symbol);
        switch (text.section) {
        case AddInputSection::cameras:
            if (env_.captureManager) s.rows = rowsOf(env_.captureManager->devices(), &existing);
            break;
        // Network sources are listed even when already in use, because choose() makes a separate
        // input for each click. Cameras and audio devices are added as they are, so those in use
        // are filtered out.
        case AddInputSection::ndi:
            if (env_.ndiManager) s.rows = rowsOf(env_.ndiManager->sources(), nullptr);
            break;
        case AddInputSection::omt:
            if (env_.omtManager) s.rows = rowsOf(env_.omtManager->sources(), nullptr);
            break;
        case AddInputSection::audio:
            if (env_.audioInputManager) s.rows = rowsOf(env_.audioInputManager->devices(), &existing);
            break;
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Does not touch the lists itself: whatever is found reaches them through the change signals
// connected in the constructor. The network managers' start() is called again at each showing and
// each Refresh.
void AddInputSheet::refreshAll() {
    if (env_.captureManager) env_.captureManager->refreshDevices();
    if (env_.audioInputManager) env_.audioInputManager->refreshDevices();
    if (env_.ndiManager) env_.ndiManager->start();
    if (env_.omtManager) env_.omtManager->start();
}

void AddInputSheet::choose(AddInputSection section, const QUuid& rowID) {
    // Only what is listed now can be chosen (a camera already in the show is not).
    bool listed = false;
    // The id has to be in the given section, not just anywhere on the sheet.
    for (const auto& s : listing())
        if (s.section == section)
            for (const auto& row : s.rows) listed = listed || row.id == rowID;
    if (!listed) return;

    std::shared_ptr<InputSource> source;
    // The managers are used without a null check here: a row can only have been listed if the
    // manager of its section exists.
    switch (section) {
    case AddInputSection::cameras:
        source = findIn(env_.captureManager->devices(), rowID);
        break;
    case AddInputSection::audio:
        source = findIn(env_.audioInputManager->devices(), rowID);
        break;
    case AddInputSection::ndi:
        // A new input per click: one network source can feed several inputs.
        if (const auto listedSource = findIn(env_.ndiManager->sources(), rowID))
            source = env_.ndiManager->makeInput(listedSource->name(), listedSource->ndiSourceName());
        break;
    case AddInputSection::omt:
        if (const auto listedSource = findIn(env_.omtManager->sources(), rowID))
            source = env_.omtManager->makeInput(listedSource->name(), listedSource->omtAddress());
        break;
    }
    // Still null when the lookup found nothing or makeInput() gave nothing; the click then has no
    // effect.
    if (source) addSource(source);
}

void AddInputSheet::addSource(const std::shared_ptr<InputSource>& source) {
    if (!source || !env_.mixer) return;
    // Replacing is a single choice, so the sheet closes after it. Adding leaves the sheet open,
    // and several inputs can be added before Done.
    if (replacingInputID_) {
        SourceReplacement::replace(env_, *replacingInputID_, source);
        accept();
        return;
    }
    env_.mixer->addInput(std::make_shared<AnyInputSource>(source));
}

// Relies on rebuildLists() making each row button a direct child of the content widget; the nested
// layouts are not widgets and add no level. The buttons come in the order they were made, from top
// to bottom.
QList<QAbstractButton*> AddInputSheet::rowButtons() const {
    QList<QAbstractButton*> out;
    if (QWidget* content = scroll_->widget())
        for (auto* b : content->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
            out << b;
    return out;
}

void AddInputSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show event comes from the window system, for example when a minimised window
    // is restored, and does not start another search.
    if (!event->spontaneous()) refreshAll();
}

void AddInputSheet::rebuildLists() {
    // Made without a parent and filled completely before the scroll area gets it, so the old list
    // stays in place until the new one is ready.
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    for (const AddInputSectionListing& s : listing()) {
        auto* section = new QVBoxLayout;
        section->setSpacing(8);
        section->addWidget(new ConsoleLabel(s.title.toUpper(), {11, true, 0.6, 1, false}, content));
        if (s.rows.empty()) {
            section->addWidget(new ConsoleLabel(s.emptyText, {9, false, 0.5, 0, false}, content));
        } else {
            for (const AddInputRow& row : s.rows) {
                auto* button = new SourceRowButton(s.symbol, row.name, content);
                // The object name carries the source id, so the button of a given source can be
                // found by it.
                button->setObjectName(row.id.toString(QUuid::WithoutBraces));
                // Section and id are captured by value, because the listing they come from is gone
                // once this method returns.
                connect(button, &QAbstractButton::clicked, this,
                        [this, section = s.section, id = row.id] { choose(section, id); });
                section->addWidget(button);
            }
        }
        column->addLayout(section);
    }
    // The scroll area stretches the content to its own height; the stretch takes up the spare
    // room, so short lists stay together at the top.
    column->addStretch(1);
    // The old list may be the sender of the click that changed the show: it goes later.
    if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
    // The scroll area takes ownership of the new list. It would delete a list still set at once,
    // which is why the old one is taken out first.
    scroll_->setWidget(content);
}

} // namespace kalmo
