/*
 * Tests the emergency-access panels: text helpers that turn capability ids, time spans and request
 * limits into display strings; the consent panel for a pending elevation request; and the banner
 * for an active authority with its countdown and stop button. Each widget gets a clock lambda that
 * captures a local QDateTime, so a test moves that value and calls tick() to redraw time-dependent
 * labels without waiting. Coordinator calls go to a shared RecordingCoordinatorActions, and the
 * tests read back its recorded operations, answers and stopped authorities. QTRY_COMPARE waits for
 * those records, so the checks hold whether the panels deliver calls directly or through the event
 * loop.
 */
#include "RecordingCoordinatorActions.h"

#include "desktop/panels/ActiveEmergencyAccessBanner.h"
#include "desktop/panels/EmergencyAccessConsentPanel.h"
#include "desktop/panels/EmergencyPanelText.h"
#include "desktop/ui/Theme.h"
#include "support/AppModelHarness.h"

#include "support/WidgetLookup.h"
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace varrow;
using namespace varrow::panels;

using varrow::test::labelText;
using varrow::test::labelTexts;

namespace {

// Fixed reference instant for every request, authority and clock lambda, so all countdowns come
// from known offsets. It is pinned to UTC so local time-zone rules never enter the arithmetic.
const QDateTime start = QDateTime(QDate(2026, 3, 14), QTime(9, 0, 0), Qt::UTC);

// Builds a pending request with two capabilities and two requested roots. It expires 300 s after
// start, which is why a panel clocked at start shows "5 minutes (5:00)". The defaults of 3 actions
// and 900 s give "At most 3 actions over 15 minutes." and the 15-minute lifetime line.
EmergencyAuthorityRequest request(EmergencyAccessMode mode, ElevationConsentCadence cadence,
                                  qint64 maxActions = 3, qint64 ttlSeconds = 900)
{
    // The capability and root lists are in a fixed order, and the panel tests expect their labels
    // in that same order.
    return EmergencyAuthorityRequest::make(
        QStringLiteral("req-1"), QStringLiteral("conn-1"), QStringLiteral("varrow-macos-a"),
        QStringLiteral("ChatGPT"), QStringLiteral("ABCD-1234"), mode,
        {QStringLiteral("workspace.process_list"), QStringLiteral("network.firewall_rules")},
        QStringLiteral("reason"), ttlSeconds, EmergencyAuthorityState::pending, start.addSecs(300),
        start.addSecs(-10), CapabilityProfile::activeSecurity,
        ElevationPurpose{ElevationPurposeKind::offroadProbe, QStringLiteral("Check the logs.")},
        {QStringLiteral("/home/user/Projects"), QStringLiteral("/tmp")}, cadence, maxActions);
}

// Builds an active authority whose capability list has exactly `capabilities` generated entries
// (capability.0, capability.1, ...), so the banner's permission count can be checked against any
// number, including zero.
EmergencyAuthority authority(EmergencyAccessMode mode, int capabilities, const QString& digest,
                             const QDateTime& expiresAt)
{
    EmergencyAuthority a;
    // Uses the first three characters of the digest, for example "auth-012" for
    // "0123456789abcdef", so each test's authority gets a recognisable ID for the stop check.
    a.authorityID = QStringLiteral("auth-") + digest.left(3);
    a.mode = mode;
    for (int i = 0; i < capabilities; ++i) {
        a.capabilities << QStringLiteral("capability.%1").arg(i);
    }
    a.state = EmergencyAuthorityState::active;
    a.expiresAt = expiresAt;
    a.receiptDigest = digest;
    return a;
}

} // namespace

