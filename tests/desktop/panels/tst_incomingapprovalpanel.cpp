/*
 * Qt Test suite that drives the incoming approval panel against a harness model whose bridge fails
 * every answer. It checks the texts for each request kind, the optional verification code row, and
 * the grant section with its duration and cadence pickers. It also covers scope display names, the
 * expiry countdown, the exact values each answer sends, and the delegated-approval card. Every
 * test builds its panel through makePanel, which first lists the request on the harness probe and
 * then hands the panel a clock lambda that reads m_now, so a test moves time just by assigning
 * m_now. init rebuilds the harness before each test, and cleanup waits for the model to go idle
 * before destroying it.
 */
#include "desktop/panels/DelegatedApprovalRequestCard.h"
#include "desktop/panels/IncomingApprovalPanel.h"
#include "desktop/ui/Accessibility.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Theme.h"

#include "core/hosted/BridgeError.h"
#include "support/AppModelHarness.h"

#include "support/WidgetLookup.h"
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace varrow;
using panels::DelegatedApprovalRequestCard;
using panels::IncomingApprovalPanel;
using test::AppModelHarness;

// Registering these types lets QTest::addColumn and QFETCH carry them as row values in the
// data-driven tests below.
Q_DECLARE_METATYPE(varrow::ControlRequestKind)
Q_DECLARE_METATYPE(varrow::IncomingControlRequest)
using OptionalText = std::optional<QString>;
// The alias gives the optional text one metatype, so a row can hold no value at all or an empty
// QString, and verificationCodeRowOnlyWithACode tests both.
Q_DECLARE_METATYPE(OptionalText)

using varrow::test::labelText;
using varrow::test::labelTexts;

namespace {

// Every request's expiry is measured from this fixed instant, and m_now is reset to it before each
// test, so the countdown texts do not depend on the real clock. UTC keeps the result independent
// of the machine's time zone.
const QDateTime now = QDateTime(QDate(2026, 3, 14), QTime(9, 0), Qt::UTC);

// Builds the request shared by every test. The ID "req_1" is what answersSendTheChosenValues
// expects as the second sent argument. The label holds angle brackets so textsByKind can prove it
// is shown as plain text. The expiry is 75 minutes (4500 s) after now, which produces "1 hour
// (75:00)" in the expiry test.
IncomingControlRequest request(ControlRequestKind kind,
                               std::optional<RequestedCapabilityGrant> grant = std::nullopt)
{
    IncomingControlRequest result;
    result.requestID = QStringLiteral("req_1");
    result.kind = kind;
    result.clientLabel = QStringLiteral("ChatGPT <Work>");
    result.displayFingerprint = QStringLiteral("4F2A-19C3");
    result.expiresAt = now.addSecs(75 * 60);
    result.requestedGrant = std::move(grant);
    return result;
}

// Builds a grant with two scopes in a fixed order and a 3600 s lifetime; each test varies the
// bundle, the consequential flag and the window flag. The scope order matters, because
// grantSectionOnlyWithARequestedGrant expects the rows in the order received.
RequestedCapabilityGrant grant(std::optional<QString> bundleID, bool consequential,
                               bool grantWindow)
{
    RequestedCapabilityGrant result;
    result.scopes = {QStringLiteral("macos_security_posture"),
                     QStringLiteral("macos_firewall_set")};
    result.expiresInSeconds = 3600;
    result.bundleID = std::move(bundleID);
    result.hasConsequentialCapabilities = consequential;
    result.allowsGrantWindow = grantWindow;
    return result;
}

// Builds the delegated-approval binding. Each digest is 64 characters long (60 + 4 and 56 + 8),
// with a distinct tail so the two digests can be told apart.
RequestedDelegatedApproval binding()
{
    RequestedDelegatedApproval result;
    result.targetDeviceID = QStringLiteral("varrow-macos-target");
    result.approverDeviceID = QStringLiteral("varrow-macos-approver");
    result.action = QStringLiteral("remote_session");
    result.subjectID = QStringLiteral("session.abc");
    result.requestDigest = QString(60, QLatin1Char('a')) + QStringLiteral("bcde");
    result.parametersDigest = QString(56, QLatin1Char('1')) + QStringLiteral("23456789");
    result.approvalTTLSeconds = 300;
    return result;
}

// Returns the picker's item texts in index order, so a test can compare the whole list at once.
QStringList items(const QComboBox* picker)
{
    QStringList result;
    for (int i = 0; i < picker->count(); ++i) {
        result << picker->itemText(i);
    }
    return result;
}

// setCurrentIndex alone does not emit activated, which QComboBox raises only on user interaction.
// Emitting it by hand makes code that listens only to user choices see the change as well.
void choose(QComboBox* picker, int index)
{
    picker->setCurrentIndex(index);
    Q_EMIT picker->activated(index);
}

} // namespace

class IncomingApprovalPanelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The theme is applied once for the whole run, so the palette colours that
    // changesPickerOnlyWhenTheGrantAllowsAWindow compares against ui::colors come from the same
    // theme.
    void initTestCase() { ui::applyApplicationTheme(*qApp); }
    void init();
    void cleanup();

    void textsByKind_data();
    void textsByKind();
    void verificationCodeRowOnlyWithACode_data();
    void verificationCodeRowOnlyWithACode();
    void grantSectionOnlyWithARequestedGrant();
    void permissionLengthPickerAndItsDetail();
    void initialLengthFollowsTheReadOnlyBundle_data();
    void initialLengthFollowsTheReadOnlyBundle();
    void durableGrantLabelAndDetail_data();
    void durableGrantLabelAndDetail();
    void changesPickerOnlyWhenTheGrantAllowsAWindow();
    void scopesOfOtherKindsShowTheRequestedLifetime_data();
    void scopesOfOtherKindsShowTheRequestedLifetime();
    void capabilityNames_data();
    void capabilityNames();
    void expiryLineCountsDownThenSaysItExpired();
    void answersSendTheChosenValues_data();
    void answersSendTheChosenValues();
    void delegatedCardFollowsThePanelsState();

private:
    // A paired model with `shown` as its pending request; answers fail at the bridge, so the
    // request stays listed and every click reaches the bridge.
    std::unique_ptr<IncomingApprovalPanel> makePanel(const IncomingControlRequest& shown);

    // Recreated in init and destroyed in cleanup, so no test sees another test's bridge calls or
    // model state.
    std::unique_ptr<AppModelHarness> m_harness;
    // The value the panel's clock lambda returns. Tests advance it to drive the expiry line
    // without waiting in real time.
    QDateTime m_now;
};

// Paired state and the failure script are set before make(), so the model it builds starts paired
// and its bridge already fails respondToControlRequest with a transport error.
void IncomingApprovalPanelTest::init()
{
    m_harness = std::make_unique<AppModelHarness>();
    m_harness->storePairedState();
    m_harness->bridge->respondToControlRequestScript.setFailure(
        BridgeError::transport(QStringLiteral("offline")));
    m_harness->make();
    m_now = now;
}

// QTRY_VERIFY polls while the event loop runs, so an answer still in flight finishes before its
// model is destroyed.
void IncomingApprovalPanelTest::cleanup()
{
    // Let started answers finish before the model goes.
    QTRY_VERIFY(!m_harness->model().isWorking());
    m_harness.reset();
}

// The request is set on the probe before the panel is built, so the model lists it. The lambda
// captures this, so every later change to m_now reaches the panel's clock.
std::unique_ptr<IncomingApprovalPanel>
IncomingApprovalPanelTest::makePanel(const IncomingControlRequest& shown)
{
    m_harness->probe().setIncomingControlRequests({shown});
    return std::make_unique<IncomingApprovalPanel>(m_harness->model(), shown,
                                                   [this] { return m_now; });
}

