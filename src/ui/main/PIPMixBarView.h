#pragma once

#include "mixer/MixerState.h"
#include "ui/main/PanelCompaction.h"

#include <QWidget>
#include <array>

class QLabel;
class QVBoxLayout;

namespace kalmo {

class PanelKey;

// What one key of the PIP Mix bar shows: the name of the input at its strip position
// (or its number without one), lit while that number is armed, dead without an input.
struct PIPMixKeyState {
    QString label;
    bool lit = false;
    bool enabled = false;
    bool operator==(const PIPMixKeyState&) const = default;
};

PIPMixKeyState pipMixKeyState(const InputList& inputs, const OptionalIndex& armedNumber, int number);

// The column of eight keys between the DSK panes that arm an input for PIP Mix and load
// it into both PIP Mix boxes at once. Key n stands for input number n of the strip,
// whatever its kind; the lit key follows the mixer's armed number, whoever set it.
class PIPMixBarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int keyCount = 8;
    static constexpr int barWidth = 64;

    explicit PIPMixBarView(MixerState& mixer, QWidget* parent = nullptr);

    // Key for input number 1 to 8.
    PanelKey* key(int number) const;
    void refresh();
    // How far the bar is drawn below its full look to fit its height.
    PanelCompaction compaction() const { return compaction_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyCompaction(PanelCompaction compaction);

    MixerState& mixer_;
    QLabel* title_;
    QVBoxLayout* keyColumn_;
    PanelCompaction compaction_;
    std::array<PanelKey*, keyCount> keys_{};
    std::vector<QMetaObject::Connection> nameConnections_;
};

} // namespace kalmo
