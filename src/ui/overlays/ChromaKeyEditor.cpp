/*
 * Edits a chroma key that lives elsewhere, through a pair of read and write callbacks. Each action
 * reads the whole key, changes its own part and writes the whole key back, so the remaining fields
 * pass through as they were. Switching and colour picking then call refresh(), which reads the key
 * again and sets the widgets from it; a slider move skips that step. Both callbacks must be
 * callable, and the constructor already uses the read one.
 */
#include "ui/overlays/ChromaKeyEditor.h"

#include "ui/overlays/OverlayText.h"
#include "ui/overlays/ValueSliderRow.h"
#include "ui/style/ConsoleSwitch.h"

#include <QAbstractButton>
#include <QColorDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

namespace kalmo {

namespace {

// A small rounded swatch of the key colour; a click asks for another colour.
class ColorWell : public QAbstractButton {
public:
    explicit ColorWell(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(ChromaKeyEditor::wellWidth, 20);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Key colour"));
    }
    void setColor(const QColor& c) {
        color_ = c;
        update();
    }
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ConsolePalette::panelBorder(), 1));
        p.setBrush(color_);
        // The half-pixel inset puts the one-pixel outline on pixel centres, so it stays sharp and
        // inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }

private:
    QColor color_;
};

// Limits a colour component to 0 to 1: 1.2 becomes 1.0 and -0.1 becomes 0.0.
double unit(double v) { return std::clamp(v, 0.0, 1.0); }

} // namespace

ChromaKeyEditor::ChromaKeyEditor(Read read, Write write, QWidget* parent)
    : QWidget(parent), read_(std::move(read)), write_(std::move(write)) {
    // The default chooser is set here and stays until setColorChooser() replaces it. Cancelling
    // Qt's dialog gives an invalid colour, which pickColor() ignores.
    chooser_ = [](const QColor& current, QWidget* p) {
        return QColorDialog::getColor(current, p, QStringLiteral("Key Colour"));
    };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    switch_ = new ConsoleSwitch(QString(), ConsolePalette::accentGreen(), this);
    switch_->setAccessibleName(QStringLiteral("Keying"));
    // clicked carries the state after the click and is not emitted by setChecked(), so refresh()
    // can set the switch without causing a write.
    connect(switch_, &QAbstractButton::clicked, this, [this](bool on) { setKeyEnabled(on); });
    title_ = makeOverlayText(QStringLiteral("KEYING"), {9, QFont::Bold, 0.5, 1}, this);
    auto* well = new ColorWell(this);
    well_ = well;
    connect(well_, &QAbstractButton::clicked, this, [this] { chooseColor(); });
    header->addWidget(switch_);
    header->addWidget(title_);
    header->addStretch(1);
    header->addWidget(well_);
    column->addLayout(header);

    details_ = new QWidget(this);
    auto* sliders = new QVBoxLayout(details_);
    sliders->setContentsMargins(0, 0, 0, 0);
    sliders->setSpacing(8);
    for (Amount a : amounts) {
        auto* row = new ValueSliderRow(amountTitle(a), labelWidth, 0.0, 1.0, details_);
        connect(row, &ValueSliderRow::moved, this, [this, a](double v) { setAmount(a, v); });
        // The enum value is the array index, which works because the four amounts run from 0 to 3;
        // spillSuppression, for example, sits in rows_[2]. A further amount needs a larger array
        // as well.
        rows_[static_cast<std::size_t>(a)] = row;
        sliders->addWidget(row);
    }
    column->addWidget(details_);
    refresh();
}

ChromaKeyEditor::~ChromaKeyEditor() = default;

QString ChromaKeyEditor::amountTitle(Amount amount) {
    switch (amount) {
    case Amount::tolerance: return QStringLiteral("Tolerance");
    case Amount::edgeSoftness: return QStringLiteral("Softness");
    case Amount::spillSuppression: return QStringLiteral("Despill");
    case Amount::lightWrap: return QStringLiteral("Lt. wrap");
    }
    return {};
}

// Returns a reference into the key passed in, so one mapping serves both reading in refresh() and
// assigning in setAmount(). The lightWrap case leaves the switch to share the final return, which
// gives every path a result.
double& ChromaKeyEditor::field(ChromaKeyConfig& key, Amount amount) {
    switch (amount) {
    case Amount::tolerance: return key.tolerance;
    case Amount::edgeSoftness: return key.edgeSoftness;
    case Amount::spillSuppression: return key.spillSuppression;
    case Amount::lightWrap: break;
    }
    return key.lightWrap;
}

// Components are limited before the colour is made, so a stored red of 1.2 shows as full red.
QColor ChromaKeyEditor::wellColor(const ChromaKeyConfig& key) {
    return QColor::fromRgbF(float(unit(key.colorRed)), float(unit(key.colorGreen)), float(unit(key.colorBlue)));
}

void ChromaKeyEditor::refresh() {
    ChromaKeyConfig key = read_();
    {
        // Silences the switch while it is being set, so listeners to its toggled signal don't take
        // a refresh for an operator's action.
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(key.isEnabled);
    }
    well_->setVisible(key.isEnabled);
    details_->setVisible(key.isEnabled);
    // The cast holds because the constructor puts nothing but a ColorWell into well_; the header
    // knows it only as a button, since the class is local here.
    static_cast<ColorWell*>(well_)->setColor(wellColor(key));
    for (Amount a : amounts) row(a)->setValue(field(key, a));
}

void ChromaKeyEditor::setKeyEnabled(bool enabled) {
    ChromaKeyConfig key = read_();
    key.isEnabled = enabled;
    write_(key);
    refresh();
}

// Does not refresh, because the slider that was moved already shows the value. The value is stored
// as given; the 0 to 1 range comes from the sliders.
void ChromaKeyEditor::setAmount(Amount amount, double value) {
    ChromaKeyConfig key = read_();
    field(key, amount) = value;
    write_(key);
}

void ChromaKeyEditor::pickColor(const QColor& picked) {
    if (!picked.isValid()) return;
    // Whatever model the colour was made in, its RGB components are what is kept.
    const QColor rgb = picked.toRgb();
    // Read after the chooser has returned, so changes made to other fields while the dialog was
    // open are kept.
    ChromaKeyConfig key = read_();
    // The three components in one write, so no half-changed colour is ever keyed.
    key.colorRed = unit(rgb.redF());
    key.colorGreen = unit(rgb.greenF());
    key.colorBlue = unit(rgb.blueF());
    write_(key);
    refresh();
}

// An empty chooser makes the click do nothing.
void ChromaKeyEditor::chooseColor() {
    if (chooser_) pickColor(chooser_(wellColor(read_()), this));
}

} // namespace kalmo
