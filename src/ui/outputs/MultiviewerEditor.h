#pragma once

#include "model/MultiviewerConfig.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace kalmo {

class MixerState;

// Where the editor reads the layout it shows and writes each edit.
struct MultiviewerBinding {
    std::function<MultiviewerConfig()> read;
    std::function<void(const MultiviewerConfig&)> write;
};

// The tiles of an output's multiviewer: the tile count (4, 8, 12 or 16), then one row
// per tile with its number, the input it shows ("Empty" or one of the strip) and
// buttons that move it up or down the grid. Each edit is written through the binding
// at once; the rows follow the layout and the strip.
class MultiviewerEditor : public QWidget {
    Q_OBJECT
public:
    MultiviewerEditor(MixerState& mixer, MultiviewerBinding config, QWidget* parent = nullptr);

    QComboBox* countPicker() const { return countPicker_; }
    int rowCount() const { return static_cast<int>(rows_.size()); }
    QLabel* numberLabel(int row) const { return rows_.at(static_cast<std::size_t>(row)).number; }
    QComboBox* tilePicker(int row) const { return rows_.at(static_cast<std::size_t>(row)).picker; }
    QToolButton* upButton(int row) const { return rows_.at(static_cast<std::size_t>(row)).up; }
    QToolButton* downButton(int row) const { return rows_.at(static_cast<std::size_t>(row)).down; }

    // Shows the bound layout and the present strip again.
    void refresh();

private:
    struct Row {
        QWidget* widget = nullptr;
        QLabel* number = nullptr;
        QComboBox* picker = nullptr;
        QToolButton* up = nullptr;
        QToolButton* down = nullptr;
    };

    Row makeRow(int index);
    void edit(const std::function<bool(MultiviewerConfig&)>& change);

    QPointer<MixerState> mixer_;
    MultiviewerBinding config_;
    QComboBox* countPicker_;
    QVBoxLayout* tileList_;
    std::vector<Row> rows_;
};

} // namespace kalmo
