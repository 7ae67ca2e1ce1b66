#include "desktop/ui/Inert.h"

#include <QChildEvent>
#include <QEvent>
#include <QWidget>

namespace varrow::ui {

namespace {

const char* const inertProperty = "interactionsDisabled";

// Keeps every widget below the inert one out of the focus chain and swallows what the keyboard
// sends it; widgets added later are taken in as they arrive and again once fully built.
class InertFilter : public QObject {
public:
    using QObject::QObject;

    void adopt(QWidget* widget)
    {
        widget->setFocusPolicy(Qt::NoFocus);
        if (widget->hasFocus()) {
            widget->clearFocus();
        }
        // Installing a filter again only moves it to the front.
        widget->installEventFilter(this);
        for (QWidget* child : widget->findChildren<QWidget*>()) {
            child->setFocusPolicy(Qt::NoFocus);
            child->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::ChildAdded:
        case QEvent::ChildPolished:
            if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) {
                adopt(child);
            }
            return false;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride: return true;
        case QEvent::FocusIn: static_cast<QWidget*>(watched)->clearFocus(); return true;
        default: return false;
        }
    }
};

} // namespace

void makeInert(QWidget* widget)
{
    if (!widget || widget->property(inertProperty).toBool()) {
        return;
    }
    widget->setProperty(inertProperty, true);
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    (new InertFilter(widget))->adopt(widget);
}

bool isInert(const QWidget* widget)
{
    for (; widget; widget = widget->parentWidget()) {
        if (widget->property(inertProperty).toBool()) {
            return true;
        }
    }
    return false;
}

} // namespace varrow::ui
