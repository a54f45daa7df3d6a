/*
 * Edits a crop stored in the mixer through four sliders. A slider movement goes through setEdge,
 * which replaces one edge in the stored crop and hands the whole crop back to the mixer. The
 * mixer's change signal then runs showModel, which refills the rows from the stored crop.
 */
#include "ui/strip/InputCropEditor.h"

#include "mixer/MixerState.h"
#include "ui/style/ConsoleLabel.h"
#include "ui/style/ConsolePalette.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

namespace kalmo {

InputCropEditor::InputCropEditor(MixerState& mixer, const QUuid& inputID, QWidget* parent)
    : QWidget(parent), mixer_(&mixer), inputID_(inputID) {
    setFixedWidth(width);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, ConsolePalette::windowBackground());
    setPalette(p);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(new ConsoleLabel(QStringLiteral("CROP"), {9, true, 0.5, 1, false}, this));

    for (CropEdge edge : edges) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* title = new ConsoleLabel(edgeTitle(edge), {10, false, 0.7, 0, false}, this);
        title->setFixedWidth(42);
        title->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
        auto* slider = new QSlider(Qt::Horizontal, this);
        // Rounded because 0.49 has no exact binary form, and plain truncation could lose a
        // position; the range ends at 4900.
        slider->setRange(0, static_cast<int>(std::lround(maxEdge * sliderScale)));
        slider->setSingleStep(1);
        // 100 positions, a crop step of 0.01 that moves the shown value by one hundredth.
        slider->setPageStep(sliderScale / 100);
        auto* value = new ConsoleLabel(valueText(0), {10, false, 0.6, 0, true}, this);
        value->setFixedWidth(32);
        value->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
        line->addWidget(title);
        line->addWidget(slider, 1);
        line->addWidget(value);
        column->addLayout(line);
        // Filled for each edge before showModel runs below, since that uses both pointers
        // unchecked.
        rows_[index(edge)] = {slider, value};
        connect(slider, &QSlider::valueChanged, this,
                [this, edge](int position) { setEdge(edge, double(position) / sliderScale); });
    }

    connect(&mixer, &MixerState::inputCropsChanged, this, [this] { showModel(); });
    showModel();
}

InputCrop InputCropEditor::storedCrop(const MixerState& mixer, const QUuid& inputID) {
    const auto it = mixer.inputCrops().find(inputID);
    return it == mixer.inputCrops().end() ? InputCrop{} : it->second;
}

double InputCropEditor::edgeValue(const InputCrop& crop, CropEdge edge) {
    switch (edge) {
    case CropEdge::left: return crop.left;
    case CropEdge::right: return crop.right;
    case CropEdge::top: return crop.top;
    case CropEdge::bottom: return crop.bottom;
    }
    return 0;
}

// Works on its own copy, so the caller's crop stays as it was and the other three edges carry
// over.
InputCrop InputCropEditor::withEdge(InputCrop crop, CropEdge edge, double value) {
    switch (edge) {
    case CropEdge::left: crop.left = value; break;
    case CropEdge::right: crop.right = value; break;
    case CropEdge::top: crop.top = value; break;
    case CropEdge::bottom: crop.bottom = value; break;
    }
    return crop;
}

QString InputCropEditor::edgeTitle(CropEdge edge) {
    switch (edge) {
    case CropEdge::left: return QStringLiteral("Left");
    case CropEdge::right: return QStringLiteral("Right");
    case CropEdge::top: return QStringLiteral("Top");
    case CropEdge::bottom: return QStringLiteral("Bottom");
    }
    return {};
}

QString InputCropEditor::valueText(double value) { return QString::asprintf("%.2f", value); }

void InputCropEditor::setEdge(CropEdge edge, double value) {
    if (!mixer_) return;
    // Starts from the crop stored now, not from the sliders, so the other edges keep their exact
    // values and are not rounded to slider positions.
    mixer_->setInputCrop(withEdge(storedCrop(*mixer_, inputID_), edge, value), inputID_);
}

void InputCropEditor::showModel() {
    // The guarded pointer is null once the mixer is destroyed; the rows then keep what they last
    // showed.
    if (!mixer_) return;
    const InputCrop crop = storedCrop(*mixer_, inputID_);
    for (CropEdge edge : edges) {
        const double v = edgeValue(crop, edge);
        const Row& row = rows_[index(edge)];
        // Without this, showing a crop would write it back rounded: 0.12344 sits at position 1234,
        // and setEdge would store 0.1234. The block lasts for one pass of the loop.
        const QSignalBlocker quiet(row.slider);
        row.slider->setValue(static_cast<int>(std::lround(v * sliderScale)));
        // Takes the stored value and not the slider's, so a crop of 0.6 reads "0.60" though the
        // slider stops at 0.49.
        row.value->setText(valueText(v));
    }
}

} // namespace kalmo
