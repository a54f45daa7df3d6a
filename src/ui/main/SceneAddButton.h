#pragma once

#include <QAbstractButton>

namespace kalmo {

// The square plus button at the end of the scenes bar.
class SceneAddButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int side = 28;

    explicit SceneAddButton(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kalmo
