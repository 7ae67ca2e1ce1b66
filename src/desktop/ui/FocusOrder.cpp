#include "desktop/ui/FocusOrder.h"

#include <QLayout>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>

namespace varrow::ui {

namespace {

bool takesTabFocus(const QWidget* widget)
{
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled() &&
           !widget->focusProxy();
}

void addLaidOut(const QLayout* layout, QList<QWidget*>& ordered)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) {
            ordered << widget;
        } else if (const QLayout* inner = item->layout()) {
            addLaidOut(inner, ordered);
        }
    }
}

// The direct child widgets of `parent` in the order they are shown.
QList<QWidget*> childrenInOrder(const QWidget* parent)
{
    QList<QWidget*> ordered;
    if (const QLayout* layout = parent->layout()) {
        addLaidOut(layout, ordered);
    }
    QList<QWidget*> loose;
    for (QObject* object : parent->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (child && !child->isWindow() && !ordered.contains(child)) {
            loose << child;
        }
    }
    std::stable_sort(loose.begin(), loose.end(), [](const QWidget* a, const QWidget* b) {
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    ordered.removeIf([parent](const QWidget* widget) { return widget->parentWidget() != parent; });
    return ordered + loose;
}

void collect(QWidget* widget, QWidget* root, QList<QWidget*>& found)
{
    if (widget != root && (widget->isWindow() || !widget->isVisibleTo(root))) {
        return;
    }
    if (widget != root && takesTabFocus(widget)) {
        found << widget;
    }
    for (QWidget* child : childrenInOrder(widget)) {
        collect(child, root, found);
    }
}

} // namespace

QList<QWidget*> focusOrder(QWidget* root)
{
    QList<QWidget*> found;
    collect(root, root, found);
    return found;
}

bool moveFocusInLayoutOrder(QWidget* root, bool next)
{
    const QList<QWidget*> order = focusOrder(root);
    if (order.isEmpty()) {
        return false;
    }
    // The control that has focus, or the one whose part has it (a picker's line edit).
    QWidget* focused = root->focusWidget();
    qsizetype at = -1;
    for (QWidget* widget = focused; widget && at < 0 && widget != root;
         widget = widget->parentWidget()) {
        at = order.indexOf(widget);
    }
    const qsizetype count = order.size();
    const qsizetype target =
        at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    QWidget* widget = order.at(target);
    widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(parent)) {
            scroll->ensureWidgetVisible(widget, 0, 24);
        }
    }
    return true;
}

} // namespace varrow::ui
