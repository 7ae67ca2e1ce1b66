/*
 * Gives line edits, pickers (combo boxes) and check boxes the program's look by tagging them with
 * a dynamic property, then answers the program's style hooks for tagged widgets only, returning
 * nullopt or false for everything else so the caller falls back. The size hooks grow contents by
 * the same paddings and widths that the rect hooks take away and the painters draw into, so
 * measuring, hit-testing and painting agree; changing one of those constants changes all three
 * together. Painting fills rounded faces and leaves texts, the drop-down arrow and the focus frame
 * to `base`.
 */
#include "desktop/ui/Inputs.h"

#include "desktop/ui/Faces.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFocusRect>
#include <QStyleOptionMenuItem>
#include <qdrawutil.h>

#include <algorithm>

namespace varrow::ui {

namespace {

// Marks a widget styleInput() gave the program's look, which the program's style then draws.
// Drawn by the style rather than a style sheet each: one sheet puts the whole style sheet
// machinery behind a widget, parsed and matched on its own, which costs start-up time and memory.
const char* const lookProperty = "varrowInputLook";

// True only when the widget is of class `Widget` (or derives from it) and carries the tag; a null
// widget fails the cast and so gives false, which leaves it to the caller.
template <typename Widget>
bool hasLook(const QWidget* widget)
{
    return qobject_cast<const Widget*>(widget) && widget->property(lookProperty).toBool();
}

// The property is set before the event is sent, so the widget already sees the tag when it handles
// the style change; without the event, a size hint it cached earlier would keep the base style's
// measure.
void giveLook(QWidget* widget)
{
    widget->setProperty(lookProperty, true);
    // A size the widget measured before is measured again in the look.
    QEvent styleChange(QEvent::StyleChange);
    QCoreApplication::sendEvent(widget, &styleChange);
}

// Sets the window, text and button text roles alike, Active and Inactive to `color` and Disabled
// to `disabledColor`, so the text looks the same whichever role the base style reads;
// drawPickerItem later reads ButtonText from the picker's palette.
void setTextColors(QWidget* widget, const QColor& color, const QColor& disabledColor)
{
    setLookColors(widget, {{QPalette::Active, QPalette::WindowText, color},
                           {QPalette::Inactive, QPalette::WindowText, color},
                           {QPalette::Disabled, QPalette::WindowText, disabledColor},
                           {QPalette::Active, QPalette::Text, color},
                           {QPalette::Inactive, QPalette::Text, color},
                           {QPalette::Disabled, QPalette::Text, disabledColor},
                           {QPalette::Active, QPalette::ButtonText, color},
                           {QPalette::Inactive, QPalette::ButtonText, color},
                           {QPalette::Disabled, QPalette::ButtonText, disabledColor}});
}

// Shared by fields and pickers, so both have the same corners.
constexpr qreal cornerRadius = 6;

// Line edits: a faint fill in a light outline, green while focused; the text 6 by 4 pixels
// inside the outline.
constexpr QMargins fieldPadding(7, 5, 7, 5);
// White at a low alpha, so the fill and outline lighten whatever card lies beneath rather than
// covering it.
const QColor fieldFill(255, 255, 255, 18);
const QColor fieldOutline(255, 255, 255, 40);
const QColor focusedFieldOutline(48, 209, 88, 200);

// The outline switches to green only while the option carries State_HasFocus; the text sits in the
// same rect less fieldPadding (SE_LineEditContents).
void drawField(QPainter* painter, const QStyleOption& option)
{
    paintRoundedFace(painter, option.rect, outlinedRadius(cornerRadius), fieldFill,
                     (option.state & QStyle::State_HasFocus) ? focusedFieldOutline : fieldOutline);
}

// Pickers: a lighter fill with the text 8 by 3 pixels inside and a bevelled drop-down button
// along the right edge.
constexpr QMargins pickerPadding(8, 3, 8, 3);
// Used by dropDownRect, pickerTextRect and the picker's size, so the label and the button never
// overlap.
constexpr int dropDownWidth = 16;
// Room after the text, so that the widest item never touches the drop-down button.
constexpr int spareWidth = 2;
const QColor pickerFill(255, 255, 255, 30);
// The drop-down's bevel: its light edges are the fill, its dark ones a grey and a darker grey
// as faint.
const QColor bevelDark(170, 170, 170, 30);
const QColor bevelShadow(85, 85, 85, 30);

// rect.right() is left + width - 1, so the button covers exactly the last 16 columns: a picker at
// x 0 to 99 gets its button at x 84 to 99. visualRect moves it to the left edge in right-to-left
// layouts.
QRect dropDownRect(const QStyleOption& option)
{
    const QRect& rect = option.rect;
    return QStyle::visualRect(
        option.direction, rect,
        QRect(rect.right() - dropDownWidth + 1, rect.top(), dropDownWidth, rect.height()));
}

// The padding comes off first, then the button's width off the right: a picker 100 wide at x 0
// gives text from x 8, 68 wide, leaving 24 on the right; right to left, it is mirrored.
QRect pickerTextRect(const QStyleOption& option)
{
    const QRect& rect = option.rect;
    return QStyle::visualRect(option.direction, rect,
                              rect.marginsRemoved(pickerPadding).adjusted(0, 0, -dropDownWidth, 0));
}

// The face is painted first, then the button, the arrow and the focus ring on top in that order.
void drawPicker(QPainter* painter, const QStyleOptionComboBox& option, const QWidget* widget,
                const QStyle* base)
{
    paintRoundedFace(painter, option.rect, cornerRadius, pickerFill);
    const QRect button = dropDownRect(option);
    // Pressed needs both the arrow being the active sub-control and the sunken state, so pressing
    // elsewhere on the picker leaves the button raised.
    const bool pressed = (option.activeSubControls & QStyle::SC_ComboBoxArrow) &&
                         (option.state & QStyle::State_Sunken);
    if (pressed) {
        painter->save();
        painter->setPen(bevelDark);
        painter->setBrush(pickerFill);
        // A pen-drawn rectangle reaches one pixel past the rect's right and bottom, so it is
        // shrunk by one to stay inside the button.
        painter->drawRect(button.adjusted(0, 0, -1, -1));
        painter->restore();
    } else {
        QPalette bevel;
        bevel.setColor(QPalette::Light, pickerFill);
        bevel.setColor(QPalette::Button, pickerFill);
        bevel.setColor(QPalette::Dark, bevelDark);
        bevel.setColor(QPalette::Shadow, bevelShadow);
        const QBrush fill(pickerFill);
        // The light and button colours are the fill itself, so only the dark edges show; `false`
        // draws it raised.
        qDrawWinButton(painter, button, bevel, false, &fill);
    }
    // The arrow keeps only the enabled and focus states, so hover or other bits on the picker
    // don't change how the base style draws it; sunken is added back only while pressed.
    QStyleOption arrow(option);
    arrow.rect = button.adjusted(3, 3, -3, -3);
    arrow.state = option.state & (QStyle::State_Enabled | QStyle::State_HasFocus);
    if (pressed) {
        arrow.state |= QStyle::State_Sunken;
    }
    base->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, painter, widget);
    if (hasKeyboardFocus(option)) {
        paintFocusRing(painter, option.rect, cornerRadius,
                       option.palette.color(QPalette::Highlight));
    }
}

void drawPickerLabel(QPainter* painter, const QStyleOptionComboBox& option, const QStyle* base)
{
    // An editable picker shows its text in its own line edit, placed in the edit-field rect, so
    // drawing the label too would double it.
    if (option.currentText.isEmpty() || option.editable) {
        return;
    }
    const QRect text = pickerTextRect(option);
    painter->save();
    // The clip keeps a long text from running under the drop-down button.
    painter->setClipRect(text);
    base->drawItemText(painter, text, int(option.textAlignment), option.palette,
                       option.state & QStyle::State_Enabled, option.currentText, QPalette::Text);
    painter->restore();
}

// An item of a picker's pop-up list, drawn by `base` in the picker's text colour: the item under
// the pointer on the picker's fill in a grey outline rather than on the program's green.
void drawPickerItem(QPainter* painter, const QStyleOptionMenuItem& option, const QWidget* picker,
                    const QStyle* base)
{
    QStyleOptionMenuItem item(option);
    // The item's text colour comes from the picker's palette in the item's colour group;
    // styleInput sets it white, or tertiary while disabled.
    const QColor text =
        picker->palette().color(option.palette.currentColorGroup(), QPalette::ButtonText);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText}) {
        item.palette.setColor(role, text);
    }
    const bool selected = option.state & QStyle::State_Selected;
    // Highlight and, for the selected item only, Window and Button become the picker's fill; an
    // unselected item gets transparent, so the list's own background shows through.
    item.palette.setColor(QPalette::Highlight, pickerFill);
    item.palette.setColor(QPalette::Window, selected ? pickerFill : Qt::transparent);
    item.palette.setColor(QPalette::Button, selected ? pickerFill : Qt::transparent);
    base->drawControl(QStyle::CE_MenuItem, &item, painter, picker);
}

