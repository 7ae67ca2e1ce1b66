#include "desktop/ui/FocusOrder.h"

#include "desktop/ui/Accessibility.h"
#include "desktop/ui/Faces.h"

#include <QEvent>
#include <QLayout>
#include <QPainter>
#include <QPointer>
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

// The shown widgets under `root` that take focus by Tab, and `placed` at its place among them.
void collect(QWidget* widget, QWidget* root, QList<QWidget*>& found,
             const QWidget* placed = nullptr)
{
    if (widget != root && (widget->isWindow() || !widget->isVisibleTo(root))) {
        return;
    }
    if (widget != root && (takesTabFocus(widget) || widget == placed)) {
        found << widget;
    }
    for (QWidget* child : childrenInOrder(widget)) {
        collect(child, root, found, placed);
    }
}

const char* const focusableHeadingProperty = "varrowFocusableHeading";
const QMargins headingRingMargins(6, 4, 6, 4);

// The ring of a focusable heading, a little outside it (where the heading's own painting could
// not reach): a widget of its own on the heading's parent, above its siblings.
class HeadingRing : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Keyboard focus only, as on every control.
        if (window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
            QPainter painter(this);
            paintFocusRing(&painter, QRectF(rect()), 8, palette().color(QPalette::Highlight));
        }
    }
};

// Shows the ring while the heading has focus and keeps it over the heading.
class HeadingFocusRing : public QObject {
public:
    explicit HeadingFocusRing(QWidget* heading)
        : QObject(heading)
        , m_heading(heading)
    {
        heading->installEventFilter(this);
    }
    ~HeadingFocusRing() override { delete m_ring.data(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_heading) {
            switch (event->type()) {
            case QEvent::FocusIn:
            case QEvent::FocusOut:
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::ParentChange: follow(); break;
            default: break;
            }
        }
        return false;
    }

private:
    void follow()
    {
        QWidget* parent = m_heading->parentWidget();
        if (!parent || !m_heading->hasFocus() || !m_heading->isVisible()) {
            if (m_ring) {
                m_ring->hide();
            }
            return;
        }
        if (!m_ring || m_ring->parentWidget() != parent) {
            delete m_ring.data();
            m_ring = new HeadingRing(parent);
            m_ring->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        m_ring->setGeometry(m_heading->geometry().marginsAdded(headingRingMargins));
        m_ring->raise();
        m_ring->show();
    }

    QWidget* m_heading;
    QPointer<HeadingRing> m_ring;
};

} // namespace

void makeFocusableHeading(QWidget* heading)
{
    // Focus can be put on it, and assistive technology reads it as focusable, but Tab passes it.
    heading->setFocusPolicy(Qt::ClickFocus);
    heading->setProperty(focusableHeadingProperty, true);
    accessibility::setHeading(heading);
    new HeadingFocusRing(heading);
}

QWidget* focusableHeading(QWidget* root)
{
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (widget->property(focusableHeadingProperty).toBool() &&
            widget->focusPolicy() != Qt::NoFocus && widget->isVisibleTo(root) &&
            widget->isEnabled()) {
            return widget;
        }
    }
    return nullptr;
}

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
    qsizetype target = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    if (at < 0 && focused && root->isAncestorOf(focused)) {
        // Focus put on a widget that is no Tab stop goes on from its place: as many stops come
        // before it as its index among them.
        QList<QWidget*> placed;
        collect(root, root, placed, focused);
        if (const qsizetype place = placed.indexOf(focused); place >= 0) {
            target = next ? place % count : (place + count - 1) % count;
        }
    }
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
