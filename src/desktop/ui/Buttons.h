#pragma once

#include "desktop/ui/Theme.h"

#include <QColor>
#include <QMargins>
#include <QString>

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

// For the program's style, which draws the buttons styleButton() gave a look.
std::optional<ButtonStyle> buttonStyleOf(const QWidget* widget);
// Between the edge of such a button and its title.
QMargins buttonPadding(ButtonStyle style);
void drawButtonFace(QPainter* painter, const QStyleOption& option, const QWidget* widget,
                    ButtonStyle style);

} // namespace varrow::ui