// Check boxes: a box that stands out from the darkest card, a light outline that turns white
// under the pointer and with focus, green with a black check mark once ticked.
constexpr int indicatorSize = 16;
constexpr int labelSpacing = 8;
constexpr qreal indicatorRadius = 4;
const QColor indicatorFill(255, 255, 255, 20);
const QColor indicatorOutline(235, 235, 245, 190);

// The outline is picked in order: disabled gives tertiary even when ticked, then ticked gives
// green, then hover or focus gives white, else the faint outline.
void drawIndicator(QPainter* painter, const QStyleOption& option)
{
    const QStyle::State state = option.state;
    const bool checked = state & QStyle::State_On;
    const QColor outline = !(state & QStyle::State_Enabled) ? colors::tertiary()
                           : checked                        ? colors::green()
                           : (state & (QStyle::State_MouseOver | QStyle::State_HasFocus))
                               ? colors::white()
                               : indicatorOutline;
    paintRoundedFace(painter, option.rect, outlinedRadius(indicatorRadius),
                     checked ? colors::green() : indicatorFill, outline);
    if (checked) {
        // The mark is inset one pixel, so a 16-pixel box gets a 14-pixel check mark.
        const QRect mark = option.rect.adjusted(1, 1, -1, -1);
        painter->drawPixmap(mark.topLeft(), symbolPixmap(QStringLiteral("checkmark"),
                                                         colors::black(), mark.width()));
    }
}

