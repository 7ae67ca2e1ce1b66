#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include <initializer_list>

class QApplication;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QWidget;

// The one look of the desktop program: a dark scheme on a near-black window, state colours, the
// text styles of the platform's type scale, and the way every label and card is styled.
namespace varrow::ui {

// Text styles, largest first. Sizes are logical pixels.
enum class TextStyle {
    largeTitle,  // 26
    title,       // 22
    title2,      // 17
    title3,      // 15
    headline,    // 13, semibold
    body,        // 13
    callout,     // 12
    subheadline, // 11
    footnote,    // 10
    caption,     // 10
    caption2,    // 10 (the smallest caption)
};

// The font of a style; `weight` overrides the style's own weight.
QFont font(TextStyle style);
QFont font(TextStyle style, QFont::Weight weight);
// The fixed-pitch font at a style's size.
QFont monospacedFont(TextStyle style);
// A font of an explicit size (the header's "This computer").
QFont systemFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);

namespace colors {
// The main window's opaque background (sRGB 0.025, 0.025, 0.028).
QColor windowBackground();
// State colours: green ready/running, orange in progress or review, red failure or attention,
// blue signing in, gray for off.
QColor green();
QColor orange();
QColor red();
QColor blue();
QColor gray();
QColor white();
QColor black();
// The foreground hierarchy of the dark scheme.
QColor primary();
QColor secondary();
QColor tertiary();
QColor quaternary();
} // namespace colors

// `color` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor color, qreal opacity);
// The contrast ratio of two opaque colours as the accessibility guidelines define it (1 to 21);
// text needs 4.5.
qreal contrastRatio(const QColor& a, const QColor& b);
// `color` laid over the opaque `background` (what a translucent fill shows on the window).
QColor over(const QColor& color, const QColor& background);
// `color` for text on `background`: kept where it reads at 4.5:1 (with a margin for the tints
// of the cards), else mixed towards white on a dark background and towards black on a light one
// until it does (the platform's red reaches only about 3.5 on the bordered buttons' face).
QColor readableOn(const QColor& color, const QColor& background);

// Dark palette, Fusion style and the tool tips' look. Called once by the program (and by tests
// that look at widgets).
void applyApplicationTheme(QApplication& application);

// The look of the input controls, given to each where it is made and drawn by the program's style
// (Inputs.h): a rounded field green-edged while focused, a picker with a drop-down button, a
// check box green once ticked.
void styleInput(QLineEdit* field);
void styleInput(QComboBox* picker);
void styleInput(QCheckBox* box);
// A scroll area that shows the window behind it. Call after setWidget.
void makeTransparent(QScrollArea* area);

// A label in a text style and colour. Wrapping labels grow to as many lines as they need.
enum class Wrap { wrap, singleLine };
QLabel* makeLabel(const QString& text, TextStyle style, const QColor& color = colors::primary(),
                  Wrap wrap = Wrap::wrap, QWidget* parent = nullptr);
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color = colors::primary(),
                  Wrap wrap = Wrap::wrap, QWidget* parent = nullptr);
// Restyles an existing label.
void styleLabel(QLabel* label, const QFont& font, const QColor& color);

// One colour of a look: `role` in `group` (QPalette::All: every group).
struct LookColor {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
    QColor color;
};
// Gives `widget` the application's palette with these colours. The palette of each look is made
// once and shared: every widget of it refers to the same colours instead of a copy of its own
// (the labels and buttons of rows made again and again stay small).
void setLookColors(QWidget* widget, std::initializer_list<LookColor> colors);

} // namespace varrow::ui
