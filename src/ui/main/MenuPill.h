#pragma once

#include <QStringList>
#include <QToolButton>

class QActionGroup;

namespace kalmo {

// A pull-down menu of the top bar: a rounded pill with a symbol and the current
// choice's title; its menu lists every choice, the current one checked. Choosing an
// item reports its index; the pill shows what setCurrent() last told it.
class MenuPill : public QToolButton {
    Q_OBJECT
public:
    MenuPill(const QString& symbol, const QStringList& titles, QWidget* parent = nullptr);

    void setCurrent(int index);
    int current() const { return current_; }
    // The index of the checked menu item.
    int checkedIndex() const;
    QStringList titles() const { return titles_; }
    // Chooses an item as the operator would.
    void choose(int index);

signals:
    void chosen(int index);

private:
    QStringList titles_;
    QActionGroup* group_;
    int current_ = -1;
};

} // namespace kalmo
