#include "desktop/ui/Buttons.h"

#include "desktop/ui/Faces.h"

#include <QAbstractButton>
#include <QMargins>
#include <QPushButton>
#include <QStyleOption>

namespace varrow::ui {

namespace {

// Black or white, whichever stands out more from the tint: black on white, green, orange, red
// and blue alike, since none of them gives white text 4.5:1.
QColor titleColorOn(const QColor& tint)
{
    return contrastRatio(colors::black(), tint) >= contrastRatio(colors::white(), tint)
               ? colors::black()
               : colors::white();
}

// The look and tint styleButton() gave a button, read back by the program's style. Drawn by the
// style rather than a style sheet: a sheet gives each button a style object of its own, parsed
// and matched on its own, which made a page of buttons slow to show.
const char* const lookProperty = "varrowButtonLook";
const char* const tintProperty = "varrowButtonTint";
// The opaque colour a button's face shows, for titles in a colour of their own: for the
// translucent faces the lightest they get (hovered, on a tinted card).
const char* const faceProperty = "varrowButtonFace";

constexpr qreal cornerRadius = 6;

QColor faceColor(ButtonStyle style, const QColor& tint, QStyle::State state)
{
    const bool enabled = state & QStyle::State_Enabled;
    const bool pressed = state & (QStyle::State_Sunken | QStyle::State_On);
    const bool hovered = state & QStyle::State_MouseOver;
    switch (style) {
    case ButtonStyle::plain: return Qt::transparent;
    case ButtonStyle::bordered:
        return withOpacity(colors::white(), !enabled  ? 0.07
                                            : pressed ? 0.26
                                            : hovered ? 0.2
                                                      : 0.14);
    case ButtonStyle::borderedProminent:
        return !enabled  ? withOpacity(tint, 0.35)
               : pressed ? tint.darker(115)
               : hovered ? tint.lighter(112)
                         : tint;
    }
    return Qt::transparent;
}

} // namespace

QColor defaultTint()
{
    return colors::white();
}

void styleButton(QAbstractButton* button, ButtonStyle style, const QColor& tint)
{
    QColor title = colors::primary();
    QColor disabledTitle = colors::tertiary();
    switch (style) {
    case ButtonStyle::plain: break;
    case ButtonStyle::bordered: title = colors::white(); break;
    case ButtonStyle::borderedProminent: {
        title = titleColorOn(tint);
        disabledTitle = withOpacity(title, 0.6);
        QFont font = button->font();
        font.setWeight(QFont::DemiBold);
        button->setFont(font);
        break;
    }
    }
    setLookColors(button, {{QPalette::Active, QPalette::ButtonText, title},
                           {QPalette::Inactive, QPalette::ButtonText, title},
                           {QPalette::Disabled, QPalette::ButtonText, disabledTitle}});
    button->setProperty(lookProperty, int(style));
    button->setProperty(tintProperty, tint);
    button->setAttribute(Qt::WA_Hover);
    button->setCursor(Qt::PointingHandCursor);
    const QColor window = colors::windowBackground();
    button->setProperty(faceProperty, style == ButtonStyle::borderedProminent ? over(tint, window)
                                      : style == ButtonStyle::bordered
                                          ? over(withOpacity(colors::white(), 0.22), window)
                                          : window);
}

void setTitleColor(QAbstractButton* button, const QColor& color)
{
    const QColor face = button->property(faceProperty).value<QColor>();
    const QColor title = readableOn(color, face);
    setLookColors(button, {{QPalette::Active, QPalette::ButtonText, title},
                           {QPalette::Inactive, QPalette::ButtonText, title},
                           {QPalette::Disabled, QPalette::ButtonText,
                            button->palette().color(QPalette::Disabled, QPalette::ButtonText)}});
}

QPushButton* makeButton(const QString& title, ButtonStyle style, const QColor& tint,
                        QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setAutoDefault(false);
    styleButton(button, style, tint);
    return button;
}

} // namespace varrow::ui

namespace varrow::ui::buttons {

namespace {

std::optional<ButtonStyle> lookOf(const QWidget* widget)
{
    const QVariant look = widget ? widget->property(lookProperty) : QVariant();
    if (!look.isValid()) {
        return std::nullopt;
    }
    return ButtonStyle(look.toInt());
}

// Between the edge of a button and its title.
QMargins padding(ButtonStyle style)
{
    return style == ButtonStyle::plain ? QMargins() : QMargins(11, 4, 11, 4);
}

} // namespace

std::optional<QSize> sizeFromContents(QStyle::ContentsType type, const QSize& contents,
                                      const QWidget* widget)
{
    const std::optional<ButtonStyle> look = lookOf(widget);
    if (type != QStyle::CT_PushButton || !look) {
        return std::nullopt;
    }
    return contents.grownBy(padding(*look));
}

bool drawControl(QStyle::ControlElement element, const QStyleOption* option, QPainter* painter,
                 const QWidget* widget, const QStyle* base)
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    const std::optional<ButtonStyle> look = lookOf(widget);
    if (element != QStyle::CE_PushButton || !button || !look) {
        return false;
    }
    const QColor tint = widget->property(tintProperty).value<QColor>();
    paintRoundedFace(painter, option->rect, cornerRadius, faceColor(*look, tint, option->state));
    if (hasKeyboardFocus(*option)) {
        paintFocusRing(painter, option->rect, cornerRadius,
                       option->palette.color(QPalette::Highlight));
    }
    QStyleOptionButton label(*button);
    label.rect = option->rect.marginsRemoved(padding(*look));
    base->drawControl(QStyle::CE_PushButtonLabel, &label, painter, widget);
    return true;
}
} // namespace varrow::ui::buttons
