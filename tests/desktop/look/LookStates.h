#pragma once

#include "support/AppModelHarness.h"
#include "support/FakeLoginItem.h"

#include <QList>
#include <QSize>
#include <QString>

#include <memory>

class QWidget;

namespace varrow {

class ContentView;
class DesktopSettingsView;

namespace platform {
class InMemoryUserDefaults;
}

// The screens a new user meets, made from the real windows over a coordinator wired to the test
// fakes, so that they can be looked at (scripts/look) and checked (tst_contrast).
namespace look {

// The account states the main window is shown in, in the order a new user meets them;
// "requests" is paired with every priority panel present at once. "signingInWithoutBrowser" is
// signing in where the desktop could not open the sign-in page; "withoutLocalProtection" is
// signed out in a copy without the runner runtime and without the update tool.
enum class AccountState {
    signedOut,
    withoutLocalProtection,
    signingIn,
    signingInWithoutBrowser,
    awaitingConnection,
    paired,
    revoked,
    error,
    requests
};
QList<AccountState> allAccountStates();
QString name(AccountState state);

// The kinds of desktop a window is drawn for: with a system tray, or without one (the window
// then offers Quit itself).
enum class Desktop { withTray, withoutTray };
QList<Desktop> allDesktops();
QString name(Desktop desktop);

// The states of the settings window's automatic-update group; "notInThisCopy" is a copy built
// without the update tool.
enum class UpdateGroupState { loading, unavailable, loaded, saveFailed, notInThisCopy };
QList<UpdateGroupState> allUpdateGroupStates();
QString name(UpdateGroupState state);

// A test's data table with one row per state, in a column "state".
void addAccountStateRows();
// One row per account state and kind of desktop, in columns "state" and "desktop".
void addAccountStateAndDesktopRows();
void addUpdateGroupStateRows();

// The main window's two looked-at sizes: the smallest it allows and a large one.
QList<QSize> mainWindowSizes();

// The main window's content in a state, as a desktop of that kind shows it; select sections on
// its frame.
class MainWindowScreen {
public:
    MainWindowScreen(AccountState state, QSize size, Desktop desktop = Desktop::withoutTray);
    ~MainWindowScreen();

    ContentView& view() { return *m_view; }
    // Lets queued refreshes and layouts run.
    static void settle();

private:
    test::RunnerCheckout m_checkout;
    test::AppModelHarness m_harness;
    std::shared_ptr<platform::InMemoryUserDefaults> m_preferences;
    std::unique_ptr<ContentView> m_view;
};

// The settings window with its update group in a state, shown.
class SettingsScreen {
public:
    explicit SettingsScreen(UpdateGroupState state);
    ~SettingsScreen();

    DesktopSettingsView& view() { return *m_view; }

private:
    test::RunnerCheckout m_checkout;
    test::AppModelHarness m_harness;
    test::FakeLoginItem m_loginItem;
    std::shared_ptr<test::Gate> m_gate;
    std::unique_ptr<DesktopSettingsView> m_view;
};

} // namespace look
} // namespace varrow

Q_DECLARE_METATYPE(varrow::look::AccountState)
Q_DECLARE_METATYPE(varrow::look::Desktop)
Q_DECLARE_METATYPE(varrow::look::UpdateGroupState)
