#pragma once

#include <QAbstractButton>
#include <QColor>
#include <optional>

namespace kalmo {

// The learn button of one bindable target: a piano-keys symbol and a caption on a
// rounded fill. It shows one of three states, learning (purple, "…" or "Waiting…"),
// bound (the row's colour, the label or "Bound") or unbound (inset, the label or
// "Learn"), and never which control it is bound to. A click emits clicked().
class MIDIBindButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QString caption;
        QColor fill;
        QColor content;  // symbol and caption
        bool operator==(const Look&) const = default;
    };
    static constexpr int symbolSize = 10;
    static constexpr int gap = 4;
    static constexpr int sidePadding = 8;
    static constexpr int topPadding = 4;
    static constexpr double cornerRadius = 4;

    // The look of a button with an optional fixed label in each state.
    static Look look(const std::optional<QString>& label, bool isLearning, bool isBound, const QColor& boundColor);

    MIDIBindButton(std::optional<QString> label, QColor boundColor, QWidget* parent = nullptr);

    void setState(bool isLearning, bool isBound);
    bool isLearning() const { return isLearning_; }
    bool isBound() const { return isBound_; }
    Look currentLook() const { return look(label_, isLearning_, isBound_, boundColor_); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont captionFont() const;

    std::optional<QString> label_;
    QColor boundColor_;
    bool isLearning_ = false;
    bool isBound_ = false;
};

} // namespace kalmo
