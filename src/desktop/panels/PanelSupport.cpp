/*
 * Holds helpers the panels share: a file picker that copes with its parent being deleted while it
 * is open, a clock that reads UTC, a layout-emptying routine that defers widget deletion, and two
 * symbol widgets. makeSymbolCircle returns the file-local SymbolCircle, which paints a filled
 * ellipse over its whole fixed square and centres a pre-rendered symbol pixmap on it.
 */
#include "desktop/panels/PanelSupport.h"

#include "desktop/ui/Faces.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Theme.h"

#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace varrow::panels {

namespace {

class SymbolCircle : public QWidget {
public:
    SymbolCircle(const QString& name, const QColor& symbolColor, int symbolSize, const QColor& fill,
                 int diameter, QWidget* parent)
        : QWidget(parent)
        , m_fill(fill)
    {
        setFixedSize(diameter, diameter);
        // The name is stored as a property even when the set lacks the symbol, so the widget still
        // carries it.
        setProperty("symbol", name);
        if (ui::hasSymbol(name)) {
            m_symbol = ui::symbolPixmap(name, symbolColor, symbolSize);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        ui::paintInBands(&painter, rect(), [&] { painter.drawEllipse(rect()); });
        if (!m_symbol.isNull()) {
            // The device-independent size keeps the centring right when the pixmap's pixel size
            // exceeds its drawn size. For example, a 14-wide symbol in a 24-wide circle is drawn
            // at offset (24-14)/2 = 5.
            const QSizeF size = m_symbol.deviceIndependentSize();
            painter.drawPixmap(
                QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), m_symbol);
        }
    }

private:
    QColor m_fill;
    QPixmap m_symbol;
};

} // namespace

std::optional<QString> chooseFile(QWidget* parent,
                                  const std::function<void(QFileDialog&)>& configure)
{
    // Not on the stack: a parent deleted during exec() deletes its child dialog.
    const QPointer<QFileDialog> dialog = new QFileDialog(parent);
    configure(*dialog);
    const int result = dialog->exec();
    // The QPointer becomes null if the parent, and with it the dialog, was destroyed during
    // exec().
    if (!dialog) {
        return std::nullopt;
    }
    // The selection is read before the dialog is deleted. A rejected result and an empty selection
    // both give none.
    const QStringList files = dialog->selectedFiles();
    delete dialog.data();
    if (result != QDialog::Accepted || files.isEmpty()) {
        return std::nullopt;
    }
    return files.first();
}

Clock systemClock()
{
    // Each call reads the current time anew, in UTC.
    return [] { return QDateTime::currentDateTimeUtc(); };
}

void clearLayout(QLayout* layout)
{
    // takeAt(0) returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the tree at once (lookups no longer see it), freed once the event that
            // may have come from one of its buttons is over.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout* child = item->layout()) {
            // Nested layouts are emptied recursively. The child layout is itself the item, so
            // deleting the item below also deletes it.
            clearLayout(child);
        }
        delete item;
    }
}

QLabel* makeSymbolLabel(const QString& name, const QColor& color, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setProperty("symbol", name);
    // A symbol the program's set lacks keeps its place empty.
    if (ui::hasSymbol(name)) {
        label->setPixmap(ui::symbolPixmap(name, color, size));
    }
    label->setFixedSize(size, size);
    return label;
}

QWidget* makeSymbolCircle(const QString& name, const QColor& symbolColor, int symbolSize,
                          const QColor& fill, int diameter, QWidget* parent)
{
    return new SymbolCircle(name, symbolColor, symbolSize, fill, diameter, parent);
}

} // namespace varrow::panels
