#pragma once

#include <QAbstractButton>
#include <functional>

namespace kalmo {

// The console's one button look: an upper-case caption on a dark rounded fill, lit
// (brighter fill, white caption) while active, dimmed and dead while disabled. The
// whole rectangle takes clicks. It takes the width its container gives it.
class ConsoleButton : public QAbstractButton {
    Q_OBJECT
public:
    ConsoleButton(const QString& title, bool isActive, bool isDisabled, std::function<void()> action,
                  QWidget* parent = nullptr);

    QString title() const { return title_; }
    void setTitle(const QString& title);
    bool isActive() const { return isActive_; }
    void setActive(bool active);
    bool isDisabled() const { return isDisabled_; }
    // Combined with any disabled parent: either one keeps the action from running.
    void setDisabled(bool disabled);

    // The caption's colour in the current state.
    QColor captionColor() const;
    // The fill behind the caption in the current state.
    QColor fillColor() const;
    // The caption's font: 12 units high, medium weight.
    QFont captionFont() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    bool isActive_;
    bool isDisabled_;
    std::function<void()> action_;
};

} // namespace kalmo
