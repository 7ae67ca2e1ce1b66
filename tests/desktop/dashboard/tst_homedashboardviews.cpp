/*
 * Qt Test cases for the home dashboard views. They cover the rebuilding-view base, which waits on
 * a held button and keeps focus across rebuilds; Home's card column and the move, remove and pin
 * controls on each card; the component pages and their stored orders; and the component bodies
 * built from a shared DashboardEnvironment. Fixture wires that environment to a model made by a
 * harness and to a layout store over in-memory defaults. It records opened URLs, chosen
 * destinations and model action calls as strings, so tests check what would have been asked. Most
 * cases call migratePresentationPreferencesIfNeeded before building Home so the default layout
 * exists, and settle() so queued actions and publications run before checks.
 */
#include "WidgetTexts.h"
#include "core/dashboard/HomeDashboardLayoutStore.h"
#include "desktop/dashboard/HomeDashboardUtilityControl.h"
#include "desktop/dashboard/HomeDashboardViews.h"
#include "desktop/dashboard/LifecyclePanel.h"
#include "desktop/dashboard/ProtectionOverview.h"
#include "desktop/ui/FocusOrder.h"
#include "desktop/ui/InformationButton.h"
#include "desktop/ui/ServiceToggleRow.h"
#include "desktop/ui/StatusDot.h"
#include "desktop/ui/VarrowSwitch.h"
#include "platform/InMemoryUserDefaults.h"
#include "support/AppModelHarness.h"
#include "support/VarrowAppModelProbe.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <functional>

using namespace varrow;
using namespace varrow::test;
namespace prefs = VarrowHomeDashboardPreferences;
namespace colors = ui::colors;
using C = VarrowHomeDashboardComponent;
using D = VarrowHomeDashboardDestination;

namespace {

// A model, a layout store over in-memory defaults and the environment the views are built with.
struct Fixture {
    // `prepare` sets the harness up before the model is made.
    explicit Fixture(bool interactionsEnabled = true,
                     const std::function<void(AppModelHarness&)>& prepare = {})
        : model(made(harness, prepare))
        , store(defaults, interactionsEnabled)
    {
        // The environment stores the fixture's own model and store, and its callbacks capture
        // `this`, so views built from it record into this fixture's lists.
        environment.model = &model;
        environment.layout = &store;
        environment.interactionsEnabled = interactionsEnabled;
        environment.gptURL = QUrl(QStringLiteral("https://chatgpt.example/g/varrow"));
        environment.openUrl = [this](const QUrl& url) { opened << url; };
        environment.openDestination = [this](D destination) { destinations << destination; };
        // Each action records its name and flag, then returns a coroutine that finishes at once.
        // The model itself is never changed, which lets tests see that a switch keeps showing the
        // model's value.
        environment.actions.setMonitoringEnabled = [this](bool on) -> QCoro::Task<void> {
            calls << QStringLiteral("setMonitoringEnabled(%1)").arg(on);
            return done();
        };
        environment.actions.setGPTConnectionEnabled = [this](bool on) -> QCoro::Task<void> {
            calls << QStringLiteral("setGPTConnectionEnabled(%1)").arg(on);
            return done();
        };
    }
    static QCoro::Task<void> done() { co_return; }
    // Static, because it runs in the initializer list. It applies `prepare` before harness.make,
    // so harness settings such as the runner runtime are already in place when the model is built.
    static VarrowAppModel& made(AppModelHarness& harness,
                                const std::function<void(AppModelHarness&)>& prepare)
    {
        if (prepare) {
            prepare(harness);
        }
        return harness.make();
    }

