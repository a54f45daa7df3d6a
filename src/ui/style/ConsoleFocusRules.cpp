#include "ui/style/ConsoleFocusRules.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QErrorMessage>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFontDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWizard>

namespace kalmo {

namespace {

// Set on a widget while it holds a focus that the operator gave it.
constexpr const char* heldProperty = "kalmoHeldByOperator";

bool givenByOperator(Qt::FocusReason reason) {
    return reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason;
}

// The focus leaves for a moment only: it comes back to the same widget with its window
// or when the popup (a picker's list, a menu) closes.
bool leavesForAMoment(Qt::FocusReason reason) {
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
           reason == Qt::MenuBarFocusReason;
}

bool inStandardDialog(const QWidget& widget) {
    for (const QWidget* w = &widget; w; w = w->parentWidget())
        if (qobject_cast<const QDialogButtonBox*>(w)) return true;
    const QWidget* window = widget.window();
    return qobject_cast<const QMessageBox*>(window) || qobject_cast<const QFileDialog*>(window) ||
           qobject_cast<const QColorDialog*>(window) || qobject_cast<const QFontDialog*>(window) ||
           qobject_cast<const QInputDialog*>(window) || qobject_cast<const QProgressDialog*>(window) ||
           qobject_cast<const QErrorMessage*>(window) || qobject_cast<const QWizard*>(window);
}

} // namespace

ConsoleFocusRules::ConsoleFocusRules(QObject* parent) : QObject(parent) {
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

ConsoleFocusRules::~ConsoleFocusRules() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

bool ConsoleFocusRules::isValueControl(const QWidget& widget) {
    if (qobject_cast<const QScrollBar*>(&widget)) return false;
    return qobject_cast<const QAbstractSlider*>(&widget) || qobject_cast<const QAbstractSpinBox*>(&widget) ||
           qobject_cast<const QComboBox*>(&widget);
}

bool ConsoleFocusRules::isHeld(const QWidget& control) {
    const QWidget* focus = QApplication::focusWidget();
    if (!focus || (focus != &control && !control.isAncestorOf(focus))) return false;
    return focus->property(heldProperty).toBool();
}

void ConsoleFocusRules::polish(QWidget& widget) {
    if (qobject_cast<QAbstractButton*>(&widget)) {
        if (!inStandardDialog(widget)) widget.setFocusPolicy(Qt::NoFocus);
        return;
    }
    // Qt gives pickers and steppers the focus on the first wheel notch over them, which
    // would take hold of them for the operator.
    if (isValueControl(widget) && widget.focusPolicy() == Qt::WheelFocus) widget.setFocusPolicy(Qt::StrongFocus);
}

bool ConsoleFocusRules::passOn(QWidget& control, const QWheelEvent& event) {
    QPointF position = event.position();
    for (QWidget* child = &control; !child->isWindow() && !child->testAttribute(Qt::WA_NoMousePropagation);) {
        QWidget* parent = child->parentWidget();
        if (!parent) break;
        position += child->pos();
        QWheelEvent offered(position, event.globalPosition(), event.pixelDelta(), event.angleDelta(), event.buttons(),
                            event.modifiers(), event.phase(), event.inverted(), event.source(), event.pointingDevice());
        offered.setTimestamp(event.timestamp());
        QCoreApplication::sendEvent(parent, &offered);
        if (offered.isAccepted()) return true;
        child = parent;
    }
    return false;
}

bool ConsoleFocusRules::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType()) return false;
    auto& widget = static_cast<QWidget&>(*watched);
    switch (event->type()) {
    case QEvent::Polish:
        polish(widget);
        break;
    case QEvent::FocusIn:
        if (givenByOperator(static_cast<QFocusEvent*>(event)->reason())) widget.setProperty(heldProperty, true);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // Qt gives the focus before this. A click on the control that has it already
        // (handed to it when its window came up) takes hold of it as well, and so does a
        // click that brings its window up: the control gets the focus once the window is
        // active, for a reason that is not the click's.
        if (QWidget* focus = widget.window()->focusWidget(); focus && (focus == &widget || focus->isAncestorOf(&widget)))
            focus->setProperty(heldProperty, true);
        break;
    case QEvent::FocusOut:
        // While a popup is open (the list a picker opened, a menu), the focus is lent to it.
        if (!leavesForAMoment(static_cast<QFocusEvent*>(event)->reason()) && !QApplication::activePopupWidget())
            widget.setProperty(heldProperty, QVariant());
        break;
    case QEvent::Wheel:
        if (isValueControl(widget) && !isHeld(widget)) {
            // Handled here whether or not something under the control took it, so that
            // Qt does not offer it down the same line a second time.
            passOn(widget, static_cast<QWheelEvent&>(*event));
            event->accept();
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

} // namespace kalmo