// One row per request kind. Each symbol name must also exist in the icon set, and only the
// delegated approval uses its own wording on the approve button.
void IncomingApprovalPanelTest::textsByKind_data()
{
    QTest::addColumn<ControlRequestKind>("kind");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("approve");
    QTest::newRow("connection")
        << ControlRequestKind::connection << "rectangle.connected.to.line.below"
        << "Incoming connection"
        << "Approve only if you just asked ChatGPT <Work> to connect and the code matches. This "
           "connects that request to this computer; it does not approve any security changes."
        << "Approve on this computer";
    QTest::newRow("capability grant")
        << ControlRequestKind::capabilityGrant << "key.horizontal.fill"
        << "Permission request"
        << "Review the exact tools, how long they remain available, and whether Varrow must ask "
           "again before each change. You can revoke remembered permission at any time."
        << "Approve on this computer";
    QTest::newRow("delegated approval")
        << ControlRequestKind::delegatedApproval << "laptopcomputer.and.arrow.down"
        << "Remote approval request"
        << "Review the exact remote request below. Approval creates one short-lived, one-use "
           "authorization for the named device; it does not run the action or grant general "
           "access."
        << "Approve one-time request";
}

// Beyond the texts, this checks that a request with neither a binding nor a requested grant shows
// no delegated card and no grant section. The dismiss and deny labels are the same for every kind.
void IncomingApprovalPanelTest::textsByKind()
{
    QFETCH(ControlRequestKind, kind);
    QFETCH(QString, symbol);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    QFETCH(QString, approve);
    auto panel = makePanel(request(kind));
    QCOMPARE(panel->findChild<QLabel*>(QStringLiteral("kindSymbol"))->property("symbol").toString(),
             symbol);
    QVERIFY(ui::hasSymbol(symbol));
    QCOMPARE(labelText(*panel, QStringLiteral("title")), title);
    // The client's label is plain text, markup-looking characters included.
    QCOMPARE(labelText(*panel, QStringLiteral("clientLabel")), QStringLiteral("ChatGPT <Work>"));
    QCOMPARE(panel->findChild<QLabel*>(QStringLiteral("clientLabel"))->textFormat(), Qt::PlainText);
    QCOMPARE(labelText(*panel, QStringLiteral("detail")), detail);
    QCOMPARE(panel->approveButton()->text(), approve);
    QCOMPARE(panel->dismissButton()->text(), QStringLiteral("Not this computer"));
    QCOMPARE(panel->denyButton()->text(), QStringLiteral("Deny everywhere"));
    QVERIFY(!panel->delegatedCard());
    QVERIFY(!panel->findChild<QWidget*>(QStringLiteral("grantSection")));
}

// Both an absent fingerprint and an empty one must hide the row, so the panel has to test for
// emptiness as well as presence.
void IncomingApprovalPanelTest::verificationCodeRowOnlyWithACode_data()
{
    QTest::addColumn<OptionalText>("fingerprint");
    QTest::addColumn<bool>("shown");
    QTest::newRow("absent") << OptionalText() << false;
    QTest::newRow("empty") << OptionalText(QString()) << false;
    QTest::newRow("present") << OptionalText(QStringLiteral("4F2A-19C3")) << true;
}

