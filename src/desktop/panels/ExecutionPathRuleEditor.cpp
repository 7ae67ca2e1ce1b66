/*
 * Builds one card for a symbolic location with an effect picker, a path field and read, write and
 * execute boxes, and keeps m_rule as the single copy of what they show. User input changes m_rule
 * one field at a time and then emits the whole rule. setRule writes every control from a rule with
 * m_updating set, so the picker and box handlers ignore those programmatic changes.
 */
#include "desktop/panels/ExecutionPathRuleEditor.h"

#include "desktop/panels/ExecutionPolicyDraft.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/Theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace varrow::panels {

ExecutionPathRuleEditor::ExecutionPathRuleEditor(ExecutionPolicyLocation location, QWidget* parent)
    : QWidget(parent)
    , m_location(location)
{
    // The object name ends with the location's raw value, so each location's editor can be told
    // apart by name.
    setObjectName(QStringLiteral("pathRuleEditor.") + rawValue(location));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new ui::Card(ui::CardStyle::filled(ui::colors::white(), 0.04, 9, 10, 6), this);
    outer->addWidget(card);

    auto* top = new QHBoxLayout;
    top->addWidget(ui::makeLabel(title(location), ui::font(ui::TextStyle::callout, QFont::Medium)),
                   1);
    m_effect = new QComboBox(card);
    ui::styleInput(m_effect);
    m_effect->setObjectName(QStringLiteral("effect"));
    m_effect->addItem(QStringLiteral("Allow"), rawValue(ExecutionPolicyEffect::allow));
    m_effect->addItem(QStringLiteral("Deny"), rawValue(ExecutionPolicyEffect::deny));
    m_effect->setFixedWidth(100);
    m_effect->setAccessibleName(title(location) + QStringLiteral(" effect"));
    top->addWidget(m_effect);
    card->column()->addLayout(top);

    m_path = new QLineEdit(card);
    ui::styleInput(m_path);
    m_path->setObjectName(QStringLiteral("path"));
    m_path->setPlaceholderText(QStringLiteral("Relative path (for example ** or Projects/**)"));
    m_path->setAccessibleName(QStringLiteral("Relative path (for example ** or Projects/**)"));
    card->column()->addWidget(m_path);

    auto* boxes = new QHBoxLayout;
    boxes->setSpacing(12);
    for (ExecutionPolicyAccess access : {ExecutionPolicyAccess::read, ExecutionPolicyAccess::write,
                                         ExecutionPolicyAccess::execute}) {
        const QString raw = rawValue(access);
        // The label is the raw access value with its first letter upper-cased, such as "read"
        // shown as "Read"; the object name keeps the raw value.
        auto* box = new QCheckBox(raw.left(1).toUpper() + raw.mid(1), card);
        ui::styleInput(box);
        box->setObjectName(raw);
        connect(box, &QCheckBox::toggled, this, [this, access](bool checked) {
            if (m_updating) {
                return;
            }
            // setGranted appends a newly checked access, so m_rule.access lists accesses in the
            // order they were checked.
            setGranted(m_rule, access, checked);
            edited();
        });
        m_access.insert(access, box);
        boxes->addWidget(box);
    }
    boxes->addStretch(1);
    card->column()->addLayout(boxes);

    connect(m_effect, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_updating || index < 0) {
            return;
        }
        // Index 0 is Allow and any other index is Deny, matching the order of the two addItem
        // calls; -1 from a cleared picker is ignored.
        m_rule.effect = index == 0 ? ExecutionPolicyEffect::allow : ExecutionPolicyEffect::deny;
        edited();
    });
    // textEdited fires only for user typing, not for setText, so setRule's writes to the field
    // never reach this handler.
    connect(m_path, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_rule.path = text; // exactly as typed
        edited();
    });

    // The starting rule grants no access, so all three boxes begin unchecked.
    setRule(ExecutionPathRule{location, QStringLiteral("**"), ExecutionPolicyEffect::deny, {}});
}

void ExecutionPathRuleEditor::setRule(const ExecutionPathRule& rule)
{
    m_updating = true;
    m_rule = rule;
    m_effect->setCurrentIndex(rule.effect == ExecutionPolicyEffect::allow ? 0 : 1);
    // Skipping an identical text avoids setText resetting the field's cursor and undo history.
    if (m_path->text() != rule.path) {
        m_path->setText(rule.path);
    }
    for (auto it = m_access.cbegin(); it != m_access.cend(); ++it) {
        it.value()->setChecked(grants(rule, it.key()));
    }
    m_updating = false;
}

void ExecutionPathRuleEditor::edited()
{
    Q_EMIT ruleEdited(m_rule);
}

} // namespace varrow::panels
