/*
 * Lets any widget report an accessible value, a selected state or a heading role by storing
 * dynamic properties on it. A QAccessible factory installed once on first use reads those
 * properties. It returns a ValuedWidget where a value property is set, a HeadingWidget where the
 * heading flag is true, and null otherwise, so Qt's usual interface applies. The setters write the
 * properties and, while assistive technology is active, send the matching accessibility events.
 */
#include "desktop/ui/Accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace varrow::ui::accessibility {

namespace {

// Only whether the value property exists decides the interface, so a widget given an empty value
// still gets a ValuedWidget.
const char* const valueProperty = "varrowAccessibleValue";
const char* const selectedProperty = "varrowAccessibleSelected";
const char* const headingProperty = "varrowAccessibleHeading";

// A widget that carries our value property: its role stays that of a button, and it reports
// the value and the selected trait.
class ValuedWidget : public QAccessibleWidget {
public:
    // A QAbstractButton keeps the Button role and has clicked(bool) as its controlling signal; any
    // other widget gets the Client role.
    explicit ValuedWidget(QWidget* widget)
        : QAccessibleWidget(widget, qobject_cast<QAbstractButton*>(widget) ? QAccessible::Button
                                                                           : QAccessible::Client)
    {
        if (qobject_cast<QAbstractButton*>(widget)) {
            addControllingSignal(QStringLiteral("clicked(bool)"));
        }
    }

    // The value comes from the property. The name prefers a non-empty accessibleName and otherwise
    // falls back to Qt's own text, and help reads the accessible description.
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value) {
            return widget()->property(valueProperty).toString();
        }
        if (kind == QAccessible::Name && !widget()->accessibleName().isEmpty()) {
            return widget()->accessibleName();
        }
        if (kind == QAccessible::Help) {
            return widget()->accessibleDescription();
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // The widget becomes selectable only once setSelected has stored the property; before
        // that, Qt's state is returned unchanged.
        if (widget()->property(selectedProperty).isValid()) {
            state.selectable = true;
            state.selected = widget()->property(selectedProperty).toBool();
        }
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        // Buttons list the press action first, and doAction answers it with a real click, which
        // emits clicked as a mouse click would.
        if (qobject_cast<QAbstractButton*>(widget())) {
            names.prepend(pressAction());
        }
        return names;
    }

    void doAction(const QString& action) override
    {
        if (action == pressAction()) {
            if (auto* button = qobject_cast<QAbstractButton*>(widget())) {
                button->click();
                return;
            }
        }
        QAccessibleWidget::doAction(action);
    }
};

// A heading that takes focus: Qt gives a plain widget the role of a client area.
class HeadingWidget : public QAccessibleWidget {
public:
    explicit HeadingWidget(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Heading)
    {}
};

QAccessibleInterface* factory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    // The value is checked before the heading, so a widget carrying both keeps the Button or
    // Client role.
    if (widget && widget->property(valueProperty).isValid()) {
        return new ValuedWidget(widget);
    }
    if (widget && widget->property(headingProperty).toBool()) {
        return new HeadingWidget(widget);
    }
    return nullptr;
}

void ensureFactory()
{
    // The function-local static runs its initialiser once, so the factory is installed once
    // however many setters call this.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

void setValue(QWidget* widget, const QString& value)
{
    ensureFactory();
    // The old value is compared before it is overwritten, so an event goes out only when the text
    // actually changes.
    const bool changed = widget->property(valueProperty).toString() != value;
    widget->setProperty(valueProperty, value);
    if (changed && QAccessible::isActive()) {
        QAccessibleEvent event(widget, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

QString value(const QWidget* widget)
{
    return widget->property(valueProperty).toString();
}

void setSelected(QWidget* widget, bool selected)
{
    ensureFactory();
    // Unlike setValue, this notifies on every call, marking only the selected bit as changed.
    widget->setProperty(selectedProperty, selected);
    if (QAccessible::isActive()) {
        QAccessible::State changes;
        changes.selected = true;
        QAccessibleStateChangeEvent event(widget, changes);
        QAccessible::updateAccessibility(&event);
    }
}

void setHeading(QWidget* widget)
{
    ensureFactory();
    widget->setProperty(headingProperty, true);
    // An interface made before (setting the accessible name makes one while assistive technology
    // listens) keeps its role: it is dropped, so the next question makes the heading's.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
    if (made && made->role() != QAccessible::Heading) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

} // namespace varrow::ui::accessibility
