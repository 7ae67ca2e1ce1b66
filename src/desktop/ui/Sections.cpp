/*
 * Builds the headings and placeholder cards that pages and cards share. titleOverDetail makes an
 * unparented column with a wrapping semibold title over a secondary detail. makeSectionHeading
 * puts that column in a widget of its own. addCardHeading adds it to the caller's layout, in a row
 * with any trailing widgets, and returns both labels so their text can change later.
 */
#include "desktop/ui/Sections.h"

#include "desktop/ui/Card.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace varrow::ui {

namespace {

// A semibold title over a secondary detail, both wrapping.
struct Titles {
    QVBoxLayout* column;
    CardHeading labels;
};

// The column and its labels have no parent until the caller adds the column to a layout that
// belongs to a widget.
Titles titleOverDetail(const QString& title, TextStyle titleStyle, const QString& detail,
                       TextStyle detailStyle, int spacing)
{
    auto* column = new QVBoxLayout;
    column->setSpacing(spacing);
    QLabel* titleLabel =
        makeLabel(title, font(titleStyle, QFont::DemiBold), colors::primary(), Wrap::wrap);
    QLabel* detailLabel = makeLabel(detail, detailStyle, colors::secondary(), Wrap::wrap);
    column->addWidget(titleLabel);
    column->addWidget(detailLabel);
    return {column, {titleLabel, detailLabel}};
}

} // namespace

QWidget* makeSectionHeading(const QString& title, const QString& detail, QWidget* parent)
{
    auto* heading = new QWidget(parent);
    auto* row = new QHBoxLayout(heading);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    QVBoxLayout* column =
        titleOverDetail(title, TextStyle::title2, detail, TextStyle::callout, 5).column;
    // Stretch 1 gives the title column all of the row's spare width.
    row->addLayout(column, 1);
    row->setAlignment(column, Qt::AlignTop);
    return heading;
}

CardHeading addCardHeading(QBoxLayout* column, const QString& title, const QString& detail,
                           TextStyle detailStyle, std::initializer_list<QWidget*> trailing)
{
    const Titles titles = titleOverDetail(title, TextStyle::title3, detail, detailStyle, 4);
    // With nothing trailing, the column goes into `column` directly, without a row around it.
    if (trailing.size() == 0) {
        column->addLayout(titles.column);
        return titles.labels;
    }
    auto* row = new QHBoxLayout;
    row->addLayout(titles.column, 1);
    for (QWidget* widget : trailing) {
        // Stretch 0 keeps each button at its own width, and top alignment holds it level with the
        // title when the detail wraps.
        row->addWidget(widget, 0, Qt::AlignTop);
    }
    column->addLayout(row);
    return titles.labels;
}

QWidget* makeUnavailableDestination(const QString& title, const QString& detail, QWidget* parent)
{
    auto* card = new Card(CardStyle::neutral(0.045, 0.12, 14, 18), parent);
    card->column()->setSpacing(7);
    auto* label = new QHBoxLayout;
    label->setSpacing(6);
    auto* symbol = new QLabel;
    symbol->setPixmap(
        symbolPixmap(QStringLiteral("clock.arrow.circlepath"), colors::primary(), 15));
    label->addWidget(symbol);
    label->addWidget(makeLabel(title, TextStyle::headline, colors::primary(), Wrap::wrap), 1);
    card->column()->addLayout(label);
    card->column()->addWidget(
        makeLabel(detail, TextStyle::callout, colors::secondary(), Wrap::wrap));
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    return card;
}

QString withoutLocalProtection(const QString& source)
{
    // `source` ends without a space: "Tool descriptions come from" gives "Tool descriptions come
    // from local protection, which is not installed with this copy of Varrow."
    return source +
           QStringLiteral(" local protection, which is not installed with this copy of Varrow.");
}

} // namespace varrow::ui
