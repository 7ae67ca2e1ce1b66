/*
 * Qt Test suite for the permission-grants panel. Each test gets a fresh paired harness from init
 * and publishes grant records through the harness probe. It then builds the panel against the
 * harness model and checks which grants become rows, along with their labels, symbols, colors,
 * counter and empty-state text. makePanel publishes the list before the panel exists, so the
 * panel's first contents come from that list. Later tests republish after construction and wait
 * with QTRY for the panel to catch up. They compare row widget pointers to show that rows are
 * updated, moved or removed in place rather than rebuilt. cleanup waits for the model to go idle
 * before destroying the panel and then the harness.
 */
#include "desktop/panels/PermissionGrantsPanel.h"
#include "desktop/ui/Formatters.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Theme.h"

#include "core/hosted/BridgeError.h"
#include "support/AppModelHarness.h"

#include "support/WidgetLookup.h"
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <memory>

using namespace varrow;
using panels::PermissionGrantsPanel;
using test::AppModelHarness;

// Registers both enums with Qt's metatype system so they can serve as QTest data columns and be
// read back with QFETCH.
Q_DECLARE_METATYPE(varrow::CapabilityGrantActionConsentCadence)
Q_DECLARE_METATYPE(varrow::CapabilityGrantDuration)

using varrow::test::labelText;
using varrow::test::labelTexts;

namespace {

// Fixed UTC reference time used as every grant's issue time and as the base for expiries, so
// expected "Expires" strings are built from the same value the panel is given.
const QDateTime now = QDateTime(QDate(2026, 3, 14), QTime(9, 0), Qt::UTC);

// Builds a grant with fixed connection and device ids. The defaults give an active, until-revoked,
// per-action grant with no scopes, bundle or expiry, so each test passes only what it varies. The
// state string is stored verbatim, which lets tests feed near-miss values such as "Active".
CapabilityGrantRecord
grant(const QString& id, QList<QString> scopes = {}, std::optional<QString> bundleID = std::nullopt,
      CapabilityGrantDuration duration = CapabilityGrantDuration::untilRevoked,
      CapabilityGrantActionConsentCadence cadence = CapabilityGrantActionConsentCadence::perAction,
      std::optional<QDateTime> expiresAt = std::nullopt,
      const QString& state = QStringLiteral("active"))
{
    CapabilityGrantRecord record;
    record.grantID = id;
    record.connectionID = QStringLiteral("conn_1");
    record.deviceID = QStringLiteral("varrow-macos-paired");
    record.scopes = std::move(scopes);
    record.bundleID = std::move(bundleID);
    record.duration = duration;
    record.actionConsentCadence = cadence;
    record.issuedAt = now;
    record.expiresAt = std::move(expiresAt);
    record.state = state;
    return record;
}

} // namespace

// Data-driven slots pair each test with a _data table, and QtTest runs the test once per table
// row. The non-data tests drive updates over time and check that existing row widgets survive
// them.
class PermissionGrantsPanelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ui::applyApplicationTheme(*qApp); }
    void init();
    void cleanup();

    void onlyActiveGrantsAreListed_data();
    void onlyActiveGrantsAreListed();
    void rowTitleAndSymbolFollowTheBundle_data();
    void rowTitleAndSymbolFollowTheBundle();
    void consentLine_data();
    void consentLine();
    void scopeCount_data();
    void scopeCount();
    void durationText_data();
    void durationText();
    void followsThePublishedList();
    void aChangeTouchesOnlyItsRow();
    void rowsFollowInsertionsRemovalsAndMoves();
    void revokeAsksTheCoordinatorAndTheRowLeaves();
    void failedRevocationKeepsTheRow();

private:
    // Publishes the grants through the probe first and then constructs the panel on the harness
    // model, so the panel starts from that list. The returned reference stays valid until the next
    // makePanel call or cleanup.
    PermissionGrantsPanel& makePanel(const QList<CapabilityGrantRecord>& grants);

    std::unique_ptr<AppModelHarness> m_harness;
    // Stays null in tests that build their own panel; aChangeTouchesOnlyItsRow hands its panel to
    // a QScrollArea instead.
    std::unique_ptr<PermissionGrantsPanel> m_panel;
};

// Runs before every test function, so no grants, bridge scripts or recorded calls carry over from
// one test to the next.
void PermissionGrantsPanelTest::init()
{
    m_harness = std::make_unique<AppModelHarness>();
    m_harness->storePairedState();
    m_harness->make();
}

