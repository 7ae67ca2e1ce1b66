#include "desktop/dashboard/DashboardViews.h"

#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/FocusOrder.h"
#include "desktop/ui/Icons.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLayoutItem>
#include <QMetaObject>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace varrow::ui {

QColor yellowColor()
{
    return QColor::fromRgb(255, 214, 10);
}

SymbolView::SymbolView(const QString& systemImage, const QColor& color, int size, QWidget* parent)
    : QLabel(parent)
    , m_systemImage(systemImage)
    , m_color(color)
    , m_size(size)
{
    setPixmap(symbolPixmap(systemImage, color, size));
    setFixedWidth(size + 2);
    setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    setAccessibleName(QString());
}

void SymbolView::setSymbol(const QString& systemImage, const QColor& color)
{
    if (systemImage == m_systemImage && color == m_color) {
        return;
    }
    m_systemImage = systemImage;
    m_color = color;
    setPixmap(symbolPixmap(systemImage, color, m_size));
}

SymbolLabel::SymbolLabel(const QString& text, const QString& systemImage, const QColor& color,
                         const QFont& font, QWidget* parent)
    : QWidget(parent)
    , m_symbol(new SymbolView(systemImage, color, symbolSize(font), this))
    , m_text(makeLabel(text, font, color, Wrap::wrap, this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
    setAccessibleName(text);
}

int SymbolLabel::symbolSize(const QFont& font)
{
    return QFontInfo(font).pixelSize() + 2;
}

QString SymbolLabel::text() const
{
    return m_text->text();
}

void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            delete widget;
        } else if (QLayout* nested = item->layout()) {
            clearLayout(nested);
        }
        delete item;
    }
}

QColor labelColor(const QLabel* label)
{
    return label->palette().color(QPalette::WindowText);
}

RebuildingView::RebuildingView(QWidget* parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

namespace {

// What tells a control apart from its siblings across a rebuild.
QString controlIdentity(const QWidget* widget)
{
    QString title = widget->accessibleName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        title = button->text();
    }
    return QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char('\n') +
           widget->objectName() + QLatin1Char('\n') + title;
}

} // namespace

void RebuildingView::rebuild()
{
    m_pending = false;
    // The focused control, as the n-th of its identity, so focus survives the rebuild.
    QWidget* focused = QApplication::focusWidget();
    std::optional<std::pair<QString, qsizetype>> focus;
    if (focused && isAncestorOf(focused)) {
        const QString identity = controlIdentity(focused);
        qsizetype index = 0;
        for (QWidget* child : findChildren<QWidget*>()) {
            if (child == focused) {
                focus = {identity, index};
                break;
            }
            if (controlIdentity(child) == identity) {
                ++index;
            }
        }
    }
    clearLayout(m_layout);
    build(m_layout);
    if (isVisible()) {
        // Qt shows what was added to a shown layout by a queued call, which a paint can precede
        // on a busy machine and draw the view without it: show it now, as that call would.
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->isHidden() && !child->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
                child->show();
            }
        }
    }
    settleLayouts();
    if (!focus) {
        return;
    }
    qsizetype index = 0;
    for (QWidget* child : findChildren<QWidget*>()) {
        if (controlIdentity(child) == focus->first && index++ == focus->second) {
            // Once the layout has shown it: a hidden widget takes no focus.
            QMetaObject::invokeMethod(
                child, [child] { child->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
            return;
        }
    }
    // The control is gone (the view moved on): focus stays in the view, so the keyboard does not
    // start over at the top of the window. A view that offers a focusable heading takes it there,
    // where a key pressed for the control that went starts nothing; else on its first button.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (QWidget* heading = ui::focusableHeading(this)) {
                heading->setFocus(Qt::OtherFocusReason);
                return;
            }
            const QList<QWidget*> order = ui::focusOrder(this);
            const auto button = std::find_if(order.begin(), order.end(), [](QWidget* widget) {
                return qobject_cast<QAbstractButton*>(widget) != nullptr;
            });
            if (button != order.end()) {
                (*button)->setFocus(Qt::OtherFocusReason);
            } else if (!order.isEmpty()) {
                order.first()->setFocus(Qt::OtherFocusReason);
            }
        },
        Qt::QueuedConnection);
}

void RebuildingView::rebuildWhenFree()
{
    if (!m_pending) {
        return;
    }
    // A button held down keeps its place until it is released and its click has run.
    for (const QAbstractButton* button : findChildren<QAbstractButton*>()) {
        if (button->isDown()) {
            QTimer::singleShot(std::chrono::milliseconds(40), this,
                               &RebuildingView::rebuildWhenFree);
            return;
        }
    }
    rebuild();
}

void RebuildingView::scheduleRebuild()
{
    if (m_pending) {
        return;
    }
    m_pending = true;
    QMetaObject::invokeMethod(this, &RebuildingView::rebuildWhenFree, Qt::QueuedConnection);
}

} // namespace varrow::ui
