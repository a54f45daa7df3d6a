#pragma once

#include "model/InputCrop.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <array>

class QLabel;
class QSlider;

namespace kalmo {

class MixerState;

enum class CropEdge { left, right, top, bottom };

// Edits one input's crop with a slider per edge. Every slider movement is written to
// the mixer at once (a crop with every edge at 0 removes the input's entry); the
// sliders and values follow the mixer's crops, changed here or elsewhere. No state of
// its own. Shown as a popover on the input's tile. Main thread.
class InputCropEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 260;
    // Each edge stops short of half the frame, so opposite edges never meet.
    static constexpr double maxEdge = 0.49;
    // Slider positions per unit of crop: fine enough to feel continuous.
    static constexpr int sliderScale = 10000;
    static constexpr std::array<CropEdge, 4> edges{CropEdge::left, CropEdge::right, CropEdge::top,
                                                   CropEdge::bottom};

    InputCropEditor(MixerState& mixer, const QUuid& inputID, QWidget* parent = nullptr);

    // The input's stored crop, all zero when it has none.
    static InputCrop storedCrop(const MixerState& mixer, const QUuid& inputID);
    static double edgeValue(const InputCrop& crop, CropEdge edge);
    static InputCrop withEdge(InputCrop crop, CropEdge edge, double value);
    static QString edgeTitle(CropEdge edge);
    // Two decimals: 0.25 shows as "0.25".
    static QString valueText(double value);

    const QUuid& inputID() const { return inputID_; }
    // Writes the edge into the stored crop through the mixer.
    void setEdge(CropEdge edge, double value);

    QSlider* slider(CropEdge edge) const { return rows_[index(edge)].slider; }
    QLabel* valueLabel(CropEdge edge) const { return rows_[index(edge)].value; }

private:
    struct Row {
        QSlider* slider = nullptr;
        QLabel* value = nullptr;
    };
    static std::size_t index(CropEdge edge) { return static_cast<std::size_t>(edge); }
    void showModel();

    QPointer<MixerState> mixer_;
    const QUuid inputID_;
    std::array<Row, 4> rows_{};
};

} // namespace kalmo