void PermissionGrantsPanelTest::cleanup()
{
    // Polls until the model has no request in flight, such as a revoke started by a click, before
    // tearing down. The panel is released before the harness whose model it was built on.
    QTRY_VERIFY(!m_harness->model().isWorking());
    m_panel.reset();
    m_harness.reset();
}

PermissionGrantsPanel&
PermissionGrantsPanelTest::makePanel(const QList<CapabilityGrantRecord>& grants)
{
    m_harness->probe().setCapabilityGrants(grants);
    m_panel = std::make_unique<PermissionGrantsPanel>(m_harness->model());
    return *m_panel;
}

void PermissionGrantsPanelTest::onlyActiveGrantsAreListed_data()
{
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("none") << QStringList() << QStringList();
    // State matching is exact and case-sensitive, so "Active" and "active " with a trailing space
    // are both left out.
    QTest::newRow("none active") << QStringList({"revoked", "expired", "Active", "active "})
                                 << QStringList();
    // Only the active entries survive, keeping their input order: g0, g2 and g3 are shown, while
    // the revoked g1 is dropped.
    QTest::newRow("some active") << QStringList({"active", "revoked", "active", "active"})
                                 << QStringList({"g0", "g2", "g3"});
}

void PermissionGrantsPanelTest::onlyActiveGrantsAreListed()
{
    QFETCH(QStringList, states);
    QFETCH(QStringList, shown);
    QList<CapabilityGrantRecord> grants;
    for (int i = 0; i < states.size(); ++i) {
        grants << grant(QStringLiteral("g%1").arg(i), {}, std::nullopt,
                        CapabilityGrantDuration::untilRevoked,
                        CapabilityGrantActionConsentCadence::perAction, std::nullopt, states[i]);
    }
    PermissionGrantsPanel& panel = makePanel(grants);
    QStringList ids;
    // The ids are compared as an ordered list, so activeGrants must keep the published order as
    // well as filter it.
    for (const auto& record : panel.activeGrants()) {
        ids << record.grantID;
    }
    QCOMPARE(ids, shown);

    // The explanation text does not depend on the grants; it is checked for every table row,
    // including the empty one.
    QCOMPARE(
        panel.findChild<QLabel*>(QStringLiteral("explanation"))->text(),
        QStringLiteral("These apply only to this accepted ChatGPT connection and this computer. "
                       "Revoke one any time. Each permission shows whether changes ask "
                       "again."));
    QCOMPARE(panel.counter()->text(), QString::number(shown.size()) + QStringLiteral(" active"));
    // The counter is drawn in the secondary color at zero active grants and in green otherwise;
    // "some active" gives "3 active" in green.
    QCOMPARE(panel.counter()->palette().color(QPalette::WindowText),
             shown.isEmpty() ? ui::colors::secondary() : ui::colors::green());
    QCOMPARE(panel.emptyState()->isHidden(), !shown.isEmpty());
    QCOMPARE(panel.emptyState()->text(),
             QStringLiteral("No remembered permissions. Varrow will show a Permission request "
                            "when it needs a new security-check category."));
    // Rows in the coordinator's order, one per active grant.
    QStringList rows;
    for (QWidget* row :
         panel.findChildren<QWidget*>(QRegularExpression(QStringLiteral("^grant: ")))) {
        // Row object names have the form "grant: <id>"; mid(7) drops that seven-character prefix,
        // leaving the id.
        rows << row->objectName().mid(7);
    }
    QCOMPARE(rows, shown);
}

void PermissionGrantsPanelTest::rowTitleAndSymbolFollowTheBundle_data()
{
    // A "-" in this column is turned into no bundle at all (nullopt) when the grant is built.
    QTest::addColumn<QString>("bundle"); // "-": none
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("title");
    QTest::newRow("read-only") << "read_only_security"
                               << "checkmark.shield.fill"
                               << "Read-only security checks";
    QTest::newRow("no bundle") << "-"
                               << "key.horizontal"
                               << "Approved Varrow permission";
    QTest::newRow("other bundle") << "workspace_checks"
                                  << "key.horizontal"
                                  << "Approved Varrow permission";
    // Bundle matching is case-sensitive: only the exact "read_only_security" gets the shield
    // symbol and its own title, and every other value falls back to the key symbol.
    QTest::newRow("read-only in other case") << "Read_Only_Security"
                                             << "key.horizontal"
                                             << "Approved Varrow permission";
}

