#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QUuid>

namespace kalmo {

class ISOArming;

// The red dot on an input tile that arms the input for ISO recording: full red while
// armed, faint red otherwise; a click toggles the input in the armed set. Keeps no
// state of its own: it redraws from the set whenever that changes.
class ISORecordToggle : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int dotSize = 10;
    static constexpr int margin = 5;

    ISORecordToggle(ISOArming* arming, const QUuid& inputID, QWidget* parent = nullptr);

    bool isArmed() const;
    // The tooltip text for an armed or unarmed dot.
    static QString helpText(bool armed);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<ISOArming> arming_;
    QUuid inputID_;
};

} // namespace kalmo
