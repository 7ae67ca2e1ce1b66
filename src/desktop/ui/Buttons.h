#pragma once

#include "desktop/ui/Theme.h"

#include <QColor>
#include <QSize>
#include <QString>
#include <QStyle>

#include <optional>

class QAbstractButton;
class QPainter;
class QPushButton;
class QStyleOption;
class QWidget;

namespace varrow::ui {

// The three button looks of the program.
enum class ButtonStyle {
    plain,             // text only
    bordered,          // the default: a light fill behind the title
    borderedProminent, // filled with the tint
};

// The tint of the windows' prominent buttons.
QColor defaultTint();

void styleButton(QAbstractButton* button, ButtonStyle style, const QColor& tint = defaultTint());
// Titles the button in `color` over its style (the red of the buttons that delete, deny or stop),
// lightened or darkened as far as its face needs for the title to read.
void setTitleColor(QAbstractButton* button, const QColor& color);
QPushButton* makeButton(const QString& title, ButtonStyle style = ButtonStyle::bordered,
                        const QColor& tint = defaultTint(), QWidget* parent = nullptr);

} // namespace varrow::ui

// What the program's style asks to draw the buttons styleButton() gave a look (Theme.h), as for
// the input controls (Inputs.h): each answers only for such a button; `base` draws the title and
// icon inside the padding.
namespace varrow::ui::buttons {

std::optional<QSize> sizeFromContents(QStyle::ContentsType type, const QSize& contents,
                                      const QWidget* widget);
bool drawControl(QStyle::ControlElement element, const QStyleOption* option, QPainter* painter,
                 const QWidget* widget, const QStyle* base);

} // namespace varrow::ui::buttons
