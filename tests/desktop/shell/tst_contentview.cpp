/*
 * Drives the full ContentView over a harness-built model with an in-memory preference store. It
 * checks which page and cards each sidebar section shows, the header's confirmed sign-out, and the
 * one-time migration of a stored legacy Home layout. It also checks that a non-interactive view
 * writes no preferences, and that pins made on a section page and on Home are one stored layout.
 * ContentFixture reads cards from whichever page the frame currently shows, and card titles are
 * compared as ordered lists, so expected order is part of every check.
 */
#include "core/dashboard/HomeDashboardLayoutStore.h"
#include "desktop/dashboard/DevicesInventoryPanel.h"
#include "desktop/dashboard/HomeDashboardUtilityControl.h"
#include "desktop/dashboard/HomeDashboardViews.h"
#include "desktop/shell/ContentView.h"
#include "desktop/ui/Theme.h"
#include "platform/InMemoryUserDefaults.h"
#include "support/AppModelHarness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace varrow;
using varrow::test::AppModelHarness;

namespace {

namespace prefs = VarrowHomeDashboardPreferences;
using C = VarrowHomeDashboardComponent;
using D = VarrowHomeDashboardDestination;
using S = VarrowDesktopSection;

// The whole window content over a harness coordinator, its layout kept in `preferences`.
struct ContentFixture {
    // h and preferences are declared before view, so both exist when they are passed to its
    // constructor. The window is sized before any test shows it.
    explicit ContentFixture(bool interactionsEnabled = true)
        : view(h.make(), interactionsEnabled, PriorityPanelMakers::standard(), preferences)
    {
        view.resize(1040, 720);
    }

    // Only Home and component pages carry cards. Any other page, such as the devices page, yields
    // an empty list, which the devices row of the section test expects.
    QList<HomeDashboardCard*> cards() const
    {
        QWidget* page = view.frame()->currentPage();
        if (auto* home = qobject_cast<HomeContent*>(page)) {
            return home->dashboard()->cards();
        }
        if (auto* componentPage = qobject_cast<ComponentPage*>(page)) {
            return componentPage->cardColumn()->cards();
        }
        return {};
    }

    QStringList cardTitles() const
    {
        QStringList titles;
        for (HomeDashboardCard* card : cards()) {
            titles << homeDashboard::title(card->component());
        }
        return titles;
    }

    // Returns the first card showing the component, or null when the current page lacks it, so
    // tests can poll until a card appears.
    HomeDashboardCard* card(C component) const
    {
        for (HomeDashboardCard* card : cards()) {
            if (card->component() == component) {
                return card;
            }
        }
        return nullptr;
    }

    AppModelHarness h;
    std::shared_ptr<platform::InMemoryUserDefaults> preferences =
        std::make_shared<platform::InMemoryUserDefaults>();
    ContentView view;
};

// Controls are matched by accessible name, e.g. "Pin Security tools to Home". The result is null
// when no control has that name.
HomeDashboardUtilityControl* controlLabelled(HomeDashboardCard* card, const QString& label)
{
    for (HomeDashboardUtilityControl* control : card->controls()) {
        if (control->accessibleName() == label) {
            return control;
        }
    }
    return nullptr;
}

// The default Home cards in display order; the migration and pin tests append to this list.
const QStringList defaultHome = {"Background monitoring", "ChatGPT connections", "Protection level",
                                 "Protection status",     "Default access",      "Activity"};

} // namespace

class ContentViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Once paired the lifecycle panel leaves Home; the header then offers the way out.
    void headerOffersSignOutWhileAnAccountIsSignedIn_data()
    {
        // Each row picks a state from the list built in the test body, so rows and that list must
        // stay in the same order.
        QTest::addColumn<int>("state"); // index into lifecycleStates()
        QTest::addColumn<bool>("offered");
        QTest::newRow("signed out") << 0 << false;
        QTest::newRow("signing in") << 1 << false;
        QTest::newRow("awaiting connection") << 2 << true;
        QTest::newRow("paired") << 3 << true;
        QTest::newRow("revoked") << 4 << true;
        // The error card has its own "Sign out".
        QTest::newRow("error") << 5 << false;
    }

    // The header button shows only while an account is signed in. Sign-out is guarded by a
    // question box found by object name: Cancel must leave the lifecycle unchanged, and the
    // destructive-role "Sign out" button must bring the model to signedOut and hide the button.
    void headerOffersSignOutWhileAnAccountIsSignedIn()
    {
        QFETCH(int, state);
        QFETCH(bool, offered);
        const QList<LifecycleState> lifecycleStates = {
            LifecycleState::signedOut(),
            LifecycleState::signingIn(),
            LifecycleState::awaitingConnection(),
            LifecycleState::paired(),
            LifecycleState::revoked(QStringLiteral("Gone.")),
            LifecycleState::error(QStringLiteral("Broken."))};
        ContentFixture f;
        f.view.show();
        // The probe sets the lifecycle directly on the model. The button's visibility follows it
        // asynchronously, which is why the check is QTRY_COMPARE.
        VarrowAppModelProbe(f.view.model()).setLifecycle(lifecycleStates.at(state));
        auto* button = f.view.findChild<QPushButton*>(QStringLiteral("signOutButton"));
        QVERIFY(button);
        QTRY_COMPARE(button->isVisible(), offered);
        if (!offered) {
            return;
        }
        // It asks first: cancelled, nothing happens; confirmed, the account is signed out.
        QTest::mouseClick(button, Qt::LeftButton);
        QMessageBox* question = nullptr;
        // The question box is created only after the click, so the test polls for it.
        QTRY_VERIFY((question = f.view.findChild<QMessageBox*>(QStringLiteral("signOutQuestion"))));
        QTRY_VERIFY(question->isVisible());
        question->button(QMessageBox::Cancel)->click();
        QTRY_VERIFY(!f.view.findChild<QMessageBox*>(QStringLiteral("signOutQuestion")));
        // A short wait after the box closes lets any queued work run, so an unwanted sign-out
        // would show before the lifecycle is compared.
        QTest::qWait(20);
        QCOMPARE(f.view.model().lifecycle(), lifecycleStates.at(state));

        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY((question = f.view.findChild<QMessageBox*>(QStringLiteral("signOutQuestion"))));
        QAbstractButton* confirm = nullptr;
        // The loop keeps the last button with the destructive role, so exactly one such button is
        // expected.
        for (QAbstractButton* candidate : question->buttons()) {
            if (question->buttonRole(candidate) == QMessageBox::DestructiveRole) {
                confirm = candidate;
            }
        }
        QVERIFY(confirm);
        QCOMPARE(confirm->text(), QStringLiteral("Sign out"));
        confirm->click();
        QTRY_COMPARE(f.view.model().lifecycle().kind(), LifecycleState::Kind::signedOut);
        QTRY_VERIFY(!button->isVisible());
    }

    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    // Pages are identified by their meta-object class name. The devices section has its own page
    // class and, through cards(), no cards.
    void everySectionShowsItsOwnPage_data()
    {
        QTest::addColumn<S>("section");
        QTest::addColumn<QString>("pageClass");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("home") << S::home << "varrow::HomeContent" << defaultHome;
        QTest::newRow("controls") << S::controls << "varrow::ComponentPage"
                                  << QStringList{"Background monitoring", "ChatGPT connections",
                                                 "Protection level"};
        QTest::newRow("access") << S::access << "varrow::ComponentPage"
                                << QStringList{"Remembered permissions", "Default access",
                                               "Folder access", "Policies"};
        QTest::newRow("tools") << S::tools << "varrow::ComponentPage"
                               << QStringList{"Security tools"};
        QTest::newRow("notes") << S::notes << "varrow::ComponentPage"
                               << QStringList{"Notes for this computer"};
        QTest::newRow("activity") << S::activity << "varrow::ComponentPage"
                                  << QStringList{"Protection status", "Activity",
                                                 "Local Varrow services", "Software updates"};
        QTest::newRow("devices") << S::devices << "varrow::DevicesPage" << QStringList{};
    }

    void everySectionShowsItsOwnPage()
    {
        QFETCH(S, section);
        QFETCH(QString, pageClass);
        QFETCH(QStringList, titles);
        ContentFixture f;
        f.view.show();
        f.view.frame()->selectSection(section);
        QWidget* page = f.view.frame()->currentPage();
        QVERIFY(page);
        QCOMPARE(QString::fromLatin1(page->metaObject()->className()), pageClass);
        QTRY_COMPARE(f.cardTitles(), titles);
    }

    // Every component body is the real panel, never the empty stand-in of an unknown body.
    void everyComponentHasItsBody_data()
    {
        QTest::addColumn<S>("section");
        QTest::addColumn<C>("component");
        QTest::addColumn<QString>("bodyClass");
        QTest::newRow("protection level")
            << S::controls << C::protectionPolicy << "varrow::panels::ExecutionPolicyPanel";
        QTest::newRow("remembered permissions")
            << S::access << C::rememberedPermissions << "varrow::panels::PermissionGrantsPanel";
        QTest::newRow("default access")
            << S::access << C::defaultAccess << "varrow::panels::PermissionDefaultAccessPanel";
        QTest::newRow("folder access")
            << S::access << C::folderAccess << "varrow::panels::PermissionFolderAccessPanel";
        QTest::newRow("policies") << S::access << C::policyLibrary
                                  << "varrow::panels::PermissionPolicyLibraryPanel";
        QTest::newRow("notes") << S::notes << C::deviceNotes
                               << "varrow::panels::DeviceContextPanel";
        QTest::newRow("local services") << S::activity << C::localServices << "varrow::RunnerPanel";
    }

    void everyComponentHasItsBody()
    {
        QFETCH(S, section);
        QFETCH(C, component);
        QFETCH(QString, bodyClass);
        ContentFixture f;
        f.view.show();
        f.view.frame()->selectSection(section);
        HomeDashboardCard* card = f.card(component);
        QVERIFY(card);
        QCOMPARE(QString::fromLatin1(card->body()->metaObject()->className()), bodyClass);
        // No widget named componentBody.missing may exist anywhere in the view, on any section.
        QVERIFY(f.view.findChildren<QWidget*>(QStringLiteral("componentBody.missing")).isEmpty());
    }

    // Seeding the legacy pinned-sections key before the first show makes that show migrate it. The
    // migrated flag is set, each destination gets its default native order, and the legacy pins
    // for tools and notes are appended to Home after the default cards.
    void theFirstShowMigratesTheStoredLayoutOnce()
    {
        ContentFixture f;
        f.preferences->setString(HomeDashboardLayoutStore::legacyPinnedSectionsKey,
                                 QStringLiteral("tools,notes"));
        QVERIFY(!f.preferences->boolean(HomeDashboardLayoutStore::migratedKey));
        f.view.show();
        QCOMPARE(f.preferences->boolean(HomeDashboardLayoutStore::migratedKey), true);
        for (const D destination : homeDashboard::allDestinations) {
            QCOMPARE(f.preferences->string(prefs::nativeOrderStorageKey(destination)),
                     prefs::serialize(homeDashboard::defaultComponentOrder(destination)));
        }
        // The page already shown follows the migrated layout.
        const QStringList migrated =
            defaultHome + QStringList{"Security tools", "Notes for this computer"};
        QTRY_COMPARE(f.cardTitles(), migrated);

        // Edits after the migration stay; showing the window again does not migrate again.
        f.view.hide();
        // A new Home layout is written while the window is hidden. Because the migrated flag is
        // already set, showing the window again must leave that layout exactly as written.
        f.preferences->setString(prefs::storageKey, prefs::serialize({C::deviceNotes}));
        f.view.show();
        QCOMPARE(f.preferences->string(prefs::storageKey), prefs::serialize({C::deviceNotes}));
    }

    // With interactions disabled the view acts as a preview. Removing a card changes what is shown
    // (one card fewer), but the store receives no Home layout, no migrated flag and no
    // per-destination order.
    void aStaticPreviewNeverTouchesTheStoredLayout()
    {
        ContentFixture f(false);
        f.view.show();
        QTRY_COMPARE(f.cardTitles(), defaultHome);
        QTest::mouseClick(controlLabelled(f.card(C::chatGPTConnection),
                                          QStringLiteral("Remove ChatGPT connections from Home")),
                          Qt::LeftButton);
        QTRY_COMPARE(f.cardTitles().size(), defaultHome.size() - 1);
        QVERIFY(!f.preferences->value(prefs::storageKey));
        QVERIFY(!f.preferences->value(HomeDashboardLayoutStore::migratedKey));
        QVERIFY(!f.preferences->value(prefs::nativeOrderStorageKey(D::controls)));
    }

    void aHomeCardOpensThePageOfItsComponent_data()
    {
        QTest::addColumn<C>("component");
        QTest::addColumn<S>("section");
        QTest::newRow("protection level") << C::protectionPolicy << S::controls;
        QTest::newRow("default access") << C::defaultAccess << S::access;
        QTest::newRow("protection status") << C::protectionStatus << S::activity;
    }

    // A card's title widget is a button. Clicking it must select and focus the section that owns
    // the component, and show a component page that holds the same component.
    void aHomeCardOpensThePageOfItsComponent()
    {
        QFETCH(C, component);
        QFETCH(S, section);
        ContentFixture f;
        f.view.show();
        QTRY_VERIFY(f.card(component));
        HomeDashboardCard* card = f.card(component);
        auto* open = qobject_cast<QAbstractButton*>(card->titleWidget());
        QVERIFY(open);
        open->click();
        QCOMPARE(f.view.frame()->selectedSection(), section);
        QCOMPARE(f.view.frame()->focusedSection(), std::optional<S>(section));
        auto* page = qobject_cast<ComponentPage*>(f.view.frame()->currentPage());
        QVERIFY(page);
        QVERIFY(f.card(component));
    }

    // A pin on a page reaches Home, and a removal on Home shows on the page's pin.
    void pinsOnThePagesAndHomeAreOneLayout()
    {
        // Pinning from the tools page stores the default order with the tool library appended.
        // Removing it from Home turns the page's control back into a pin offer.
        ContentFixture f;
        f.view.show();
        f.view.frame()->selectSection(S::tools);
        HomeDashboardCard* tools = f.card(C::toolLibrary);
        QVERIFY(tools);
        QTest::mouseClick(controlLabelled(tools, QStringLiteral("Pin Security tools to Home")),
                          Qt::LeftButton);
        f.view.frame()->selectSection(S::home);
        const QStringList pinned = defaultHome + QStringList{"Security tools"};
        QTRY_COMPARE(f.cardTitles(), pinned);
        QCOMPARE(f.preferences->string(prefs::storageKey),
                 prefs::serialize(homeDashboard::defaultOrder() +
                                  HomeDashboardComponents{C::toolLibrary}));

        QTest::mouseClick(controlLabelled(f.card(C::toolLibrary),
                                          QStringLiteral("Remove Security tools from Home")),
                          Qt::LeftButton);
        f.view.frame()->selectSection(S::tools);
        QVERIFY(
            controlLabelled(f.card(C::toolLibrary), QStringLiteral("Pin Security tools to Home")));
    }
};

QTEST_MAIN(ContentViewTest)
#include "tst_contentview.moc"
