#pragma once

#include <QColor>
#include <QWidget>

namespace kalmo {

class ShrinkingLabel;

// The running time of a recording or a stream: a small title over the elapsed time,
// both in the state's colour.
class ElapsedReadout : public QWidget {
    Q_OBJECT
public:
    ElapsedReadout(const QString& title, const QColor& colour, QWidget* parent = nullptr);

    void setElapsed(double seconds);
    QString text() const;

private:
    ShrinkingLabel* elapsed_;
};

} // namespace kalmo
