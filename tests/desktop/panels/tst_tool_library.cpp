/*
 * Exercises the tool library widgets with small hand-built presentations. It checks the capability
 * detail's access badge and notice rules, the module card's delivery badge, count label and
 * show/hide disclosure, and the library panel's refresh behaviour and column breakpoints. The
 * anonymous-namespace builders derive every text field from an id, so titles such as "Tool a" can
 * be asserted exactly. Widgets are found by object name through labelText and labelTexts, so the
 * object names used here are part of what the widgets must keep.
 */
#include "desktop/panels/NativeToolCapabilityDetail.h"
#include "desktop/panels/NativeToolLibraryPanel.h"
#include "desktop/panels/NativeToolModuleCard.h"
#include "desktop/ui/Accessibility.h"
#include "desktop/ui/Theme.h"

#include "support/WidgetLookup.h"
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace varrow;
using namespace varrow::panels;

using varrow::test::labelText;
using varrow::test::labelTexts;

namespace {

// Builds a capability whose title and summary come from the id, e.g. id "x" gives title "inspect
// x". Only mode and requiresConsent vary between cases, and they are the two inputs the badge and
// notice checks depend on.
NativeToolCapabilityPresentation capability(const QString& id, const QString& mode,
                                            bool requiresConsent)
{
    NativeToolCapabilityPresentation c;
    c.id = id;
    c.title = QStringLiteral("inspect ") + id;
    c.summary = QStringLiteral("Summary of ") + id;
    c.mode = mode;
    c.requiresConsent = requiresConsent;
    return c;
}

// Builds a module with a fixed platform and activation. The title "Tool " + id is what the card's
// disclosure accessible name is built on, e.g. id "a" gives "Tool a capabilities".
NativeToolModulePresentation module(const QString& id, const QString& delivery,
                                    QList<NativeToolCapabilityPresentation> capabilities)
{
    NativeToolModulePresentation m;
    m.id = id;
    m.title = QStringLiteral("Tool ") + id;
    m.summary = QStringLiteral("What ") + id + QStringLiteral(" does");
    m.delivery = delivery;
    m.platform = QStringLiteral("linux");
    m.activation = QStringLiteral("on_invocation");
    m.capabilities = std::move(capabilities);
    return m;
}

// Wraps modules in a library whose title and footer are checked verbatim by the panel test.
NativeToolLibraryPresentation library(QList<NativeToolModulePresentation> modules)
{
    NativeToolLibraryPresentation l;
    l.title = QStringLiteral("Tool library");
    l.summary = QStringLiteral("Tools this Mac can use.");
    l.modules = std::move(modules);
    return l;
}

} // namespace

class ToolLibraryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    // Each row pairs a mode and a consent flag with the expected badge and optional notice. An
    // empty notice string with an invalid QColor means no notice is expected.
    void accessBadgeAndNotice_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("requiresConsent");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QColor>("badgeColor");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QColor>("noticeColor");
        // When consent is required the approval text in orange wins over the mode's own notice, as
        // the two "asking first" rows show. Only emergency without consent gets the emergency
        // text, in red.
        const QString approval = QStringLiteral("Your approval is required before this can run.");
        const QString emergency =
            QStringLiteral("Requires temporary emergency access activated on this computer.");
        QTest::newRow("read only asking first")
            << "read_only" << true << "READ ONLY" << ui::colors::green() << approval
            << ui::colors::orange();
        QTest::newRow("read only")
            << "read_only" << false << "READ ONLY" << ui::colors::green() << QString() << QColor();
        QTest::newRow("remediation") << "remediation" << false << "CHANGES DEVICE"
                                     << ui::colors::orange() << QString() << QColor();
        QTest::newRow("emergency asking first")
            << "emergency_authority_only" << true << "EMERGENCY ACCESS" << ui::colors::red()
            << approval << ui::colors::orange();
        QTest::newRow("emergency") << "emergency_authority_only" << false << "EMERGENCY ACCESS"
                                   << ui::colors::red() << emergency << ui::colors::red();
        // Mode matching is case-sensitive: "Read_Only" does not match read_only and falls back to
        // the generic controlled-action badge, as does an empty mode.
        QTest::newRow("unknown") << "Read_Only" << false << "CONTROLLED ACTION"
                                 << ui::colors::secondary() << QString() << QColor();
        QTest::newRow("empty") << "" << false << "CONTROLLED ACTION" << ui::colors::secondary()
                               << QString() << QColor();
    }

    void accessBadgeAndNotice()
    {
        QFETCH(QString, mode);
        QFETCH(bool, requiresConsent);
        QFETCH(QString, badge);
        QFETCH(QColor, badgeColor);
        QFETCH(QString, notice);
        QFETCH(QColor, noticeColor);
        // The static accessBadge and notice rules are checked first, then the same capability is
        // put in a real detail widget, which must show exactly what the static rules return.
        const NativeToolCapabilityDetail::Badge shown =
            NativeToolCapabilityDetail::accessBadge(mode);
        QCOMPARE(shown.text, badge);
        QCOMPARE(shown.color, badgeColor);
        const auto c = capability(QStringLiteral("x"), mode, requiresConsent);
        const auto line = NativeToolCapabilityDetail::notice(c);
        // notice returns an optional, so its presence must match whether the row expects any text.
        QCOMPARE(line.has_value(), !notice.isEmpty());
        if (line) {
            QCOMPARE(line->text, notice);
            QCOMPARE(line->color, noticeColor);
        }
        NativeToolCapabilityDetail detail(c);
        QCOMPARE(labelText(&detail, QStringLiteral("accessBadge")), badge);
        // Comparing the whole list of notice labels checks that there is no notice label at all
        // when none is expected, not just an empty one.
        QCOMPARE(labelTexts(&detail, QStringLiteral("capabilityNotice")),
                 notice.isEmpty() ? QStringList() : QStringList{notice});
    }

    // The count label pluralises, giving "1 capability", "2 capabilities" and "0 capabilities".
    // Detail widgets exist only while the card is expanded: none before the first click, one per
    // capability after it, and none again after collapsing.
    void cardShowsDeliveryCountAndDisclosure()
    {
        NativeToolModuleCard onDemand(
            module(QStringLiteral("a"), QStringLiteral("on_demand"),
                   {capability(QStringLiteral("one"), QStringLiteral("read_only"), false)}));
        QCOMPARE(labelText(&onDemand, QStringLiteral("deliveryBadge")),
                 QStringLiteral("ON DEMAND"));
        QCOMPARE(labelText(&onDemand, QStringLiteral("moduleCount")),
                 QStringLiteral("1 capability"));
        QCOMPARE(labelText(&onDemand, QStringLiteral("disclosureAction")), QStringLiteral("Show"));
        QCOMPARE(onDemand.disclosureButton()->accessibleName(),
                 QStringLiteral("Tool a capabilities"));
        QCOMPARE(ui::accessibility::value(onDemand.disclosureButton()),
                 QStringLiteral("Collapsed"));
        // A collapsed card holds no detail children at all, not hidden ones.
        QVERIFY(onDemand.findChildren<NativeToolCapabilityDetail*>().isEmpty());

        onDemand.disclosureButton()->click();
        QVERIFY(onDemand.capabilitiesExpanded());
        QCOMPARE(labelText(&onDemand, QStringLiteral("disclosureAction")), QStringLiteral("Hide"));
        QCOMPARE(ui::accessibility::value(onDemand.disclosureButton()), QStringLiteral("Expanded"));
        QCOMPARE(onDemand.findChildren<NativeToolCapabilityDetail*>().size(), 1);
        QCOMPARE(labelText(&onDemand, QStringLiteral("capabilitiesNote")),
                 QStringLiteral("Varrow shows the requested scope when a check requires it and "
                                "asks for your approval when an action can change this computer."));
        onDemand.disclosureButton()->click();
        QVERIFY(onDemand.findChildren<NativeToolCapabilityDetail*>().isEmpty());

        // Delivery "embedded" is shown as BUILT IN. The capabilities have empty modes because only
        // their count matters here.
        NativeToolModuleCard builtIn(module(QStringLiteral("b"), QStringLiteral("embedded"),
                                            {capability(QStringLiteral("one"), {}, false),
                                             capability(QStringLiteral("two"), {}, false)}));
        QCOMPARE(labelText(&builtIn, QStringLiteral("deliveryBadge")), QStringLiteral("BUILT IN"));
        QCOMPARE(labelText(&builtIn, QStringLiteral("moduleCount")),
                 QStringLiteral("2 capabilities"));

        // An unrecognised delivery with no capabilities still expands to exactly one capabilities
        // note, with no detail widgets.
        NativeToolModuleCard empty(module(QStringLiteral("c"), QStringLiteral("other"), {}));
        QCOMPARE(labelText(&empty, QStringLiteral("moduleCount")),
                 QStringLiteral("0 capabilities"));
        empty.disclosureButton()->click();
        QCOMPARE(empty.findChildren<NativeToolCapabilityDetail*>().size(), 0);
        QCOMPARE(labelTexts(&empty, QStringLiteral("capabilitiesNote")).size(), 1);
    }

    // Open state is remembered per module id rather than per card position, and is dropped once a
    // module is absent from a refresh.
    void panelKeepsOpenStateByModule()
    {
        const auto a =
            module(QStringLiteral("a"), QStringLiteral("embedded"),
                   {capability(QStringLiteral("one"), QStringLiteral("read_only"), false)});
        const auto b = module(QStringLiteral("b"), QStringLiteral("embedded"), {});
        NativeToolLibraryPanel panel(library({a, b}));
        QCOMPARE(labelText(&panel, QStringLiteral("libraryTitle")), QStringLiteral("Tool library"));
        QCOMPARE(labelText(&panel, QStringLiteral("libraryFooter")),
                 QStringLiteral("Tools run only when allowed by this computer\u2019s protection "
                                "settings and any required approval."));
        QCOMPARE(panel.moduleCards().size(), 2);
        panel.moduleCards().at(0)->disclosureButton()->click();
        QVERIFY(panel.moduleCards().at(0)->capabilitiesExpanded());
        QVERIFY(!panel.moduleCards().at(1)->capabilitiesExpanded());

        // A refresh that keeps module a keeps it open; a module that leaves and comes back starts
        // closed.
        auto changedA = a;
        changedA.summary = QStringLiteral("Changed");
        panel.setLibrary(library({b, changedA}));
        // After the reorder module a sits at index 1 and stays expanded even though its summary
        // changed.
        QCOMPARE(panel.moduleCards().at(1)->module().id, QStringLiteral("a"));
        QVERIFY(panel.moduleCards().at(1)->capabilitiesExpanded());
        // Refreshing without a clears its remembered state, so when it is added back it starts
        // collapsed.
        panel.setLibrary(library({b}));
        panel.setLibrary(library({b, a}));
        QVERIFY(!panel.moduleCards().at(1)->capabilitiesExpanded());
    }

    // Pins the width breakpoints: widths up to 523 give one column, 524 gives two, and 792 gives
    // three.
    void gridColumnsFollowWidth()
    {
        QCOMPARE(NativeToolLibraryPanel::columnCount(100), 1);
        QCOMPARE(NativeToolLibraryPanel::columnCount(523), 1);
        QCOMPARE(NativeToolLibraryPanel::columnCount(524), 2);
        QCOMPARE(NativeToolLibraryPanel::columnCount(792), 3);
    }
};

QTEST_MAIN(ToolLibraryTest)
#include "tst_tool_library.moc"
