/*
 * Qt Test suite for the permission panels: default access, folder access, the policy library with
 * its editing state, device notes and the dangerous-mode card. Each test builds an
 * AppModelHarness, makes a model, and pushes policy lists, folder bindings or capabilities through
 * the harness probe. It then reads the widgets through panel accessors and named child objects.
 * Clicks land in a shared RecordingCoordinatorActions, whose recorded lists are compared with
 * fixtures built by the helpers below. QTRY_ checks wait for actions that finish only after the
 * event loop runs.
 */
#include "RecordingCoordinatorActions.h"

#include "desktop/panels/DangerousModeActivationCard.h"
#include "desktop/panels/DeviceContextPanel.h"
#include "desktop/panels/PermissionDefaultAccessPanel.h"
#include "desktop/panels/PermissionFolderAccessPanel.h"
#include "desktop/panels/PermissionPolicyEditorState.h"
#include "desktop/panels/PermissionPolicyLibraryPanel.h"
#include "desktop/ui/Theme.h"
#include "support/AppModelHarness.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <optional>

using namespace varrow;
using namespace varrow::panels;

namespace {

using Actions = test::RecordingCoordinatorActions;

// Builds a policy fixture with a fixed type, revision 3 and a default decision of ask. That
// default is why count lines and the empty-summary row read "Ask first". Saved and deleted
// policies are compared with these values field by field, so changing a constant here changes what
// those comparisons expect.
PermissionPolicy policy(const QString& id, const QString& title, QList<PermissionRule> rules = {},
                        const QString& summary = QString())
{
    PermissionPolicy p;
    p.type = QStringLiteral("varrow.permission-policy.v2");
    p.policyId = id;
    p.revision = 3;
    p.title = title;
    p.summary = summary;
    p.defaultDecision = PermissionDecision::ask;
    p.rules = std::move(rules);
    return p;
}

// Wraps a list of policies in the list type the probe publishes; an empty list still counts as a
// published answer, unlike std::nullopt.
PermissionPolicyList policies(QList<PermissionPolicy> list)
{
    PermissionPolicyList l;
    l.policies = std::move(list);
    return l;
}

// Builds the folder-binding answer: one default binding naming the default policy and its
// escalations, plus any folder bindings. Its revision 7 is what defaultAccessSelectsAndSaves
// expects to find unchanged in the binding it saves.
PermissionFolderBindingList bindings(const QString& defaultPolicy,
                                     QList<PermissionEscalation> escalations = {},
                                     QList<PermissionFolderBinding> folders = {})
{
    PermissionFolderBindingList l;
    l.defaultBinding.type = QStringLiteral("varrow.default-binding.v2");
    l.defaultBinding.revision = 7;
    l.defaultBinding.defaultPolicyId = defaultPolicy;
    l.defaultBinding.escalations = std::move(escalations);
    // The timestamp and digest are constants, so two calls with the same arguments give equal
    // bindings. That keeps the expected binding in the save test and repeated refreshes identical
    // apart from the fields a test changes.
    l.defaultBinding.updatedAt = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    l.defaultBinding.digest = QStringLiteral("digest");
    l.folderBindings = std::move(folders);
    return l;
}

// Builds one folder binding; a std::nullopt policy id is the case the folder row shows as
// "Inherits the default policy", and an id missing from the policy list is shown as the raw id.
PermissionFolderBinding folder(const QString& id, const QString& path,
                               std::optional<QString> policyID,
                               QList<PermissionEscalation> escalations = {})
{
    PermissionFolderBinding b;
    b.bindingId = id;
    b.revision = 1;
    b.folder.displayPath = path;
    b.defaultPolicyId = std::move(policyID);
    b.escalations = std::move(escalations);
    return b;
}

// Builds a catalogue capability; the category string is what sortedCategories and the category
// labels are derived from.
PermissionCapability capability(const QString& id, const QString& title, const QString& category)
{
    PermissionCapability c;
    c.id = id;
    c.title = title;
    c.category = category;
    return c;
}

// Wraps a selector kind and optional target into a rule; kinds such as all take no target, while
// category, capability and tool rules are looked up by the target id.
PermissionRule rule(const QString& id, PermissionSelectorKind kind, std::optional<QString> target,
                    PermissionDecision decision)
{
    return PermissionRule(id, PermissionRuleSelector(kind, std::move(target)), decision);
}

// Runs one pass of pending events so updates published through the probe reach the panels; work
// that needs more than one pass is checked with QTRY_ instead.
void settle()
{
    QCoreApplication::processEvents();
}

// Collects the text of every QLabel below parent whose object name matches, in findChildren order
// (recursive by default); an absent name gives an empty list, which tests use to assert that a
// line is not shown.
QStringList texts(const QWidget* parent, const QString& name)
{
    QStringList result;
    for (const QLabel* label : parent->findChildren<QLabel*>(name)) {
        result << label->text();
    }
    return result;
}

// Lists a combo box's item texts in index order, so tests can check both the entries and their
// order, including any leading "Choose …" placeholder.
QStringList comboItems(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) {
        items << combo->itemText(i);
    }
    return items;
}

// What a view fed by local protection shows before it has anything: its line, and whether it
// offers its action.
struct EmptyView {
    QString text;
    // True only when the view's action is both shown and enabled; for default access it instead
    // means the content area is visible.
    bool offered = false;
};
// Makes the view and gives back what reads it while it lives.
using MakeEmptyView = std::function<std::function<EmptyView()>(VarrowAppModel&)>;

// A control counts as offered only if it is not explicitly hidden and is enabled. isHidden
// reflects the widget's own hidden state, so a never-shown panel's enabled button still counts.
bool offered(const QWidget* control)
{
    return !control->isHidden() && control->isEnabled();
}

} // namespace

