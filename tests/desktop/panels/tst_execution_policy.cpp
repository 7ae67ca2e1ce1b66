/*
 * Tests the execution-policy settings widgets: the preset rows and the panel listing the five
 * selectable presets, the Dangerous Mode card, confirmation dialog and banner, and the legacy
 * editor that keeps a custom-policy draft. A test pushes a saved policy or a local authority
 * record into the model through the harness probe, then processes events so the bound widgets
 * update before it asserts. User actions go to a RecordingCoordinatorActions, and the tests
 * compare its recorded presets, policies and operation names. In the editor tests the draft
 * follows the saved policy only while the editor is closed and the policy identifier changes;
 * edits made while it is open survive later saves.
 */
#include "RecordingCoordinatorActions.h"

#include "desktop/panels/DangerousModeActivationCard.h"
#include "desktop/panels/DangerousModeBanner.h"
#include "desktop/panels/ExecutionPathRuleEditor.h"
#include "desktop/panels/ExecutionPolicyDraft.h"
#include "desktop/panels/ExecutionPolicyEditor.h"
#include "desktop/panels/ExecutionPolicyPanel.h"
#include "desktop/panels/ExecutionPolicyPresetRow.h"
#include "desktop/ui/Theme.h"
#include "desktop/ui/VarrowSwitch.h"
#include "support/AppModelHarness.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace varrow;
using namespace varrow::panels;

namespace {

using Actions = test::RecordingCoordinatorActions;

// Publishes metadata whose only change is the execution policy, then processes pending events so
// widgets bound to the model have refreshed by the next assertion. Callers compare right away
// instead of waiting.
void saveExecutionPolicy(test::AppModelHarness& harness, const ExecutionPolicy& policy)
{
    VarrowAppModelProbe probe = harness.probe();
    DeviceMetadata metadata = probe.metadata();
    metadata.executionPolicy = policy;
    probe.publishMetadata(metadata);
    QCoreApplication::processEvents();
}

// false clears the local status to nullopt, as when the runner stops or the sign-in ends. true
// records one active dangerous_policy authority with the app binding active, the state the
// activation card treats as Dangerous Mode being on. Either way, events are processed so the card
// has redrawn before the caller checks it.
void recordDangerousAuthority(test::AppModelHarness& harness, bool active)
{
    if (!active) {
        harness.probe().setLocalExecutionPolicyStatus(std::nullopt);
    } else {
        LocalExecutionPolicyStatus status;
        status.deviceID = QStringLiteral("varrow-macos-paired");
        status.runnerSessionID = QStringLiteral("session");
        status.appBindingActive = true;
        status.authorities << LocalExecutionPolicyAuthority{QStringLiteral("authority-1"),
                                                            QStringLiteral("dangerous_policy"),
                                                            QStringLiteral("active"), std::nullopt};
        harness.probe().setLocalExecutionPolicyStatus(status);
    }
    QCoreApplication::processEvents();
}

// Thin local name for ruleListText, used by the rule-list round-trip checks.
QString ruleText(const QList<QString>& entries)
{
    return ruleListText(entries);
}

} // namespace

class ExecutionPolicyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    // ---- Preset rows ---------------------------------------------------------------------------

    void rowSummariesComeFromBuiltInPresets_data()
    {
        // Every summary shares the prefix about registered local tools. Only the ask phrase
        // differs: the two monitoring presets ask every time, the next three ask before changes,
        // and Dangerous Mode does not ask.
        QTest::addColumn<int>("preset");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("summary");
        const QString tools = QStringLiteral("registered local tools may be requested \u2022 ");
        QTest::newRow("monitoring_only") << int(ExecutionPolicyPreset::monitoringOnly) << "eye"
                                         << tools + "Varrow asks every time";
        QTest::newRow("monitoring_and_probes") << int(ExecutionPolicyPreset::monitoringAndProbes)
                                               << "scope" << tools + "Varrow asks every time";
        QTest::newRow("active_security") << int(ExecutionPolicyPreset::activeSecurity)
                                         << "hand.raised" << tools + "Varrow asks before changes";
        QTest::newRow("adversarial_probing") << int(ExecutionPolicyPreset::adversarialProbing)
                                             << "target" << tools + "Varrow asks before changes";
        QTest::newRow("full_access") << int(ExecutionPolicyPreset::fullAccess) << "key.horizontal"
                                     << tools + "Varrow asks before changes";
        QTest::newRow("dangerous_mode")
            << int(ExecutionPolicyPreset::dangerousMode) << "exclamationmark.triangle.fill"
            << tools + "Varrow does not ask";
    }
    void rowSummariesComeFromBuiltInPresets()
    {
        QFETCH(int, preset);
        QFETCH(QString, symbol);
        QFETCH(QString, summary);
        QCOMPARE(ExecutionPolicyPresetRow::summary(ExecutionPolicyPreset(preset)), summary);
        QCOMPARE(ExecutionPolicyPresetRow::symbol(ExecutionPolicyPreset(preset)), symbol);
    }

    void panelListsFivePresetsAndMarksTheCurrentOne()
    {
        test::AppModelHarness harness;
        VarrowAppModel& model = harness.make();
        saveExecutionPolicy(harness,
                            ExecutionPolicy::preset(ExecutionPolicyPreset::activeSecurity));
        auto actions = std::make_shared<Actions>();
        ExecutionPolicyPanel panel(model, actions);
        // No Dangerous Mode confirmation is open when the panel is first built.
        QVERIFY(!panel.showDangerousConfirmation());

        // The rows come in a fixed order from least to most access, and Dangerous Mode is never
        // among them.
        QStringList order;
        for (ExecutionPolicyPresetRow* row : panel.presetRows()) {
            order << rawValue(row->preset());
        }
        QCOMPARE(order, (QStringList{"monitoring_only", "monitoring_and_probes", "active_security",
                                     "adversarial_probing", "full_access"}));
        // Checks that no stray ExecutionPresetRow widgets exist beyond the five listed rows.
        QCOMPARE(panel.findChildren<ExecutionPolicyPresetRow*>().size(), 5);

        // Collects the presets marked current and adds "inconsistent" whenever a row's visibility
        // breaks the rule "badge shown and Use hidden exactly when current". An empty result
        // therefore means no row is current and every row offers Use.
        const auto current = [&panel] {
            QStringList rows;
            for (ExecutionPolicyPresetRow* row : panel.presetRows()) {
                if (row->currentBadge()->isHidden() == row->isCurrent() ||
                    row->useButton()->isHidden() != row->isCurrent()) {
                    rows << QStringLiteral("inconsistent");
                }
                if (row->isCurrent()) {
                    rows << rawValue(row->preset());
                }
            }
            return rows;
        };
        QCOMPARE(current(), QStringList{"active_security"});
        // Index 2 is active_security in the order checked above; it carries the badge, title,
        // description and symbol property.
        ExecutionPolicyPresetRow* third = panel.presetRows().at(2);
        QCOMPARE(third->currentBadge()->text(), QStringLiteral("CURRENT"));
        QCOMPARE(third->findChild<QLabel*>(QStringLiteral("presetTitle"))->text(),
                 QStringLiteral("Interactive hardening"));
        QCOMPARE(third->findChild<QLabel*>(QStringLiteral("presetDescription"))->text(),
                 QStringLiteral("Registered local tools may inspect and propose repairs; "
                                "consequential work asks first."));
        QWidget* circle = third->findChild<QWidget*>(QStringLiteral("presetSymbol"));
        QCOMPARE(circle->property("symbol").toString(), QStringLiteral("hand.raised"));

        // A custom policy or the Dangerous Mode preset leaves every row offering "Use".
        saveExecutionPolicy(harness, ExecutionPolicy::custom(model.executionPolicy()));
        QCOMPARE(current(), QStringList());
        saveExecutionPolicy(harness, ExecutionPolicy::preset(ExecutionPolicyPreset::dangerousMode));
        QCOMPARE(current(), QStringList());
        // Saving the Dangerous Mode preset still leaves five rows, and the full_access row at
        // index 4 keeps its normal summary.
        QCOMPARE(panel.presetRows().size(), 5);
        QCOMPARE(
            panel.presetRows().at(4)->findChild<QLabel*>(QStringLiteral("presetSummary"))->text(),
            QStringLiteral("registered local tools may be requested \u2022 Varrow asks "
                           "before changes"));
    }

    // Each press on Use records its own activation with no deduplication: two presses give two
    // fullAccess entries and two operations.
    void useStartsOneActivationPerPress()
    {
        test::AppModelHarness harness;
        VarrowAppModel& model = harness.make();
        auto actions = std::make_shared<Actions>();
        ExecutionPolicyPanel panel(model, actions);
        ExecutionPolicyPresetRow* full = panel.presetRows().at(4);
        full->useButton()->click();
        full->useButton()->click();
        QTRY_COMPARE(actions->presets.size(), 2);
        QCOMPARE(actions->presets,
                 (QList<ExecutionPolicyPreset>{ExecutionPolicyPreset::fullAccess,
                                               ExecutionPolicyPreset::fullAccess}));
        QCOMPARE(actions->operations.size(), 2);
    }

    void levelsExplanationStartsClosed()
    {
        test::AppModelHarness harness;
        auto actions = std::make_shared<Actions>();
        ExecutionPolicyPanel panel(harness.make(), actions);
        // The levels explanation starts hidden, and the disclosure button reveals it on click.
        QVERIFY(panel.levelsExplanation()->isHidden());
        QCOMPARE(panel.levelsDisclosure()->text(), QStringLiteral("What these levels mean"));
        QCOMPARE(panel.levelsDisclosure()->accessibleDescription(),
                 QStringLiteral("Explains the current protection levels and why a registered "
                                "tool is not automatically permitted."));
        panel.levelsDisclosure()->click();
        QVERIFY(!panel.levelsExplanation()->isHidden());
        QStringList texts;
        for (QLabel* label : panel.levelsExplanation()->findChildren<QLabel*>()) {
            texts << label->text();
        }
        // One explanation label must say what "Ask" means and that other approvals can still be
        // required.
        QVERIFY(texts.contains(QStringLiteral(
            "\u201CAsk\u201D means Varrow shows you the exact action before it proceeds. Linux, "
            "account, and source or deployment approvals can still be required.")));
        // A second panel on the same model starts closed again, so the disclosure state belongs to
        // each panel, not to the model. Its legacy editor also starts collapsed.
        ExecutionPolicyPanel again(harness.model(), actions);
        QVERIFY(again.levelsExplanation()->isHidden());
        QVERIFY(!again.editor()->isExpanded());
    }

    // ---- Dangerous Mode ------------------------------------------------------------------------

    void cardFollowsTheRecordedAuthority()
    {
        // A runner checkout makes the executor count as installed, which is what the card's first
        // status line reports.
        test::AppModelHarness harness;
        test::RunnerCheckout checkout;
        harness.useRunner(checkout);
        VarrowAppModel& model = harness.make();
        // The preset alone is not enough.
        saveExecutionPolicy(harness, ExecutionPolicy::preset(ExecutionPolicyPreset::dangerousMode));
        auto actions = std::make_shared<Actions>();
        DangerousModeActivationCard card(model, actions);
        QCOMPARE(card.statusLine()->text(),
                 QStringLiteral("The executor is installed, but has no authority until you "
                                "activate it here."));
        QCOMPARE(card.actionButton()->text(), QStringLiteral("Activate\u2026"));

        // Only once an active authority is recorded does the card switch to the active status line
        // and offer Stop.
        recordDangerousAuthority(harness, true);
        QCOMPARE(card.statusLine()->text(),
                 QStringLiteral("Active now: command launches are checked and locally audited, "
                                "but child processes are not sandboxed."));
        QCOMPARE(card.actionButton()->text(), QStringLiteral("Stop"));
        // Stop asks the coordinator to stop Dangerous Mode once per press.
        card.actionButton()->click();
        QTRY_COMPARE(actions->count(QStringLiteral("stopDangerousMode")), 1);

        // The runner stopped or the sign-in ended: the record is cleared.
        recordDangerousAuthority(harness, false);
        // Clearing the record alone returns the card to "Activate…".
        QCOMPARE(card.actionButton()->text(), QStringLiteral("Activate\u2026"));
    }

    // Activation first opens a QMessageBox confirmation, and only its activate button reaches the
    // coordinator.
    void confirmationGuardsActivation()
    {
        test::AppModelHarness harness;
        test::RunnerCheckout checkout;
        harness.useRunner(checkout);
        auto actions = std::make_shared<Actions>();
        ExecutionPolicyPanel panel(harness.make(), actions);
        DangerousModeActivationCard* card = panel.dangerousModeCard();

        // The card's action button does not activate anything directly; it sets the panel's
        // confirmation flag and builds the dialog.
        card->actionButton()->click();
        QVERIFY(panel.showDangerousConfirmation());
        QMessageBox* alert = panel.dangerousConfirmation();
        QVERIFY(alert);
        QCOMPARE(alert->text(), QStringLiteral("Activate Dangerous Mode?"));
        QCOMPARE(
            alert->informativeText(),
            QStringLiteral("This lets the connected GPT run arbitrary commands with this computer "
                           "account's normal access without asking before each action, "
                           "until you press Stop. Selected locations constrain the "
                           "executable and working directory; they do not sandbox what a "
                           "command can access. The GPT cannot activate Dangerous Mode for "
                           "itself."));
        QStringList buttons;
        for (QAbstractButton* button : alert->buttons()) {
            buttons << button->text();
        }
        QVERIFY(buttons.contains(QStringLiteral("Activate Dangerous Mode")));
        QVERIFY(buttons.contains(QStringLiteral("Cancel")));

        // The dialog buttons are found by objectName, so those names are part of what the tests
        // rely on.
        alert->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        QVERIFY(!panel.showDangerousConfirmation());
        // Processing events before checking lets any queued call arrive, so the empty operation
        // list really shows that Cancel sent nothing.
        QCoreApplication::processEvents();
        QVERIFY(actions->operations.isEmpty());

        card->actionButton()->click();
        QVERIFY(panel.showDangerousConfirmation());
        alert = panel.dangerousConfirmation();
        // Confirming closes the dialog and records exactly one activateDangerousMode operation.
        alert->findChild<QPushButton*>(QStringLiteral("activateDangerousModeButton"))->click();
        QVERIFY(!panel.showDangerousConfirmation());
        QTRY_COMPARE(actions->operations, QStringList{"activateDangerousMode"});
        // Still inactive until the coordinator records the authority.
        QCOMPARE(card->actionButton()->text(), QStringLiteral("Activate\u2026"));
    }

    // The banner needs no model, only the actions, and its stop button asks the coordinator at
    // once with no confirmation step.
    void bannerStopsAtOnce()
    {
        auto actions = std::make_shared<Actions>();
        DangerousModeBanner banner(actions);
        QCOMPARE(banner.stopButton()->text(), QStringLiteral("Stop Dangerous Mode"));
        QCOMPARE(banner.stopButton()->accessibleDescription(),
                 QStringLiteral("Immediately returns Varrow to its normal local execution "
                                "policy."));
        QStringList texts;
        for (QLabel* label : banner.findChildren<QLabel*>()) {
            texts << label->text();
        }
        QVERIFY(texts.contains(QStringLiteral("Dangerous Mode policy is selected")));
        banner.stopButton()->click();
        QTRY_COMPARE(actions->operations, QStringList{"stopDangerousMode"});
    }

    // ---- Legacy editor -------------------------------------------------------------------------

    void ruleListsAreNormalisedOnEveryEdit()
    {
        // Entries are split on commas and newlines, trimmed, and emptied entries dropped, while
        // order and duplicates are kept ("a" appears twice). Joining uses ", ", and an empty list
        // gives an empty string.
        QCOMPARE(parseRuleList(QStringLiteral(" a ,, b,\n c ,  ,a")),
                 (QList<QString>{"a", "b", "c", "a"}));
        QCOMPARE(parseRuleList(QString()), QList<QString>());
        QCOMPARE(ruleText({"a", "b"}), QStringLiteral("a, b"));
        QCOMPARE(ruleText({}), QString());
    }

    void pathRuleBindings()
    {
        // Both rules target the home location, to show which of two rules for one location the
        // editor binds to.
        ExecutionPolicy draft =
            ExecutionPolicy::custom(ExecutionPolicy::preset(ExecutionPolicyPreset::monitoringOnly));
        draft.pathRules = {ExecutionPathRule{ExecutionPolicyLocation::home,
                                             QStringLiteral("a/**"),
                                             ExecutionPolicyEffect::allow,
                                             {ExecutionPolicyAccess::read}},
                           ExecutionPathRule{ExecutionPolicyLocation::home,
                                             QStringLiteral("b"),
                                             ExecutionPolicyEffect::deny,
                                             {ExecutionPolicyAccess::write}}};
        // A location without a rule reads as "**", deny, everything, and is not added.
        const ExecutionPathRule missing = ruleFor(draft, ExecutionPolicyLocation::system);
        QCOMPARE(missing.path, QStringLiteral("**"));
        QCOMPARE(missing.effect, ExecutionPolicyEffect::deny);
        QCOMPARE(missing.access, (QList<ExecutionPolicyAccess>{ExecutionPolicyAccess::read,
                                                               ExecutionPolicyAccess::write,
                                                               ExecutionPolicyAccess::execute}));
        // ruleFor only reads: asking for the system location added nothing to the draft.
        QCOMPARE(draft.pathRules.size(), 2);

        // Only the first rule of a location is edited, in place.
        ExecutionPathRule home = ruleFor(draft, ExecutionPolicyLocation::home);
        QCOMPARE(home.path, QStringLiteral("a/**"));
        // setGranted appends a newly granted access at the end and removes a revoked one. Adding
        // execute, removing read and adding read back gives {execute, read}.
        setGranted(home, ExecutionPolicyAccess::execute, true);
        setGranted(home, ExecutionPolicyAccess::read, false);
        setGranted(home, ExecutionPolicyAccess::read, true);
        QCOMPARE(home.access, (QList<ExecutionPolicyAccess>{ExecutionPolicyAccess::execute,
                                                            ExecutionPolicyAccess::read}));
        // writeRule replaces the first home rule in place and leaves the second home rule "b"
        // untouched. A rule for a location not yet in the draft is appended as a third entry.
        writeRule(draft, home);
        QCOMPARE(draft.pathRules.size(), 2);
        QCOMPARE(draft.pathRules.at(0), home);
        QCOMPARE(draft.pathRules.at(1).path, QStringLiteral("b"));
        writeRule(draft, missing);
        QCOMPARE(draft.pathRules.size(), 3);
        QCOMPARE(draft.pathRules.at(2), missing);
    }

    void editorStartsFromTheConvertedSavedPolicy()
    {
        test::AppModelHarness harness;
        VarrowAppModel& model = harness.make();
        saveExecutionPolicy(harness,
                            ExecutionPolicy::preset(ExecutionPolicyPreset::monitoringOnly));
        auto actions = std::make_shared<Actions>();
        ExecutionPolicyPanel panel(model, actions);
        // The panel's editor holds the saved monitoringOnly preset converted to a custom policy,
        // hence the draft id "custom".
        ExecutionPolicyEditor* editor = panel.editor();
        QVERIFY(!editor->isExpanded());
        // Closed, its controls are made only when first reached.
        QVERIFY(!editor->findChild<QWidget*>(QStringLiteral("legacyContent")));
        QVERIFY(editor->content()->isHidden());
        QCOMPARE(editor->disclosureButton()->text(), QStringLiteral("Legacy advanced settings"));
        // monitoringOnly maps to "Always". The ask picker has only two entries, with "Before
        // changes" second, and the starting level reads "Checks only".
        QCOMPARE(editor->askPicker()->currentText(), QStringLiteral("Always"));
        QCOMPARE(editor->askPicker()->count(), 2);
        QCOMPARE(editor->askPicker()->itemText(1), QStringLiteral("Before changes"));
        QCOMPARE(editor->startingProtectionLevel()->currentText(), QStringLiteral("Checks only"));
        QCOMPARE(editor->draft().id, QStringLiteral("custom"));

        // Converting the Dangerous Mode preset drops arbitrary code execution and switches asking
        // to before changes. It yields four path rules, all allow with all three accesses, and
        // turns the approved-tools switch on.
        saveExecutionPolicy(harness, ExecutionPolicy::preset(ExecutionPolicyPreset::dangerousMode));
        ExecutionPolicyPanel dangerous(model, actions);
        const ExecutionPolicy& draft = dangerous.editor()->draft();
        QVERIFY(!draft.execution.arbitraryCode);
        QCOMPARE(draft.askBeforeAction, ExecutionAskBehavior::consequential);
        QCOMPARE(dangerous.editor()->askPicker()->currentText(), QStringLiteral("Before changes"));
        QCOMPARE(draft.pathRules.size(), 4);
        for (const ExecutionPathRule& rule : draft.pathRules) {
            QCOMPARE(rule.effect, ExecutionPolicyEffect::allow);
            QCOMPARE(rule.access.size(), 3);
        }
        QVERIFY(dangerous.editor()->approvedToolsSwitch()->isOn());
    }

    void controlsWriteTheDraftAndSaveSendsIt()
    {
        test::AppModelHarness harness;
        VarrowAppModel& model = harness.make();
        ExecutionPolicy saved = ExecutionPolicy::preset(ExecutionPolicyPreset::activeSecurity);
        // Keeps only the first path rule, so the other locations start without a rule in the
        // draft.
        saved.pathRules = {saved.pathRules.at(0)}; // workspace only
        saveExecutionPolicy(harness, saved);
        auto actions = std::make_shared<Actions>();
        ExecutionPolicyEditor editor(model, actions, ExecutionPolicy::custom(saved));
        // Opens the editor first, so edits below happen while it is open and later saved policies
        // cannot overwrite them.
        editor.disclosureButton()->click();
        QVERIFY(editor.isExpanded());

        QLineEdit* allowTools = editor.ruleListField(ExecutionPolicyEditor::RuleList::toolsAllow);
        QCOMPARE(allowTools->placeholderText(), QStringLiteral("Allow tool ids (comma separated)"));
        // Each keystroke reparses the field through the same normalisation as parseRuleList, so "
        // nmap , ,lsof ," gives {nmap, lsof} in the draft.
        QTest::keyClicks(allowTools, QStringLiteral(" nmap , ,lsof ,"));
        QCOMPARE(editor.draft().tools.allow, (QList<QString>{"nmap", "lsof"}));
        QTest::keyClicks(editor.ruleListField(ExecutionPolicyEditor::RuleList::categoriesDeny),
                         QStringLiteral("network"));
        QCOMPARE(editor.draft().categories.deny, QList<QString>{"network"});

        // Index 3 of the starting-level picker is adversarial probing, and index 0 of the ask
        // picker is "always".
        editor.startingProtectionLevel()->setCurrentIndex(3);
        QCOMPARE(editor.draft().baseProfile, CapabilityProfile::adversarialProbing);
        editor.askPicker()->setCurrentIndex(0);
        QCOMPARE(editor.draft().askBeforeAction, ExecutionAskBehavior::always);
        // One click both sets downloadNewTools in the draft and shows the switch as on.
        editor.downloadNewToolsSwitch()->click();
        QVERIFY(editor.draft().execution.downloadNewTools);
        QVERIFY(editor.downloadNewToolsSwitch()->isOn());

        // The untouched tool cache location shows the default and stays out of the draft.
        ExecutionPathRuleEditor* cache = editor.pathRuleEditor(ExecutionPolicyLocation::toolCache);
        QCOMPARE(cache->pathField()->text(), QStringLiteral("**"));
        QCOMPARE(cache->effectPicker()->currentText(), QStringLiteral("Deny"));
        QVERIFY(cache->accessBox(ExecutionPolicyAccess::read)->isChecked());
        QVERIFY(cache->accessBox(ExecutionPolicyAccess::write)->isChecked());
        QVERIFY(cache->accessBox(ExecutionPolicyAccess::execute)->isChecked());
        QCOMPARE(cache->accessBox(ExecutionPolicyAccess::execute)->text(),
                 QStringLiteral("Execute"));
        // Only the workspace rule is in the draft; showing the tool cache default did not add one.
        QCOMPARE(editor.draft().pathRules.size(), 1);

        // Changing the system location appends its rule.
        ExecutionPathRuleEditor* system = editor.pathRuleEditor(ExecutionPolicyLocation::system);
        // The system location shows the default deny rule with all three accesses, so clicking
        // write unchecks it. That appends a system rule holding read and execute.
        system->accessBox(ExecutionPolicyAccess::write)->click();
        QCOMPARE(editor.draft().pathRules.size(), 2);
        QCOMPARE(editor.draft().pathRules.at(1).location, ExecutionPolicyLocation::system);
        QCOMPARE(editor.draft().pathRules.at(1).access,
                 (QList<ExecutionPolicyAccess>{ExecutionPolicyAccess::read,
                                               ExecutionPolicyAccess::execute}));
        // The workspace rule is edited in place; the path is kept exactly as typed.
        ExecutionPathRuleEditor* workspace =
            editor.pathRuleEditor(ExecutionPolicyLocation::workspace);
        workspace->pathField()->clear();
        QTest::keyClicks(workspace->pathField(), QStringLiteral(" Projects/** "));
        // Index 1 of the effect picker is deny.
        workspace->effectPicker()->setCurrentIndex(1);
        QCOMPARE(editor.draft().pathRules.at(0).path, QStringLiteral(" Projects/** "));
        QCOMPARE(editor.draft().pathRules.at(0).effect, ExecutionPolicyEffect::deny);

        // Snapshots the draft before the save so the sent policy and the kept draft can both be
        // compared with it.
        const ExecutionPolicy pressed = editor.draft();
        editor.saveButton()->click();
        QTRY_COMPARE(actions->customPolicies.size(), 1);
        QCOMPARE(actions->customPolicies.at(0), pressed);
        QCOMPARE(editor.draft(), pressed); // kept after the save
    }

    void draftFollowsSavedPolicyOnlyWhileClosed()
    {
        test::AppModelHarness harness;
        VarrowAppModel& model = harness.make();
        saveExecutionPolicy(harness,
                            ExecutionPolicy::preset(ExecutionPolicyPreset::monitoringOnly));
        auto actions = std::make_shared<Actions>();
        // The editor starts from the saved monitoringOnly preset converted to a custom policy, as
        // the panel would build it.
        ExecutionPolicyEditor editor(model, actions,
                                     ExecutionPolicy::custom(model.executionPolicy()));

        // Closed: "Use" on another preset replaces the draft.
        saveExecutionPolicy(harness, ExecutionPolicy::preset(ExecutionPolicyPreset::fullAccess));
        // While closed, a saved policy with a new identifier replaces the whole draft with its
        // converted form, and the pickers follow.
        QCOMPARE(editor.draft(), ExecutionPolicy::custom(
                                     ExecutionPolicy::preset(ExecutionPolicyPreset::fullAccess)));
        QCOMPARE(editor.askPicker()->currentText(), QStringLiteral("Before changes"));

        // Open: the user's edits stay, also after closing again.
        editor.setExpanded(true);
        QTest::keyClicks(editor.ruleListField(ExecutionPolicyEditor::RuleList::toolsDeny),
                         QStringLiteral("x"));
        saveExecutionPolicy(harness,
                            ExecutionPolicy::preset(ExecutionPolicyPreset::monitoringAndProbes));
        QCOMPARE(editor.draft().tools.deny, QList<QString>{"x"});
        // Closing does not resync; the draft waits for the next identifier change.
        editor.setExpanded(false);
        QCOMPARE(editor.draft().tools.deny, QList<QString>{"x"});

        // A later change of the identifier while closed replaces it.
        ExecutionPolicy custom = ExecutionPolicy::custom(model.executionPolicy());
        // Saving a custom policy changes the identifier from monitoringAndProbes to custom, so the
        // closed editor takes it as is.
        saveExecutionPolicy(harness, custom);
        QCOMPARE(editor.draft(), custom);

        // A save that keeps the identifier never touches the draft.
        QTest::keyClicks(editor.ruleListField(ExecutionPolicyEditor::RuleList::toolsDeny),
                         QStringLiteral("x"));
        QCOMPARE(editor.draft().tools.deny, QList<QString>{"x"});
        custom.tools.allow = {"changed"};
        // This save keeps the identifier "custom", so the typed "x" survives even though the
        // editor is closed.
        saveExecutionPolicy(harness, custom);
        QCOMPARE(editor.draft().tools.deny, QList<QString>{"x"});

        // Reset restores the converted saved policy at once, open or not.
        editor.setExpanded(true);
        // Reset copies the converted saved policy into the draft and refreshes the fields at once,
        // without closing the editor.
        editor.resetButton()->click();
        QCOMPARE(editor.draft(), ExecutionPolicy::custom(custom));
        QCOMPARE(editor.ruleListField(ExecutionPolicyEditor::RuleList::toolsAllow)->text(),
                 QStringLiteral("changed"));
        QVERIFY(editor.isExpanded());
    }
};

// QTEST_MAIN creates the QApplication and runs every slot. The .moc include is needed because the
// Q_OBJECT test class is declared in this .cpp file.
QTEST_MAIN(ExecutionPolicyTest)
#include "tst_execution_policy.moc"
