/*
 * Sets up the application's look and the building blocks pages use for text and colour. Each
 * TextStyle maps through metrics() to a pixel size and weight, and the font helpers apply these to
 * the application font. applyApplicationTheme installs a dark palette and a Fusion-based proxy
 * style. In that style the buttons:: and inputs:: helpers are asked first, and Fusion draws
 * whatever they leave. The colour helpers compose, compare and adjust colours, while setLookColors
 * and makeLabel give widgets cached palettes and styled labels.
 */
#include "desktop/ui/Theme.h"

#include "desktop/ui/Buttons.h"
#include "desktop/ui/Inputs.h"
#include "desktop/ui/TextLabel.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QLabel>
#include <QPalette>
#include <QProxyStyle>
#include <QScrollArea>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QToolTip>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>

namespace varrow::ui {

namespace {

// Pixel size before rounding and the default weight for one TextStyle.
struct StyleMetrics {
    qreal pixelSize;
    QFont::Weight weight;
};

StyleMetrics metrics(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle: return {26, QFont::Normal};
    case TextStyle::title: return {22, QFont::Normal};
    case TextStyle::title2: return {17, QFont::Normal};
    case TextStyle::title3: return {15, QFont::Normal};
    case TextStyle::headline: return {13, QFont::DemiBold};
    case TextStyle::body: return {13, QFont::Normal};
    case TextStyle::callout: return {12, QFont::Normal};
    case TextStyle::subheadline: return {11, QFont::Normal};
    // footnote, caption and caption2 all give 10 px normal; headline is body's size in demibold.
    case TextStyle::footnote: return {10, QFont::Normal};
    case TextStyle::caption: return {10, QFont::Normal};
    case TextStyle::caption2: return {10, QFont::Normal};
    }
    // Reached only for a value outside the enumeration; it falls back to body's 13 px normal.
    return {13, QFont::Normal};
}

// Fusion, with the tool tip framed in a quiet grey (Fusion frames it in the tip's text colour),
// and the looks styleButton() and styleInput() give buttons and input controls.
class ThemeStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        // Drawn with qDrawPlainRect: a one-pixel frame in RGB 72, 72, 74, filled with the
        // palette's ToolTipBase.
        if (element == PE_PanelTipLabel) {
            const QBrush fill = option->palette.toolTipBase();
            qDrawPlainRect(painter, option->rect, QColor(72, 72, 74), 1, &fill);
            return;
        }
        // Each helper returns true when it drew the element; only then is Fusion skipped.
        if (inputs::drawPrimitive(element, option, painter, widget)) {
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        // Buttons are asked first, and inputs only if buttons drew nothing. Both get Fusion as
        // baseStyle() for the parts they leave to it.
        if (buttons::drawControl(element, option, painter, widget, baseStyle()) ||
            inputs::drawControl(element, option, painter, widget, baseStyle())) {
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override
    {
        if (inputs::drawComplexControl(control, option, painter, widget, baseStyle())) {
            return;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        // The first helper with an answer decides the size; with neither, Fusion measures.
        if (const std::optional<QSize> button = buttons::sizeFromContents(type, size, widget)) {
            return *button;
        }
        if (const std::optional<QSize> input = inputs::sizeFromContents(type, size, widget)) {
            return *input;
        }
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override
    {
        // Same pattern here and in the two rectangle methods below: a value from inputs:: wins,
        // otherwise Fusion answers.
        if (const std::optional<int> input = inputs::pixelMetric(metric, widget)) {
            return *input;
        }
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget) const override
    {
        if (const std::optional<QRect> input =
                inputs::subElementRect(element, option, widget, baseStyle())) {
            return *input;
        }
        return QProxyStyle::subElementRect(element, option, widget);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                         SubControl subControl, const QWidget* widget) const override
    {
        if (const std::optional<QRect> input =
                inputs::subControlRect(control, option, subControl, widget)) {
            return *input;
        }
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
};

} // namespace

// Keeps the application font's family and other settings and replaces size and weight. qRound
// makes the size whole, so 12.5 becomes 13.
QFont systemFont(qreal pixelSize, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    return font;
}

QFont font(TextStyle style)
{
    const StyleMetrics m = metrics(style);
    return systemFont(m.pixelSize, m.weight);
}

QFont font(TextStyle style, QFont::Weight weight)
{
    // Keeps the style's pixel size but takes the caller's weight, as titleOverDetail does for its
    // semibold titles.
    return systemFont(metrics(style).pixelSize, weight);
}

QFont monospacedFont(TextStyle style)
{
    // The system's fixed-width font at the style's size; its weight stays the font's own.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(qRound(metrics(style).pixelSize));
    return font;
}

namespace colors {
QColor windowBackground()
{
    return QColor::fromRgbF(0.025f, 0.025f, 0.028f);
}
QColor green()
{
    return QColor(48, 209, 88);
}
QColor orange()
{
    return QColor(255, 159, 10);
}
QColor red()
{
    return QColor(255, 69, 58);
}
QColor blue()
{
    return QColor(10, 132, 255);
}
QColor gray()
{
    return QColor(142, 142, 147);
}
QColor white()
{
    return QColor(255, 255, 255);
}
QColor black()
{
    return QColor(0, 0, 0);
}
QColor primary()
{
    // White at alpha 217 of 255, about 85 %; the next three are a light grey at about 60 %, 30 %
    // and 18 %.
    return QColor(255, 255, 255, 217);
}
QColor secondary()
{
    return QColor(235, 235, 245, 153);
}
QColor tertiary()
{
    return QColor(235, 235, 245, 77);
}
QColor quaternary()
{
    return QColor(235, 235, 245, 46);
}
} // namespace colors

QColor withOpacity(QColor color, qreal opacity)
{
    // Multiplies the alpha already there: primary (about 0.85) at opacity 0.5 becomes about 0.43.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

// The sRGB relative-luminance ratio, from 1 for equal colours to 21 for black on white. Alpha is
// ignored, so compose a translucent colour with over() before comparing.
qreal contrastRatio(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& color) {
        const auto channel = [](qreal value) {
            return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
               0.0722 * channel(color.blueF());
    };
    const qreal la = luminance(a);
    const qreal lb = luminance(b);
    // The lighter luminance is always the numerator, so argument order does not matter.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Source-over onto the background as if it were opaque; the result has full alpha, and the
// background's own alpha is not read.
QColor over(const QColor& color, const QColor& background)
{
    const qreal a = color.alphaF();
    return QColor::fromRgbF(float(a * color.redF() + (1 - a) * background.redF()),
                            float(a * color.greenF() + (1 - a) * background.greenF()),
                            float(a * color.blueF() + (1 - a) * background.blueF()));
}

QColor readableOn(const QColor& color, const QColor& background)
{
    constexpr qreal wanted = 5.0;
    // Mixes toward whichever of black and white contrasts more with the background. For the
    // near-black window background that is white, about 20 against 1.04.
    const QColor towards =
        contrastRatio(colors::black(), background) > contrastRatio(colors::white(), background)
            ? colors::black()
            : colors::white();
    QColor mixed = color;
    // Checked before each step, so a colour already at 5:1 comes back unchanged with its alpha;
    // green on the window background is about 10:1. Each step mixes a further 5 % from the
    // original colour and yields an opaque colour. Step 20 is black or white itself, returned even
    // if still below 5.
    for (int step = 1; step <= 20 && contrastRatio(mixed, background) < wanted; ++step) {
        const qreal t = step / 20.0;
        mixed = QColor::fromRgbF(float(color.redF() * (1 - t) + towards.redF() * t),
                                 float(color.greenF() * (1 - t) + towards.greenF() * t),
                                 float(color.blueF() * (1 - t) + towards.blueF() * t));
    }
    return mixed;
}

void applyApplicationTheme(QApplication& application)
{
    // Without Fusion, the platform's default style stays and ThemeStyle is not installed. The
    // application takes ownership of the proxy, which owns Fusion.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        application.setStyle(new ThemeStyle(fusion));
    }
    QPalette palette;
    const QColor window = colors::windowBackground();
    const QColor base(28, 28, 30);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, colors::primary());
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, QColor(36, 36, 38));
    palette.setColor(QPalette::ToolTipBase, QColor(44, 44, 46));
    palette.setColor(QPalette::ToolTipText, colors::white());
    // Readable, not faint: a placeholder names what the field is for.
    palette.setColor(QPalette::PlaceholderText, colors::secondary());
    palette.setColor(QPalette::Text, colors::primary());
    palette.setColor(QPalette::Button, QColor(58, 58, 60));
    palette.setColor(QPalette::ButtonText, colors::white());
    palette.setColor(QPalette::BrightText, colors::red());
    palette.setColor(QPalette::Link, colors::blue());
    palette.setColor(QPalette::Highlight, colors::green());
    palette.setColor(QPalette::HighlightedText, colors::black());
    palette.setColor(QPalette::Light, QColor(80, 80, 84));
    palette.setColor(QPalette::Midlight, QColor(64, 64, 68));
    palette.setColor(QPalette::Mid, QColor(48, 48, 52));
    palette.setColor(QPalette::Dark, QColor(20, 20, 22));
    palette.setColor(QPalette::Shadow, colors::black());
    // Disabled text in these roles is tertiary, the light grey at about 30 %.
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, colors::tertiary());
    }
    application.setPalette(palette);

    // 13 px matches the body style.
    QFont base13 = application.font();
    base13.setPixelSize(13);
    application.setFont(base13);

    // Tool tips keep a palette of their own, set apart from the application's.
    QToolTip::setPalette(palette);
}

void makeTransparent(QScrollArea* area)
{
    // QScrollArea::setWidget fills the content with the window colour.
    area->viewport()->setAutoFillBackground(false);
    // Only a content widget already set with setWidget() is reached; one set later keeps its fill.
    if (QWidget* content = area->widget()) {
        content->setAutoFillBackground(false);
    }
}

void setLookColors(QWidget* widget, std::initializer_list<LookColor> colors)
{
    // Keyed by the application's palette (for the widget's class) and the colours. A palette that
    // names every role is taken as it is: the widget's own palette then shares its colours.
    static QHash<QString, QPalette> looks;
    const QPalette base = QApplication::palette(widget);
    // Starts with the application palette's cache key, so a changed application palette misses the
    // old entries. Each colour then adds "|group:role:#AARRGGBB".
    QString key = QString::number(base.cacheKey(), 16);
    for (const LookColor& look : colors) {
        key += QStringLiteral("|%1:%2:%3")
                   .arg(int(look.group))
                   .arg(int(look.role))
                   .arg(look.color.name(QColor::HexArgb));
    }
    auto found = looks.constFind(key);
    if (found == looks.constEnd()) {
        // Looks are few (the theme's colours); a bound keeps a mistake from growing it.
        if (looks.size() >= 512) {
            // At 512 entries the whole cache is dropped, and later calls rebuild what they use.
            looks.clear();
        }
        QPalette palette = base;
        for (const LookColor& look : colors) {
            palette.setColor(look.group, look.role, look.color);
        }
        // Every role is marked as set, so the widget uses these colours rather than resolving any
        // against its parent.
        palette.setResolveMask(~QPalette::ResolveMask(0));
        found = looks.insert(key, palette);
    }
    widget->setPalette(*found);
}

void styleLabel(QLabel* label, const QFont& font, const QColor& color)
{
    label->setFont(font);
    // Both roles are set in every group, so a disabled label keeps `color` rather than the theme's
    // tertiary disabled text.
    setLookColors(label, {{QPalette::All, QPalette::WindowText, color},
                          {QPalette::All, QPalette::Text, color}});
}

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, Wrap wrap,
                  QWidget* parent)
{
    // A TextLabel of plain text; with word wrap on, it is the kind of label TextLabel measures
    // itself.
    auto* label = new TextLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    styleLabel(label, font, color);
    if (wrap == Wrap::wrap) {
        label->setWordWrap(true);
        // Keeps the height for width that word wrap turned on: without it a layout gives the
        // label the height of its wrapped size hint, far more than its lines at full width.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        policy.setHeightForWidth(true);
        label->setSizePolicy(policy);
    }
    return label;
}

QLabel* makeLabel(const QString& text, TextStyle style, const QColor& color, Wrap wrap,
                  QWidget* parent)
{
    return makeLabel(text, font(style), color, wrap, parent);
}

} // namespace varrow::ui
