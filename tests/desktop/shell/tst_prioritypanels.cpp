#include "desktop/shell/ContentView.h"
#include "desktop/shell/MonitoringAttentionPanel.h"
#include "desktop/shell/PriorityPanels.h"
#include "desktop/shell/SharedAssets.h"
#include "desktop/ui/Theme.h"
#include "support/AppModelHarness.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace varrow;
using varrow::test::AppModelHarness;
using varrow::test::Gate;

namespace {

const QDateTime now = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53, 589), Qt::UTC);

EmergencyAuthority authority(const QString& id, int minutesLeft)
{
    EmergencyAuthority value;
    value.authorityID = id;
    value.mode = EmergencyAccessMode::assisted;
    value.state = EmergencyAuthorityState::active;
    value.issuedAt = now.addSecs(-60);
    value.expiresAt = now.addSecs(60 * minutesLeft);
    return value;
}

EmergencyAuthorityRequest emergencyRequest(const QString& id)
{
    EmergencyAuthorityRequest request;
    request.requestID = id;
    request.clientLabel = QStringLiteral("ChatGPT");
    return request;
}

IncomingControlRequest controlRequest(const QString& id)
{
    IncomingControlRequest request;
    request.requestID = id;
    request.clientLabel = QStringLiteral("ChatGPT");
    request.expiresAt = now.addSecs(300);
    return request;
}

MonitoringObservation observation(const QString& id)
{
    MonitoringObservation value;
    value.observationID = id;
    value.observedAt = now.addSecs(-30);
    value.capabilityID = QStringLiteral("persistence_scan");
    value.kind = QStringLiteral("finding");
    value.attention = true;
    value.findingCount = 1;
    value.summary = QStringLiteral("A new login item <b>appeared</b>.");
    return value;
}

MonitoringBrief briefWith(const QList<MonitoringObservation>& observations)
{
    MonitoringBrief brief;
    brief.type = QStringLiteral("varrow.monitoring-brief.v1");
    brief.generatedAt = now;
    brief.observations = observations;
    brief.unacknowledgedActionable = observations;
    return brief;
}

LocalExecutionPolicyStatus dangerousModeStatus()
{
    LocalExecutionPolicyStatus status;
    status.appBindingActive = true;
    LocalExecutionPolicyAuthority authority;
    authority.authorityID = QStringLiteral("local-1");
    authority.mode = QStringLiteral("dangerous_policy");
    authority.status = QStringLiteral("active");
    status.authorities = {authority};
    return status;
}

MonitoringAcknowledgement acknowledgement(const QString& through)
{
    MonitoringAcknowledgement value;
    value.type = QStringLiteral("varrow.monitoring-acknowledgement.v1");
    value.throughObservationID = through;
    value.acknowledgedAt = now;
    return value;
}

} // namespace

class PriorityPanelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    void nothingPendingLeavesTheColumnOut()
    {
        AppModelHarness h;
        ContentView view(h.make(), true);
        view.resize(1000, 700);
        view.show();
        QVERIFY(view.priorityPanels()->isHidden());
        QVERIFY(view.priorityPanels()->panelKeys().isEmpty());
    }

    void everythingAtOnceInTableOrder()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        h.probe().setLocalExecutionPolicyStatus(dangerousModeStatus());
        h.probe().setIncomingEmergencyRequests({emergencyRequest("e1"), emergencyRequest("e2")});
        h.probe().setEmergencyAuthorities({authority("late", 50), authority("soon", 5)});
        h.probe().setIncomingControlRequests({controlRequest("c1"), controlRequest("c2")});
        h.probe().setMonitoringBrief(briefWith({observation("o1")}));
        ContentView view(model, true);
        view.refresh();
        QCOMPARE(view.priorityPanels()->panelKeys(),
                 (QStringList{"dangerous-mode", "emergency-request:e1", "emergency-authority:soon",
                              "emergency-authority:late", "control-request:c1", "monitoring:o1"}));
        QVERIFY(!view.priorityPanels()->isHidden());
    }

    void aPanelStaysWhileItsItemDoesAndANewItemGetsAFreshOne()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        h.probe().setIncomingControlRequests({controlRequest("c1"), controlRequest("c2")});
        PriorityPanels panels(model, true, PriorityPanelMakers::standard(), [](const QUrl&) {});
        QPointer<QWidget> first = panels.panels().value(0);
        QVERIFY(first);
        // Another change that keeps the request keeps its panel (and whatever was chosen in it).
        h.probe().setMonitoringBrief(briefWith({observation("o1")}));
        panels.refresh();
        QCOMPARE(panels.panels().value(0), first.data());
        QCOMPARE(panels.panelKeys(), (QStringList{"control-request:c1", "monitoring:o1"}));
        // The first request answered: the next one takes its place with a panel of its own.
        h.probe().setIncomingControlRequests({controlRequest("c2")});
        panels.refresh();
        QVERIFY(first.isNull());
        QCOMPARE(panels.panelKeys(), (QStringList{"control-request:c2", "monitoring:o1"}));
        h.probe().setIncomingControlRequests({});
        h.probe().setMonitoringBrief(std::nullopt);
        panels.refresh();
        QVERIFY(panels.panelKeys().isEmpty());
        QVERIFY(panels.isHidden());
    }

    void staticPreviewPanelsTakeNoClicks()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        h.probe().setMonitoringBrief(briefWith({observation("o1")}));
        PriorityPanels panels(model, false, PriorityPanelMakers::standard(), [](const QUrl&) {});
        QCOMPARE(panels.panels().size(), 1);
        QVERIFY(panels.panels().first()->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    void monitoringPanelShowsTheObservationAsPlainText()
    {
        AppModelHarness h;
        MonitoringAttentionPanel panel(h.make(), observation("o1"), [](const QUrl&) {});
        auto* summary = panel.findChild<QLabel*>("observationSummary");
        QCOMPARE(summary->text(), QStringLiteral("A new login item <b>appeared</b>."));
        QCOMPARE(summary->textFormat(), Qt::PlainText);
        QCOMPARE(panel.investigateButton()->text(), QStringLiteral("Investigate with Varrow"));
        QCOMPARE(panel.notNowButton()->text(), QStringLiteral("Not now"));
    }

    void notNowAcknowledgesEachClick()
    {
        AppModelHarness h;
        h.monitoring->acknowledgeScript.setStanding([] { return acknowledgement("o1"); });
        h.monitoring->briefScript.setStanding([] { return briefWith({observation("o1")}); });
        VarrowAppModel& model = h.make();
        QList<QUrl> opened;
        MonitoringAttentionPanel panel(model, observation("o1"),
                                       [&opened](const QUrl& url) { opened << url; });
        panel.notNowButton()->click();
        panel.notNowButton()->click();
        QTRY_COMPARE(h.monitoring->acknowledgeScript.calls(), 2);
        QCOMPARE(h.monitoring->calls.first().arguments.last(), QStringLiteral("o1"));
        QTest::qWait(20);
        QVERIFY(opened.isEmpty());
    }

    void investigateOpensTheLinkAfterTheAcknowledgementEvenWhenItFailed()
    {
        AppModelHarness h;
        auto gate = std::make_shared<Gate>();
        h.monitoring->acknowledgeScript.holdCalls(gate);
        h.monitoring->acknowledgeScript.setFailure(std::runtime_error("runner refused"));
        VarrowAppModel& model = h.make();
        QList<QUrl> opened;
        MonitoringAttentionPanel panel(model, observation("o1"),
                                       [&opened](const QUrl& url) { opened << url; });
        panel.investigateButton()->click();
        QTRY_COMPARE(h.monitoring->acknowledgeScript.calls(), 1);
        QTest::qWait(20);
        QVERIFY(opened.isEmpty()); // still waiting for the runner
        gate->open();
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.first(), varrowGPTURL());
        QCOMPARE(model.message(), std::optional<QString>(QStringLiteral(
                                      "Varrow could not dismiss that monitoring notice yet.")));
    }
};

QTEST_MAIN(PriorityPanelsTest)
#include "tst_prioritypanels.moc"
