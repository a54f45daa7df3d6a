#pragma once

#include "model/CanvasMode.h"
#include "model/PictureInPictureConfig.h"

#include <QPointer>
#include <QWidget>
#include <array>
#include <cstddef>

class QComboBox;
class QLabel;

namespace kalmo {

class ChromaKeyEditor;
class ConsoleSwitch;
class MixerState;
class ValueSliderRow;

// The card of one PIP slot in the PIP settings window: the on/off switch, "PIP n" and
// the source picker; while the slot is on also its place and size, border, crop and
// key. Every control writes straight into the mixer's slots (no PIP fade), and the card
// follows the slot however it changes.
//
// Choosing a source in the picker also fits the box's height to its width, so the box
// covers a 16:9 area of the canvas. A source put into the slot elsewhere (a lower
// third, PIP Mix, a scene recall) keeps the size it came with.
class PictureInPictureSlotEditor : public QWidget {
    Q_OBJECT
public:
    // The fields the sliders edit, in the order they are shown.
    enum class Field { centerX, centerY, width, height, cropLeft, cropRight, cropTop, cropBottom };
    static constexpr std::array<Field, 8> fields{Field::centerX, Field::centerY, Field::width,
                                                 Field::height, Field::cropLeft, Field::cropRight,
                                                 Field::cropTop, Field::cropBottom};
    static constexpr int pickerWidth = 170;
    static constexpr int labelWidth = 42;
    static constexpr double minimumSize = 0.05;
    static constexpr double maximumCrop = 0.49;

    // Edits slot `index` (0-based) of the mixer's slots.
    PictureInPictureSlotEditor(MixerState& mixer, std::size_t index, QWidget* parent = nullptr);
    ~PictureInPictureSlotEditor() override;

    std::size_t index() const { return index_; }
    // The slot as the mixer holds it now.
    PictureInPictureConfig config() const;
    void refresh();

    // The height that makes a box `width` wide cover a 16:9 area of the canvas: the
    // width on the 16:9 canvases, twice it on the 32:9 one, within 0.05 to 1.
    static double fittedHeight(double width, CanvasMode canvas);
    static QString fieldTitle(Field field);
    static double& field(PictureInPictureConfig& slot, Field field);
    static double value(const PictureInPictureConfig& slot, Field field);
    static double fieldMaximum(Field field);
    static double fieldMinimum(Field field);

    // The operator's actions.
    void setSlotEnabled(bool enabled);
    void chooseSource(const std::optional<QUuid>& inputID);
    void setField(Field field, double value);
    void setShowBorder(bool show);

    ConsoleSwitch* enabledSwitch() const { return switch_; }
    QLabel* title() const { return title_; }
    QComboBox* sourcePicker() const { return picker_; }
    ValueSliderRow* row(Field f) const { return rows_[static_cast<std::size_t>(f)]; }
    ConsoleSwitch* borderSwitch() const { return border_; }
    ChromaKeyEditor* keyingEditor() const { return keying_; }
    // Everything below the header: shown only while the slot is on.
    QWidget* details() const { return details_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void write(const PictureInPictureConfig& slot);
    void rebuildSources();

    QPointer<MixerState> mixer_;
    const std::size_t index_;
    ConsoleSwitch* switch_;
    QLabel* title_;
    QComboBox* picker_;
    QWidget* details_;
    std::array<ValueSliderRow*, 8> rows_{};
    ConsoleSwitch* border_;
    ChromaKeyEditor* keying_;
};

} // namespace kalmo
