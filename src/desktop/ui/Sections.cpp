#include "desktop/ui/Sections.h"

#include "desktop/ui/Card.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace varrow::ui {

QWidget* makeSectionHeading(const QString& title, const QString& detail, QWidget* parent)
{
    auto* heading = new QWidget(parent);
    auto* row = new QHBoxLayout(heading);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    column->addWidget(
        makeLabel(title, font(TextStyle::title2, QFont::DemiBold), colors::primary(), Wrap::wrap));
    column->addWidget(makeLabel(detail, TextStyle::callout, colors::secondary(), Wrap::wrap));
    row->addLayout(column, 1);
    row->setAlignment(column, Qt::AlignTop);
    return heading;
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

} // namespace varrow::ui
