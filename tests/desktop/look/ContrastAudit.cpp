#include "ContrastAudit.h"

#include "desktop/ui/Theme.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>

namespace varrow::look {

namespace {

// The colour most pixels of `area` show.
QColor commonest(const QImage& image, const QRect& area)
{
    QHash<QRgb, int> counts;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            ++counts[image.pixel(x, y) | 0xff000000u];
        }
    }
    QRgb best = 0xff000000u;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

// What lies behind a text in `area`: the median, channel by channel, of the pixels on its edge,
// which a text hardly touches. Unlike the commonest colour it finds a gradient behind a text.
QColor behindText(const QImage& image, const QRect& area)
{
    const QRect inside = area.intersected(image.rect());
    QList<int> reds;
    QList<int> greens;
    QList<int> blues;
    const auto take = [&](int x, int y) {
        const QRgb pixel = image.pixel(x, y);
        reds << qRed(pixel);
        greens << qGreen(pixel);
        blues << qBlue(pixel);
    };
    for (int x = inside.left(); x <= inside.right(); ++x) {
        take(x, inside.top());
        take(x, inside.bottom());
    }
    for (int y = inside.top() + 1; y < inside.bottom(); ++y) {
        take(inside.left(), y);
        take(inside.right(), y);
    }
    if (reds.isEmpty()) {
        return Qt::black;
    }
    const auto median = [](QList<int>& values) {
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values.at(values.size() / 2);
    };
    return QColor(median(reds), median(greens), median(blues));
}

// The pixel of `area` that stands out most from `background`.
double strongest(const QImage& image, const QRect& area, const QColor& background)
{
    double best = 1;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            best =
                std::max(best, ui::contrastRatio(QColor::fromRgb(image.pixel(x, y)), background));
        }
    }
    return best;
}

QString plainText(const QLabel* label)
{
    if (label->textFormat() == Qt::PlainText) {
        return label->text();
    }
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

QString describe(const QWidget* widget, const QString& text)
{
    return QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') +
           (widget->objectName().isEmpty() ? QStringLiteral("-") : widget->objectName()) +
           QStringLiteral(" \"") + text.left(60) + QLatin1Char('"');
}

} // namespace

QImage drawnOnWindow(QWidget* widget)
{
    const QPixmap drawn = widget->grab();
    QImage image(drawn.size(), QImage::Format_RGB32);
    image.setDevicePixelRatio(drawn.devicePixelRatio());
    image.fill(ui::colors::windowBackground());
    QPainter(&image).drawPixmap(0, 0, drawn);
    return image;
}

QList<ContrastFinding> auditContrast(QWidget* root, double minimum)
{
    const QImage image = drawnOnWindow(root);
    const qreal ratio = image.devicePixelRatio();
    // The part of `rect` (in `widget`) that shows in the drawing of `root`, in its pixels.
    const auto areaOf = [&](const QWidget* widget, QRect rect) {
        rect = QRect(widget->mapTo(root, rect.topLeft()), rect.size());
        for (const QWidget* up = widget->parentWidget(); up && up != root;
             up = up->parentWidget()) {
            rect &= QRect(up->mapTo(root, QPoint(0, 0)), up->size());
        }
        rect &= root->rect();
        return QRect(QPoint(qRound(rect.left() * ratio), qRound(rect.top() * ratio)),
                     rect.size() * ratio);
    };
    QList<ContrastFinding> findings;
    // `color` over what lies behind the text in each quarter of the area (a gradient card differs
    // from end to end); the least contrast counts. A widget that paints its text itself (a
    // selected section button) may not use its palette, so for those what was drawn counts as
    // well: no drawn pixel of text stands out more than its colour.
    const auto check = [&](const QWidget* widget, const QString& text, const QColor& color,
                           const QRect& area, bool paintsItself) {
        const QColor background = behindText(image, area);
        double value = ui::contrastRatio(ui::over(color, background), background);
        const int quarter = area.width() / 4;
        for (int i = 0; quarter >= 4 && i < 4; ++i) {
            const QColor behind = behindText(
                image, QRect(area.left() + i * quarter, area.top(), quarter, area.height()));
            value = std::min(value, ui::contrastRatio(ui::over(color, behind), behind));
        }
        if (paintsItself) {
            value = std::max(value, strongest(image, area, background));
        }
        if (value < minimum) {
            findings.append({describe(widget, text), value});
        }
    };
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root) || !widget->isEnabled() || widget->isWindow()) {
            continue;
        }
        const QRect area = areaOf(widget, widget->rect());
        if (area.width() < 2 || area.height() < 2) {
            continue; // scrolled or clipped away
        }
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            const QString text = plainText(label).trimmed();
            if (!text.isEmpty()) {
                check(label, text, label->palette().color(QPalette::WindowText), area, false);
            }
        } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            check(box, box->text(), box->palette().color(QPalette::WindowText), area, false);
            // The box itself against the card around it.
            QStyleOptionButton option;
            option.initFrom(box);
            const QRect indicator =
                box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            const QColor around = commonest(image, area);
            const double value = strongest(image, areaOf(box, indicator), around);
            if (value < minimum) {
                findings.append({describe(box, QStringLiteral("[box]")), value});
            }
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            if (!button->text().isEmpty()) {
                check(button, button->text(), button->palette().color(QPalette::ButtonText), area,
                      true);
            }
        } else if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
            const QString text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
            const QColor color = edit->text().isEmpty()
                                     ? edit->palette().color(QPalette::PlaceholderText)
                                     : edit->palette().color(QPalette::Text);
            if (!text.isEmpty()) {
                check(edit, text, color, area.adjusted(2, 2, -2, -2), false); // inside the frame
            }
        } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
            check(combo, combo->currentText(), combo->palette().color(QPalette::ButtonText),
                  area.adjusted(2, 2, -2, -2), false);
        }
    }
    return findings;
}

} // namespace varrow::look
