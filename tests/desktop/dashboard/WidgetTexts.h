#pragma once

#include "desktop/dashboard/DashboardViews.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace varrow::test {

// The texts of every label and button below `root`, in creation order (the order the views
// add them in), skipping hidden ones and empty texts.
inline QStringList widgetTexts(const QWidget* root)
{
    QStringList texts;
    for (auto* child : root->findChildren<QWidget*>()) {
        if (child->isHidden()) {
            continue;
        }
        QString text;
        if (auto* label = qobject_cast<QLabel*>(child)) {
            text = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(child)) {
            text = button->text();
        }
        if (!text.isEmpty()) {
            texts << text;
        }
    }
    return texts;
}

// The symbol names shown below `root`, in creation order.
inline QStringList symbolNames(const QWidget* root)
{
    QStringList names;
    for (auto* symbol : root->findChildren<ui::SymbolView*>()) {
        names << symbol->systemImage();
    }
    return names;
}

template <typename T = QLabel>
T* named(const QWidget* root, const QString& name)
{
    return root->findChild<T*>(name);
}

// Lets queued refreshes and started tasks run.
inline void settle()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
}

} // namespace varrow::test
