#pragma once

#include "desktop/ui/Theme.h"

#include <QColor>
#include <QString>

class QAbstractButton;
class QPushButton;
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
