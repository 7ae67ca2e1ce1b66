#include "desktop/ui/Buttons.h"

#include <QAbstractButton>
#include <QPushButton>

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

// The opaque colour a button's face shows, for titles in a colour of their own: for the
// translucent faces the lightest they get (hovered, on a tinted card).
const char* const faceProperty = "varrowButtonFace";

} // namespace

QColor defaultTint()
{
    return colors::white();
}

void styleButton(QAbstractButton* button, ButtonStyle style, const QColor& tint)
{
    QString sheet;
    switch (style) {
    case ButtonStyle::plain:
        sheet =
            QStringLiteral("QAbstractButton { background: transparent; border: none; color: %1; "
                           "padding: 0px; }"
                           "QAbstractButton:disabled { color: %2; }")
                .arg(cssColor(colors::primary()), cssColor(colors::tertiary()));
        break;
    case ButtonStyle::bordered:
        sheet = QStringLiteral(
                    "QAbstractButton { background-color: %1; border: none; border-radius: 6px; "
                    "color: %2; padding: 4px 11px; }"
                    "QAbstractButton:hover { background-color: %3; }"
                    "QAbstractButton:pressed { background-color: %4; }"
                    "QAbstractButton:disabled { color: %5; background-color: %6; }")
                    .arg(cssColor(withOpacity(colors::white(), 0.14)), cssColor(colors::white()),
                         cssColor(withOpacity(colors::white(), 0.2)),
                         cssColor(withOpacity(colors::white(), 0.26)), cssColor(colors::tertiary()),
                         cssColor(withOpacity(colors::white(), 0.07)));
        break;
    case ButtonStyle::borderedProminent:
        sheet = QStringLiteral(
                    "QAbstractButton { background-color: %1; border: none; border-radius: 6px; "
                    "color: %2; padding: 4px 11px; font-weight: 600; }"
                    "QAbstractButton:hover { background-color: %3; }"
                    "QAbstractButton:pressed { background-color: %4; }"
                    "QAbstractButton:disabled { background-color: %5; color: %6; }")
                    .arg(cssColor(tint), cssColor(titleColorOn(tint)), cssColor(tint.lighter(112)),
                         cssColor(tint.darker(115)), cssColor(withOpacity(tint, 0.35)),
                         cssColor(withOpacity(titleColorOn(tint), 0.6)));
        break;
    }
    button->setStyleSheet(sheet);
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
    button->setStyleSheet(
        button->styleSheet() +
        QStringLiteral("QAbstractButton { color: %1; }").arg(cssColor(readableOn(color, face))));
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
