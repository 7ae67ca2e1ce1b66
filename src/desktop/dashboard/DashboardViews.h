#pragma once

#include "desktop/ui/Theme.h"

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QLayout;

namespace varrow::ui {

// The yellow of the incident-response posture.
QColor yellowColor();

// A symbol of the program's set in a state colour. It remembers the name and colour it shows, so
// that the state a view derived can be read back.
class SymbolView : public QLabel {
    Q_OBJECT
public:
    SymbolView(const QString& systemImage, const QColor& color, int size = 15,
               QWidget* parent = nullptr);

    const QString& systemImage() const { return m_systemImage; }
    const QColor& color() const { return m_color; }
    // Shows another symbol or colour at the same size; nothing happens when both are the same.
    void setSymbol(const QString& systemImage, const QColor& color);

private:
    QString m_systemImage;
    QColor m_color;
    int m_size;
};

// A label: the symbol in front of the text, both in `color`.
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    SymbolLabel(const QString& text, const QString& systemImage, const QColor& color,
                const QFont& font, QWidget* parent = nullptr);

    // The size its symbol is drawn at beside text in `font`.
    static int symbolSize(const QFont& font);

    QString text() const;
    SymbolView* symbol() const { return m_symbol; }
    QLabel* textLabel() const { return m_text; }

private:
    SymbolView* m_symbol;
    QLabel* m_text;
};

// Deletes every item of a layout, its widgets and nested layouts included.
void clearLayout(QLayout* layout);

// The colour a label was styled with.
QColor labelColor(const QLabel* label);

// A view that rebuilds its content from scratch on every published change of what it shows,
// coalesced to one rebuild per turn of the event loop. Subclasses fill `layout` in build().
//
// A rebuild never takes a control from under the user: while one of its buttons is held down the
// rebuild waits for the release (so the click lands on the button that was pressed), and keyboard
// focus moves to the rebuilt control of the same kind, name and title; when there is none, to the
// view's focusable heading (ui::makeFocusableHeading), else its first button.
class RebuildingView : public QWidget {
    Q_OBJECT
public:
    explicit RebuildingView(QWidget* parent = nullptr);

    // Rebuilds now (tests, and the first build in a subclass's constructor).
    void rebuild();
    // Schedules a rebuild on the next turn of the event loop.
    void scheduleRebuild();

protected:
    virtual void build(QBoxLayout* layout) = 0;
    QBoxLayout* contentLayout() const { return m_layout; }

private:
    void rebuildWhenFree();

    QBoxLayout* m_layout;
    bool m_pending = false;
};

} // namespace varrow::ui
