#pragma once

#include <QColor>
#include <QWidget>

namespace kalmo {

class OSCReceiver;

// The OSC listener's state in the top bar: a dot, green while listening, and the port
// as "OSC :8000".
class OSCStatusView : public QWidget {
    Q_OBJECT
public:
    static const QString toolTipText;

    explicit OSCStatusView(OSCReceiver& receiver, QWidget* parent = nullptr);

    QColor dotColor() const;
    QString text() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont textFont() const;

    OSCReceiver& receiver_;
};

} // namespace kalmo