// The title and the code label appear or vanish together. When shown, the code must be selectable
// by mouse so the user can copy it and compare it.
void IncomingApprovalPanelTest::verificationCodeRowOnlyWithACode()
{
    QFETCH(OptionalText, fingerprint);
    QFETCH(bool, shown);
    IncomingControlRequest shownRequest = request(ControlRequestKind::connection);
    shownRequest.displayFingerprint = fingerprint;
    auto panel = makePanel(shownRequest);
    auto* code = panel->findChild<QLabel*>(QStringLiteral("verificationCode"));
    QCOMPARE(code != nullptr, shown);
    QCOMPARE(panel->findChild<QLabel*>(QStringLiteral("verificationCodeTitle")) != nullptr, shown);
    if (shown) {
        QCOMPARE(labelText(*panel, QStringLiteral("verificationCodeTitle")),
                 QStringLiteral("Verification code"));
        QCOMPARE(code->text(), QStringLiteral("4F2A-19C3"));
        QVERIFY(code->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
}

// A capability-grant request without a requested grant gets no section and no picker, yet
// grantDuration still reports oneHour. That value is what an approval sends in the first row of
// answersSendTheChosenValues.
void IncomingApprovalPanelTest::grantSectionOnlyWithARequestedGrant()
{
    auto panel = makePanel(request(ControlRequestKind::capabilityGrant));
    QVERIFY(!panel->findChild<QWidget*>(QStringLiteral("grantSection")));
    QVERIFY(!panel->durationPicker());
    QCOMPARE(panel->grantDuration(), CapabilityGrantDuration::oneHour);

    auto withGrant =
        makePanel(request(ControlRequestKind::capabilityGrant, grant(std::nullopt, false, false)));
    auto* section = withGrant->findChild<QWidget*>(QStringLiteral("grantSection"));
    QVERIFY(section);
    // The first QLabel found in the section is taken to be its heading.
    QVERIFY(section->findChild<QLabel*>()->text() ==
            QStringLiteral("Varrow is asking permission to"));
    // One row per scope, in the order received.
    QStringList rows;
    // Only direct children of the section whose object name starts with "scope: " count as rows,
    // so nested widgets with similar names are not picked up twice.
    for (auto* row : section->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^scope: ")),
                                                     Qt::FindDirectChildrenOnly)) {
        rows << row->objectName() + QStringLiteral(" = ") +
                    row->findChild<QLabel*>(QStringLiteral("scopeName"))->text();
    }
    QCOMPARE(rows, QStringList({"scope: macos_security_posture = Check important Linux security "
                                "settings",
                                "scope: macos_firewall_set = Turn the Linux firewall on or off"}));
    // A permission request has the length picker instead of the requested lifetime.
    QVERIFY(!section->findChild<QLabel*>(QStringLiteral("requestedFor")));
}

// The bundle is not the read-only one, so the picker starts at index 1, "For one hour". The loop
// walks indexes 0 to 3 and checks the detail after each choice, ending on index 3, which maps to
// untilRevoked.
void IncomingApprovalPanelTest::permissionLengthPickerAndItsDetail()
{
    auto panel = makePanel(request(ControlRequestKind::capabilityGrant,
                                   grant(QStringLiteral("network_checks"), true, false)));
    QComboBox* picker = panel->durationPicker();
    QVERIFY(picker);
    QCOMPARE(picker->accessibleName(), QStringLiteral("Permission length"));
    QCOMPARE(items(picker),
             QStringList({"Only this check", "For one hour", "For this scan (8 hours)",
                          "Keep these tools available until revoked"}));
    QCOMPARE(picker->currentIndex(), 1);
    // The last detail is the "still asks" wording, because this grant has consequential
    // capabilities but no grant window.
    const QStringList details = {
        "Varrow can use this permission for one security check. A later check will ask again.",
        "Varrow can repeat these same checks for one hour on this accepted ChatGPT connection.",
        "Varrow can reuse these exact tools for this scan, up to eight hours.",
        "Varrow can reuse these exact tools until you revoke the permission, but each "
        "consequential change still asks on this computer."};
    QCOMPARE(labelText(*panel, QStringLiteral("durationDetail")), details[1]);
    for (int index = 0; index < 4; ++index) {
        choose(picker, index);
        QCOMPARE(labelText(*panel, QStringLiteral("durationDetail")), details[index]);
    }
    QCOMPARE(panel->grantDuration(), CapabilityGrantDuration::untilRevoked);
}

// Only the exact lower-case bundle ID preselects index 3; the match is case-sensitive, so a
// differently cased ID falls back to index 1.
void IncomingApprovalPanelTest::initialLengthFollowsTheReadOnlyBundle_data()
{
    QTest::addColumn<OptionalText>("bundleID");
    QTest::addColumn<int>("selected");
    QTest::newRow("read-only bundle") << OptionalText(QStringLiteral("read_only_security")) << 3;
    QTest::newRow("other case") << OptionalText(QStringLiteral("Read_Only_Security")) << 1;
    QTest::newRow("other bundle") << OptionalText(QStringLiteral("network_checks")) << 1;
    QTest::newRow("no bundle") << OptionalText() << 1;
}

// No row allows a grant window, so the cadence stays perAction whatever the bundle.
void IncomingApprovalPanelTest::initialLengthFollowsTheReadOnlyBundle()
{
    QFETCH(OptionalText, bundleID);
    QFETCH(int, selected);
    auto panel =
        makePanel(request(ControlRequestKind::capabilityGrant, grant(bundleID, false, false)));
    QCOMPARE(panel->durationPicker()->currentIndex(), selected);
    QCOMPARE(panel->actionConsentCadence(), CapabilityGrantActionConsentCadence::perAction);
    if (selected == 3) {
        QCOMPARE(panel->durationPicker()->currentText(),
                 QStringLiteral("Always allow these read-only checks"));
    }
}

// The durable label depends on both flags: without consequential capabilities it is the read-only
// wording, and only consequential capabilities plus a window give "Don't ask again". The detail
// depends only on the window flag.
void IncomingApprovalPanelTest::durableGrantLabelAndDetail_data()
{
    QTest::addColumn<bool>("consequential");
    QTest::addColumn<bool>("grantWindow");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("detail");
    const QString askingDetail =
        "Varrow can reuse these exact tools until you revoke the permission, but each "
        "consequential change still asks on this computer.";
    const QString windowDetail =
        "Varrow can reuse only these exact tools on this computer until you revoke the permission. "
        "Path and posture limits still apply.";
    QTest::newRow("read-only") << false << false << "Always allow these read-only checks"
                               << askingDetail;
    QTest::newRow("read-only, window allowed")
        << false << true << "Always allow these read-only checks" << windowDetail;
    QTest::newRow("changes, no window")
        << true << false << "Keep these tools available until revoked" << askingDetail;
    QTest::newRow("changes, window allowed")
        << true << true << "Don't ask again for these exact tools" << windowDetail;
}

// Each row uses the read-only bundle, so the durable option is preselected and currentText shows
// its label directly. durableGrantLabel is also public and static, and it is checked here without
// a grant.
void IncomingApprovalPanelTest::durableGrantLabelAndDetail()
{
    QFETCH(bool, consequential);
    QFETCH(bool, grantWindow);
    QFETCH(QString, label);
    QFETCH(QString, detail);
    auto panel =
        makePanel(request(ControlRequestKind::capabilityGrant,
                          grant(QStringLiteral("read_only_security"), consequential, grantWindow)));
    QCOMPARE(panel->durationPicker()->currentText(), label);
    QCOMPARE(labelText(*panel, QStringLiteral("durationDetail")), detail);
    // Without a requested grant the label is the read-only one.
    QCOMPARE(IncomingApprovalPanel::durableGrantLabel(std::nullopt),
             QStringLiteral("Always allow these read-only checks"));
}

// Consequential capabilities alone do not bring up the cadence picker; only allowsGrantWindow
// does, and the cadenceDetail label appears with it. Choosing index 1 switches the cadence to
// grantWindow and turns the detail text from the secondary colour to orange.
void IncomingApprovalPanelTest::changesPickerOnlyWhenTheGrantAllowsAWindow()
{
    auto without =
        makePanel(request(ControlRequestKind::capabilityGrant, grant(std::nullopt, true, false)));
    QVERIFY(!without->cadencePicker());
    QVERIFY(!without->findChild<QLabel*>(QStringLiteral("cadenceDetail")));

    auto panel =
        makePanel(request(ControlRequestKind::capabilityGrant, grant(std::nullopt, false, true)));
    QComboBox* picker = panel->cadencePicker();
    QVERIFY(picker);
    QCOMPARE(picker->accessibleName(), QStringLiteral("Changes"));
    QCOMPARE(items(picker),
             QStringList({"Ask before each change", "Use this approval for changes"}));
    QCOMPARE(picker->currentIndex(), 0);
    auto* detail = panel->findChild<QLabel*>(QStringLiteral("cadenceDetail"));
    QCOMPARE(detail->text(), QStringLiteral("Varrow will still show the exact change and ask on "
                                            "this computer before each consequential action."));
    QCOMPARE(detail->palette().color(QPalette::WindowText), ui::colors::secondary());
    choose(picker, 1);
    QCOMPARE(panel->actionConsentCadence(), CapabilityGrantActionConsentCadence::grantWindow);
    QCOMPARE(detail->text(), QStringLiteral("This approval covers consequential uses of only the "
                                            "listed registered tools until the permission "
                                            "expires or you revoke it."));
    QCOMPARE(detail->palette().color(QPalette::WindowText), ui::colors::orange());
}

// The expected texts show how the lifetime is worded: 3599 s becomes 59 minutes and 59 seconds,
// 3600 s becomes exactly 1 hour, and 5400 s becomes 1 hour and 30 minutes, with zero parts left
// out.
void IncomingApprovalPanelTest::scopesOfOtherKindsShowTheRequestedLifetime_data()
{
    QTest::addColumn<ControlRequestKind>("kind");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("line");
    QTest::newRow("connection, below an hour")
        << ControlRequestKind::connection << qint64(3599) << "Requested for 59 minutes, 59 seconds";
    QTest::newRow("connection, an hour")
        << ControlRequestKind::connection << qint64(3600) << "Requested for 1 hour";
    QTest::newRow("delegated, hours and minutes")
        << ControlRequestKind::delegatedApproval << qint64(5400)
        << "Requested for 1 hour, 30 minutes";
}

// For kinds other than capabilityGrant, a requested grant shows its lifetime as text with no
// pickers, even with both flags set. Both scope rows are still listed.
void IncomingApprovalPanelTest::scopesOfOtherKindsShowTheRequestedLifetime()
{
    QFETCH(ControlRequestKind, kind);
    QFETCH(qint64, seconds);
    QFETCH(QString, line);
    RequestedCapabilityGrant requested = grant(std::nullopt, true, true);
    requested.expiresInSeconds = seconds;
    auto panel = makePanel(request(kind, requested));
    QCOMPARE(labelText(*panel, QStringLiteral("requestedFor")), line);
    QVERIFY(!panel->durationPicker());
    QVERIFY(!panel->cadencePicker());
    QCOMPARE(panel->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^scope: "))).size(),
             2);
}

// Known scopes map to fixed phrases. Any other scope is split at underscores and each word is
// capitalised with the rest lower-cased, so "dns_CACHE_check" becomes "Dns Cache Check". The
// lookup is case-sensitive, so an upper-case known name falls back to that word-by-word form.
void IncomingApprovalPanelTest::capabilityNames_data()
{
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("name");
    QTest::newRow("posture") << "macos_security_posture"
                             << "Check important Linux security settings";
    QTest::newRow("listeners") << "macos_network_listeners"
                               << "Check which apps are listening for network connections";
    QTest::newRow("persistence") << "macos_persistence_inventory"
                                 << "Check what starts automatically on this computer";
    QTest::newRow("npm") << "npm_supply_chain_assessment"
                         << "Check JavaScript packages for known supply-chain risk";
    QTest::newRow("file mode") << "sensitive_file_mode_assessment"
                               << "Check whether a sensitive file is too broadly accessible";
    QTest::newRow("inspection") << "workspace_file_inspection"
                                << "Inspect one named file";
    QTest::newRow("search") << "workspace_text_search"
                            << "Search text in the approved folder";
    QTest::newRow("inventory") << "workspace_directory_inventory"
                               << "List files in the approved folder";
    QTest::newRow("owner only") << "file_mode_owner_only"
                                << "Limit one approved file to this account";
    QTest::newRow("firewall") << "macos_firewall_set"
                              << "Turn the Linux firewall on or off";
    QTest::newRow("unknown") << "custom_probe_tool"
                             << "Custom Probe Tool";
    QTest::newRow("unknown mixed case") << "dns_CACHE_check"
                                        << "Dns Cache Check";
    QTest::newRow("known name in other case") << "MACOS_FIREWALL_SET"
                                              << "Macos Firewall Set";
}

void IncomingApprovalPanelTest::capabilityNames()
{
    QFETCH(QString, scope);
    QFETCH(QString, name);
    QCOMPARE(IncomingApprovalPanel::capabilityName(scope), name);
}

// The first line rounds 4500 s down to whole hours, while the clock part shows the full 75:00 in
// minutes and seconds.
void IncomingApprovalPanelTest::expiryLineCountsDownThenSaysItExpired()
{
    auto panel = makePanel(request(ControlRequestKind::connection));
    QCOMPARE(labelText(*panel, QStringLiteral("expiry")),
             QStringLiteral("Request expires in 1 hour (75:00)"));
    // The line follows the clock once a second.
    m_now = now.addSecs(75 * 60 - 62).addMSecs(500); // 61.5 seconds left
    // The clock is set 4438.5 s past now, which leaves 61.5 s. The text shows 1:01, so the half
    // second is dropped, and 61 s still reads as "1 minute". QTRY polls because the panel
    // refreshes from its timer, not when m_now changes.
    QTRY_COMPARE(labelText(*panel, QStringLiteral("expiry")),
                 QStringLiteral("Request expires in 1 minute (1:01)"));
    m_now = now.addSecs(75 * 60);
    QTRY_COMPARE(labelText(*panel, QStringLiteral("expiry")),
                 QStringLiteral("Request expires now (0:00)"));
    // Once past, the line says what happened, with no countdown held at zero.
    m_now = now.addSecs(80 * 60);
    QTRY_COMPARE(labelText(*panel, QStringLiteral("expiry")),
                 QStringLiteral("Request expired 5 minutes ago"));
    // An expired request can still be answered: nothing is disabled.
    QVERIFY(panel->approveButton()->isEnabled());
    QVERIFY(panel->dismissButton()->isEnabled());
    QVERIFY(panel->denyButton()->isEnabled());
    panel->approveButton()->click();
    QTRY_COMPARE(m_harness->bridge->callsOf(QStringLiteral("respondToControlRequest")).size(), 1);
}

// Each row sets the duration picker first and then the cadence picker, and -1 skips one. In the
// sent list, "-" marks a value that was not sent. The rows show when cadence is sent: it stays "-"
// for a non-consequential grant even after a window is chosen, and it is per_action for
// consequential grants without one. "This scan" sends time_bound with 28800 s, which is 8 × 3600.
// Dismiss, deny, connections and delegated approvals send only the decision.
void IncomingApprovalPanelTest::answersSendTheChosenValues_data()
{
    QTest::addColumn<IncomingControlRequest>("shown");
    QTest::addColumn<int>("duration"); // picker index chosen first; -1: none
    QTest::addColumn<int>("cadence");  // picker index chosen first; -1: none
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("sent"); // decision, duration, lifetime, cadence

    const auto grantRequest = [](bool consequential, bool window) {
        return request(ControlRequestKind::capabilityGrant,
                       grant(std::nullopt, consequential, window));
    };
    QTest::newRow("grant without a requested grant")
        << request(ControlRequestKind::capabilityGrant) << -1 << -1 << "approve"
        << QStringList({"approve", "one_hour", "-", "-"});
    QTest::newRow("grant, read-only, window allowed: no cadence")
        << grantRequest(false, true) << -1 << 1 << "approve"
        << QStringList({"approve", "one_hour", "-", "-"});
    QTest::newRow("grant, changes, no window: per action")
        << grantRequest(true, false) << -1 << -1 << "approve"
        << QStringList({"approve", "one_hour", "-", "per_action"});
    QTest::newRow("grant, changes, window chosen")
        << grantRequest(true, true) << 3 << 1 << "approve"
        << QStringList({"approve", "until_revoked", "-", "grant_window"});
    QTest::newRow("grant, this scan: eight hours")
        << grantRequest(true, false) << 2 << -1 << "approve"
        << QStringList({"approve", "time_bound", "28800", "per_action"});
    QTest::newRow("grant, once") << grantRequest(false, false) << 0 << -1 << "approve"
                                 << QStringList({"approve", "once", "-", "-"});
    QTest::newRow("grant, not this computer") << grantRequest(true, true) << 2 << 1 << "dismiss"
                                              << QStringList({"dismiss", "-", "-", "-"});
    QTest::newRow("grant, deny everywhere")
        << grantRequest(true, true) << 2 << 1 << "deny" << QStringList({"deny", "-", "-", "-"});
    QTest::newRow("connection with a requested grant")
        << request(ControlRequestKind::connection, grant(std::nullopt, true, true)) << -1 << -1
        << "approve" << QStringList({"approve", "-", "-", "-"});
    IncomingControlRequest delegated = request(ControlRequestKind::delegatedApproval);
    delegated.requestedDelegatedApproval = binding();
    QTest::newRow("delegated approval")
        << delegated << -1 << -1 << "approve" << QStringList({"approve", "-", "-", "-"});
    QTest::newRow("connection, not this computer")
        << request(ControlRequestKind::connection) << -1 << -1 << "dismiss"
        << QStringList({"dismiss", "-", "-", "-"});
}

// The button is found by object name, so the names approve, dismiss and deny are part of what is
// tested. The first two arguments, the credential and the request ID, are checked separately from
// the chosen values.
void IncomingApprovalPanelTest::answersSendTheChosenValues()
{
    QFETCH(IncomingControlRequest, shown);
    QFETCH(int, duration);
    QFETCH(int, cadence);
    QFETCH(QString, button);
    QFETCH(QStringList, sent);
    auto panel = makePanel(shown);
    if (duration >= 0) {
        choose(panel->durationPicker(), duration);
    }
    if (cadence >= 0) {
        choose(panel->cadencePicker(), cadence);
    }
    panel->findChild<QPushButton*>(button)->click();
    // The answer starts on a later turn of the event loop, never inside the click.
    QVERIFY(m_harness->bridge->callsOf(QStringLiteral("respondToControlRequest")).isEmpty());
    QTRY_COMPARE(m_harness->bridge->callsOf(QStringLiteral("respondToControlRequest")).size(), 1);
    const QStringList arguments =
        m_harness->bridge->callsOf(QStringLiteral("respondToControlRequest")).first().arguments;
    QCOMPARE(arguments.mid(0, 2), QStringList({"device-credential", "req_1"}));
    QCOMPARE(arguments.mid(2), sent);

    // The failed answer leaves the request listed and the panel as it was: it can be sent again.
    QTRY_VERIFY(!m_harness->model().isWorking());
    QCOMPARE(m_harness->model().incomingControlRequests().size(), 1);
    panel->findChild<QPushButton*>(button)->click();
    QTRY_COMPARE(m_harness->bridge->callsOf(QStringLiteral("respondToControlRequest")).size(), 2);
    QCOMPARE(m_harness->bridge->callsOf(QStringLiteral("respondToControlRequest")).last().arguments,
             arguments);
}

// The card starts expanded, and clicking its header flips both the panel's flag and the card.
// Hiding is awaited with QTRY while showing is checked at once, so the details may be hidden only
// after the click returns. The header action reads Hide when expanded and Review when collapsed.
void IncomingApprovalPanelTest::delegatedCardFollowsThePanelsState()
{
    IncomingControlRequest shown = request(ControlRequestKind::delegatedApproval);
    shown.requestedDelegatedApproval = binding();
    auto panel = makePanel(shown);
    DelegatedApprovalRequestCard* card = panel->delegatedCard();
    QVERIFY(card);
    QVERIFY(panel->delegatedDetailsExpanded());
    QVERIFY(card->isExpanded());
    QVERIFY(!card->details()->isHidden());
    QCOMPARE(labelText(*card, QStringLiteral("headerAction")), QStringLiteral("Hide"));

    card->headerButton()->click();
    QVERIFY(!panel->delegatedDetailsExpanded());
    QTRY_VERIFY(card->details()->isHidden());
    QCOMPARE(labelText(*card, QStringLiteral("headerAction")), QStringLiteral("Review"));
    card->headerButton()->click();
    QVERIFY(panel->delegatedDetailsExpanded());
    QVERIFY(!card->details()->isHidden());

    // The card also shows on a request of another kind that carries a binding.
    IncomingControlRequest connection = request(ControlRequestKind::connection);
    connection.requestedDelegatedApproval = binding();
    auto other = makePanel(connection);
    QVERIFY(other->delegatedCard());
}

// QTEST_MAIN creates the application object and runs every private slot in order, calling init and
// cleanup around each test. The moc include is needed because the Q_OBJECT class is defined in
// this .cpp file.
QTEST_MAIN(IncomingApprovalPanelTest)
#include "tst_incomingapprovalpanel.moc"
