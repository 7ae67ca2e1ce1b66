#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace varrow::test {

// The text of the label named `name` below `parent`; a marker naming it when there is none, so a
// missing label never compares equal to an expected (even empty) text.
inline QString labelText(const QWidget* parent, const QString& name)
{
    const auto* label = parent ? parent->findChild<QLabel*>(name) : nullptr;
    return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

inline QString labelText(const QWidget& parent, const QString& name)
{
    return labelText(&parent, name);
}

// The texts of every label named `name` below `parent`, in creation order.
inline QStringList labelTexts(const QWidget* parent, const QString& name)
{
    QStringList texts;
    for (const QLabel* label : parent->findChildren<QLabel*>(name)) {
        texts << label->text();
    }
    return texts;
}

// The texts of every label below `root` that the user can see now (shown, with every ancestor up to
// the window shown), in creation order.
inline QStringList visibleLabelTexts(const QWidget* root)
{
    QStringList texts;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty()) {
            texts << label->text();
        }
    }
    return texts;
}

// The button below `root` that the user sees with exactly `text` and can press, if there is one.
inline QAbstractButton* visibleButton(const QWidget* root, const QString& text)
{
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (button->isVisible() && button->isEnabled() && button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

} // namespace varrow::test