// Each slot builds its own harness and panels, so no state carries between tests except the theme
// applied in initTestCase.
class PermissionPanelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Applies the application theme once before any test, so every panel is built under the same
    // styling as in the running program.
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    // ---- Default access ------------------------------------------------------------------------

    void defaultAccessWaitsForBothLists()
    {
        // A runner checkout makes the runtime present, so the panel shows its loading state rather
        // than the not-installed one. It must stay there until both the policy list and the folder
        // bindings have arrived.
        test::AppModelHarness harness;
        test::RunnerCheckout checkout;
        harness.useRunner(checkout);
        auto actions = std::make_shared<Actions>();
        PermissionDefaultAccessPanel panel(harness.make(), actions);
        QVERIFY(panel.isLoading());
        QVERIFY(panel.content()->isHidden());
        // In the loading view, label 1 holds the heading; label 2 holds the explanation, which the
        // empty-view rows read.
        QCOMPARE(panel.loadingView()->findChildren<QLabel*>().at(1)->text(),
                 QStringLiteral("Access is loading"));
        harness.probe().setPermissionPolicies(policies({policy("p1", "Standard")}));
        settle();
        QVERIFY(panel.content()->isHidden());
        // Clearing policies back to std::nullopt makes the next step publish bindings alone,
        // proving neither list by itself reveals the content.
        harness.probe().setPermissionPolicies(std::nullopt);
        harness.probe().setPermissionFolderBindings(bindings("p1"));
        settle();
        QVERIFY(panel.content()->isHidden());
        // Only with both lists published together does the content replace the loading view.
        harness.probe().setPermissionPolicies(policies({policy("p1", "Standard")}));
        settle();
        QVERIFY(!panel.content()->isHidden());
        QVERIFY(panel.loadingView()->isHidden());
    }

    // A copy without the runner runtime does not promise a policy that never comes.
    void defaultAccessWithoutARuntimeSaysWhy()
    {
        // Without a runner runtime the panel still reports loading, but its heading and text say
        // why no default will arrive instead of promising one.
        test::AppModelHarness harness;
        harness.useNoRunnerRuntime();
        PermissionDefaultAccessPanel panel(harness.make(), std::make_shared<Actions>());
        QVERIFY(panel.isLoading());
        const QList<QLabel*> texts = panel.loadingView()->findChildren<QLabel*>();
        QCOMPARE(texts.at(1)->text(), QStringLiteral("No local default access"));
        QCOMPARE(texts.at(2)->text(),
                 QStringLiteral("The default policy belongs to local protection, which is not "
                                "installed with this copy of Varrow."));
    }
    // Before local protection answers, each view says what will come; in a copy without it, why
    // nothing will, and it offers no action that cannot work.
    void emptyViewsSayWhy_data()
    {
        // Each row pairs a factory for one panel with whether the runtime exists, the text the
        // empty view must show, and whether its action must be offered.
        QTest::addColumn<MakeEmptyView>("make");
        QTest::addColumn<bool>("runtime");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("offers");
        // Each factory holds the panel in a shared_ptr captured by the returned reader, so the
        // panel stays alive exactly as long as the test keeps the reader.
        const MakeEmptyView defaultAccess = [](VarrowAppModel& model) {
            auto panel =
                std::make_shared<PermissionDefaultAccessPanel>(model, std::make_shared<Actions>());
            return [panel] {
                return EmptyView{panel->loadingView()->findChildren<QLabel*>().at(2)->text(),
                                 !panel->content()->isHidden()};
            };
        };
        const MakeEmptyView folders = [](VarrowAppModel& model) {
            auto panel = std::make_shared<PermissionFolderAccessPanel>(
                model, std::make_shared<Actions>(),
                [](QWidget*) { return std::optional<QString>(); });
            return [panel] {
                return EmptyView{panel->placeholder()->text(), offered(panel->addFolderButton())};
            };
        };
        const MakeEmptyView library = [](VarrowAppModel& model) {
            auto panel =
                std::make_shared<PermissionPolicyLibraryPanel>(model, std::make_shared<Actions>());
            return [panel] {
                return EmptyView{panel->waitingLine()->text(), offered(panel->newPolicyButton())};
            };
        };
        const MakeEmptyView notes = [](VarrowAppModel& model) {
            auto panel = std::make_shared<DeviceContextPanel>(
                model, std::make_shared<Actions>(),
                [](QWidget*) { return std::optional<QString>(); });
            return [panel] {
                // The notes view counts as offering its action only when both refresh and export
                // are offered.
                return EmptyView{panel->placeholder()->text(),
                                 offered(panel->refreshButton()) && offered(panel->exportButton())};
            };
        };
        const MakeEmptyView executor = [](VarrowAppModel& model) {
            auto card =
                std::make_shared<DangerousModeActivationCard>(model, std::make_shared<Actions>());
            return [card] {
                return EmptyView{card->statusLine()->text(), offered(card->actionButton())};
            };
        };
        // Default access never offers anything before its lists come, whether or not the runtime
        // exists.
        QTest::newRow("default access, not ready")
            << defaultAccess << true
            << "Varrow will show the runner-owned default policy when local services are ready."
            << false;
        QTest::newRow("default access, not installed")
            << defaultAccess << false
            << "The default policy belongs to local protection, which is not installed with this "
               "copy of Varrow."
            << false;
        QTest::newRow("folder policies, not ready")
            << folders << true << "Varrow will show folder policies when local services are ready."
            << false;
        QTest::newRow("folder policies, not installed")
            << folders << false
            << "Folder policies belong to local protection, which is not installed with this copy "
               "of Varrow."
            << false;
        // "New policy" before the list comes opens the editor once it is there.
        QTest::newRow("policies, not ready")
            << library << true << "Varrow will show policies when local services are ready."
            << true;
        QTest::newRow("policies, not installed") << library << false
                                                 << "Policies belong to local protection, which is "
                                                    "not installed with this copy of Varrow."
                                                 << false;
        // Notes and Dangerous Mode still offer their action while local services are not ready,
        // but none of the five panels offers it when the runtime is not installed.
        QTest::newRow("notes, not ready")
            << notes << true << "Local notes are available when Varrow' local service is running."
            << true;
        QTest::newRow("notes, not installed")
            << notes << false
            << "Notes for this computer are kept by local protection, which is not installed with "
               "this copy of Varrow."
            << false;
        QTest::newRow("Dangerous Mode, not ready")
            << executor << true
            << "The executor is installed, but has no authority until you activate it here."
            << true;
        QTest::newRow("Dangerous Mode, not installed")
            << executor << false
            << "The executor belongs to local protection, which is not installed with this copy of "
               "Varrow."
            << false;
    }

    // Builds the model with or without a runtime, then reads the panel before the probe publishes
    // anything, so only the runtime flag decides the text.
    void emptyViewsSayWhy()
    {
        QFETCH(MakeEmptyView, make);
        QFETCH(bool, runtime);
        QFETCH(QString, text);
        QFETCH(bool, offers);
        test::AppModelHarness harness;
        test::RunnerCheckout checkout;
        harness.useRunnerRuntime(runtime, checkout);
        VarrowAppModel& model = harness.make();
        // Guards the row itself: the harness must have produced the runtime state the row claims.
        QCOMPARE(model.hasRunnerRuntime(), runtime);
        // Calling the factory builds the panel; the returned reader is called once, right away,
        // with no events processed in between.
        const std::function<EmptyView()> view = make(model);
        const EmptyView shown = view();
        QCOMPARE(shown.text, text);
        QCOMPARE(shown.offered, offers);
    }

    // The support settings can name a runtime while the program runs: a view made without one
    // then says what will come, as one made with it does.
    void emptyViewsFollowARuntimeNamedLater_data() { emptyViewsSayWhy_data(); }
    // Every row starts without a runtime; rows that expect a runtime then get one through a saved
    // configuration while the panel is already alive.
    void emptyViewsFollowARuntimeNamedLater()
    {
        QFETCH(MakeEmptyView, make);
        QFETCH(bool, runtime);
        QFETCH(QString, text);
        QFETCH(bool, offers);
        test::AppModelHarness harness;
        test::RunnerCheckout checkout;
        harness.useNoRunnerRuntime();
        VarrowAppModel& model = harness.make();
        const std::function<EmptyView()> view = make(model);
        // Before the configuration changes, a not-installed row must already match, and a runtime
        // row must not match yet, since it still shows the not-installed text.
        QCOMPARE(view().text == text, !runtime);
        if (runtime) {
            // Saving a configuration that names the checkout gives the model a runtime; settle
            // lets the panel react before it is read again.
            model.saveConfiguration(test::AppModelHarness::runnerConfiguration(checkout));
            QVERIFY(model.hasRunnerRuntime());
            settle();
        }
        const EmptyView shown = view();
        QCOMPARE(shown.text, text);
        QCOMPARE(shown.offered, offers);
    }

    // Starts with both lists published, so the panel is populated at construction. The picker
    // lists titles in list order and preselects the stored default; Save stays disabled while the
    // choice equals it. With no escalations the caption is hidden and no labels exist.
    void defaultAccessSelectsAndSaves()
    {
        test::AppModelHarness harness;
        VarrowAppModel& model = harness.make();
        harness.probe().setPermissionPolicies(
            policies({policy("p1", "Standard"), policy("p2", "Strict")}));
        harness.probe().setPermissionFolderBindings(bindings("p1"));
        auto actions = std::make_shared<Actions>();
        PermissionDefaultAccessPanel panel(model, actions);
        QCOMPARE(panel.selectedPolicyID(), QStringLiteral("p1"));
        QCOMPARE(comboItems(panel.policyPicker()), (QStringList{"Standard", "Strict"}));
        QCOMPARE(panel.policyPicker()->currentText(), QStringLiteral("Standard"));
        QVERIFY(!panel.saveButton()->isEnabled());
        QVERIFY(panel.escalationCaption()->isHidden());
        QVERIFY(panel.escalationLabels().isEmpty());

        // Choosing index 1 selects "Strict" (p2), which differs from the stored p1, so Save
        // becomes enabled.
        panel.policyPicker()->setCurrentIndex(1);
        QCOMPARE(panel.selectedPolicyID(), QStringLiteral("p2"));
        QVERIFY(panel.saveButton()->isEnabled());
        panel.saveButton()->click();
        QTRY_COMPARE(actions->defaultBindings.size(), 1);
        // The saved binding must be the model's stored default binding with only defaultPolicyId
        // changed, so its revision, escalations, timestamp and digest pass through untouched.
        PermissionDefaultBinding expected = model.permissionFolderBindings()->defaultBinding;
        expected.defaultPolicyId = QStringLiteral("p2");
        QCOMPARE(actions->defaultBindings.at(0), expected);
        QCOMPARE(actions->defaultBindings.at(0).revision, 7);

        // A refresh with the same stored default keeps the unsaved choice; a new stored default
        // replaces it.
        harness.probe().setPermissionFolderBindings(bindings("p1"));
        settle();
        QCOMPARE(panel.selectedPolicyID(), QStringLiteral("p2"));
        // The new stored default p3 replaces the choice, and its two escalations are shown in
        // binding order: available reads "Always available" and blocked reads "Never".
        harness.probe().setPermissionFolderBindings(
            bindings("p3", {PermissionEscalation{"p2", PermissionEscalationEntry::available},
                            PermissionEscalation{"p1", PermissionEscalationEntry::blocked}}));
        settle();
        QCOMPARE(panel.selectedPolicyID(), QStringLiteral("p3"));
        // The stored default names no listed policy: no visible choice, nothing to save.
        QCOMPARE(panel.policyPicker()->currentIndex(), -1);
        QVERIFY(!panel.saveButton()->isEnabled());
        QCOMPARE(panel.escalationLabels(), (QStringList{"Always available", "Never"}));
        QVERIFY(!panel.escalationCaption()->isHidden());
    }

    // ---- Folder access -------------------------------------------------------------------------

    void folderAccessBeforeTheRunnerAnswers()
    {
        // The chooser counts its calls and returns std::nullopt, so a click must reach the dialog
        // once and record nothing.
        test::AppModelHarness harness;
        test::RunnerCheckout checkout;
        harness.useRunner(checkout);
        auto actions = std::make_shared<Actions>();
        int asked = 0;
        PermissionFolderAccessPanel panel(harness.make(), actions, [&asked](QWidget*) {
            ++asked;
            return std::optional<QString>();
        });
        QCOMPARE(panel.addFolderButton()->text(), QStringLiteral("Add folder\u2026"));
        // While nothing has arrived, adding a folder is disabled and the placeholder promises
        // folder policies.
        QVERIFY(!panel.addFolderButton()->isEnabled());
        QCOMPARE(panel.placeholder()->text(),
                 QStringLiteral("Varrow will show folder policies when local services are ready."));
        // Bindings with no folders, plus an empty policy list, switch the placeholder to the
        // inherit message; adding stays disabled because no policy is listed.
        harness.probe().setPermissionPolicies(policies({}));
        harness.probe().setPermissionFolderBindings(bindings("p1"));
        settle();
        QVERIFY(!panel.addFolderButton()->isEnabled());
        QCOMPARE(panel.placeholder()->text(),
                 QStringLiteral("No folder-specific policies. The default policy applies to this "
                                "computer's folders."));
        // Cancelling the dialog adds nothing.
        harness.probe().setPermissionPolicies(policies({policy("p1", "Standard")}));
        settle();
        QVERIFY(panel.addFolderButton()->isEnabled());
        panel.addFolderButton()->click();
        QCOMPARE(asked, 1);
        settle();
        QVERIFY(actions->operations.isEmpty());
    }

    // Uses a model without a runner and publishes both lists before building the panel, so rows
    // exist from the start; harness.model() returns that same model.
    void folderRowsAndActions()
    {
        test::AppModelHarness harness;
        harness.make();
        harness.probe().setPermissionPolicies(policies({policy("p1", "Standard")}));
        // Three folders cover each policy case: inherited (no id), a listed policy with
        // escalations, and an id not in the list.
        const auto inherit = folder("b1", "/home/u/Projects", std::nullopt);
        const auto strict =
            folder("b2", "/srv/data", QStringLiteral("p1"),
                   {PermissionEscalation{"p9", PermissionEscalationEntry::request},
                    PermissionEscalation{"p8", PermissionEscalationEntry::blocked}});
        const auto unknown = folder("b3", "/opt", QStringLiteral("gone"));
        harness.probe().setPermissionFolderBindings(bindings("p1", {}, {inherit, strict, unknown}));
        auto actions = std::make_shared<Actions>();
        // The chooser returns a real temporary directory with a trailing slash, so the recorded
        // path shows how the panel normalises it.
        QTemporaryDir dir;
        const QString chosen = dir.path() + QStringLiteral("/");
        PermissionFolderAccessPanel panel(harness.model(), actions,
                                          [&chosen](QWidget*) { return std::optional(chosen); });
        // Rows appear in binding order. Inherit shows no escalation line. The listed policy shows
        // its title, with request read as "Ask first" and blocked as "Never". The unknown id is
        // shown as it stands.
        QVERIFY(panel.placeholder()->isHidden());
        const QList<QWidget*> rows = panel.rows();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(texts(rows.at(0), "folderPath"), QStringList{"/home/u/Projects"});
        QCOMPARE(texts(rows.at(0), "folderPolicy"), QStringList{"Inherits the default policy"});
        QCOMPARE(texts(rows.at(0), "folderEscalations"), QStringList());
        QCOMPARE(texts(rows.at(1), "folderPolicy"), QStringList{"Standard"});
        QCOMPARE(texts(rows.at(1), "folderEscalations"),
                 QStringList{"Escalations: Ask first, Never"});
        QCOMPARE(texts(rows.at(2), "folderPolicy"), QStringList{"gone"});
        QCOMPARE(panel.policyTitle(QStringLiteral("p1")), QStringLiteral("Standard"));

        // Remove is clicked twice on the same row before events run, and both clicks are recorded,
        // so nothing here collapses repeated deletions.
        rows.at(1)->findChild<QPushButton*>(QStringLiteral("removeButton"))->click();
        rows.at(1)->findChild<QPushButton*>(QStringLiteral("removeButton"))->click();
        QTRY_COMPARE(actions->deletedFolders.size(), 2);
        QCOMPARE(actions->deletedFolders.at(0), strict);

        // The recorded addition drops the trailing slash, giving dir.path(), and carries no
        // policy, so the new folder inherits the default.
        panel.addFolderButton()->click();
        QTRY_COMPARE(actions->folderAdditions.size(), 1);
        QCOMPARE(actions->folderAdditions.at(0).path, dir.path());
        QVERIFY(!actions->folderAdditions.at(0).defaultPolicyID.has_value());
        // The root path is kept as "/" rather than trimmed to an empty string.
        QCOMPARE(PermissionFolderAccessPanel::folderPath(QStringLiteral("/")), QStringLiteral("/"));
    }

    // ---- Policy library: the editing state ----------------------------------------------------

    void ruleLabels()
    {
        // One catalogue capability and one tool module supply the names that capability and tool
        // labels resolve through.
        const QList<PermissionCapability> catalogue{
            capability("fs.read", "Read files", "file_system")};
        NativeToolLibraryPresentation tools;
        NativeToolModulePresentation nmap;
        nmap.id = QStringLiteral("nmap");
        nmap.title = QStringLiteral("Network scanner");
        tools.modules << nmap;
        // Builds a label for a rule of the given kind and target, passing the tool library or,
        // with withTools false, std::nullopt.
        const auto label = [&](PermissionSelectorKind kind, std::optional<QString> id,
                               bool withTools = true) {
            return ruleLabel(rule("r", kind, std::move(id), PermissionDecision::ask), catalogue,
                             withTools ? std::optional(tools) : std::nullopt);
        };
        // Category labels come from the id itself: underscores become spaces and each word is
        // capitalised with the rest lowercased, e.g. "FILE_system" gives "File System". A category
        // rule with no target gives an empty label.
        QCOMPARE(label(PermissionSelectorKind::all, std::nullopt),
                 QStringLiteral("All capabilities"));
        QCOMPARE(label(PermissionSelectorKind::category, QStringLiteral("network_access")),
                 QStringLiteral("Network Access"));
        QCOMPARE(label(PermissionSelectorKind::category, QStringLiteral("FILE_system")),
                 QStringLiteral("File System"));
        QCOMPARE(label(PermissionSelectorKind::category, std::nullopt), QString());
        QCOMPARE(label(PermissionSelectorKind::capability, QStringLiteral("fs.read")),
                 QStringLiteral("Read files"));
        // Unknown or missing capability ids fall back to a generic phrase, and a tool id falls
        // back the same way when no tool library is passed.
        QCOMPARE(label(PermissionSelectorKind::capability, QStringLiteral("fs.write")),
                 QStringLiteral("A registered capability"));
        QCOMPARE(label(PermissionSelectorKind::capability, std::nullopt),
                 QStringLiteral("A registered capability"));
        QCOMPARE(label(PermissionSelectorKind::tool, QStringLiteral("nmap")),
                 QStringLiteral("Network scanner"));
        QCOMPARE(label(PermissionSelectorKind::tool, QStringLiteral("nmap"), false),
                 QStringLiteral("A registered tool"));
    }

    // The count line joins the default decision's label and the rule count, singular only for
    // exactly one: 0 rules and 2 rules read "rules", 1 reads "rule".
    void countLines()
    {
        auto p = policy("p", "P");
        QCOMPARE(policyCountLine(p), QStringLiteral("Default: Ask first \u2022 0 specific rules"));
        p.rules << rule("r1", PermissionSelectorKind::all, std::nullopt, PermissionDecision::deny);
        QCOMPARE(policyCountLine(p), QStringLiteral("Default: Ask first \u2022 1 specific rule"));
        p.rules << rule("r2", PermissionSelectorKind::all, std::nullopt, PermissionDecision::deny);
        p.defaultDecision = PermissionDecision::allow;
        QCOMPARE(policyCountLine(p),
                 QStringLiteral("Default: Always available \u2022 2 specific rules"));
    }

    // makeUuid is injected, so generated ids are predictable: "uuid-1", "uuid-2" and so on.
    // beginNew marks the state with the id "new" and selects capability with no target, so adding
    // a rule is not yet possible.
    void addRuleUpdatesOrAppends()
    {
        PermissionPolicyEditorState state;
        int next = 0;
        state.makeUuid = [&next] { return QStringLiteral("uuid-%1").arg(++next); };
        state.beginNew();
        QCOMPARE(state.editingPolicyID, std::optional<QString>(QStringLiteral("new")));
        QCOMPARE(state.selectedSelectorKind, PermissionSelectorKind::capability);
        QVERIFY(!state.canAddRule());
        state.addRule(); // no target: nothing happens
        QVERIFY(state.rules.isEmpty());

        // The all kind needs no target, so it can be added at once. Adding gives the id "rule."
        // plus a fresh uuid, resets the decision picker to ask and keeps the kind.
        state.setSelectorKind(PermissionSelectorKind::all);
        QVERIFY(state.canAddRule());
        state.ruleDecision = PermissionDecision::deny;
        state.addRule();
        QCOMPARE(state.rules.size(), 1);
        QCOMPARE(state.rules.at(0).ruleId, QStringLiteral("rule.uuid-1"));
        QVERIFY(!state.rules.at(0).selector.id.has_value());
        QCOMPARE(state.ruleDecision, PermissionDecision::ask);
        QCOMPARE(state.selectedSelectorKind, PermissionSelectorKind::all);
        state.ruleDecision = PermissionDecision::allow;
        // A second all rule matches the existing one by selector, so its decision is updated to
        // allow instead of appending a duplicate.
        state.addRule();
        QCOMPARE(state.rules.size(), 1);
        QCOMPARE(state.rules.at(0).decision, PermissionDecision::allow);

        // A rule with a resource scope is not the same rule.
        state.setSelectorKind(PermissionSelectorKind::capability);
        // The scoped rule shares the capability selector but carries a resource, so adding the
        // unscoped one appends a third rule (uuid-2) and clears the target.
        PermissionRule scoped = rule("rule.scoped", PermissionSelectorKind::capability,
                                     QStringLiteral("fs.read"), PermissionDecision::ask);
        scoped.resource = PermissionRuleResource{QStringLiteral("workspace"), {}};
        state.rules << scoped;
        state.selectedSelectorID = QStringLiteral("fs.read");
        state.ruleDecision = PermissionDecision::deny;
        state.addRule();
        QCOMPARE(state.rules.size(), 3);
        QCOMPARE(state.rules.at(2).ruleId, QStringLiteral("rule.uuid-2"));
        QVERIFY(state.selectedSelectorID.isEmpty());
        state.selectedSelectorID = QStringLiteral("fs.read");
        state.ruleDecision = PermissionDecision::allow;
        // The next add with the same target matches the unscoped rule at index 2 and updates it;
        // the scoped rule at index 1 keeps ask.
        state.addRule();
        QCOMPARE(state.rules.size(), 3);
        QCOMPARE(state.rules.at(2).decision, PermissionDecision::allow);
        QCOMPARE(state.rules.at(1).decision, PermissionDecision::ask);

        // Changing the kind clears the target.
        state.setSelectorKind(PermissionSelectorKind::category);
        state.selectedSelectorID = QStringLiteral("network");
        state.setSelectorKind(PermissionSelectorKind::tool);
        QVERIFY(state.selectedSelectorID.isEmpty());
        QVERIFY(!state.canAddRule());

        // Reading a decision past the end gives deny; the out-of-range write is expected to be
        // tolerated, and a valid index is written normally.
        QCOMPARE(state.ruleDecisionAt(9), PermissionDecision::deny);
        state.setRuleDecisionAt(9, PermissionDecision::allow);
        state.setRuleDecisionAt(0, PermissionDecision::deny);
        QCOMPARE(state.ruleDecisionAt(0), PermissionDecision::deny);

        // canSave ignores surrounding spaces, so a blank title fails; the draft keeps the title
        // untrimmed.
        state.title = QStringLiteral("   ");
        QVERIFY(!state.canSave());
        state.title = QStringLiteral(" Name ");
        QVERIFY(state.canSave());
        // A draft without an existing policy gets a fresh "policy." id each call, so two drafts
        // never share one; passing a policy keeps that policy's id.
        const PermissionPolicyDraft first = state.draft(std::nullopt);
        const PermissionPolicyDraft second = state.draft(std::nullopt);
        QCOMPARE(first.title, QStringLiteral(" Name "));
        QVERIFY(first.policyId.startsWith(QStringLiteral("policy.uuid-")));
        QVERIFY(first.policyId != second.policyId);
        QCOMPARE(first.rules, state.rules);
        QCOMPARE(state.draft(policy("p7", "x")).policyId, QStringLiteral("p7"));

        // reset clears the editing id and rules but leaves the default decision as it was;
        // beginNew then restores ask and the capability kind.
        state.decision = PermissionDecision::deny;
        state.reset();
        QVERIFY(!state.editingPolicyID);
        QVERIFY(state.rules.isEmpty());
        QCOMPARE(state.decision, PermissionDecision::deny);
        state.beginNew();
        QCOMPARE(state.decision, PermissionDecision::ask);
        QCOMPARE(state.selectedSelectorKind, PermissionSelectorKind::capability);
    }

    // Duplicates collapse and ordering is case-sensitive, so "Zeta" sorts before the lowercase
    // names.
    void categoriesAreDistinctAndSorted()
    {
        QCOMPARE(sortedCategories({capability("a", "A", "network"), capability("b", "B", "file"),
                                   capability("c", "C", "network"), capability("d", "D", "Zeta")}),
                 (QStringList{"Zeta", "file", "network"}));
    }

    // ---- Policy library: the panel ------------------------------------------------------------

    void libraryRows()
    {
        // A runner with no answers yet shows the waiting line; clicking "New policy" then creates
        // no editor, but the request is kept.
        test::AppModelHarness harness;
        test::RunnerCheckout checkout;
        harness.useRunner(checkout);
        auto actions = std::make_shared<Actions>();
        PermissionPolicyLibraryPanel panel(harness.make(), actions);
        QVERIFY(!panel.waitingLine()->isHidden());
        QCOMPARE(panel.waitingLine()->text(),
                 QStringLiteral("Varrow will show policies when local services are ready."));
        // "New policy" sets the marker; the editor shows once a list is published.
        panel.newPolicyButton()->click();
        QVERIFY(panel.editor() == nullptr);

        // Five category rules, more than the row shows, so the row's rule lines are visibly
        // capped.
        QList<PermissionRule> five;
        for (int i = 0; i < 5; ++i) {
            five << rule(QStringLiteral("r%1").arg(i), PermissionSelectorKind::category,
                         QStringLiteral("cat_%1").arg(i), PermissionDecision::deny);
        }
        const auto big = policy("p1", "Big", five, "Five rules");
        const auto empty = policy("p2", "Empty");
        // Publishing the list hides the waiting line, lists both policies and opens the pending
        // "New policy" editor.
        harness.probe().setPermissionPolicies(policies({big, empty}));
        settle();
        QVERIFY(panel.waitingLine()->isHidden());
        QCOMPARE(panel.policyRows().size(), 2);
        QVERIFY(panel.editor() != nullptr);
        QCOMPARE(texts(panel.editor(), "editorHeading"), QStringList{"New policy"});

        QWidget* first = panel.policyRows().at(0);
        // The row shows its summary, the count line and the first three rule lines; "cat_0"
        // renders as "Cat 0" and deny as "Never". An empty summary falls back to the default
        // decision's label.
        QCOMPARE(texts(first, "policySummary"), QStringList{"Five rules"});
        QCOMPARE(texts(first, "policyCount"),
                 QStringList{"Default: Ask first \u2022 5 specific rules"});
        QCOMPARE(
            texts(first, "policyRuleLine"),
            (QStringList{"\u2022 Cat 0: Never", "\u2022 Cat 1: Never", "\u2022 Cat 2: Never"}));
        QCOMPARE(texts(panel.policyRows().at(1), "policySummary"), QStringList{"Ask first"});

        // Deleting records the exact policy and leaves the open "New policy" editor as it was.
        first->findChild<QPushButton*>(QStringLiteral("deleteButton"))->click();
        QTRY_COMPARE(actions->deletedPolicies.size(), 1);
        QCOMPARE(actions->deletedPolicies.at(0), big);
        QCOMPARE(panel.state().editingPolicyID, std::optional<QString>(QStringLiteral("new")));
    }

    void libraryEditorBuildsAndSaves()
    {
        test::AppModelHarness harness;
        harness.make();
        // Publishing capabilities gives the editor a catalogue, which is what enables the rule
        // builder in this test.
        harness.probe().setPermissionCapabilities(
            {capability("fs.read", "Read files", "file_system"),
             capability("net.scan", "Scan network", "network_access")});
        const auto existing = policy(
            "p1", "Standard",
            {rule("r1", PermissionSelectorKind::all, std::nullopt, PermissionDecision::allow)});
        harness.probe().setPermissionPolicies(policies({existing, policy("p2", "Other")}));
        auto actions = std::make_shared<Actions>();
        PermissionPolicyLibraryPanel panel(harness.model(), actions);
        int next = 0;
        // The injected maker makes the added rule's id predictable: "rule.u1".
        panel.setUuidMaker([&next] { return QStringLiteral("u%1").arg(++next); });

        // Editing the first policy puts the editor where its row was, leaving one row. The name,
        // rule labels, the remove button's accessible name and the button text come from the
        // existing policy.
        panel.policyRows().at(0)->findChild<QPushButton*>(QStringLiteral("editButton"))->click();
        QWidget* editor = panel.editor();
        QVERIFY(editor);
        QCOMPARE(texts(editor, "editorHeading"), QStringList{"Edit policy"});
        QCOMPARE(panel.policyRows().size(), 1); // the editor takes the row's place
        QCOMPARE(editor->findChild<QLineEdit*>(QStringLiteral("policyNameField"))->text(),
                 QStringLiteral("Standard"));
        QCOMPARE(texts(editor, "ruleLabel"), QStringList{"All capabilities"});
        QCOMPARE(
            editor->findChild<QToolButton*>(QStringLiteral("removeRuleButton"))->accessibleName(),
            QStringLiteral("Remove All capabilities rule"));
        QCOMPARE(editor->findChild<QPushButton*>(QStringLiteral("savePolicyButton"))->text(),
                 QStringLiteral("Save policy"));

        // Category chooser: "Choose category", then the sorted, readable categories.
        auto* kind = editor->findChild<QComboBox*>(QStringLiteral("ruleKindPicker"));
        // The kind picker starts on "A capability"; choosing index 1 switches to categories, after
        // which the editor is fetched again rather than the old pointer reused.
        QCOMPARE(comboItems(kind),
                 (QStringList{"All capabilities", "A category", "A capability", "A tool"}));
        QCOMPARE(kind->currentText(), QStringLiteral("A capability"));
        kind->setCurrentIndex(1);
        editor = panel.editor();
        auto* target = editor->findChild<QComboBox*>(QStringLiteral("ruleTargetPicker"));
        // Target pickers lead with a "Choose …" entry at index 0; "Add rule" stays disabled until
        // a real entry is picked, so index 2 selects "Network Access".
        QCOMPARE(comboItems(target),
                 (QStringList{"Choose category", "File System", "Network Access"}));
        auto* add = editor->findChild<QPushButton*>(QStringLiteral("addRuleButton"));
        QVERIFY(!add->isEnabled());
        target->setCurrentIndex(2);
        QVERIFY(add->isEnabled());
        // Switching the kind clears the choice and disables "Add rule" until a tool is chosen.
        editor->findChild<QComboBox*>(QStringLiteral("ruleKindPicker"))->setCurrentIndex(3);
        editor = panel.editor();
        QCOMPARE(comboItems(editor->findChild<QComboBox*>(QStringLiteral("ruleTargetPicker"))),
                 QStringList{"Choose tool"});
        QVERIFY(!editor->findChild<QPushButton*>(QStringLiteral("addRuleButton"))->isEnabled());

        // Index 2 of the target list is "Scan network". Index 2 of the access picker gives deny,
        // which the saved rule confirms.
        editor->findChild<QComboBox*>(QStringLiteral("ruleKindPicker"))->setCurrentIndex(2);
        editor = panel.editor();
        target = editor->findChild<QComboBox*>(QStringLiteral("ruleTargetPicker"));
        QCOMPARE(comboItems(target),
                 (QStringList{"Choose capability", "Read files", "Scan network"}));
        target->setCurrentIndex(2);
        editor->findChild<QComboBox*>(QStringLiteral("ruleAccessPicker"))->setCurrentIndex(2);
        editor->findChild<QPushButton*>(QStringLiteral("addRuleButton"))->click();
        editor = panel.editor();
        // The new rule is appended after the existing one; the target returns to its placeholder
        // and the access picker returns to "Ask first".
        QCOMPARE(texts(editor, "ruleLabel"), (QStringList{"All capabilities", "Scan network"}));
        QCOMPARE(editor->findChild<QComboBox*>(QStringLiteral("ruleTargetPicker"))->currentText(),
                 QStringLiteral("Choose capability"));
        QCOMPARE(editor->findChild<QComboBox*>(QStringLiteral("ruleAccessPicker"))->currentText(),
                 QStringLiteral("Ask first"));

        // Change the first rule's decision, then save against the existing policy.
        editor->findChildren<QComboBox*>(QStringLiteral("ruleDecisionPicker"))
            .at(0)
            ->setCurrentIndex(2);
        // A failed save is recorded like any other, but the editor stays open and still edits p1.
        actions->saveResult = false;
        editor->findChild<QPushButton*>(QStringLiteral("savePolicyButton"))->click();
        QTRY_COMPARE(actions->policySaves.size(), 1);
        const auto& saved = actions->policySaves.at(0);
        // The save carries the original policy and a draft keeping its id, title and rule id, with
        // the appended capability rule built from the chosen target.
        QCOMPARE(saved.existing, std::optional(existing));
        QCOMPARE(saved.draft.policyId, QStringLiteral("p1"));
        QCOMPARE(saved.draft.title, QStringLiteral("Standard"));
        QCOMPARE(saved.draft.rules.size(), 2);
        QCOMPARE(saved.draft.rules.at(0).ruleId, QStringLiteral("r1"));
        QCOMPARE(saved.draft.rules.at(0).decision, PermissionDecision::deny);
        QCOMPARE(
            saved.draft.rules.at(1).selector,
            PermissionRuleSelector(PermissionSelectorKind::capability, QStringLiteral("net.scan")));
        QCOMPARE(saved.draft.rules.at(1).decision, PermissionDecision::deny);
        QCOMPARE(saved.draft.rules.at(1).ruleId, QStringLiteral("rule.u1"));
        // A failed save keeps the editor open with its fields.
        settle();
        QCOMPARE(panel.state().editingPolicyID, std::optional<QString>(QStringLiteral("p1")));
        QVERIFY(panel.editor());

        // A successful save closes the editor, clears the editing id and restores both rows.
        actions->saveResult = true;
        panel.editor()->findChild<QPushButton*>(QStringLiteral("savePolicyButton"))->click();
        QTRY_VERIFY(!panel.state().editingPolicyID.has_value());
        QVERIFY(panel.editor() == nullptr);
        QCOMPARE(panel.policyRows().size(), 2);
    }

    // No capabilities are published, so the editor has no rule builder. Existing rules still show
    // fallback labels and remain editable and removable.
    void rulesStayEditableWithoutACatalogue()
    {
        test::AppModelHarness harness;
        harness.make();
        const auto existing = policy("p1", "Standard",
                                     {rule("r1", PermissionSelectorKind::capability,
                                           QStringLiteral("gone"), PermissionDecision::allow),
                                      rule("r2", PermissionSelectorKind::tool,
                                           QStringLiteral("nmap"), PermissionDecision::ask)});
        harness.probe().setPermissionPolicies(policies({existing}));
        auto actions = std::make_shared<Actions>();
        PermissionPolicyLibraryPanel panel(harness.model(), actions);
        panel.beginEditing(existing);
        QWidget* editor = panel.editor();
        // No catalogue: no rule builder, but the rules can still be changed and removed.
        QVERIFY(editor->findChild<QComboBox*>(QStringLiteral("ruleKindPicker")) == nullptr);
        QCOMPARE(texts(editor, "ruleLabel"),
                 (QStringList{"A registered capability", "A registered tool"}));
        // Decision pickers list "Always available", "Ask first" and "Never" in that order, so
        // index 0 sets allow on the tool rule.
        const auto pickers = editor->findChildren<QComboBox*>(QStringLiteral("ruleDecisionPicker"));
        QCOMPARE(pickers.at(1)->accessibleName(), QStringLiteral("Access for A registered tool"));
        QCOMPARE(comboItems(pickers.at(1)),
                 (QStringList{"Always available", "Ask first", "Never"}));
        pickers.at(1)->setCurrentIndex(0);
        QCOMPARE(panel.state().rules.at(1).decision, PermissionDecision::allow);
        // Removing the first rule leaves only r2, and the rebuilt editor shows just its label.
        auto* remove = editor->findChildren<QToolButton*>(QStringLiteral("removeRuleButton")).at(0);
        QCOMPARE(remove->toolTip(), QStringLiteral("Remove this rule"));
        remove->click();
        QCOMPARE(panel.state().rules.size(), 1);
        QCOMPARE(panel.state().rules.at(0).ruleId, QStringLiteral("r2"));
        QCOMPARE(texts(panel.editor(), "ruleLabel"), QStringList{"A registered tool"});
    }

    // With no catalogue a new policy shows the no-rules line and no builder; "Create policy" stays
    // disabled until the name has non-blank text.
    void newPolicyNeedsAName()
    {
        test::AppModelHarness harness;
        harness.make();
        harness.probe().setPermissionPolicies(policies({policy("p1", "Standard")}));
        auto actions = std::make_shared<Actions>();
        PermissionPolicyLibraryPanel panel(harness.model(), actions);
        panel.newPolicyButton()->click();
        QWidget* editor = panel.editor();
        QCOMPARE(texts(editor, "noRulesLine"),
                 QStringList{"No specific rules. This policy's default access applies to every "
                             "registered capability."});
        QVERIFY(editor->findChild<QComboBox*>(QStringLiteral("ruleKindPicker")) == nullptr);
        auto* create = editor->findChild<QPushButton*>(QStringLiteral("savePolicyButton"));
        QCOMPARE(create->text(), QStringLiteral("Create policy"));
        QVERIFY(!create->isEnabled());
        auto* name = editor->findChild<QLineEdit*>(QStringLiteral("policyNameField"));
        // keyClicks appends, so the name becomes "   Lab ", which is enabled and saved untrimmed.
        QTest::keyClicks(name, QStringLiteral("   "));
        QVERIFY(!create->isEnabled());
        QTest::keyClicks(name, QStringLiteral("Lab "));
        QVERIFY(create->isEnabled());
        // Two clicks record two creations, each with its own generated id: "policy." (seven
        // characters) followed by 36 more.
        create->click();
        create->click();
        QTRY_COMPARE(actions->policySaves.size(), 2);
        QCOMPARE(actions->policySaves.at(0).draft.title, QStringLiteral("   Lab "));
        QVERIFY(!actions->policySaves.at(0).existing);
        QVERIFY(actions->policySaves.at(0).draft.policyId.startsWith(QStringLiteral("policy.")));
        QCOMPARE(actions->policySaves.at(0).draft.policyId.size(), 7 + 36);
        QVERIFY(actions->policySaves.at(0).draft.policyId !=
                actions->policySaves.at(1).draft.policyId);

        // Cancel closes; "Edit" on another policy replaces the content without a question.
        panel.newPolicyButton()->click();
        QTest::keyClicks(panel.editor()->findChild<QLineEdit*>(QStringLiteral("policyNameField")),
                         QStringLiteral("draft"));
        panel.editor()->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        QVERIFY(panel.editor() == nullptr);
        panel.newPolicyButton()->click();
        QCOMPARE(panel.editor()->findChild<QLineEdit*>(QStringLiteral("policyNameField"))->text(),
                 QString());
        QCOMPARE(panel.editor()
                     ->findChild<QComboBox*>(QStringLiteral("defaultAccessPicker"))
                     ->currentText(),
                 QStringLiteral("Ask first"));
        // "Edit" on a row replaces the open new-policy editor straight away with that policy's
        // fields.
        panel.policyRows().at(0)->findChild<QPushButton*>(QStringLiteral("editButton"))->click();
        QCOMPARE(panel.editor()->findChild<QLineEdit*>(QStringLiteral("policyNameField"))->text(),
                 QStringLiteral("Standard"));
    }
};

// Builds the test class and runs every slot under a widget application, since the panels need a
// QApplication.
QTEST_MAIN(PermissionPanelsTest)
#include "tst_permission_panels.moc"
