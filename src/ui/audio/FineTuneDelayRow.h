#pragma once

#include "model/AnyInputSource.h"

#include <QWidget>
#include <array>

class QLabel;
class QToolButton;

namespace kalmo {

// Nudges the chosen microphone input's audio delay by -10, -5, -1, +1, +5 or +10 ms,
// kept within 0...500 ms, and shows the delay now in whole milliseconds. It writes the
// input's delay directly and follows changes made elsewhere. Main thread.
class FineTuneDelayRow : public QWidget {
    Q_OBJECT
public:
    static constexpr std::array<int, 6> steps{-10, -5, -1, 1, 5, 10};
    static constexpr double maxDelay = 500;

    explicit FineTuneDelayRow(InputRef input, QWidget* parent = nullptr);

    // "-10" ... "+10".
    static QString stepLabel(int step);
    // The delay rounded to whole milliseconds (halves away from zero) and "ms"; a delay
    // that is not a finite number shows as 0ms.
    static QString delayText(double milliseconds);
    // The delay after a step from `current`: at most 500, then at least 0.
    static double steppedDelay(double current, int step);

    void step(int milliseconds);
    const InputRef& input() const { return input_; }
    QLabel* valueLabel() const { return value_; }
    QToolButton* stepButton(int index) const { return buttons_[static_cast<std::size_t>(index)]; }

private:
    void refresh();

    InputRef input_;
    QLabel* value_;
    std::array<QToolButton*, 6> buttons_{};
};

} // namespace kalmo