// Centred vertically: a row 24 high puts the box 4 pixels down; for 25, integer division also
// gives 4. Mirrored to the right edge right to left.
QRect indicatorRect(const QStyleOption& option)
{
    const QRect& rect = option.rect;
    return QStyle::visualRect(option.direction, rect,
                              QRect(rect.left(), rect.top() + (rect.height() - indicatorSize) / 2,
                                    indicatorSize, indicatorSize));
}

// The text starts 16 + 8 = 24 pixels after the box's side.
QRect checkBoxTextRect(const QStyleOption& option)
{
    const QRect& rect = option.rect;
    return QStyle::visualRect(option.direction, rect,
                              rect.adjusted(indicatorSize + labelSpacing, 0, 0, 0));
}

// With no text, the frame hugs the box inset by a pixel; otherwise it is the measured extent of
// the text, grown by 3 pixels sideways and 1 up and down, then cut to the widget's rect.
QRect checkBoxFocusRect(const QStyleOptionButton& option, const QStyle* base)
{
    if (option.text.isEmpty()) {
        return indicatorRect(option).adjusted(1, 1, -1, -1);
    }
    // The text's own extent with a little room around it.
    const QRect text = base->itemTextRect(option.fontMetrics, checkBoxTextRect(option),
                                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                                          option.state & QStyle::State_Enabled, option.text);
    return text.adjusted(-3, -1, 3, 1).intersected(option.rect);
}

void drawCheckBox(QPainter* painter, const QStyleOptionButton& option, const QWidget* widget,
                  const QStyle* base)
{
    // One copy serves both the box and the label, only its rect changing between the two draws.
    QStyleOptionButton part(option);
    part.rect = indicatorRect(option);
    drawIndicator(painter, part);
    part.rect = checkBoxTextRect(option);
    base->drawControl(QStyle::CE_CheckBoxLabel, &part, painter, widget);
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Only the QStyleOption part is copied, since a focus-rect option is a different option
        // type from a button option.
        focus.QStyleOption::operator=(option);
        focus.rect = checkBoxFocusRect(option, base);
        base->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
}

} // namespace

void styleInput(QLineEdit* field)
{
    // The text keeps the palette's Text and PlaceholderText: the program's placeholder colour is
    // bright enough to read.
    giveLook(field);
}

// The white text and tertiary disabled text are what drawPickerItem reads for the pop-up's items.
void styleInput(QComboBox* picker)
{
    setTextColors(picker, colors::white(), colors::tertiary());
    giveLook(picker);
}

void styleInput(QCheckBox* box)
{
    // The outline follows the pointer.
    box->setAttribute(Qt::WA_Hover);
    giveLook(box);
}

