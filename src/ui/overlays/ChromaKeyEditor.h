#pragma once

#include "model/ChromaKeyConfig.h"

#include <QColor>
#include <QWidget>
#include <array>
#include <functional>

class QAbstractButton;
class QLabel;

namespace kalmo {

class ConsoleSwitch;
class ValueSliderRow;

// The "KEYING" section that edits one chroma key in place: the on/off switch, the key
// colour and the four amounts. It keeps nothing of its own: it reads the key through
// `read` and writes every change through `write` at once; its owner (a PIP slot, a
// scene) publishes and stores it. While the key is off only the switch and the title
// show; the colour and the amounts stay as they are.
//
// A slider writes its own field and no other. The key colour is kept as the RGB
// components of the picked colour in the console's one colour space (sRGB), and the
// well shows those same components, so what is picked is what is stored and shown.
class ChromaKeyEditor : public QWidget {
    Q_OBJECT
public:
    using Read = std::function<ChromaKeyConfig()>;
    using Write = std::function<void(const ChromaKeyConfig&)>;
    // Asks the operator for a colour, starting from `current`; an invalid colour when
    // the choice was cancelled.
    using ColorChooser = std::function<QColor(const QColor& current, QWidget* parent)>;

    enum class Amount { tolerance, edgeSoftness, spillSuppression, lightWrap };
    static constexpr std::array<Amount, 4> amounts{Amount::tolerance, Amount::edgeSoftness,
                                                   Amount::spillSuppression, Amount::lightWrap};
    static constexpr int labelWidth = 56;
    static constexpr int wellWidth = 40;

    ChromaKeyEditor(Read read, Write write, QWidget* parent = nullptr);
    ~ChromaKeyEditor() override;

    // Without one, Qt's colour dialog (no opacity).
    void setColorChooser(ColorChooser chooser) { chooser_ = std::move(chooser); }
    // Shows the key as it is now.
    void refresh();

    // The operator's actions.
    void setKeyEnabled(bool enabled);
    void setAmount(Amount amount, double value);
    // Stores the picked colour's components; an invalid colour changes nothing.
    void pickColor(const QColor& picked);
    // Runs the chooser and stores what it gives.
    void chooseColor();

    static QString amountTitle(Amount amount);
    static double& field(ChromaKeyConfig& key, Amount amount);
    // The colour the well shows for a key.
    static QColor wellColor(const ChromaKeyConfig& key);

    ConsoleSwitch* enabledSwitch() const { return switch_; }
    QLabel* title() const { return title_; }
    QAbstractButton* colorWell() const { return well_; }
    ValueSliderRow* row(Amount amount) const { return rows_[static_cast<std::size_t>(amount)]; }
    // The colour well and the sliders: shown only while the key is on.
    QWidget* details() const { return details_; }

private:
    Read read_;
    Write write_;
    ColorChooser chooser_;
    ConsoleSwitch* switch_;
    QLabel* title_;
    QAbstractButton* well_;
    QWidget* details_;
    std::array<ValueSliderRow*, 4> rows_{};
};

} // namespace kalmo
