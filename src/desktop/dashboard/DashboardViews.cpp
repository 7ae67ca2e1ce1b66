#include "desktop/dashboard/DashboardViews.h"

#include "desktop/ui/Icons.h"

#include <QHBoxLayout>
#include <QLayoutItem>
#include <QMetaObject>
#include <QVBoxLayout>

namespace varrow::ui {

QColor yellowColor()
{
    return QColor::fromRgb(255, 214, 10);
}

SymbolView::SymbolView(const QString& systemImage, const QColor& color, int size, QWidget* parent)
    : QLabel(parent)
    , m_systemImage(systemImage)
    , m_color(color)
{
    setPixmap(symbolPixmap(systemImage, color, size));
    setFixedWidth(size + 2);
    setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    setAccessibleName(QString());
}

SymbolLabel::SymbolLabel(const QString& text, const QString& systemImage, const QColor& color,
                         const QFont& font, QWidget* parent)
    : QWidget(parent)
    , m_symbol(new SymbolView(systemImage, color, int(QFontInfo(font).pixelSize()) + 2, this))
    , m_text(makeLabel(text, font, color, Wrap::wrap, this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
    setAccessibleName(text);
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

void RebuildingView::rebuild()
{
    m_pending = false;
    clearLayout(m_layout);
    build(m_layout);
}

void RebuildingView::scheduleRebuild()
{
    if (m_pending) {
        return;
    }
    m_pending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_pending) {
                rebuild();
            }
        },
        Qt::QueuedConnection);
}

} // namespace varrow::ui
