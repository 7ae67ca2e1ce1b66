/*
 * Shows the model's current message as a card holding a symbol, selectable text and a dismiss
 * button, and hides itself when there is nothing to show. A coalesced refresh runs refresh() after
 * the model's changed signal, so several changes in a row lead to one update. refresh() decides
 * visibility from the message text, the publication last dismissed and the shownElsewhere
 * callback. It rebuilds the symbol and the card style only when the failure flag changes.
 */
#include "desktop/shell/MessageLine.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/dashboard/DashboardViews.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace varrow {

namespace {

namespace colors = ui::colors;

constexpr int dismissSymbolSize = 12;
const QString dismissSymbol = QStringLiteral("xmark");
constexpr int symbolSize = 15;
const QString noticeSymbol = QStringLiteral("info.circle");
const QString failureSymbol = QStringLiteral("exclamationmark.triangle.fill");

ui::CardStyle lineStyle(bool failure)
{
    // A failure gets a red tint and a notice a neutral card; the symbol and the accessible
    // description follow the same flag.
    ui::CardStyle style = failure ? ui::CardStyle::tinted(colors::red(), 0.14, 0.6, 10, 10)
                                  : ui::CardStyle::neutral(0.05, 0.14, 10, 10);
    style.spacing = 0;
    return style;
}

} // namespace

// Lists the symbols this line draws, each with its size, so they can be prepared before the line
// is built.
QList<ui::SymbolSize> MessageLine::symbolsDrawn()
{
    return {{dismissSymbol, dismissSymbolSize}, {noticeSymbol, symbolSize}};
}

MessageLine::MessageLine(VarrowAppModel& model, ShownElsewhere shownElsewhere, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_shownElsewhere(std::move(shownElsewhere))
    , m_refresh(new ui::CoalescedRefresh([this] { refresh(); }, this))
{
    setObjectName(QStringLiteral("messageLine"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_card = new ui::Card(lineStyle(false), this);
    outer->addWidget(m_card);

    auto* row = new QHBoxLayout;
    m_row = row;
    row->setContentsMargins(4, 0, 0, 0);
    row->setSpacing(10);
    m_text =
        ui::makeLabel(QString(), ui::TextStyle::callout, colors::primary(), ui::Wrap::wrap, m_card);
    m_text->setObjectName(QStringLiteral("messageLine.text"));
    // The text is selectable, so a message can be copied, but it has no links or keyboard editing.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_text, 1);
    m_dismiss = new QToolButton(m_card);
    m_dismiss->setObjectName(QStringLiteral("messageLine.dismiss"));
    m_dismiss->setIcon(ui::symbolIcon(dismissSymbol, colors::primary(), dismissSymbolSize));
    m_dismiss->setAccessibleName(QStringLiteral("Dismiss message"));
    m_dismiss->setToolTip(QStringLiteral("Dismiss"));
    m_dismiss->setAutoRaise(true);
    m_dismiss->setCursor(Qt::PointingHandCursor);
    m_dismiss->setFixedSize(24, 24);
    connect(m_dismiss, &QToolButton::clicked, this, &MessageLine::dismiss);
    row->addWidget(m_dismiss, 0, Qt::AlignTop);
    m_card->column()->addLayout(row);

    m_refresh->watch(&m_model, &VarrowAppModel::changed);
    refresh();
}

QString MessageLine::text() const
{
    return m_text->text();
}

void MessageLine::dismiss()
{
    // Remembers the publication of the current message; refresh() hides the line until the model
    // publishes another one, even if that one has the same words.
    m_dismissed = m_model.messagePublication();
    refresh();
}

void MessageLine::refresh()
{
    const std::optional<QString>& message = m_model.message();
    const bool failure = m_model.messageIsFailure();
    // A dismissal covers the one publication it saw; the next one shows, whatever its words.
    const bool shown = message && !message->isEmpty() &&
                       m_dismissed != m_model.messagePublication() &&
                       !(m_shownElsewhere && m_shownElsewhere());
    // The text is set only when it differs, so a refresh without a new message leaves a selection
    // in place.
    if (m_text->text() != message.value_or(QString())) {
        m_text->setText(message.value_or(QString()));
    }
    // The check on m_symbol makes the first refresh create the symbol whatever the failure flag
    // is.
    if (failure != m_failure || !m_symbol) {
        m_failure = failure;
        // The old symbol is deleted before the new one goes in at index 0, so the row always holds
        // one symbol ahead of the text.
        delete m_symbol;
        m_symbol =
            new ui::SymbolView(failure ? failureSymbol : noticeSymbol,
                               failure ? colors::red() : colors::secondary(), symbolSize, m_card);
        m_row->insertWidget(0, m_symbol, 0, Qt::AlignTop);
        m_card->setCardStyle(lineStyle(failure));
        m_text->setAccessibleDescription(failure ? QStringLiteral("Failure") : QString());
    }
    // Visibility changes only on a real change; the frame hides this line's place while it is
    // hidden.
    if (m_shown != shown) {
        m_shown = shown;
        setVisible(shown);
    }
}

} // namespace varrow
