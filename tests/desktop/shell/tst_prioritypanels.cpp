/*
 * Qt Test suite for the shell's priority panel column, driven by a harness-built app model. The
 * harness probe sets the pending items: dangerous mode, emergency requests and authorities,
 * control requests and monitoring observations. A ContentView or a bare PriorityPanels is then
 * refreshed, and the tests check its panel keys, order, widget identity and visibility. The later
 * cases build a MonitoringAttentionPanel directly and check its labels, the acknowledgements its
 * buttons send to the scripted monitoring service, and the links it opens, which a lambda records.
 * A Gate holds an acknowledgement open so the order of acknowledgement and link opening can be
 * seen.
 */
#include "ShellFixtures.h"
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
#include <QVBoxLayout>

using namespace varrow;
using varrow::test::AppModelHarness;
using varrow::test::Gate;

namespace {

// Every fixture time is an offset from this shared fixed instant, so expiry ordering never depends
// on the real clock.
const QDateTime now = test::shell::fixedNow;
using test::shell::acknowledgement;
using test::shell::briefWith;
using test::shell::controlRequest;
using test::shell::dangerousModeStatus;
using test::shell::observation;

// Builds an active assisted authority issued a minute ago that expires minutesLeft minutes from
// now; for example, 5 gives expiresAt = now + 300 s.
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

// Only the ID and client label are set; the ID becomes the panel key suffix, as in
// "emergency-request:e1".
EmergencyAuthorityRequest emergencyRequest(const QString& id)
{
    EmergencyAuthorityRequest request;
    request.requestID = id;
    request.clientLabel = QStringLiteral("ChatGPT");
    return request;
}

} // namespace

class PriorityPanelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The theme is applied once, before any test builds a widget.
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    void nothingPendingLeavesTheColumnOut()
    {
        AppModelHarness h;
        // This passes true, unlike the static-preview test below, which passes false.
        ContentView view(h.make(), true);
        view.resize(1000, 700);
        view.show();
        // With nothing pending, the column is hidden and holds no keys.
        QVERIFY(view.priorityPanels()->isHidden());
        QVERIFY(view.priorityPanels()->panelKeys().isEmpty());
    }

    void everythingAtOnceInTableOrder()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        h.probe().setLocalExecutionPolicyStatus(dangerousModeStatus());
        h.probe().setIncomingEmergencyRequests({emergencyRequest("e1"), emergencyRequest("e2")});
        // "late" is listed first here, yet the expected keys put "soon" first, so authorities are
        // ordered by expiry and not by input order.
        h.probe().setEmergencyAuthorities({authority("late", 50), authority("soon", 5)});
        // Two emergency and two control requests are supplied, but only e1 and c1 appear in the
        // keys, while both authorities get a panel each.
        h.probe().setIncomingControlRequests({controlRequest("c1"), controlRequest("c2")});
        h.probe().setMonitoringBrief(briefWith({observation("o1")}));
        ContentView view(model, true);
        // An explicit refresh is needed here before the keys are read.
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
        // The QPointer goes null once the widget is deleted, which lets the test tell a reused
        // panel from a replaced one.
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
        // The c1 panel was destroyed, not relabelled for c2.
        QVERIFY(first.isNull());
        QCOMPARE(panels.panelKeys(), (QStringList{"control-request:c2", "monitoring:o1"}));
        h.probe().setIncomingControlRequests({});
        h.probe().setMonitoringBrief(std::nullopt);
        panels.refresh();
        QVERIFY(panels.panelKeys().isEmpty());
        // An empty key list also hides the whole column.
        QVERIFY(panels.isHidden());
    }

    // In a static preview the panels are drawn but nothing in them acts: clicks pass through,
    // the keyboard never reaches their buttons, and a key sent to one anyway does nothing.
    void staticPreviewPanelsTakeNoClicksNorKeys()
    {
        AppModelHarness h;
        // A standing acknowledgement means any click that reached Not now would be counted, so the
        // zero check below is meaningful.
        h.monitoring->acknowledgeScript.setStanding([] { return acknowledgement("o1"); });
        VarrowAppModel& model = h.make();
        h.probe().setMonitoringBrief(briefWith({observation("o1")}));
        h.probe().setIncomingControlRequests({controlRequest("c1")});
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* before = new QPushButton(QStringLiteral("Before"), &window);
        layout->addWidget(before);
        auto* panels =
            new PriorityPanels(model, false, PriorityPanelMakers::standard(), [](const QUrl&) {});
        layout->addWidget(panels);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(panels->panels().size(), 2);
        for (QWidget* panel : panels->panels()) {
            QVERIFY(panel->testAttribute(Qt::WA_TransparentForMouseEvents));
        }

        // Tab goes round without ever stopping inside a panel.
        before->setFocus();
        // Twelve Tab presses cycle the focus chain repeatedly, and focus must never land inside
        // the panels at any step.
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY(!panels->isAncestorOf(QApplication::focusWidget()));
        }
        // Even a button that somehow got a key press does not act.
        for (QPushButton* button : panels->findChildren<QPushButton*>()) {
            QTest::keyClick(button, Qt::Key_Space);
            QTest::keyClick(button, Qt::Key_Return);
        }
        // This gives any queued asynchronous work time to run before the test asserts that nothing
        // happened.
        QTest::qWait(30);
        QCOMPARE(h.monitoring->acknowledgeScript.calls(), 0);
        QVERIFY(h.bridge->calls.isEmpty());
        // The control request is still pending, so no key press answered it.
        QCOMPARE(model.incomingControlRequests().size(), 1);
    }

    void monitoringPanelShowsTheObservationAsPlainText()
    {
        AppModelHarness h;
        MonitoringAttentionPanel panel(h.make(), observation("o1"), [](const QUrl&) {});
        auto* summary = panel.findChild<QLabel*>("observationSummary");
        // The markup stays literal because the label uses plain text, so the tags are never
        // rendered as bold.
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
        // QTRY polls because the acknowledgement runs asynchronously; two clicks must give two
        // calls, with no de-duplication.
        QTRY_COMPARE(h.monitoring->acknowledgeScript.calls(), 2);
        // The observation ID travels as the last argument of the recorded service call.
        QCOMPARE(h.monitoring->calls.first().arguments.last(), QStringLiteral("o1"));
        // This short wait lets a stray link-open show up before the assertion.
        QTest::qWait(20);
        QVERIFY(opened.isEmpty());
    }

    void investigateOpensTheLinkAfterTheAcknowledgementEvenWhenItFailed()
    {
        AppModelHarness h;
        auto gate = std::make_shared<Gate>();
        // The gate blocks the acknowledgement until it is opened, and the failure makes the call
        // throw once it is released.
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
        // The link is opened only after the failed acknowledgement finishes, and the model also
        // reports the failure as a user message.
        QCOMPARE(opened.first(), varrowGPTURL());
        QCOMPARE(model.message(), std::optional<QString>(QStringLiteral(
                                      "Varrow could not dismiss that monitoring notice yet.")));
    }
};

// QTEST_MAIN creates the application object and runs the private slots; the moc include is needed
// because the Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(PriorityPanelsTest)
#include "tst_prioritypanels.moc"