// QtTest runs each private slot as one test. A slot named X_data fills rows that slot X reads back
// with QFETCH, and X runs once per row.
class EmergencyPanelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Applies the application theme once, before any test builds a widget, so the panels are laid
    // out with the same styling as in the running app. qApp exists because QTEST_MAIN creates the
    // QApplication.
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    // Pins the icon symbol chosen for each capability id. workspace.process_list and
    // profile_process both give doc.fill although they contain "process", as the row names say the
    // workspace and file checks win. "Firewall_Rule" and "run.SHELL" show that matching ignores
    // case, and an id matching nothing falls back to the wrench symbol.
    void capabilityIcons_data()
    {
        QTest::addColumn<QString>("capability");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("workspace before process") << "workspace.process_list"
                                                  << "doc.fill";
        QTest::newRow("file before process") << "profile_process"
                                             << "doc.fill";
        QTest::newRow("persistence") << "launch.persistence"
                                     << "gearshape.2.fill";
        QTest::newRow("lower-cased") << "Firewall_Rule"
                                     << "network";
        QTest::newRow("shell") << "run.SHELL"
                               << "terminal.fill";
        QTest::newRow("other") << "dns.lookup"
                               << "wrench.and.screwdriver.fill";
    }
    void capabilityIcons()
    {
        QFETCH(QString, capability);
        QFETCH(QString, symbol);
        QCOMPARE(emergencyCapabilityIcon(capability), symbol);
    }

    // Display names split on dots and underscores, drop the empty pieces and capitalise each word.
    // For example "..NETWORK__firewall." becomes "Network Firewall", so letters after the first
    // are lowered. An empty id gives an empty name, not a placeholder.
    void capabilityNames()
    {
        QCOMPARE(emergencyCapabilityName(QStringLiteral("workspace.process_list")),
                 QStringLiteral("Workspace Process List"));
        QCOMPARE(emergencyCapabilityName(QStringLiteral("..NETWORK__firewall.")),
                 QStringLiteral("Network Firewall"));
        QCOMPARE(emergencyCapabilityName(QString()), QString());
    }

    // remaining(end, now) prints minutes:seconds of end minus now. Fractions of a second are
    // dropped (125.9 s gives 2:05, 59.9 s gives 0:59). Minutes never roll into hours (7200 s gives
    // 120:00). A zero or negative span clamps to 0:00.
    void remainingText_data()
    {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("125.9 s") << qint64(125900) << "2:05";
        QTest::newRow("59.9 s") << qint64(59900) << "0:59";
        QTest::newRow("exactly 30 min") << qint64(1800000) << "30:00";
        QTest::newRow("one second less") << qint64(1799000) << "29:59";
        QTest::newRow("two hours") << qint64(7200000) << "120:00";
        QTest::newRow("now") << qint64(0) << "0:00";
        QTest::newRow("past") << qint64(-5000) << "0:00";
    }
    void remainingText()
    {
        QFETCH(qint64, milliseconds);
        QFETCH(QString, text);
        QCOMPARE(remaining(start.addMSecs(milliseconds), start), text);
    }

    // The request's expiry line as the clock passes its end: a countdown before, then what
    // happened, in the past tense and without a countdown held at zero.
    void expiryLineAsTheRequestRunsOut_data()
    {
        QTest::addColumn<qint64>("milliseconds"); // after the request's expiry
        QTest::addColumn<QString>("text");
        // With the clock 2 minutes before expiry, the line gives a rounded word form plus the
        // exact countdown. The 900 ms row shows that an overrun under one second still reads as
        // "now", and from 57 s on the line switches to the past tense.
        QTest::newRow("two minutes before")
            << qint64(-120000) << "This approval request expires in 2 minutes (2:00).";
        QTest::newRow("at its end") << qint64(0) << "This approval request expires now (0:00).";
        QTest::newRow("within the second after")
            << qint64(900) << "This approval request expires now (0:00).";
        QTest::newRow("57 seconds after")
            << qint64(57000) << "This approval request expired 57 seconds ago.";
        QTest::newRow("two hours after")
            << qint64(7200000) << "This approval request expired 2 hours ago.";
    }
    // The panel is built with the clock at start and is then moved, so these rows also cover a
    // label that changes after construction.
    void expiryLineAsTheRequestRunsOut()
    {
        QFETCH(qint64, milliseconds);
        QFETCH(QString, text);
        test::AppModelHarness harness;
        auto actions = std::make_shared<test::RecordingCoordinatorActions>();
        const auto r = request(EmergencyAccessMode::assisted, ElevationConsentCadence::perAction);
        QDateTime now = start;
        EmergencyAccessConsentPanel panel(harness.make(), actions, r, [&now] { return now; });
        // Changing `now` only changes what the lambda returns. tick() is what redraws the expiry
        // line; without it the label would keep its construction-time text.
        now = r.expiresAt.addMSecs(milliseconds);
        panel.tick();
        QCOMPARE(labelText(&panel, QStringLiteral("expiryLine")), text);
        // The static expiryText must produce the same string as the label for the same instant, so
        // the two cannot drift apart.
        QCOMPARE(EmergencyAccessConsentPanel::expiryText(r.expiresAt, now), text);
    }

    // The action count is singular only for exactly 1, so zero takes "actions". The time-to-live
    // is broken into hours, minutes and seconds, with zero parts left out: 3599 s gives "59
    // minutes, 59 seconds", 3600 s gives "1 hour", and 5400 s gives "1 hour, 30 minutes".
    void boundariesSentence_data()
    {
        QTest::addColumn<qint64>("maxActions");
        QTest::addColumn<qint64>("ttl");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("one") << qint64(1) << qint64(900) << "At most 1 action over 15 minutes.";
        QTest::newRow("zero") << qint64(0) << qint64(900) << "At most 0 actions over 15 minutes.";
        QTest::newRow("two, 3599 s")
            << qint64(2) << qint64(3599) << "At most 2 actions over 59 minutes, 59 seconds.";
        QTest::newRow("3600 s") << qint64(5) << qint64(3600) << "At most 5 actions over 1 hour.";
        QTest::newRow("5400 s") << qint64(5) << qint64(5400)
                                << "At most 5 actions over 1 hour, 30 minutes.";
    }
    void boundariesSentence()
    {
        QFETCH(qint64, maxActions);
        QFETCH(qint64, ttl);
        QFETCH(QString, sentence);
        QCOMPARE(EmergencyAccessConsentPanel::boundariesSentence(
                     request(EmergencyAccessMode::assisted, ElevationConsentCadence::perAction,
                             maxActions, ttl)),
                 sentence);
    }

    // Looks up every term of a containment request with per-action cadence by the label's object
    // name. Renaming an objectName in the panel breaks these lookups.
    void consentPanelShowsEveryTerm()
    {
        test::AppModelHarness harness;
        auto actions = std::make_shared<test::RecordingCoordinatorActions>();
        QDateTime now = start;
        EmergencyAccessConsentPanel panel(
            harness.make(), actions,
            request(EmergencyAccessMode::autonomousContainment, ElevationConsentCadence::perAction),
            [&now] { return now; });
        QCOMPARE(labelText(&panel, QStringLiteral("heading")),
                 QStringLiteral("Investigate something unusual"));
        QCOMPARE(labelText(&panel, QStringLiteral("subheading")),
                 QStringLiteral("ChatGPT requests temporary elevated access: Check the logs."));
        QCOMPARE(labelText(&panel, QStringLiteral("verificationCode")),
                 QStringLiteral("ABCD-1234"));
        QCOMPARE(labelText(&panel, QStringLiteral("modeTitle")),
                 QStringLiteral("Autonomous containment"));
        QCOMPARE(labelText(&panel, QStringLiteral("modeDescription")),
                 QStringLiteral("Varrow may act immediately within these exact powers to contain "
                                "an active incident until access expires or you stop it."));
        // One capabilityName and one capabilityIdentifier label per requested capability, in
        // request order. The readable name comes from emergencyCapabilityName, and the raw id is
        // shown beside it.
        QCOMPARE(labelTexts(&panel, QStringLiteral("capabilityName")),
                 (QStringList{QStringLiteral("Workspace Process List"),
                              QStringLiteral("Network Firewall Rules")}));
        QCOMPARE(labelTexts(&panel, QStringLiteral("capabilityIdentifier")),
                 (QStringList{QStringLiteral("workspace.process_list"),
                              QStringLiteral("network.firewall_rules")}));
        // Mode and cadence are chosen independently.
        QCOMPARE(labelText(&panel, QStringLiteral("cadenceTitle")),
                 QStringLiteral("Ask before every action"));
        // The acknowledgement wording follows the cadence, not the mode. Per-action cadence
        // promises another prompt before each action; the window cadence in the next test promises
        // none.
        QCOMPARE(panel.acknowledgement()->text(),
                 QStringLiteral("I approve this temporary elevation request. Varrow will still "
                                "ask before every off-road action."));
        // The approve button's wording follows the mode: containment gives "Approve emergency
        // response" and assisted gives "Approve temporary access".
        QCOMPARE(panel.approveButton()->text(), QStringLiteral("Approve emergency response"));
        QCOMPARE(labelText(&panel, QStringLiteral("boundariesSentence")),
                 QStringLiteral("At most 3 actions over 15 minutes."));
        // Every requested root gets its own label, with the paths shown exactly as given in the
        // request.
        QCOMPARE(labelTexts(&panel, QStringLiteral("requestedRoot")),
                 (QStringList{QStringLiteral("/home/user/Projects"), QStringLiteral("/tmp")}));
        QCOMPARE(labelText(&panel, QStringLiteral("lifetimeLine")),
                 QStringLiteral("If approved, access lasts at most 15 minutes."));
        // At start the request has 300 s left, shown as "5 minutes (5:00)".
        QCOMPARE(labelText(&panel, QStringLiteral("expiryLine")),
                 QStringLiteral("This approval request expires in 5 minutes (5:00)."));
        // 174.1 s later, 125.9 s remain. The countdown truncates this to 2:05, and the word form
        // to "2 minutes".
        now = start.addMSecs(174100);
        panel.tick();
        QCOMPARE(labelText(&panel, QStringLiteral("expiryLine")),
                 QStringLiteral("This approval request expires in 2 minutes (2:05)."));
    }

    // Covers an assisted request with window cadence and no fingerprint.
    void consentPanelWithoutFingerprintAndAssisted()
    {
        test::AppModelHarness harness;
        auto actions = std::make_shared<test::RecordingCoordinatorActions>();
        auto r = request(EmergencyAccessMode::assisted, ElevationConsentCadence::authorityWindow);
        r.displayFingerprint = QString();
        EmergencyAccessConsentPanel panel(harness.make(), actions, r, [] { return start; });
        // An empty displayFingerprint removes the verificationCode label entirely; the panel does
        // not show an empty label.
        QVERIFY(panel.findChild<QLabel*>(QStringLiteral("verificationCode")) == nullptr);
        QCOMPARE(panel.approveButton()->text(), QStringLiteral("Approve temporary access"));
        QCOMPARE(labelText(&panel, QStringLiteral("modeTitle")),
                 QStringLiteral("Assisted response"));
        QCOMPARE(labelText(&panel, QStringLiteral("cadenceTitle")),
                 QStringLiteral("Approve this bounded window"));
        QCOMPARE(panel.acknowledgement()->text(),
                 QStringLiteral("I approve this exact purpose, location scope, action limit, and "
                                "time window without another prompt for each listed action."));
    }

    // Approve is enabled only while the acknowledgement is checked and the request has not
    // expired. Deny is enabled throughout.
    void approveNeedsAcknowledgementBeforeExpiry()
    {
        test::AppModelHarness harness;
        auto actions = std::make_shared<test::RecordingCoordinatorActions>();
        const auto r = request(EmergencyAccessMode::assisted, ElevationConsentCadence::perAction);
        EmergencyAccessConsentPanel panel(harness.make(), actions, r, [] { return start; });
        QVERIFY(!panel.approveButton()->isEnabled());
        QVERIFY(panel.denyButton()->isEnabled());
        panel.acknowledgement()->click();
        QVERIFY(panel.approveButton()->isEnabled());
        panel.acknowledgement()->click();
        QVERIFY(!panel.approveButton()->isEnabled());
        // A third click leaves the box checked again, so the approve press below is accepted.
        panel.acknowledgement()->click();

        // Both presses on one panel are recorded and kept in order. Answer 0 is the approval and
        // carries the request id "req-1"; answer 1 is the denial.
        panel.approveButton()->click();
        panel.denyButton()->click();
        QTRY_COMPARE(actions->operations.size(), 2);
        QCOMPARE(actions->emergencyAnswers.at(0).decision, ControlRequestDecision::approve);
        QCOMPARE(actions->emergencyAnswers.at(0).request.requestID, QStringLiteral("req-1"));
        QCOMPARE(actions->emergencyAnswers.at(1).decision, ControlRequestDecision::deny);

        // An expired request cannot be approved, ticked or not.
        EmergencyAccessConsentPanel expired(harness.model(), actions, r,
                                            [] { return start.addSecs(300); });
        // This clock reads exactly expiresAt (start plus 300 s). Even with the box ticked, approve
        // stays disabled while deny stays available, and the expiry line reads "now (0:00)".
        expired.acknowledgement()->click();
        QVERIFY(!expired.approveButton()->isEnabled());
        QVERIFY(expired.denyButton()->isEnabled());
        QCOMPARE(labelText(&expired, QStringLiteral("expiryLine")),
                 QStringLiteral("This approval request expires now (0:00)."));
    }

    // Modes go through an int column and are cast back, which keeps the column type a built-in
    // metatype. The scope line keeps the singular only for one permission, and the receipt shows
    // the first 12 characters of the digest followed by an ellipsis, even when the digest is 12
    // characters or shorter ("abc…").
    void bannerLines_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("capabilities");
        QTest::addColumn<QString>("digest");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("scope");
        QTest::newRow("assisted, one")
            << int(EmergencyAccessMode::assisted) << 1 << "0123456789abcdef"
            << "Incident response is active"
            << "1 exact permission \u2022 receipt 0123456789ab\u2026";
        QTest::newRow("containment, none")
            << int(EmergencyAccessMode::autonomousContainment) << 0 << "0123456789ab"
            << "Emergency response is active"
            << "0 exact permissions \u2022 receipt 0123456789ab\u2026";
        QTest::newRow("short digest") << int(EmergencyAccessMode::assisted) << 3 << "abc"
                                      << "Incident response is active"
                                      << "3 exact permissions \u2022 receipt abc\u2026";
    }
    void bannerLines()
    {
        QFETCH(int, mode);
        QFETCH(int, capabilities);
        QFETCH(QString, digest);
        QFETCH(QString, title);
        QFETCH(QString, scope);
        auto actions = std::make_shared<test::RecordingCoordinatorActions>();
        QDateTime now = start;
        // The authority expires 1800 s after start, so the countdown begins at 30:00.
        ActiveEmergencyAccessBanner banner(
            actions,
            authority(EmergencyAccessMode(mode), capabilities, digest, start.addSecs(1800)),
            [&now] { return now; });
        QCOMPARE(labelText(&banner, QStringLiteral("bannerTitle")), title);
        QCOMPARE(labelText(&banner, QStringLiteral("scopeLine")), scope);
        const QString modeTitle = EmergencyAccessMode(mode) == EmergencyAccessMode::assisted
                                      ? QStringLiteral("Assisted response")
                                      : QStringLiteral("Autonomous containment");
        // The countdown line starts with the mode title, so the expected title is rebuilt from the
        // same mode value as the row.
        QCOMPARE(labelText(&banner, QStringLiteral("countdownLine")),
                 modeTitle + QStringLiteral(" on this computer \u2022 30:00 remaining"));
        // One second later, tick() redraws the line as 29:59.
        now = now.addSecs(1);
        banner.tick();
        QCOMPARE(labelText(&banner, QStringLiteral("countdownLine")),
                 modeTitle + QStringLiteral(" on this computer \u2022 29:59 remaining"));
        // 4001 s after start the authority is long past its expiry; the countdown clamps at 0:00
        // instead of going negative.
        now = now.addSecs(4000);
        banner.tick();
        QCOMPARE(labelText(&banner, QStringLiteral("countdownLine")),
                 modeTitle + QStringLiteral(" on this computer \u2022 0:00 remaining"));
        // The stop button stays enabled after the countdown reaches zero.
        QVERIFY(banner.stopButton()->isEnabled());
    }

    // Each press of the stop button records one stopEmergencyAccess call, so two presses give two,
    // and each names the banner's own authority.
    void bannerStopsItsAuthority()
    {
        auto actions = std::make_shared<test::RecordingCoordinatorActions>();
        const auto a = authority(EmergencyAccessMode::assisted, 2, QStringLiteral("feedface0000"),
                                 start.addSecs(60));
        ActiveEmergencyAccessBanner banner(actions, a, [] { return start; });
        QCOMPARE(banner.stopButton()->text(), QStringLiteral("Stop access now"));
        banner.stopButton()->click();
        banner.stopButton()->click();
        QTRY_COMPARE(actions->count(QStringLiteral("stopEmergencyAccess")), 2);
        QCOMPARE(actions->stoppedAuthorities.at(0).authorityID, a.authorityID);
    }
};

// QTEST_MAIN creates the QApplication and runs every slot. The .moc include is needed because the
// Q_OBJECT test class is declared in this .cpp file.
QTEST_MAIN(EmergencyPanelsTest)
#include "tst_emergency_panels.moc"