namespace inputs {

// The sizes grow by what the painters take away: a field's contents by 14 by 10; a picker's
// contents 100 by 16 become 100 + 18 + 16 = 134 by 16 + 6 = 22; a check box gains 24 in width and
// is at least 16 high.
std::optional<QSize> sizeFromContents(QStyle::ContentsType type, const QSize& contents,
                                      const QWidget* widget)
{
    switch (type) {
    case QStyle::CT_LineEdit:
        if (hasLook<QLineEdit>(widget)) {
            return contents.grownBy(fieldPadding);
        }
        break;
    case QStyle::CT_ComboBox:
        if (hasLook<QComboBox>(widget)) {
            return (contents + QSize(dropDownWidth + spareWidth, 0)).grownBy(pickerPadding);
        }
        break;
    case QStyle::CT_CheckBox:
        if (hasLook<QCheckBox>(widget)) {
            return QSize(contents.width() + indicatorSize + labelSpacing,
                         std::max(contents.height(), indicatorSize));
        }
        break;
    default: break;
    }
    return std::nullopt;
}

std::optional<int> pixelMetric(QStyle::PixelMetric metric, const QWidget* widget)
{
    switch (metric) {
    case QStyle::PM_IndicatorWidth:
    case QStyle::PM_IndicatorHeight:
        if (hasLook<QCheckBox>(widget)) {
            return indicatorSize;
        }
        break;
    case QStyle::PM_CheckBoxLabelSpacing:
        if (hasLook<QCheckBox>(widget)) {
            return labelSpacing;
        }
        break;
    case QStyle::PM_MenuVMargin:
        // Above and below a picker's pop-up list, as above and below its text.
        if (hasLook<QComboBox>(widget)) {
            // Three pixels, the picker's top padding.
            return pickerPadding.top();
        }
        break;
    default: break;
    }
    return std::nullopt;
}

std::optional<QRect> subElementRect(QStyle::SubElement element, const QStyleOption* option,
                                    const QWidget* widget, const QStyle* base)
{
    switch (element) {
    case QStyle::SE_LineEditContents:
        if (hasLook<QLineEdit>(widget)) {
            return option->rect.marginsRemoved(fieldPadding);
        }
        break;
    case QStyle::SE_ComboBoxLayoutItem:
        if (hasLook<QComboBox>(widget)) {
            // The layout item is the whole rect, so layouts align the picker by its full face.
            return option->rect;
        }
        break;
    case QStyle::SE_CheckBoxIndicator:
        if (hasLook<QCheckBox>(widget)) {
            return indicatorRect(*option);
        }
        break;
    case QStyle::SE_CheckBoxContents:
        if (hasLook<QCheckBox>(widget)) {
            return checkBoxTextRect(*option);
        }
        break;
    case QStyle::SE_CheckBoxFocusRect:
    case QStyle::SE_CheckBoxClickRect:
        if (const auto* box = qstyleoption_cast<const QStyleOptionButton*>(option);
            box && hasLook<QCheckBox>(widget)) {
            const QRect focus = checkBoxFocusRect(*box, base);
            return element == QStyle::SE_CheckBoxFocusRect ? focus
                                                           : focus.united(indicatorRect(*box));
        }
        break;
    default: break;
    }
    return std::nullopt;
}

std::optional<QRect> subControlRect(QStyle::ComplexControl control,
                                    const QStyleOptionComplex* option,
                                    QStyle::SubControl subControl, const QWidget* widget)
{
    // Only combo boxes carrying the tag; every other complex control is left to the caller.
    if (control != QStyle::CC_ComboBox || !hasLook<QComboBox>(widget)) {
        return std::nullopt;
    }
    switch (subControl) {
    case QStyle::SC_ComboBoxFrame: return option->rect;
    // An editable picker's line edit is placed where drawPickerLabel would draw the text.
    case QStyle::SC_ComboBoxEditField: return pickerTextRect(*option);
    case QStyle::SC_ComboBoxArrow: return dropDownRect(*option);
    default: return std::nullopt;
    }
}

bool drawPrimitive(QStyle::PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget)
{
    // True means drawn here and the caller must not draw it again.
    if (element == QStyle::PE_PanelLineEdit && hasLook<QLineEdit>(widget)) {
        drawField(painter, *option);
        return true;
    }
    if (element == QStyle::PE_IndicatorCheckBox && hasLook<QCheckBox>(widget)) {
        drawIndicator(painter, *option);
        return true;
    }
    return false;
}

bool drawControl(QStyle::ControlElement element, const QStyleOption* option, QPainter* painter,
                 const QWidget* widget, const QStyle* base)
{
    switch (element) {
    case QStyle::CE_ComboBoxLabel:
        if (const auto* picker = qstyleoption_cast<const QStyleOptionComboBox*>(option);
            picker && hasLook<QComboBox>(widget)) {
            drawPickerLabel(painter, *picker, base);
            return true;
        }
        break;
    case QStyle::CE_MenuItem:
        // A picker's pop-up list draws its items as the picker's.
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
            item && hasLook<QComboBox>(widget)) {
            drawPickerItem(painter, *item, widget, base);
            return true;
        }
        break;
    case QStyle::CE_CheckBox:
        if (const auto* box = qstyleoption_cast<const QStyleOptionButton*>(option);
            box && hasLook<QCheckBox>(widget)) {
            drawCheckBox(painter, *box, widget, base);
            return true;
        }
        break;
    default: break;
    }
    return false;
}

bool drawComplexControl(QStyle::ComplexControl control, const QStyleOptionComplex* option,
                        QPainter* painter, const QWidget* widget, const QStyle* base)
{
    // The cast gives null for any other option type, which the check below then turns away.
    const auto* picker = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (control == QStyle::CC_ComboBox && picker && hasLook<QComboBox>(widget)) {
        drawPicker(painter, *picker, widget, base);
        return true;
    }
    return false;
}

} // namespace inputs

} // namespace varrow::ui
