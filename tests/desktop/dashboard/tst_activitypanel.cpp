/*
 * Tests `ActivityPanel` and its free helpers, which show recent security events and emergency
 * authorities and invocations. Each test builds a `VarrowAppModel` through `AppModelHarness` and
 * drives it through the probe: lifecycle, metadata, message, activity projections and emergency
 * lists. It then reads the panel back through widget texts, symbol names and object names such as
 * "activityPanel.event". A fixed clock pins "now", so relative dates read exactly. Model changes
 * reach the panel through queued events, which is why tests call `settle()` after publishing
 * before they check rows or the date timer.
 */
#include "WidgetTexts.h"
#include "desktop/dashboard/ActivityPanel.h"
#include "support/AppModelHarness.h"
#include "support/VarrowAppModelProbe.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace varrow;
using namespace varrow::test;
namespace colors = ui::colors;

namespace {

// Every event and emergency time below is set relative to this instant, so only differences
// matter.
const QDateTime now(QDate(2026, 3, 14), QTime(10, 0), Qt::UTC);

// Event n occurred n minutes before now, so event 1 reads "1 minute ago" and events with higher
// numbers are older.
SecurityEvent event(int n, bool attention = false)
{
    SecurityEvent e;
    e.eventID = QStringLiteral("event-%1").arg(n);
    e.occurredAt = now.addSecs(-60 * n);
    e.deviceID = QStringLiteral("varrow-macos-1");
    e.outcome = QStringLiteral("NEEDS_review");
    e.source = QStringLiteral("background_monitoring");
    e.title = QStringLiteral("Event %1").arg(n);
    e.summary = QStringLiteral("Summary %1").arg(n);
    e.needsAttention = attention;
    return e;
}

// `count` events numbered from 1, newest first. `truncated`, `matched` and `notYetProjected` feed
// the truncation and coverage notes.
SecurityEventProjection projection(int count, bool truncated = false, qint64 matched = 0,
                                   QList<QString> notYetProjected = {})
{
    SecurityEventProjection p;
    for (int i = 1; i <= count; ++i) {
        p.events << event(i);
    }
    p.page.truncated = truncated;
    p.page.matched = matched;
    p.coverage.notYetProjected = notYetProjected;
    return p;
}

// Issued an hour before now and expiring an hour after. The 20-character receipt lets the panel's
// shortening to 12 characters plus an ellipsis show.
EmergencyAuthority authority(int n, EmergencyAccessMode mode, EmergencyAuthorityState state)
{
    EmergencyAuthority a;
    a.authorityID = QStringLiteral("authority-%1").arg(n);
    a.mode = mode;
    a.state = state;
    a.issuedAt = now.addSecs(-3600);
    a.expiresAt = now.addSecs(3600);
    a.receiptDigest = QStringLiteral("0123456789abcdef0123");
    return a;
}

EmergencyInvocation invocation(int n, const QString& state, std::optional<QString> receipt = {})
{
    EmergencyInvocation i;
    i.invocationID = QStringLiteral("invocation-%1").arg(n);
    i.capabilityID = QStringLiteral("network.block_ip");
    i.state = state;
    i.createdAt = now.addSecs(-120);
    i.receiptDigest = std::move(receipt);
    return i;
}

// The panel takes "now" from this callable instead of the system clock.
ActivityPanel::Clock fixedClock()
{
    return [] { return now; };
}

} // namespace

class ActivityPanelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The theme is applied once, so colors read back from the symbols compare equal to the
    // `colors` values.
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    void freeFunctions()
    {
        // Pieces split on dots and underscores, empty pieces are dropped, and each word is
        // capitalised with the rest lowercased: "..FILE__quarantine._" becomes "File Quarantine".
        // An empty name gives an empty string.
        QCOMPARE(emergencyCapabilityName(QStringLiteral("network.block_ip")),
                 QStringLiteral("Network Block Ip"));
        QCOMPARE(emergencyCapabilityName(QStringLiteral("..FILE__quarantine._")),
                 QStringLiteral("File Quarantine"));
        QCOMPARE(emergencyCapabilityName(QString()), QString());
        QCOMPARE(invocationStateIcon(QStringLiteral("succeeded")),
                 QStringLiteral("checkmark.circle.fill"));
        QCOMPARE(invocationStateColor(QStringLiteral("failed")), colors::red());
        QCOMPARE(invocationStateIcon(QStringLiteral("expired")),
                 QStringLiteral("minus.circle.fill"));
        QCOMPARE(invocationStateColor(QStringLiteral("cancelled")), colors::secondary());
        // State matching is case-sensitive: "Succeeded" falls through to the clock icon used for
        // unknown states.
        QCOMPARE(invocationStateIcon(QStringLiteral("Succeeded")),
                 QStringLiteral("clock.arrow.circlepath"));
        QCOMPARE(invocationStateColor(QStringLiteral("running")), colors::orange());
    }

    void summaries()
    {
        AppModelHarness h;
        RunnerCheckout checkout;
        h.useRunner(checkout);
        VarrowAppModel& model = h.make();
        auto probe = h.probe();
        // Signed out with the runner stopped.
        auto metadata = probe.metadata();
        metadata.monitoringEnabled = true;
        probe.publishMetadata(metadata);
        QCOMPARE(
            ActivityPanel::activitySummary(model),
            QStringLiteral("Selected background checks and local tools will start during setup."));
        metadata.monitoringEnabled = false;
        probe.publishMetadata(metadata);
        QCOMPARE(ActivityPanel::activitySummary(model),
                 QStringLiteral("Local tools will start during setup. Background monitoring is not "
                                "selected."));

        probe.setLifecycle(LifecycleState::paired());
        QCOMPARE(ActivityPanel::activitySummary(model),
                 QStringLiteral("Varrow services are stopped. Choose Restart services to restore "
                                "the CLI, monitoring, and allowed connections."));
        // A coordinator message replaces the stopped-services text.
        probe.setMessage(QStringLiteral("Coordinator says hello."));
        QCOMPARE(ActivityPanel::activitySummary(model), QStringLiteral("Coordinator says hello."));
        // Once any projection is published, even an empty one, its summary wins over the message.
        // Counts use "event" for 1 and "events" for 100.
        probe.setSecurityActivity(projection(1));
        QCOMPARE(ActivityPanel::activitySummary(model),
                 QStringLiteral("Showing 1 recent monitoring and security-job event."));
        probe.setSecurityActivity(projection(100));
        QCOMPARE(ActivityPanel::activitySummary(model),
                 QStringLiteral("Showing 100 recent monitoring and security-job events."));
        probe.setSecurityActivity(projection(0));
        QCOMPARE(ActivityPanel::activitySummary(model),
                 QStringLiteral("No monitoring or security-job events are available yet. Coverage "
                                "is still expanding."));
    }

    // A copy without the runner runtime has no local activity, and never will during setup.
    void summaryWithoutARuntime()
    {
        AppModelHarness h;
        // Without a runner runtime, the same text appears whether signed out or paired.
        h.useNoRunnerRuntime();
        VarrowAppModel& model = h.make();
        for (const LifecycleState& state :
             {LifecycleState::signedOut(), LifecycleState::paired()}) {
            h.probe().setLifecycle(state);
            QCOMPARE(ActivityPanel::activitySummary(model),
                     QStringLiteral("Local protection is not installed with this copy of Varrow, "
                                    "so there is no local activity to show."));
        }
    }

    void onlyHeadingAndSummaryWithoutRecords()
    {
        AppModelHarness h;
        RunnerCheckout checkout;
        h.useRunner(checkout);
        VarrowAppModel& model = h.make();
        h.probe().setLifecycle(LifecycleState::paired());
        ActivityPanel panel(model, fixedClock());
        // With no events or emergency records, only the heading and the summary show, and the sole
        // symbol is the info icon.
        QCOMPARE(widgetTexts(&panel),
                 (QStringList{"Activity",
                              "Varrow services are stopped. Choose Restart services to restore "
                              "the CLI, monitoring, and allowed connections."}));
        QCOMPARE(symbolNames(&panel), QStringList{QStringLiteral("info.circle")});
    }

    void eventRowsAndNotes()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        auto probe = h.probe();
        probe.setLifecycle(LifecycleState::paired());
        auto p =
            projection(100, true, 250, {QStringLiteral("tool_cache"), QStringLiteral("job_log")});
        p.events[0].needsAttention = true;
        probe.setSecurityActivity(p);
        ActivityPanel panel(model, fixedClock());
        const auto rows = panel.findChildren<QWidget*>(QStringLiteral("activityPanel.event"));
        // Only 20 of the 100 events get a row.
        QCOMPARE(rows.size(), 20);
        // An event needing attention shows an orange warning triangle; the others show a shield.
        QCOMPARE(rows[0]->findChild<ui::SymbolView*>()->systemImage(),
                 QStringLiteral("exclamationmark.triangle.fill"));
        QCOMPARE(rows[0]->findChild<ui::SymbolView*>()->color(), colors::orange());
        QCOMPARE(rows[1]->findChild<ui::SymbolView*>()->systemImage(),
                 QStringLiteral("checkmark.shield"));
        // The outcome and source have their underscores turned into spaces and each word
        // capitalised, then they are joined by bullets with the device ID, followed by the
        // relative date.
        QCOMPARE(widgetTexts(rows[0]),
                 (QStringList{"Event 1", "Summary 1",
                              QString::fromUtf16(u"Needs Review \u2022 Background Monitoring "
                                                 u"\u2022 varrow-macos-1"),
                              "1 minute ago"}));
        // Source names have their underscores turned into spaces and are joined with commas.
        QCOMPARE(named(&panel, QStringLiteral("activityPanel.coverage"))->text(),
                 QStringLiteral("Coverage note: tool cache, job log are recorded but not yet "
                                "shown here."));
        // The note combines the number of events held, 100, with the matched total, 250.
        QCOMPARE(named(&panel, QStringLiteral("activityPanel.truncation"))->text(),
                 QStringLiteral("Showing the most recent 100 of 250 events."));

        // An empty projection still shows the coverage note; no truncation without the flag.
        probe.setSecurityActivity(projection(0, false, 0, {QStringLiteral("a_b")}));
        settle();
        QVERIFY(named(&panel, QStringLiteral("activityPanel.coverage")));
        QVERIFY(!named(&panel, QStringLiteral("activityPanel.truncation")));
        QCOMPARE(panel.findChildren<QWidget*>(QStringLiteral("activityPanel.event")).size(), 0);
    }

    // Each event keeps its row while it is shown: a new event gets the one new row, a publication
    // that changes nothing shown touches nothing, and the relative dates move on in place.
    void rowsFollowTheModelInPlace()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        auto probe = h.probe();
        probe.setLifecycle(LifecycleState::paired());
        probe.setSecurityActivity(projection(3));
        auto clock = std::make_shared<QDateTime>(now);
        ActivityPanel panel(model, [clock] { return *clock; });
        panel.resize(500, 800);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        const auto before = panel.findChildren<QWidget*>(QStringLiteral("activityPanel.event"));
        QCOMPARE(before.size(), 3);

        // Publications that leave the shown events unchanged must keep the very same row widgets.
        probe.setIncomingControlRequests({});
        probe.setWorking(true);
        settle();
        QCOMPARE(panel.findChildren<QWidget*>(QStringLiteral("activityPanel.event")), before);

        SecurityEventProjection next = projection(0);
        // Event 0 is newer than events 1 and 2, which are kept. The new row is created last, so it
        // comes last in `findChildren` order, but it must be laid out at the top.
        next.events = {::event(0), ::event(1), ::event(2)};
        probe.setSecurityActivity(next);
        settle();
        const auto after = panel.findChildren<QWidget*>(QStringLiteral("activityPanel.event"));
        QCOMPARE(after.size(), 3);
        // The rows of events 1 and 2 stay; event 0's row is new and shown first.
        QCOMPARE(after.mid(0, 2), before.mid(0, 2));
        QVERIFY(!before.contains(after[2]));
        QCOMPARE(widgetTexts(after[2]).first(), QStringLiteral("Event 0"));
        // The layout settles after event processing, so the position is retried rather than
        // checked once.
        QTRY_VERIFY(after[2]->geometry().top() < after[0]->geometry().top());

        *clock = now.addSecs(3600);
        panel.refreshDates();
        QCOMPARE(widgetTexts(after[0]).last(), QStringLiteral("1 hour ago"));
        QCOMPARE(panel.findChildren<QWidget*>(QStringLiteral("activityPanel.event")), after);
    }

    // The dates are written again every 30 seconds while a row shows one; without one the panel
    // keeps no timer running.
    void datesTickOnlyWhileARowShowsOne()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        auto probe = h.probe();
        probe.setLifecycle(LifecycleState::paired());
        ActivityPanel panel(model, fixedClock());
        // The timer exists from construction and is found by its object name. It stays inactive
        // until some row shows a date.
        auto* ticker = panel.findChild<QTimer*>(QStringLiteral("activityPanel.dateTicker"));
        QVERIFY(ticker);
        QVERIFY(!ticker->isActive());

        probe.setSecurityActivity(projection(1));
        settle();
        QVERIFY(ticker->isActive());
        QCOMPARE(ticker->interval(), 30'000);
        probe.setSecurityActivity(projection(0));
        settle();
        QVERIFY(!ticker->isActive());

        // An active authority row and a running invocation row each show a date, so either one
        // keeps the timer running.
        probe.setEmergencyAuthorities(
            {authority(1, EmergencyAccessMode::assisted, EmergencyAuthorityState::active)});
        settle();
        QVERIFY(ticker->isActive());
        probe.setEmergencyAuthorities({});
        probe.setEmergencyInvocations({invocation(1, QStringLiteral("running"))});
        settle();
        QVERIFY(ticker->isActive());
        probe.setEmergencyInvocations({});
        settle();
        QVERIFY(!ticker->isActive());
    }

    void emergencyRows()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        auto probe = h.probe();
        probe.setLifecycle(LifecycleState::paired());
        QList<EmergencyAuthority> authorities;
        // Seven authorities are published and five get rows, starting with the active and revoked
        // ones in the order given.
        authorities << authority(1, EmergencyAccessMode::autonomousContainment,
                                 EmergencyAuthorityState::active)
                    << authority(2, EmergencyAccessMode::assisted,
                                 EmergencyAuthorityState::revoked);
        for (int i = 3; i <= 7; ++i) {
            authorities << authority(i, EmergencyAccessMode::assisted,
                                     EmergencyAuthorityState::expired);
        }
        probe.setEmergencyAuthorities(authorities);
        QList<EmergencyInvocation> invocations;
        invocations << invocation(1, QStringLiteral("running"))
                    << invocation(2, QStringLiteral("failed"))
                    << invocation(3, QStringLiteral("succeeded"),
                                  QStringLiteral("fedcba9876543210"));
        // Nine invocations are published and eight get rows.
        for (int i = 4; i <= 9; ++i) {
            invocations << invocation(i, QStringLiteral("expired"));
        }
        probe.setEmergencyInvocations(invocations);
        ActivityPanel panel(model, fixedClock());

        const auto authorityRows =
            panel.findChildren<QWidget*>(QStringLiteral("activityPanel.authority"));
        QCOMPARE(authorityRows.size(), 5);
        // The mode is shown in sentence case, and the receipt is cut to its first 12 characters
        // plus an ellipsis.
        QCOMPARE(widgetTexts(authorityRows[0]).mid(0, 2),
                 (QStringList{"Emergency response active",
                              QString::fromUtf16(u"Autonomous containment \u2022 receipt "
                                                 u"0123456789ab\u2026")}));
        QCOMPARE(authorityRows[0]->findChild<ui::SymbolView*>()->systemImage(),
                 QStringLiteral("bolt.shield.fill"));
        // A revoked authority reads as incident response, with a seal in the secondary color.
        QCOMPARE(widgetTexts(authorityRows[1]).first(),
                 QStringLiteral("Incident response revoked"));
        QCOMPARE(authorityRows[1]->findChild<ui::SymbolView*>()->systemImage(),
                 QStringLiteral("checkmark.seal"));
        QCOMPARE(authorityRows[1]->findChild<ui::SymbolView*>()->color(), colors::secondary());

        const auto invocationRows =
            panel.findChildren<QWidget*>(QStringLiteral("activityPanel.invocation"));
        QCOMPARE(invocationRows.size(), 8);
        // The title comes from `emergencyCapabilityName`. A running invocation adds "in progress",
        // while a failed one shows its state alone.
        QCOMPARE(
            widgetTexts(invocationRows[0]).mid(0, 2),
            (QStringList{"Network Block Ip", QString::fromUtf16(u"Running \u2022 in progress")}));
        QCOMPARE(invocationRows[0]->findChild<ui::SymbolView*>()->color(), colors::orange());
        QCOMPARE(widgetTexts(invocationRows[1]).at(1), QStringLiteral("Failed"));
        // A receipt is shortened the same way as an authority's, to its first 12 characters plus
        // an ellipsis.
        QCOMPARE(widgetTexts(invocationRows[2]).at(1),
                 QString::fromUtf16(u"Succeeded \u2022 receipt fedcba987654\u2026"));
    }
};

QTEST_MAIN(ActivityPanelTest)
#include "tst_activitypanel.moc"