void PermissionGrantsPanelTest::rowTitleAndSymbolFollowTheBundle()
{
    QFETCH(QString, bundle);
    QFETCH(QString, symbol);
    QFETCH(QString, title);
    PermissionGrantsPanel& panel =
        makePanel({grant(QStringLiteral("g"), {},
                         bundle == QLatin1String("-") ? std::nullopt : std::optional(bundle))});
    QWidget* row = panel.row(QStringLiteral("g"));
    QVERIFY(row);
    QCOMPARE(row->findChild<QLabel*>(QStringLiteral("symbol"))->property("symbol").toString(),
             symbol);
    // Also checks that the expected symbol name is known to the icon set, so a table entry naming
    // a missing icon fails here.
    QVERIFY(ui::hasSymbol(symbol));
    QCOMPARE(labelText(row, QStringLiteral("title")), title);
    QCOMPARE(row->findChild<QPushButton*>(QStringLiteral("revoke"))->text(),
             QStringLiteral("Revoke"));
}

// With grantWindow the orange "covered" line appears even with no scopes. With perAction the
// secondary "ask each time" line appears only when a change scope such as firewall_set or
// owner_only is present. Otherwise no consent label exists, shown by an empty line and an invalid
// color.
void PermissionGrantsPanelTest::consentLine_data()
{
    QTest::addColumn<CapabilityGrantActionConsentCadence>("cadence");
    QTest::addColumn<QStringList>("scopes");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QColor>("color");
    const auto perAction = CapabilityGrantActionConsentCadence::perAction;
    const auto window = CapabilityGrantActionConsentCadence::grantWindow;
    QTest::newRow("window, read-only scopes")
        << window << QStringList({"macos_security_posture"})
        << "Changes are covered by this permission" << ui::colors::orange();
    QTest::newRow("window, no scopes")
        << window << QStringList() << "Changes are covered by this permission"
        << ui::colors::orange();
    QTest::newRow("per action, firewall")
        << perAction << QStringList({"macos_security_posture", "macos_firewall_set"})
        << "Changes ask each time" << ui::colors::secondary();
    QTest::newRow("per action, owner only") << perAction << QStringList({"file_mode_owner_only"})
                                            << "Changes ask each time" << ui::colors::secondary();
    QTest::newRow("per action, read-only scopes")
        << perAction << QStringList({"macos_security_posture", "workspace_text_search"})
        << QString() << QColor();
    // Scope names are matched case-sensitively, so the upper-case firewall scope does not count as
    // a change scope.
    QTest::newRow("per action, change scope in other case")
        << perAction << QStringList({"MACOS_FIREWALL_SET"}) << QString() << QColor();
}

void PermissionGrantsPanelTest::consentLine()
{
    QFETCH(CapabilityGrantActionConsentCadence, cadence);
    QFETCH(QStringList, scopes);
    QFETCH(QString, line);
    QFETCH(QColor, color);
    PermissionGrantsPanel& panel = makePanel({grant(QStringLiteral("g"), scopes, std::nullopt,
                                                    CapabilityGrantDuration::oneHour, cadence)});
    auto* consent = panel.row(QStringLiteral("g"))->findChild<QLabel*>(QStringLiteral("consent"));
    // The label exists exactly when a line is expected; the panel leaves it out rather than
    // showing empty text.
    QCOMPARE(consent != nullptr, !line.isEmpty());
    if (consent) {
        QCOMPARE(consent->text(), line);
        QCOMPARE(consent->palette().color(QPalette::WindowText), color);
    }
}

void PermissionGrantsPanelTest::scopeCount_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("line");
    // Zero takes the plural form; only a count of exactly one is singular.
    QTest::newRow("none") << 0 << "0 scoped checks";
    QTest::newRow("one") << 1 << "1 scoped check";
    QTest::newRow("two") << 2 << "2 scoped checks";
    QTest::newRow("eleven") << 11 << "11 scoped checks";
}

void PermissionGrantsPanelTest::scopeCount()
{
    QFETCH(int, count);
    QFETCH(QString, line);
    QList<QString> scopes;
    for (int i = 0; i < count; ++i) {
        // Generated names scope_0, scope_1 and so on keep the scopes distinct; only their number
        // reaches the label.
        scopes << QStringLiteral("scope_%1").arg(i);
    }
    PermissionGrantsPanel& panel = makePanel({grant(QStringLiteral("g"), scopes)});
    QCOMPARE(labelText(panel.row(QStringLiteral("g")), QStringLiteral("scopeCount")), line);
}

