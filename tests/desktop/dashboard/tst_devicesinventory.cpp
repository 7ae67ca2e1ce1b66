/*
 * Qt Test cases for the devices inventory panel, the row it builds for each hosted device, and the
 * page that hosts the panel and follows the app model. The panel is built from a device list, a
 * degraded flag, an optional load time, a paired flag and a refresh callable that returns a
 * coroutine. Rows can be checked on their own through their health label, color, symbol and named
 * child lines. The page test publishes lifecycle and device lists through a probe and calls
 * settle() so queued work reaches the widgets before each check.
 */
#include "WidgetTexts.h"
#include "desktop/dashboard/DevicesInventoryPanel.h"
#include "support/AppModelHarness.h"
#include "support/VarrowAppModelProbe.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

using namespace varrow;
using namespace varrow::test;
namespace colors = ui::colors;

namespace {

// Every device built here has profile "standard" and status "active", so a row's detail line reads
// "standard · <role> · active".
HostedDevice device(const QString& id, const QString& name)
{
    HostedDevice d;
    d.deviceId = id;
    d.displayName = name;
    d.profile = QStringLiteral("standard");
    d.status = QStringLiteral("active");
    return d;
}

// Sets only the health state; release and observation time stay empty unless a test fills them, so
// rows built from this show no release or evidence line.
HostedDeviceMonitoring monitoring(std::optional<QString> health)
{
    HostedDeviceMonitoring m;
    m.healthState = std::move(health);
    return m;
}

// A refresh action that finishes at once, for panels whose refresh the test does not watch.
QCoro::Task<void> noRefresh()
{
    co_return;
}

} // namespace

class DevicesInventoryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Applies the theme once, before the first case, so every widget below is built under the same
    // styling.
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    void notPairedShowsOnlyTheSignInLabel()
    {
        // The fourth argument, false, means not paired. Even with one device and the degraded flag
        // set, the panel shows only its heading, description and sign-in prompt, with no refresh
        // button and no rows.
        DevicesInventoryPanel panel({device("a", "Alpha")}, true, QDateTime::currentDateTimeUtc(),
                                    false, noRefresh);
        QCOMPARE(widgetTexts(&panel),
                 (QStringList{"Devices",
                              "See every enrolled machine in your Varrow account, whether its "
                              "monitoring is current, and what it is running. The hosted service "
                              "is the only source for this list.",
                              "Sign in and pair this computer to see your account's devices."}));
        QVERIFY(!panel.refreshButton());
        QCOMPARE(panel.rows().size(), 0);
    }

    void pairedEmptyNeverLoaded()
    {
        // Paired, no devices, no load time. mid(2) skips the heading and description, so the list
        // starts at the Refresh button and is followed by the empty-state text and its caveat.
        DevicesInventoryPanel panel({}, false, std::nullopt, true, noRefresh);
        QCOMPARE(widgetTexts(&panel).mid(2),
                 (QStringList{"Refresh", "No paired devices are visible yet.",
                              QString::fromUtf16(u"Absence from this list means a device never "
                                                 u"enrolled in this account \u2014 not that it is "
                                                 u"protected or unhealthy.")}));
    }

    void degradedKeepsRows()
    {
        // The "Updated" label shows only the UTC time of day of this value, hour:minute:second, so
        // it reads 09:05:07.
        const QDateTime loaded(QDate(2026, 3, 14), QTime(9, 5, 7), Qt::UTC);
        auto a = device("a", "Alpha");
        // displayLabel takes the place of displayName as the row title, and proRole fills the
        // middle part of the detail line.
        a.displayLabel = QStringLiteral("Alpha (work)");
        a.proRole = QStringLiteral("owner");
        auto b = device("b", "Beta");
        // Degraded with a load time: the old rows stay on screen and an orange failure label is
        // added.
        DevicesInventoryPanel panel({a, b}, true, loaded, true, noRefresh);
        const auto texts = widgetTexts(&panel);
        QCOMPARE(texts.at(2), QStringLiteral("Refresh"));
        QCOMPARE(named(&panel, QStringLiteral("devices.updated"))->text(),
                 QStringLiteral("Updated 09:05:07"));
        auto* failure = named<ui::SymbolLabel>(&panel, QStringLiteral("devices.degraded"));
        QCOMPARE(failure->text(),
                 QStringLiteral("Last refresh failed; showing the previous projection"));
        QCOMPARE(failure->symbol()->color(), colors::orange());
        QCOMPARE(panel.rows().size(), 2);
        // A row with no monitoring has three texts: its title, the health label and the detail
        // line, joined with middle dots.
        QCOMPARE(widgetTexts(panel.rows()[0]),
                 (QStringList{"Alpha (work)", "No monitoring reported",
                              QString::fromUtf16(u"standard \u00B7 owner \u00B7 active")}));
        // Beta sets no proRole, so the middle part of its detail line falls back to "managed".
        QCOMPARE(widgetTexts(panel.rows()[1]).at(2),
                 QString::fromUtf16(u"standard \u00B7 managed \u00B7 active"));
    }

    void rowLines()
    {
        auto d = device("a", "Alpha");
        // The contact line formats this timestamp with short_, the same helper checked in
        // shortTimestamps.
        d.lastSeenAt = QStringLiteral("2026-03-14T09:05:07Z");
        // A row built without a panel; named() finds a child by object name and gives null when
        // there is none.
        HostedDeviceRow bare(d);
        // No monitoring: no release, no evidence, but the contact line.
        QCOMPARE(bare.healthLabel(), QStringLiteral("No monitoring reported"));
        QCOMPARE(bare.healthColor(), colors::secondary());
        QCOMPARE(bare.healthSymbol(), QStringLiteral("exclamationmark.shield"));
        QVERIFY(!named(&bare, QStringLiteral("hostedDeviceRow.release")));
        QVERIFY(!named(&bare, QStringLiteral("hostedDeviceRow.evidence")));
        QCOMPARE(named(&bare, QStringLiteral("hostedDeviceRow.contact"))->text(),
                 QStringLiteral("Last contact ") + HostedDeviceRow::short_(*d.lastSeenAt));

        // "fresh" gives the green filled shield. With release and observedAt set, the release and
        // evidence lines appear.
        auto m = monitoring(QStringLiteral("fresh"));
        m.release = QStringLiteral("1.4.0");
        m.observedAt = QStringLiteral("2026-03-14T09:05:07.250Z");
        d.monitoring = m;
        HostedDeviceRow full(d);
        QCOMPARE(full.healthLabel(), QStringLiteral("Monitoring current"));
        QCOMPARE(full.healthColor(), colors::green());
        QCOMPARE(full.healthSymbol(), QStringLiteral("checkmark.shield.fill"));
        QCOMPARE(named(&full, QStringLiteral("hostedDeviceRow.release"))->text(),
                 QStringLiteral("Release 1.4.0"));
        QVERIFY(named(&full, QStringLiteral("hostedDeviceRow.evidence")));
    }

    // Each data row pairs a raw healthState with the expected label. Matching is case-sensitive,
    // so "Fresh" reads "Unknown", the same as an unlisted value.
    void healthStates_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("label");
        QTest::newRow("stale") << "stale"
                               << "Monitoring stale";
        QTest::newRow("unavailable") << "unavailable"
                                     << "Not reporting";
        QTest::newRow("capital") << "Fresh"
                                 << "Unknown";
        QTest::newRow("other") << "weird"
                               << "Unknown";
    }

    // For each of these non-fresh states the row is orange with the open exclamation shield. A
    // monitoring record that has no state reads "Unknown", unlike a device with no record at all,
    // which reads "No monitoring reported".
    void healthStates()
    {
        QFETCH(QString, state);
        QFETCH(QString, label);
        auto d = device("a", "Alpha");
        d.monitoring = monitoring(state);
        HostedDeviceRow row(d);
        QCOMPARE(row.healthLabel(), label);
        QCOMPARE(row.healthColor(), colors::orange());
        QCOMPARE(row.healthSymbol(), QStringLiteral("exclamationmark.shield"));
        d.monitoring = monitoring(std::nullopt);
        QCOMPARE(HostedDeviceRow(d).healthLabel(), QStringLiteral("Unknown"));
    }

    void shortTimestamps()
    {
        // A whole-second timestamp and the same instant with a fraction format to the same
        // minute-precision text. An unparseable string comes back unchanged, and an empty one
        // stays empty.
        const QString whole = HostedDeviceRow::short_(QStringLiteral("2026-03-14T09:05:07Z"));
        const QString fraction =
            HostedDeviceRow::short_(QStringLiteral("2026-03-14T09:05:07.123Z"));
        QCOMPARE(whole, QStringLiteral("Mar 14, 2026, 09:05"));
        QCOMPARE(fraction, whole);
        QCOMPARE(HostedDeviceRow::short_(QStringLiteral("yesterday")), QStringLiteral("yesterday"));
        QCOMPARE(HostedDeviceRow::short_(QString()), QString());
    }

    void refreshAsksForAForcedRefresh()
    {
        int calls = 0;
        // The lambda counts each time the panel starts a refresh, then hands back a coroutine that
        // finishes at once.
        DevicesInventoryPanel panel({}, false, std::nullopt, true, [&calls]() -> QCoro::Task<void> {
            ++calls;
            return noRefresh();
        });
        panel.refreshButton()->click();
        panel.refreshButton()->click();
        // Both clicks are counted only after the event loop turns, and they give two calls: two
        // quick clicks are not merged into one.
        QCOMPARE(calls, 0); // never inside the click
        settle();
        QCOMPARE(calls, 2);
    }

    void pageFollowsTheModel()
    {
        // The harness makes the model; its probe publishes lifecycle and device lists into it.
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        auto probe = h.probe();
        DevicesPage page(model);
        // Before pairing, the page shows its sign-in widget instead of rows.
        QVERIFY(named<QWidget>(&page, QStringLiteral("devices.signIn")));
        probe.setLifecycle(LifecycleState::paired());
        // Devices are given as b then a, not degraded, with a fetch time; the rows must keep that
        // order.
        probe.setHostedDevices({device("b", "Beta"), device("a", "Alpha")}, false,
                               QDateTime(QDate(2026, 3, 14), QTime(9, 0, 1), Qt::UTC));
        settle();
        QVERIFY(!named<QWidget>(&page, QStringLiteral("devices.signIn")));
        QCOMPARE(page.panel()->rows().size(), 2);
        // The panel keeps the coordinator's order.
        QCOMPARE(page.panel()->rows()[0]->device().deviceId, QStringLiteral("b"));
        QVERIFY(named(&page, QStringLiteral("devices.updated")));

        // A later fetch that brings the same list shows its time in the same panel. (The page's
        // own refresh, without a sign-in here, may have marked the list degraded meanwhile.)
        const bool degraded = model.hostedDevicesDegraded();
        // Kept to check that later publications update this panel in place rather than building a
        // new one.
        DevicesInventoryPanel* panel = page.panel();
        // The same list with a later time: the "Updated" label must change to updatedText of the
        // new time while the panel pointer stays the same.
        probe.setHostedDevices({device("b", "Beta"), device("a", "Alpha")}, degraded,
                               QDateTime(QDate(2026, 3, 14), QTime(9, 0, 31), Qt::UTC));
        settle();
        QCOMPARE(page.panel(), panel);
        QCOMPARE(named(&page, QStringLiteral("devices.updated"))->text(),
                 DevicesInventoryPanel::updatedText(
                     QDateTime(QDate(2026, 3, 14), QTime(9, 0, 31), Qt::UTC)));
        // Nor does a publication the page does not show make it again.
        probe.setWorking(true);
        settle();
        QCOMPARE(page.panel(), panel);
        // A changed list is shown in the same panel: a device that stays keeps its row.
        HostedDeviceRow* alpha = page.panel()->rows()[1];
        QCOMPARE(alpha->device().deviceId, QStringLiteral("a"));
        // Dropping b: the panel's rows must be exactly the earlier row object for a, not a rebuilt
        // one.
        probe.setHostedDevices({device("a", "Alpha")}, degraded,
                               QDateTime(QDate(2026, 3, 14), QTime(9, 1, 1), Qt::UTC));
        settle();
        QCOMPARE(page.panel(), panel);
        QCOMPARE(page.panel()->rows(), QList<HostedDeviceRow*>{alpha});
        // No devices at all is another panel.
        probe.setHostedDevices({}, degraded,
                               QDateTime(QDate(2026, 3, 14), QTime(9, 1, 31), Qt::UTC));
        settle();
        // An empty list swaps in the empty-state widget, and the panel has no rows.
        QVERIFY(named<QWidget>(&page, QStringLiteral("devices.empty")));
        QVERIFY(page.panel()->rows().isEmpty());
    }
};

QTEST_MAIN(DevicesInventoryTest)
#include "tst_devicesinventory.moc"
