/*
 * Lays out a row with a title, detail, information button, status dot and switch. The switch asks
 * for a new position through flipRequested. onFlipRequested either hands the request to the owner
 * (write-through) or stores it as the preview value. showValue() then sets the switch and dot from
 * shownValue(). setUnavailable() swaps the detail text and hides the switch and dot together.
 */
#include "desktop/ui/ServiceToggleRow.h"

#include "desktop/ui/InformationButton.h"
#include "desktop/ui/StatusDot.h"
#include "desktop/ui/Theme.h"
#include "desktop/ui/VarrowSwitch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace varrow::ui {

ServiceToggleRow::ServiceToggleRow(const QString& title, const QString& detail,
                                   const QString& explanation, bool isOn, bool persistsChanges,
                                   std::function<void(bool)> onChange, QWidget* parent)
    : QWidget(parent)
    , m_isOn(isOn)
    , m_persistsChanges(persistsChanges)
    , m_previewValue(isOn)
    , m_onChange(std::move(onChange))
    , m_detail(detail)
    , m_detailLabel(makeLabel(detail, TextStyle::callout, colors::secondary(), Wrap::wrap))
    , m_information(new InformationButton(title, explanation, this))
    , m_dot(new StatusDot(8, Qt::transparent, this))
    , m_switch(new VarrowSwitch(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);

    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    titleRow->addWidget(makeLabel(title, TextStyle::headline, colors::primary(), Wrap::singleLine));
    titleRow->addWidget(m_information);
    titleRow->addStretch(1);
    text->addLayout(titleRow);
    text->addWidget(m_detailLabel);
    row->addLayout(text, 1);
    row->setAlignment(text, Qt::AlignTop);

    auto* control = new QHBoxLayout;
    control->setSpacing(8);
    control->addWidget(m_dot, 0, Qt::AlignVCenter);
    control->addWidget(m_switch, 0, Qt::AlignVCenter);
    row->addLayout(control);
    row->setAlignment(control, Qt::AlignTop);

    m_dot->setAccessibleName({});
    m_switch->setAccessibleName(title);
    connect(m_switch, &VarrowSwitch::flipRequested, this, &ServiceToggleRow::onFlipRequested);
    // Puts the switch and dot at the starting value; nothing changes them until a flip or
    // setIsOn().
    showValue();
}

bool ServiceToggleRow::shownValue() const
{
    return m_persistsChanges ? m_isOn : m_previewValue;
}

void ServiceToggleRow::setIsOn(bool isOn)
{
    m_isOn = isOn;
    showValue();
}

bool ServiceToggleRow::isAvailable() const
{
    return !m_switch->isHidden();
}

void ServiceToggleRow::setUnavailable(const std::optional<QString>& why)
{
    const QString detail = why.value_or(m_detail);
    // m_detail holds the constructor's detail, so a missing `why` restores it.
    if (m_detailLabel->text() != detail) {
        m_detailLabel->setText(detail);
    }
    // Hidden and disabled: neither a click nor a key reaches a switch that cannot work.
    if (isAvailable() == why.has_value()) {
        m_switch->setEnabled(!why);
        m_switch->setHidden(why.has_value());
        m_dot->setHidden(why.has_value());
    }
}

void ServiceToggleRow::onFlipRequested(bool requested)
{
    if (m_persistsChanges) {
        if (m_onChange) {
            // The switch returns to m_isOn in showValue() below, unless onChange calls setIsOn()
            // before returning.
            m_onChange(requested);
        }
    } else {
        m_previewValue = requested;
    }
    showValue();
}

void ServiceToggleRow::showValue()
{
    const bool on = shownValue();
    m_switch->setOn(on);
    // Off shows a transparent dot, which keeps its space so the switch does not move.
    m_dot->setColor(on ? colors::green() : QColor(Qt::transparent));
}

} // namespace varrow::ui