void PermissionGrantsPanelTest::durationText_data()
{
    QTest::addColumn<CapabilityGrantDuration>("duration");
    QTest::addColumn<QDateTime>("expiresAt"); // invalid: none
    QTest::addColumn<QString>("line");
    // later is one hour after now and past is two hours before it; each expected "Expires" text is
    // built with the same formatter the panel uses.
    const QDateTime later = now.addSecs(3600);
    const QDateTime past = now.addSecs(-7200);
    // A once grant reports one remaining check even when an expiry is set; the expiry is not
    // shown.
    QTest::newRow("once") << CapabilityGrantDuration::once << later << "One check remaining";
    QTest::newRow("until revoked")
        << CapabilityGrantDuration::untilRevoked << QDateTime() << "Allowed until you revoke it";
    QTest::newRow("one hour with expiry")
        << CapabilityGrantDuration::oneHour << later
        << QStringLiteral("Expires ") + ui::format::abbreviatedDateTime(later);
    QTest::newRow("time-bound with expiry")
        << CapabilityGrantDuration::timeBound << later
        << QStringLiteral("Expires ") + ui::format::abbreviatedDateTime(later);
    // Still reported active after its expiry: the row stays and shows the past time.
    QTest::newRow("one hour, expiry passed")
        << CapabilityGrantDuration::oneHour << past
        << QStringLiteral("Expires ") + ui::format::abbreviatedDateTime(past);
    // A bounded duration without an expiry falls back to a generic text instead of a date.
    QTest::newRow("time-bound without expiry")
        << CapabilityGrantDuration::timeBound << QDateTime() << "Bounded permission";
    QTest::newRow("one hour without expiry")
        << CapabilityGrantDuration::oneHour << QDateTime() << "Bounded permission";
}

void PermissionGrantsPanelTest::durationText()
{
    QFETCH(CapabilityGrantDuration, duration);
    QFETCH(QDateTime, expiresAt);
    QFETCH(QString, line);
    PermissionGrantsPanel& panel =
        makePanel({grant(QStringLiteral("g"), {}, std::nullopt, duration,
                         CapabilityGrantActionConsentCadence::perAction,
                         expiresAt.isValid() ? std::optional(expiresAt) : std::nullopt)});
    QCOMPARE(labelText(panel.row(QStringLiteral("g")), QStringLiteral("duration")), line);
}

void PermissionGrantsPanelTest::followsThePublishedList()
{
    PermissionGrantsPanel& panel = makePanel({});
    QVERIFY(!panel.emptyState()->isHidden());
    m_harness->probe().setCapabilityGrants(
        {grant(QStringLiteral("a")), grant(QStringLiteral("b"))});
    // Rows appear only after the panel takes in the republished list, so the check polls with QTRY
    // instead of testing once.
    QTRY_VERIFY(panel.row(QStringLiteral("b")));
    QVERIFY(panel.row(QStringLiteral("a")));
    QCOMPARE(panel.counter()->text(), QStringLiteral("2 active"));
    QVERIFY(panel.emptyState()->isHidden());

    // An unrelated change keeps the rows as they are.
    QWidget* rowA = panel.row(QStringLiteral("a"));
    // Changing another published value and draining the event queue must leave row "a" as the very
    // same widget.
    m_harness->probe().setIncomingControlRequests({});
    QCoreApplication::processEvents();
    QCOMPARE(panel.row(QStringLiteral("a")), rowA);

    // Clearing the list brings back the empty state, and each check polls until the panel catches
    // up.
    m_harness->probe().setCapabilityGrants({});
    QTRY_VERIFY(!panel.emptyState()->isHidden());
    QTRY_VERIFY(!panel.row(QStringLiteral("a")));
    QCOMPARE(panel.counter()->text(), QStringLiteral("0 active"));
}

namespace {

// The grant identifiers of the rows in the order the panel shows them, top to bottom.
QStringList shownOrder(const PermissionGrantsPanel& panel, const QStringList& ids)
{
    // Collects (top, id) pairs only for ids that currently have a row, so ids of removed grants
    // are skipped. Sorting by y-coordinate gives the visual order, which may differ from
    // child-widget order after moves.
    QList<QPair<int, QString>> placed;
    for (const QString& id : ids) {
        if (const QWidget* row = panel.row(id)) {
            placed.append({row->geometry().top(), id});
        }
    }
    std::sort(placed.begin(), placed.end());
    QStringList order;
    for (const auto& [top, id] : placed) {
        order << id;
    }
    return order;
}

} // namespace