    // Declaration order is the initialization order: harness must exist before model is made from
    // it, and defaults before store, which is built over it.
    AppModelHarness harness;
    VarrowAppModel& model;
    std::shared_ptr<platform::InMemoryUserDefaults> defaults =
        std::make_shared<platform::InMemoryUserDefaults>();
    HomeDashboardLayoutStore store;
    DashboardEnvironment environment;
    QList<QUrl> opened;
    QList<D> destinations;
    QStringList calls;
};

// Prepares a harness with `checkout` as its runner runtime, or as a copy without one.
std::function<void(AppModelHarness&)> withRuntime(bool runtime, const RunnerCheckout& checkout)
{
    // Captures the checkout by reference, so the caller's checkout must still exist when the
    // Fixture runs this; each test declares it just before its Fixture.
    return [runtime, &checkout](AppModelHarness& harness) {
        harness.useRunnerRuntime(runtime, checkout);
    };
}

// A card's title widget is a push button for cards that open a section, or a symbol label
// otherwise; other widget kinds add no title.
QStringList titles(const HomeDashboardCardColumn* column)
{
    QStringList result;
    for (auto* card : column->cards()) {
        if (auto* button = qobject_cast<QPushButton*>(card->titleWidget())) {
            result << button->text();
        } else if (auto* label = qobject_cast<ui::SymbolLabel*>(card->titleWidget())) {
            result << label->text();
        }
    }
    return result;
}

// Returns the first control showing that system image, or null, so a lookup of a control a card
// lacks fails at the dereference.
HomeDashboardUtilityControl* control(HomeDashboardCard* card, const QString& systemImage)
{
    for (auto* c : card->controls()) {
        if (c->systemImage() == systemImage) {
            return c;
        }
    }
    return nullptr;
}

HomeDashboardCard* cardOf(const HomeDashboardCardColumn* column, C component)
{
    for (auto* card : column->cards()) {
        if (card->component() == component) {
            return card;
        }
    }
    return nullptr;
}

// Counts the windows shown while it exists.
class WindowsShown : public QObject {
public:
    // An application-wide event filter sees Show events for every widget; it is removed again when
    // the counter is destroyed.
    WindowsShown() { qApp->installEventFilter(this); }
    ~WindowsShown() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    // Counts only top-level widgets being shown and returns false, so every event still reaches
    // its target.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            ++count;
        }
        return false;
    }
};

// The six cards Home shows after migration when nothing has been stored yet.
const QStringList defaultHome{"Background monitoring", "ChatGPT connections", "Protection level",
                              "Protection status",     "Default access",      "Activity"};

// A rebuilding view of two buttons that counts its builds.
class TwoButtons : public ui::RebuildingView {
public:
    // Built once in the constructor, so builds starts at 1 and the first scheduled rebuild makes
    // it 2.
    TwoButtons() { rebuild(); }
    int builds = 0;

protected:
    // Each build makes new buttons, so tests must look a button up again by its title after a
    // rebuild.
    void build(QBoxLayout* layout) override
    {
        ++builds;
        for (const QString& title : {QStringLiteral("First"), QStringLiteral("Second")}) {
            auto* button = new QPushButton(title);
            button->setFocusPolicy(Qt::StrongFocus);
            layout->addWidget(button);
        }
    }
};

// A rebuilding view that moves on by itself from its "Cancel" to its next step: "Sign in", under
// a focusable heading when it offers one.
class TwoSteps : public ui::RebuildingView {
public:
    // Starts at the "Cancel" step; setting `second` and rebuilding switches to "Sign in".
    explicit TwoSteps(bool withHeading)
        : m_withHeading(withHeading)
    {
        rebuild();
    }
    bool second = false;

protected:
    void build(QBoxLayout* layout) override
    {
        // The heading exists only on the second step, and only when withHeading was asked for.
        if (second && m_withHeading) {
            auto* heading = new QLabel(QStringLiteral("Set up"));
            ui::makeFocusableHeading(heading);
            layout->addWidget(heading);
        }
        auto* button =
            new QPushButton(second ? QStringLiteral("Sign in") : QStringLiteral("Cancel"));
        button->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(button);
    }

private:
    bool m_withHeading;
};

// Searches all descendants and returns the first button with that exact text, or null.
QPushButton* buttonTitled(const QWidget& view, const QString& title)
{
    for (QPushButton* button : view.findChildren<QPushButton*>()) {
        if (button->text() == title) {
            return button;
        }
    }
    return nullptr;
}

} // namespace

class HomeDashboardViewsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    // A rebuild never takes a control from under the user: it waits while a button is held
    // down, so the press ends in a click on that button, and keyboard focus stays on the
    // rebuilt button of the same title.
    void rebuildingKeepsThePressAndTheFocus()
    {
        TwoButtons view;
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        buttonTitled(view, QStringLiteral("Second"))->setFocus();
        // The rebuild is posted, not run at once; QTRY_COMPARE keeps waiting until it has
        // happened.
        view.scheduleRebuild();
        QTRY_COMPARE(view.builds, 2);
        // The focused "Second" button was replaced, so focus must land on the new button with the
        // same title.
        QTRY_COMPARE(QApplication::focusWidget(), buttonTitled(view, QStringLiteral("Second")));

        QPushButton* first = buttonTitled(view, QStringLiteral("First"));
        int clicks = 0;
        connect(first, &QPushButton::clicked, &view, [&clicks] { ++clicks; });
        // While the button is held, a scheduled rebuild is put off. After 100 ms builds is still
        // 2, the release completes a click on the original button, and only then does the rebuild
        // run.
        QTest::mousePress(first, Qt::LeftButton);
        view.scheduleRebuild();
        QTest::qWait(100);
        QCOMPARE(view.builds, 2); // held down: not yet
        QTest::mouseRelease(first, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        QTRY_COMPARE(view.builds, 3);
    }

    // A rebuild that takes the focused control away keeps focus in the view: on its focusable
    // heading, which starts nothing, when it offers one, else on its first button. Focus elsewhere
    // in the window stays where it is.
    void aRebuildThatTakesTheFocusedControl_data()
    {
        QTest::addColumn<bool>("withHeading");
        QTest::addColumn<bool>("focusInView");
        QTest::addColumn<QString>("focusLandsOn");
        QTest::newRow("onto the heading") << true << true << "Set up";
        QTest::newRow("onto the first button") << false << true << "Sign in";
        QTest::newRow("focus elsewhere") << true << false << "Elsewhere";
    }

    void aRebuildThatTakesTheFocusedControl()
    {
        QFETCH(bool, withHeading);
        QFETCH(bool, focusInView);
        QFETCH(QString, focusLandsOn);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* elsewhere = new QPushButton(QStringLiteral("Elsewhere"));
        elsewhere->setFocusPolicy(Qt::StrongFocus);
        column->addWidget(elsewhere);
        auto* view = new TwoSteps(withHeading);
        column->addWidget(view);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Focus starts either on the view's "Cancel" button, which the rebuild removes, or on the
        // button outside the view.
        QWidget* before = focusInView ? buttonTitled(*view, QStringLiteral("Cancel")) : elsewhere;
        before->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), before);

        view->second = true;
        // The rebuild drops "Cancel". With a heading, focus goes to "Set up"; without one, to
        // "Sign in"; when focus was outside the view it stays on "Elsewhere".
        view->rebuild();
        // Focus moves once the rebuilt view is laid out, by a posted call.
        QCoreApplication::sendPostedEvents();
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused);
        const auto* label = qobject_cast<QLabel*>(focused);
        const auto* button = qobject_cast<QPushButton*>(focused);
        QCOMPARE(label ? label->text() : button ? button->text() : QString(), focusLandsOn);
    }

    void firstLaunchHome()
    {
        Fixture f;
        // Migration writes the default layout into the in-memory defaults, so Home starts with
        // defaultHome.
        f.store.migratePresentationPreferencesIfNeeded();
        // Created before Home so that any window shown while Home is built gets counted.
        WindowsShown shown;
        HomeContent home(f.environment);
        QCOMPARE(titles(home.dashboard()), defaultHome);
        // Not paired: the set-up progress and the lifecycle panel come first, inside Home; no
        // part of it showed as a window of its own on the way.
        QCOMPARE(shown.count, 0);
        QVERIFY(home.setup()->isVisibleTo(&home));
        QVERIFY(home.setup()->findChild<OnboardingProgress*>());
        QVERIFY(home.setup()->findChild<LifecyclePanel*>());

        // Pairing through the probe hides the setup area; settle lets the publication arrive
        // first.
        f.harness.probe().setLifecycle(LifecycleState::paired());
        settle();
        QVERIFY(!home.setup()->isVisibleTo(&home));
        // Paired, the lifecycle panel has nothing to offer.
        QVERIFY(home.setup()->findChild<LifecyclePanel*>()->findChildren<QPushButton*>().isEmpty());
    }

    // A layout that arrives while Home is on screen shows every card at once, those below the
    // window's height too (the page's scroll bar measures them), in the stored order; a column
    // shown again later makes nothing twice.
    void aLayoutArrivingOnScreenShowsEveryCardAtOnce()
    {
        Fixture f;
        // Home as the window shows it: in a page that scrolls.
        QScrollArea window;
        window.setWidgetResizable(true);
        auto* home = new HomeContent(f.environment);
        window.setWidget(home);
        window.resize(700, 360);
        // Before migration there is no layout: no cards, and the empty state is held back as well.
        QVERIFY(titles(home->dashboard()).isEmpty());
        // Nor the empty state: the layout it would stand for is about to be replaced.
        QVERIFY(!named(home->dashboard(), QStringLiteral("homeDashboard.emptyTitle")));
        window.show();
        f.store.migratePresentationPreferencesIfNeeded();
        // Migration happens after the window is shown; calling synchronize here does at once what
        // the store change would trigger on a later turn.
        home->dashboard()->synchronize(); // what the change does, a turn later
        QCOMPARE(titles(home->dashboard()), defaultHome);
        const QList<HomeDashboardCard*> cards = home->dashboard()->cards();
        // Most of them lie below the window.
        QVERIFY(home->dashboard()->sizeHint().height() > 2 * window.height());
        settle();
        // Starting at the second card, each one must be visible and placed strictly lower than the
        // card before it, which proves the stored order on screen.
        for (int index = 1; index < cards.size(); ++index) {
            QVERIFY(cards.at(index)->isVisible());
            QVERIFY(cards.at(index)->y() > cards.at(index - 1)->y());
        }
        window.hide();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();
        // Hiding and showing again must keep the very same card objects.
        QCOMPARE(home->dashboard()->cards(), cards);
    }

    void homeCardControls()
    {
        Fixture f;
        f.store.migratePresentationPreferencesIfNeeded();
        HomeContent home(f.environment);
        auto cards = home.dashboard()->cards();
        auto* first = cards.first();
        // The first card cannot move up and the last cannot move down; moves inside the list stay
        // enabled.
        QVERIFY(control(first, QStringLiteral("arrow.up"))->isDisabled());
        QVERIFY(!control(first, QStringLiteral("arrow.down"))->isDisabled());
        QVERIFY(control(cards.last(), QStringLiteral("arrow.down"))->isDisabled());
        auto* remove = control(first, QStringLiteral("xmark"));
        QCOMPARE(remove->label(), QStringLiteral("Remove Background monitoring from Home"));
        QCOMPARE(remove->help(), QStringLiteral("Remove this component from Home."));
        QVERIFY(remove->isDestructive());
        QVERIFY(!remove->isActive());
        QCOMPARE(remove->foregroundColor(), colors::primary()); // red only while hovered
        QCOMPARE(control(first, QStringLiteral("arrow.down"))->label(),
                 QStringLiteral("Move Background monitoring down"));
        QCOMPARE(control(first, QStringLiteral("arrow.down"))->help(),
                 QStringLiteral("Move this component down on Home."));
        // A disabled move arrow is drawn in the secondary color at 0.52 opacity.
        QCOMPARE(control(first, QStringLiteral("arrow.up"))->foregroundColor(),
                 ui::withOpacity(colors::secondary(), 0.52));

        // Moving keeps the card (and its body) and changes only Home's key.
        QWidget* body = first->body();
        // The controls page keeps its own order key; moving a card on Home must leave it
        // unchanged.
        const auto pageBefore = f.store.nativeComponentOrderValue(D::controls);
        control(first, QStringLiteral("arrow.down"))->click();
        settle();
        QCOMPARE(titles(home.dashboard()).mid(0, 2),
                 (QStringList{"ChatGPT connections", "Background monitoring"}));
        // The moved card keeps the same body widget; only its position changes.
        QCOMPARE(cardOf(home.dashboard(), C::backgroundMonitoring)->body(), body);
        QCOMPARE(f.store.nativeComponentOrderValue(D::controls), pageBefore);

        // Removing every card shows the empty state and stores the empty text.
        while (!home.dashboard()->cards().isEmpty()) {
            control(home.dashboard()->cards().first(), QStringLiteral("xmark"))->click();
            settle();
        }
        // Removing the last card stores an empty string, which differs from an unset key (see
        // previewBodies, where it stays nullopt).
        QCOMPARE(f.defaults->string(prefs::storageKey), QString());
        QCOMPARE(named(home.dashboard(), QStringLiteral("homeDashboard.emptyTitle"))->text(),
                 QStringLiteral("Make Home yours"));
        QCOMPARE(named(home.dashboard(), QStringLiteral("homeDashboard.emptyDescription"))->text(),
                 QString::fromUtf16(u"Add an individual control, tool, note, or activity panel "
                                    u"from its own page. Home never changes the underlying "
                                    u"setting\u2014it only keeps your chosen components nearby."));

        // Pinning one component from its page shows it as the only card, both moves disabled.
        f.store.togglePin(C::deviceNotes);
        settle();
        QCOMPARE(titles(home.dashboard()), QStringList{"Notes for this computer"});
        auto* only = home.dashboard()->cards().first();
        QVERIFY(control(only, QStringLiteral("arrow.up"))->isDisabled());
        QVERIFY(control(only, QStringLiteral("arrow.down"))->isDisabled());
        QVERIFY(!named(home.dashboard(), QStringLiteral("homeDashboard.emptyTitle")));
    }

    void openButtonSelectsTheSection()
    {
        Fixture f;
        f.store.migratePresentationPreferencesIfNeeded();
        HomeContent home(f.environment);
        auto* card = cardOf(home.dashboard(), C::protectionStatus);
        // A card that opens a section has a push button as its title; here it opens Activity and
        // carries that section's symbol.
        auto* open = qobject_cast<QPushButton*>(card->titleWidget());
        QCOMPARE(open->accessibleDescription(),
                 QStringLiteral("Opens this component in Activity."));
        QCOMPARE(open->property("systemImage").toString(),
                 QStringLiteral("clock.arrow.circlepath"));
        open->click();
        // The click only asks the environment to open the destination, which the fixture records.
        QCOMPARE(f.destinations, QList<D>{D::activity});
    }

    void pagesInDefaultAndStoredOrder()
    {
        Fixture f;
        // No migration and no stored order, so each page shows its components in default order.
        ComponentPage controls(D::controls, f.environment);
        QCOMPARE(titles(controls.cardColumn()),
                 (QStringList{"Background monitoring", "ChatGPT connections", "Protection level"}));
        QCOMPARE(
            named(&controls, QStringLiteral("page.introduction"))->text(),
            QStringLiteral("Keep routine checks on and decide whether your approved Varrow "
                           "chat can reach this computer. The local Terminal tool stays available "
                           "while Varrow is open."));
        QCOMPARE(
            widgetTexts(named<QWidget>(&controls, QStringLiteral("page.heading"))),
            (QStringList{"Controls", "Choose what runs on this computer and how much Varrow may "
                                     "do. These choices stay local to this device."}));

        // The stored order holds an unknown "x", a repeated "software-updates" and "tool-library",
        // which belongs to another page. Unknown, repeated and foreign entries are dropped, and
        // the missing Protection status and Local services cards follow in default order.
        f.defaults->setString(prefs::nativeOrderStorageKey(D::activity),
                              QStringLiteral("software-updates,recent-activity,tool-library,x,"
                                             "software-updates"));
        ComponentPage activity(D::activity, f.environment);
        QCOMPARE(titles(activity.cardColumn()),
                 (QStringList{"Software updates", "Activity", "Protection status",
                              "Local Varrow services"}));
        QVERIFY(activity.findChild<QWidget*>(QStringLiteral("boundaryNote")));
        QCOMPARE(widgetTexts(named<QWidget>(&activity, QStringLiteral("page.heading"))).first(),
                 QStringLiteral("Status and activity"));

        ComponentPage access(D::access, f.environment);
        QCOMPARE(
            titles(access.cardColumn()),
            (QStringList{"Remembered permissions", "Default access", "Folder access", "Policies"}));

        // The tools page has one card, so both of its move controls are disabled.
        ComponentPage tools(D::tools, f.environment);
        QCOMPARE(titles(tools.cardColumn()), QStringList{"Security tools"});
        auto* card = tools.cardColumn()->cards().first();
        QVERIFY(control(card, QStringLiteral("arrow.up"))->isDisabled());
        QVERIFY(control(card, QStringLiteral("arrow.down"))->isDisabled());
        QCOMPARE(ComponentPage::headingTitle(D::notes), QStringLiteral("Notes for this computer"));
    }

    void pageControlsAndPinning()
    {
        Fixture f;
        f.store.migratePresentationPreferencesIfNeeded();
        ComponentPage activity(D::activity, f.environment);
        auto* local = cardOf(activity.cardColumn(), C::localServices);
        // An unpinned card shows the "pin" image. After the click the same card shows "pin.fill",
        // active and green, and it is added at the end of Home.
        auto* pin = control(local, QStringLiteral("pin"));
        QVERIFY(pin);
        QCOMPARE(pin->label(), QStringLiteral("Pin Local Varrow services to Home"));
        QCOMPARE(pin->help(), QStringLiteral("Add this component to Home."));
        QVERIFY(!pin->isActive());
        QCOMPARE(control(local, QStringLiteral("arrow.up"))->help(),
                 QStringLiteral("Move this component up in activity."));
        const auto homeBefore = f.store.pinnedComponentValues();
        pin->click();
        settle();
        QCOMPARE(f.store.homeComponents().last(), C::localServices);
        auto* pinned = control(local, QStringLiteral("pin.fill"));
        QVERIFY(pinned);
        QVERIFY(pinned->isActive());
        QCOMPARE(pinned->foregroundColor(), colors::green());
        QCOMPARE(pinned->label(), QStringLiteral("Remove Local Varrow services from Home"));

        // A page move changes only the page's key.
        const auto home = f.store.pinnedComponentValues();
        // Default activity order is Protection status, Activity, Local services, Software updates;
        // moving Local services up puts it above Activity.
        control(local, QStringLiteral("arrow.up"))->click();
        settle();
        QCOMPARE(titles(activity.cardColumn()),
                 (QStringList{"Protection status", "Local Varrow services", "Activity",
                              "Software updates"}));
        QCOMPARE(f.store.pinnedComponentValues(), home);
        // Only the activity page's key is rewritten; Home's pinned values stay as they were.
        QCOMPARE(
            f.defaults->string(prefs::nativeOrderStorageKey(D::activity)),
            QStringLiteral("protection-status,local-services,recent-activity,software-updates"));
        Q_UNUSED(homeBefore);
    }

    void accessPageRefreshesPolicies()
    {
        Fixture f;
        const auto before = f.harness.permissions->calls.size();
        {
            // Building the access page starts a policies refresh, seen as new calls on the
            // harness's permissions fake within 5 seconds.
            ComponentPage access(D::access, f.environment);
            QVERIFY(QTest::qWaitFor([&] { return f.harness.permissions->calls.size() > before; },
                                    5000));
        }
        // A page that goes before its refresh starts asks for nothing.
        const auto after = f.harness.permissions->calls.size();
        {
            // A page destroyed at once never starts its refresh, so the call count stays the same
            // after settle.
            ComponentPage gone(D::access, f.environment);
        }
        settle();
        QCOMPARE(f.harness.permissions->calls.size(), after);
    }

    void switchRowsCallTheModel()
    {
        Fixture f;
        std::unique_ptr<ui::ServiceToggleRow> row(makeChatGPTConnectionControl(f.environment));
        const bool before = f.model.gptConnectionEnabled();
        row->toggle()->click();
        // The action does not run synchronously inside the click; after settle it is asked once,
        // with the flipped value.
        QCOMPARE(f.calls, QStringList{}); // never inside the click
        settle();
        QCOMPARE(f.calls, QStringList{QStringLiteral("setGPTConnectionEnabled(%1)").arg(!before)});
        // The switch keeps showing the model's value.
        QCOMPARE(row->shownValue(), before);

        std::unique_ptr<ui::ServiceToggleRow> monitoring(makeMonitoringControl(f.environment));
        auto probe = f.harness.probe();
        auto metadata = probe.metadata();
        metadata.monitoringEnabled = !metadata.monitoringEnabled;
        // A metadata publication updates the monitoring switch without a settle.
        probe.publishMetadata(metadata);
        QCOMPARE(monitoring->shownValue(), metadata.monitoringEnabled);
    }

    void previewBodies()
    {
        RunnerCheckout checkout;
        // Interactions are disabled, which makes this a preview: the switch flips only on screen,
        // and the model and actions stay untouched.
        Fixture f(false, withRuntime(true, checkout));
        std::unique_ptr<ui::ServiceToggleRow> row(makeMonitoringControl(f.environment));
        const bool before = f.model.monitoringEnabled();
        row->toggle()->click();
        settle();
        QCOMPARE(row->shownValue(), !before);
        QCOMPARE(f.model.monitoringEnabled(), before);
        QCOMPARE(f.calls, QStringList{});

        std::unique_ptr<QWidget> overview(
            makeHomeComponentBody(C::protectionStatus, f.environment));
        QVERIFY(qobject_cast<ProtectionOverview*>(overview.get()));
        // The protection overview body ignores the mouse in a preview; the tool library and
        // activity bodies still take clicks.
        QVERIFY(overview->testAttribute(Qt::WA_TransparentForMouseEvents));
        std::unique_ptr<QWidget> tools(makeHomeComponentBody(C::toolLibrary, f.environment));
        QVERIFY(!tools->testAttribute(Qt::WA_TransparentForMouseEvents));
        std::unique_ptr<QWidget> activity(makeHomeComponentBody(C::recentActivity, f.environment));
        QVERIFY(!activity->testAttribute(Qt::WA_TransparentForMouseEvents));

        // The preview's layout edits never reach the defaults.
        HomeContent home(f.environment);
        QCOMPARE(titles(home.dashboard()), defaultHome);
        // Removing a card in the preview updates Home, leaving 5 cards, but never writes the
        // storage key.
        control(home.dashboard()->cards().first(), QStringLiteral("xmark"))->click();
        settle();
        QCOMPARE(titles(home.dashboard()).size(), 5);
        QCOMPARE(f.defaults->string(prefs::storageKey), std::nullopt);
    }

    // A control that needs local protection: offered as before with the runner runtime; in a
    // copy without it, not offered, and the body says why.
    void controlsNeedingLocalProtection_data()
    {
        QTest::addColumn<C>("component");
        QTest::addColumn<bool>("runtime");
        QTest::addColumn<QString>("says");
        QTest::addColumn<QStringList>("offers");
        // Each row gives the component, whether the runner runtime is present, a text the body
        // must show, and the buttons it must offer.
        QTest::newRow("background monitoring")
            << C::backgroundMonitoring << true
            << "Runs periodic, passive, read-only checks in the background. It reports current "
               "security state; it is not comprehensive real-time detection."
            << QStringList{"Background monitoring"};
        QTest::newRow("background monitoring, not installed")
            << C::backgroundMonitoring << false
            << "Background monitoring belongs to local protection, which is not installed with "
               "this copy of Varrow."
            << QStringList();
        QTest::newRow("protection status, services down")
            << C::protectionStatus << true << "Varrow services need attention"
            << QStringList{"Restart services"};
        QTest::newRow("protection status, not installed")
            << C::protectionStatus << false << "Local protection is not installed" << QStringList();
    }

    void controlsNeedingLocalProtection()
    {
        QFETCH(C, component);
        QFETCH(bool, runtime);
        QFETCH(QString, says);
        QFETCH(QStringList, offers);
        RunnerCheckout checkout;
        Fixture f(true, withRuntime(runtime, checkout));
        QCOMPARE(f.model.hasRunnerRuntime(), runtime);
        // Connected, with the runner stopped: what a restart or a switch would act on.
        f.harness.probe().setLifecycle(LifecycleState::paired());
        std::unique_ptr<QWidget> body(makeHomeComponentBody(component, f.environment));
        settle();
        QVERIFY2(widgetTexts(body.get()).contains(says),
                 qPrintable(widgetTexts(body.get()).join(QLatin1Char('|'))));
        QStringList offered;
        // Collects visible, enabled buttons other than information buttons, using the accessible
        // name when a button has no text, as a switch does.
        for (const QAbstractButton* button : body->findChildren<QAbstractButton*>()) {
            if (button->isVisibleTo(body.get()) && button->isEnabled() &&
                !qobject_cast<const ui::InformationButton*>(button)) {
                offered << (button->text().isEmpty() ? button->accessibleName() : button->text());
            }
        }
        QCOMPARE(offered, offers);
    }

    // The monitoring switch follows the runtime the configuration names: none, no switch and
    // no flip reaches the model; once a configuration names one, the switch is back and asks it.
    void monitoringSwitchFollowsTheRuntime()
    {
        RunnerCheckout checkout;
        Fixture f(true, withRuntime(false, checkout));
        std::unique_ptr<ui::ServiceToggleRow> row(makeMonitoringControl(f.environment));
        // No runtime named: the row is not available, and neither a click nor the space key
        // reaches the model.
        QVERIFY(!row->isAvailable());
        row->toggle()->click();
        QTest::keyClick(row->toggle(), Qt::Key_Space);
        settle();
        QCOMPARE(f.calls, QStringList());

        // A second harness produces a configuration that names the runner; saving it into the
        // first model makes the runtime appear, and the same row turns available.
        AppModelHarness withRunner;
        withRunner.useRunner(checkout);
        f.model.saveConfiguration(*withRunner.configurationStore->stored);
        QVERIFY(f.model.hasRunnerRuntime());
        QVERIFY(row->isAvailable());
        QVERIFY(!row->toggle()->isHidden());
        QVERIFY(!row->statusDot()->isHidden());
        QCOMPARE(row->detailLabel()->text(),
                 QStringLiteral("Runs periodic, passive, read-only checks in the background. It "
                                "reports current security state; it is not comprehensive "
                                "real-time detection."));
        const bool before = f.model.monitoringEnabled();
        row->toggle()->click();
        settle();
        QCOMPARE(f.calls, QStringList{QStringLiteral("setMonitoringEnabled(%1)").arg(!before)});
    }

    // The tool library's body: the panel once the runner's presentation is there; before, what
    // will come, or, in a copy without the runner, why nothing will.
    void toolLibraryBody_data()
    {
        QTest::addColumn<bool>("runtime");
        QTest::addColumn<QStringList>("placeholder");
        QTest::newRow("with the runner")
            << true
            << QStringList{"Tool details will appear when local services are ready",
                           "Varrow keeps the descriptions on this computer so you can understand "
                           "a tool before you approve it."};
        QTest::newRow("without the runner")
            << false
            << QStringList{"No local tool details",
                           "Tool descriptions come from local protection, which is not installed "
                           "with this copy of Varrow."};
    }

    void toolLibraryBody()
    {
        QFETCH(bool, runtime);
        QFETCH(QStringList, placeholder);
        RunnerCheckout checkout;
        Fixture f(true, withRuntime(runtime, checkout));
        QCOMPARE(f.model.hasRunnerRuntime(), runtime);
        int made = 0;
        // Counts how many times a panel is built from the published presentation, to show it is
        // built only once.
        f.environment.toolLibrary = [&made](const NativeToolLibraryPresentation& library) {
            ++made;
            auto* panel = new QLabel(library.title);
            panel->setObjectName(QStringLiteral("toolLibraryPanel"));
            return panel;
        };
        std::unique_ptr<QWidget> body(makeHomeComponentBody(C::toolLibrary, f.environment));
        // Before a presentation arrives the body shows a placeholder, whose wording depends on
        // whether the runtime exists.
        QCOMPARE(widgetTexts(body.get()), placeholder);
        NativeToolLibraryPresentation library;
        library.title = QStringLiteral("Security tools library");
        f.harness.probe().setToolLibraryPresentation(library);
        settle();
        QCOMPARE(named(body.get(), QStringLiteral("toolLibraryPanel"))->text(),
                 QStringLiteral("Security tools library"));
        // Other published changes keep the same panel.
        f.harness.probe().setMessage(QStringLiteral("unrelated"));
        settle();
        // An unrelated publication does not rebuild the panel, so the factory has run exactly
        // once.
        QCOMPARE(made, 1);
    }

    void panelsFromElsewhere()
    {
        Fixture f;
        QList<C> asked;
        // Asked for every body that comes from elsewhere; a null answer leaves a placeholder named
        // "componentBody.missing".
        f.environment.panel = [&asked](C component, VarrowAppModel&) -> QWidget* {
            asked << component;
            if (component == C::deviceNotes) {
                auto* panel = new QWidget;
                panel->setObjectName(QStringLiteral("deviceContextPanel"));
                return panel;
            }
            return nullptr;
        };
        std::unique_ptr<QWidget> notes(makeHomeComponentBody(C::deviceNotes, f.environment));
        QCOMPARE(notes->objectName(), QStringLiteral("deviceContextPanel"));
        std::unique_ptr<QWidget> grants(
            makeHomeComponentBody(C::rememberedPermissions, f.environment));
        QCOMPARE(grants->objectName(), QStringLiteral("componentBody.missing"));
        QCOMPARE(asked, (QList<C>{C::deviceNotes, C::rememberedPermissions}));
    }

    void titlesOfEveryComponent()
    {
        QStringList all;
        // allComponents lists all 13 components in order; their titles must match it one for one.
        for (const auto component : homeDashboard::allComponents) {
            all << homeDashboard::title(component);
        }
        QCOMPARE(all, (QStringList{"Background monitoring", "ChatGPT connections",
                                   "Protection level", "Protection status",
                                   "Remembered permissions", "Default access", "Folder access",
                                   "Policies", "Security tools", "Notes for this computer",
                                   "Activity", "Local Varrow services", "Software updates"}));
        QCOMPARE(homeDashboard::sectionSymbol(D::tools), QStringLiteral("shield.lefthalf.filled"));
    }
};

QTEST_MAIN(HomeDashboardViewsTest)
#include "tst_homedashboardviews.moc"