void PermissionGrantsPanelTest::aChangeTouchesOnlyItsRow()
{
    QList<CapabilityGrantRecord> grants;
    // Thirty time-bound grants expiring 1 to 30 days after now overflow the 300-pixel-high
    // viewport, so the scroll position and focus can be observed.
    for (int i = 0; i < 30; ++i) {
        grants << grant(QStringLiteral("g%1").arg(i), {}, std::nullopt,
                        CapabilityGrantDuration::timeBound,
                        CapabilityGrantActionConsentCadence::perAction, now.addDays(i + 1));
    }
    m_harness->probe().setCapabilityGrants(grants);
    QScrollArea window;
    window.setWidgetResizable(true);
    // setWidget makes the scroll area own the panel, so it is destroyed with the window at the end
    // of this function, and cleanup has no panel of its own to reset.
    auto* panel = new PermissionGrantsPanel(m_harness->model());
    window.setWidget(panel);
    window.resize(480, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QList<QWidget*> rows;
    for (const auto& record : grants) {
        rows << panel->row(record.grantID);
    }
    // Scrolls to 400 and focuses row 3's revoke button; an update that rebuilt the rows would lose
    // both.
    window.verticalScrollBar()->setValue(400);
    auto* focused = rows[3]->findChild<QPushButton*>(QStringLiteral("revoke"));
    focused->setFocus();
    QCOMPARE(window.focusWidget(), focused);

    // One grant's expiry moves and another gains a consent line: their rows show it in place.
    grants[2].expiresAt = now.addDays(40);
    grants[5].actionConsentCadence = CapabilityGrantActionConsentCadence::grantWindow;
    m_harness->probe().setCapabilityGrants(grants);
    QTRY_COMPARE(labelText(rows[2], QStringLiteral("duration")),
                 QStringLiteral("Expires ") + ui::format::abbreviatedDateTime(now.addDays(40)));
    // Both changes arrive in the same publish; the short wait lets the rest of that update land
    // before row 5 is checked without polling.
    QTest::qWait(20);
    QCOMPARE(labelText(rows[5], QStringLiteral("consent")),
             QStringLiteral("Changes are covered by this permission"));
    // Every row, including the two that changed, must still be the widget recorded before the
    // update.
    for (qsizetype i = 0; i < grants.size(); ++i) {
        QCOMPARE(panel->row(grants[i].grantID), rows[i]);
    }
    QCOMPARE(window.focusWidget(), focused);
    QCOMPARE(window.verticalScrollBar()->value(), 400);

    // The consent line goes again; the revoke button acts on the grant as now shown.
    grants[5].actionConsentCadence = CapabilityGrantActionConsentCadence::perAction;
    m_harness->probe().setCapabilityGrants(grants);
    // With perAction and no scopes, the consent label is removed from the existing row, which
    // keeps its identity.
    QTRY_VERIFY(!rows[5]->findChild<QLabel*>(QStringLiteral("consent")));
    QCOMPARE(panel->row(grants[5].grantID), rows[5]);
}

void PermissionGrantsPanelTest::rowsFollowInsertionsRemovalsAndMoves()
{
    const QStringList ids{"a", "b", "c", "d"};
    QList<CapabilityGrantRecord> grants;
    for (const QString& id : ids) {
        grants << grant(id);
    }
    PermissionGrantsPanel& panel = makePanel(grants);
    // The panel is shown and laid out so that row geometry is real and shownOrder can read
    // vertical positions.
    panel.resize(480, 800);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QWidget* a = panel.row(QStringLiteral("a"));
    QWidget* b = panel.row(QStringLiteral("b"));
    QWidget* d = panel.row(QStringLiteral("d"));

    // "c" leaves, "x" arrives first, "d" moves before "b".
    m_harness->probe().setCapabilityGrants({grant(QStringLiteral("x")), grant(QStringLiteral("a")),
                                            grant(QStringLiteral("d")),
                                            grant(QStringLiteral("b"))});
    QTRY_VERIFY(!panel.row(QStringLiteral("c")));
    // "c" is passed to shownOrder although it is gone; it is skipped. The expected order comes
    // from layout positions: x, a, d, b.
    QTRY_COMPARE(shownOrder(panel, {"a", "b", "c", "d", "x"}), QStringList({"x", "a", "d", "b"}));
    QCOMPARE(panel.row(QStringLiteral("a")), a);
    QCOMPARE(panel.row(QStringLiteral("b")), b);
    QCOMPARE(panel.row(QStringLiteral("d")), d);
    QCOMPARE(panel.counter()->text(), QStringLiteral("4 active"));

    // A grant that is no longer active leaves like one that is gone.
    m_harness->probe().setCapabilityGrants(
        {grant(QStringLiteral("x")),
         grant(QStringLiteral("a"), {}, std::nullopt, CapabilityGrantDuration::untilRevoked,
               CapabilityGrantActionConsentCadence::perAction, std::nullopt,
               QStringLiteral("revoked")),
         grant(QStringLiteral("d")), grant(QStringLiteral("b"))});
    // Grant "a" is still published, but in the revoked state, so its row is removed just as if the
    // grant were absent.
    QTRY_VERIFY(!panel.row(QStringLiteral("a")));
    QTRY_COMPARE(shownOrder(panel, {"a", "b", "d", "x"}), QStringList({"x", "d", "b"}));
    QCOMPARE(panel.row(QStringLiteral("d")), d);
}

void PermissionGrantsPanelTest::revokeAsksTheCoordinatorAndTheRowLeaves()
{
    const CapabilityGrantRecord kept = grant(QStringLiteral("keep"));
    const CapabilityGrantRecord target =
        grant(QStringLiteral("grant_7"), {QStringLiteral("macos_firewall_set")});
    CapabilityGrantRecord revoked = target;
    revoked.state = QStringLiteral("revoked");
    // Every revoke call on the scripted bridge returns the target grant in the revoked state. The
    // probe's published list is never changed here, so the row's removal comes from the revocation
    // result.
    m_harness->bridge->revokeCapabilityGrantScript.setStanding([revoked] { return revoked; });
    PermissionGrantsPanel& panel = makePanel({kept, target});

    panel.row(QStringLiteral("grant_7"))
        ->findChild<QPushButton*>(QStringLiteral("revoke"))
        ->click();
    QTRY_VERIFY(!panel.row(QStringLiteral("grant_7")));
    QVERIFY(panel.row(QStringLiteral("keep")));
    QCOMPARE(panel.counter()->text(), QStringLiteral("1 active"));
    const auto calls = m_harness->bridge->callsOf(QStringLiteral("revokeCapabilityGrant"));
    QCOMPARE(calls.size(), 1);
    // The call carries the "device-credential" argument, the grant id and a fixed reason string,
    // in that order.
    QCOMPARE(calls.first().arguments,
             QStringList(
                 {"device-credential", "grant_7", "Revoked by the user from Varrow on this Mac."}));
    QCOMPARE(m_harness->model().message(),
             QStringLiteral("Permission revoked. Varrow will ask again before it uses that "
                            "security-check category."));
}

void PermissionGrantsPanelTest::failedRevocationKeepsTheRow()
{
    // Every revoke call fails with a transport error, so the grant is never reported revoked.
    m_harness->bridge->revokeCapabilityGrantScript.setFailure(
        BridgeError::transport(QStringLiteral("offline")));
    PermissionGrantsPanel& panel = makePanel({grant(QStringLiteral("g"))});
    auto* button =
        panel.row(QStringLiteral("g"))->findChild<QPushButton*>(QStringLiteral("revoke"));
    // Two quick clicks are two requests; the button stays enabled.
    button->click();
    button->click();
    QVERIFY(button->isEnabled());
    // Each click sends its own request; the check polls because the calls are recorded as they are
    // dispatched.
    QTRY_COMPARE(m_harness->bridge->callsOf(QStringLiteral("revokeCapabilityGrant")).size(), 2);
    QTRY_VERIFY(!m_harness->model().isWorking());
    // The button's parent is still the registered row for "g", so the failure neither removed nor
    // replaced the row.
    QCOMPARE(panel.row(QStringLiteral("g")), button->parentWidget());
    QCOMPARE(panel.counter()->text(), QStringLiteral("1 active"));
}

// QTEST_MAIN creates the QApplication that widget tests need and runs each private slot. Including
// the generated .moc file is required because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(PermissionGrantsPanelTest)
#include "tst_permissiongrantspanel.moc"
