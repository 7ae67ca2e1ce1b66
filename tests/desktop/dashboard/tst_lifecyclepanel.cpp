/*
 * Qt Test suite for the dashboard's lifecycle card (LifecyclePanel) and its step strip
 * (OnboardingProgress). Each test builds a fresh AppModelHarness and model, and uses the harness
 * probe to put the model into a lifecycle state or set credential flags. It then reads back the
 * panel's texts, symbols and buttons, clicks those buttons, and checks the effects: URLs handed to
 * an opener, stored credential values and lifecycle transitions. Probe changes made after the
 * panel exists are followed by settle() before widgets are read, and asynchronous outcomes are
 * awaited with qWaitFor or QTRY macros.
 */
#include "WidgetTexts.h"
#include "desktop/dashboard/LifecyclePanel.h"
#include "support/AppModelHarness.h"
#include "support/VarrowAppModelProbe.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace varrow;
using namespace varrow::test;
using Step = OnboardingProgress::StepStatus;

// Registers LifecycleState with the meta-type system so it can be a QTest data column and be read
// with QFETCH in onboardingSteps.
Q_DECLARE_METATYPE(varrow::LifecycleState)

namespace {

// Link passed to every panel as its connection URL; "Connect ChatGPT" must hand exactly this URL
// to the opener.
const QUrl gpt(QStringLiteral("https://chatgpt.example/g/varrow"));

// Records every URL the panel asks to open, so tests can count and compare them without launching
// a browser.
struct Opened {
    QList<QUrl> urls;
    LifecyclePanel::OpenUrl action()
    {
        // Captures this, so an Opened must outlive the panel; each test declares it before the
        // panel, so the panel is destroyed first.
        return [this](const QUrl& url) { urls << url; };
    }
};

} // namespace

class LifecyclePanelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before any test function, so every widget built afterwards takes the application
    // theme.
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    void signedOutCard()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        Opened opened;
        LifecyclePanel panel(model, gpt, opened.action());
        // widgetTexts yields the panel's texts in order: heading, body, button, then the footnote.
        QCOMPARE(widgetTexts(&panel),
                 (QStringList{
                     "Set up Varrow on this computer",
                     "Start here: sign in, choose what runs locally, and begin with the checks you "
                     "trust. Connecting ChatGPT is optional and can wait until you want a guide or "
                     "a remote conversation.",
                     "Sign in and continue setup",
                     "New here? You can create an account on the sign-in page. No credit card is "
                     "required for the alpha."}));
        QCOMPARE(symbolNames(&panel), QStringList{QStringLiteral("hand.wave.fill")});

        // The click starts the sign-in on a later turn; the coordinator moves the lifecycle.
        panel.button(QStringLiteral("Sign in and continue setup"))->click();
        // Right after the click the state is still signed out, because the sign-in starts on a
        // later event-loop turn.
        QCOMPARE(model.lifecycle(), LifecycleState::signedOut());
        // Accepts any kind other than signedOut within 5 seconds, since the outcome depends on the
        // coordinator.
        QVERIFY(QTest::qWaitFor(
            [&] { return model.lifecycle().kind() != LifecycleState::Kind::signedOut; }, 5000));
        // Only when the model reached signingIn should exactly one URL have been opened; for any
        // other kind, none.
        if (model.lifecycle().kind() == LifecycleState::Kind::signingIn) {
            QVERIFY(QTest::qWaitFor([&] { return opened.urls.size() == 1; }, 5000));
        } else {
            QCOMPARE(opened.urls.size(), 0);
        }
        settle();
        // Whichever way the attempt went, the set-up heading must be gone once the model has
        // settled.
        QVERIFY(!widgetTexts(&panel).contains(QStringLiteral("Set up Varrow on this computer")));
    }

    void awaitingConnectionTexts()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        auto probe = h.probe();
        Opened opened;
        // The state is set before the panel is built, so the first draw already shows the
        // awaiting-connection card.
        probe.setLifecycle(LifecycleState::awaitingConnection());
        LifecyclePanel panel(model, gpt, opened.action());
        const QString fallback = QStringLiteral(
            "Local monitoring and the Varrow app work without ChatGPT. If you would like ChatGPT "
            "to guide a security task, connect it when you are ready and approve its request "
            "here.");
        // With no note in the state, the body falls back to the fixed explanation.
        QCOMPARE(named(&panel, QStringLiteral("lifecyclePanel.body"))->text(), fallback);
        // A note carried by the state replaces the fallback body.
        probe.setLifecycle(LifecycleState::awaitingConnection(QStringLiteral("State note.")));
        settle();
        QCOMPARE(named(&panel, QStringLiteral("lifecyclePanel.body"))->text(),
                 QStringLiteral("State note."));
        // The model's message then takes precedence over the state note.
        probe.setMessage(QStringLiteral("Signed in as you."));
        settle();
        QCOMPARE(named(&panel, QStringLiteral("lifecyclePanel.body"))->text(),
                 QStringLiteral("Signed in as you."));
        // mid(2) skips the heading and body, leaving the two buttons and the footnote.
        QCOMPARE(widgetTexts(&panel).mid(2),
                 (QStringList{"Connect ChatGPT", "Check for a request",
                              "You can leave this for later. When you do connect, match the code "
                              "on both screens before approving; never type a pairing code into "
                              "ChatGPT."}));

        // "Connect ChatGPT" opens the link at once, without the coordinator.
        panel.button(QStringLiteral("Connect ChatGPT"))->click();
        // Checked without waiting: the link is opened synchronously during the click.
        QCOMPARE(opened.urls, QList<QUrl>{gpt});

        // The spy is attached before the click so no emission of changed is missed.
        QSignalSpy changes(&model, &VarrowAppModel::changed);
        panel.button(QStringLiteral("Check for a request"))->click();
        QVERIFY(QTest::qWaitFor([&] { return changes.count() > 0; }, 5000));
    }

    void pairedDrawsNothing()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        h.probe().setLifecycle(LifecycleState::paired());
        Opened opened;
        LifecyclePanel panel(model, gpt, opened.action());
        QCOMPARE(widgetTexts(&panel), QStringList{});
        // Paired means no child widgets at all, not just empty or hidden labels.
        QCOMPARE(panel.findChildren<QWidget*>().size(), 0);
    }

    // While signing in the card says whether the sign-in page opened, and always offers to open
    // it again or to cancel: when the desktop could not open it, with the link to copy; after a
    // restart (no link known here), with what to do.
    void signingInOffersTheNextStep_data()
    {
        QTest::addColumn<int>("opener"); // -1: nothing opened by this window; 0: refused; 1: taken
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("linkShown");
        // Opener accepts the URL: no link field, and the copy button comes after the reopen
        // button.
        QTest::newRow("page opened")
            << 1
            << QStringList{"Finish signing in in your browser",
                           "When sign-in is complete, your browser will bring you back to Varrow "
                           "automatically.",
                           "Open the sign-in page again", "Copy sign-in link", "Cancel"}
            << false;
        // Opener refuses: the card shows the link itself in a field, with "Copy link" listed
        // first.
        QTest::newRow("no browser")
            << 0
            << QStringList{"Varrow could not open a browser",
                           "Open this sign-in link in a browser on this computer to finish "
                           "signing in. When you are done, the browser brings you back to Varrow.",
                           "Copy link", "Open the sign-in page again", "Cancel"}
            << true;
        // No click happens; the state is restored from stored values, so this window never handed
        // a URL.
        QTest::newRow("restored after a restart")
            << -1
            << QStringList{"Sign-in is not finished yet",
                           "If the sign-in page is still open in your browser, finish there. "
                           "Otherwise open it again, or cancel to start over.",
                           "Open the sign-in page again", "Cancel"}
            << false;
    }

    void signingInOffersTheNextStep()
    {
        QFETCH(int, opener);
        QFETCH(QStringList, texts);
        QFETCH(bool, linkShown);
        AppModelHarness h;
        int attempt = 0;
        // Each request gets a new state "s1", "s2", … with verifier "v-" plus that state, so tests
        // can tell which request is current from attempt.
        h.authenticator->authorizationRequest = [&attempt] {
            const QString state = QStringLiteral("s") + QString::number(++attempt);
            return OAuthAuthorizationRequest{
                *Url::parse(QStringLiteral("https://id.example/authorize?state=") + state), state,
                QStringLiteral("v-") + state};
        };
        VarrowAppModel& model = h.make();
        QList<QUrl> handed;
        // Opener that records each URL and reports success synchronously only when the row's
        // opener is 1.
        SignInLink link([&](const QUrl& url, const std::function<void(bool)>& done) {
            handed << url;
            done(opener == 1);
        });
        // No OpenUrl action is given; the SignInLink takes that role here.
        LifecyclePanel panel(model, gpt, {}, true, nullptr, &link);
        // Simulates a restart: a pending state "s0" and its verifier sit in the vault and the
        // lifecycle is signingIn, with no click.
        if (opener < 0) {
            h.vault->values[CredentialKey::oauthState] = QStringLiteral("s0");
            h.vault->values[CredentialKey::oauthVerifier] = QStringLiteral("v-s0");
            h.probe().setLifecycle(LifecycleState::signingIn());
        } else {
            panel.button(QStringLiteral("Sign in and continue setup"))->click();
            // The first click makes request s1 and hands its URL exactly once.
            QTRY_COMPARE(handed.size(), 1);
        }
        QTRY_COMPARE(widgetTexts(&panel), texts);
        auto* field = panel.findChild<QLineEdit*>(QStringLiteral("lifecyclePanel.link"));
        QCOMPARE(field != nullptr, linkShown);
        if (field) {
            // The field shows the URL of the first request, state s1.
            QCOMPARE(field->text(), QStringLiteral("https://id.example/authorize?state=s1"));
            QVERIFY(field->isReadOnly());
        }

        // Again: a fresh sign-in page, whose values replace the pending ones.
        panel.button(QStringLiteral("Open the sign-in page again"))->click();
        // Example: with opener 1 this is the second hand-off, and the last URL and stored state
        // use s2. With opener -1 it is the first, s1, which replaces the seeded s0.
        QTRY_COMPARE(handed.size(), opener < 0 ? 1 : 2);
        QCOMPARE(handed.last(), QUrl(QStringLiteral("https://id.example/authorize?state=s") +
                                     QString::number(attempt)));
        QCOMPARE(h.stored(CredentialKey::oauthState),
                 QStringLiteral("s") + QString::number(attempt));
        // Reopening the page keeps the model in signingIn.
        QCOMPARE(model.lifecycle(), LifecycleState::signingIn());

        // Cancel: back to the set-up card, the pending values gone.
        QTRY_VERIFY(panel.button(QStringLiteral("Cancel")));
        panel.button(QStringLiteral("Cancel"))->click();
        QTRY_COMPARE(model.lifecycle(), LifecycleState::signedOut());
        // Cancelling removes both pending OAuth values from the vault.
        QVERIFY(!h.stored(CredentialKey::oauthState));
        QVERIFY(!h.stored(CredentialKey::oauthVerifier));
        QTRY_VERIFY(panel.button(QStringLiteral("Sign in and continue setup")));
        // The link also forgets its URL once sign-in is cancelled.
        QVERIFY(!link.url());
    }

    void revokedCard()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        auto probe = h.probe();
        Opened opened;
        LifecyclePanel panel(model, gpt, opened.action());
        // The state changes after construction, so this checks the redraw path rather than the
        // first draw.
        probe.setLifecycle(LifecycleState::revoked(QStringLiteral("Removed from the account.")));
        settle();
        QCOMPARE(widgetTexts(&panel),
                 (QStringList{"Device access revoked", "Removed from the account.",
                              "Listen for a new connection"}));
        // The heading is a SymbolLabel whose symbol and colour mark the revoked state.
        auto* heading = panel.findChild<ui::SymbolLabel*>(QStringLiteral("lifecyclePanel.heading"));
        QCOMPARE(heading->symbol()->systemImage(), QStringLiteral("xmark.shield.fill"));
        QCOMPARE(heading->symbol()->color(), ui::colors::red());
    }

    // Error card buttons follow a precedence: no flag gives "Sign out", a storage-retry flag
    // replaces it, and recovery flags replace that.
    void errorBlocks()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        auto probe = h.probe();
        probe.setLifecycle(LifecycleState::error(QStringLiteral("Broken.")));
        Opened opened;
        LifecyclePanel panel(model, gpt, opened.action());
        // No flag: only "Sign out".
        QCOMPARE(widgetTexts(&panel),
                 (QStringList{"Varrow needs attention", "Broken.", "Sign out"}));

        // mid(2) then holds only the storage explanation and its retry button; "Sign out" is no
        // longer listed.
        probe.setCredentialAccessNeedsRetry(true);
        settle();
        QCOMPARE(
            widgetTexts(&panel).mid(2),
            (QStringList{QString::fromUtf16(
                             u"Varrow could not open this computer\u2019s protected credential "
                             u"store. If this computer has just restarted, unlock it once, then "
                             u"retry. Varrow keeps the existing account and device binding "
                             u"unchanged."),
                         "Retry protected storage"}));

        // The recovery sign-in wins over the storage retry.
        probe.setCredentialRecoveryNeedsSignIn(true);
        settle();
        QCOMPARE(widgetTexts(&panel).last(), QStringLiteral("Sign in again securely"));
        // With both recovery flags set, the button becomes a retry and the explanation at index 2
        // changes to the keyring message.
        probe.setCredentialRecoveryCanRetry(true);
        settle();
        QCOMPARE(widgetTexts(&panel).last(), QStringLiteral("Retry secure reconnection"));
        QVERIFY(widgetTexts(&panel).at(2).startsWith(
            QStringLiteral("An earlier Varrow build used the login keyring.")));
    }

    // The recovery action is chosen from the flags when the queued task runs, not when the button
    // is clicked.
    void recoveryActionFollowsTheFlagWhenItRuns()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        auto probe = h.probe();
        probe.setLifecycle(LifecycleState::error(QStringLiteral("Recover.")));
        probe.setCredentialRecoveryNeedsSignIn(true);
        Opened opened;
        LifecyclePanel panel(model, gpt, opened.action());
        auto* button = panel.button(QStringLiteral("Sign in again securely"));
        QVERIFY(button);
        button->click();
        // Before the task runs the flag changes: the retry (which needs a stored token and so
        // does nothing here) runs instead of the recovery sign-in.
        probe.setCredentialRecoveryCanRetry(true);
        settle();
        // Gives the queued task time to run before the outcome is checked.
        QTest::qWait(50);
        // State unchanged and nothing opened: the recovery sign-in did not run.
        QCOMPARE(model.lifecycle(), LifecycleState::error(QStringLiteral("Recover.")));
        QCOMPARE(opened.urls.size(), 0);
    }

    void signOutFromError()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        h.probe().setLifecycle(LifecycleState::error(QStringLiteral("Broken.")));
        Opened opened;
        LifecyclePanel panel(model, gpt, opened.action());
        panel.button(QStringLiteral("Sign out"))->click();
        // Sign-out completes asynchronously, so it is awaited for up to 5 seconds.
        QVERIFY(QTest::qWaitFor([&] { return model.lifecycle() == LifecycleState::signedOut(); },
                                5000));
    }

    void previewIgnoresClicks()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        h.probe().setLifecycle(LifecycleState::awaitingConnection());
        Opened opened;
        // The fourth argument false builds a non-interactive preview.
        LifecyclePanel panel(model, gpt, opened.action(), false);
        QVERIFY(panel.testAttribute(Qt::WA_TransparentForMouseEvents));
        // click() bypasses mouse events, so the zero count shows the handler itself ignores clicks
        // in preview mode.
        panel.button(QStringLiteral("Connect ChatGPT"))->click();
        QCOMPARE(opened.urls.size(), 0);
    }

    // Expected step statuses and accessible summaries per state. The summary texts depend on the
    // second constructor argument, except in the two states that need attention.
    void onboardingSteps_data()
    {
        QTest::addColumn<LifecycleState>("state");
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QString>("summaryOn");
        QTest::addColumn<QString>("summaryOff");
        QTest::newRow("signed out")
            << LifecycleState::signedOut()
            << QList<Step>{Step::current, Step::upcoming, Step::optional}
            << "Selected checks will start during setup. Sign in when ready. ChatGPT is optional."
            << "Background checks are not selected. Sign in when ready. ChatGPT is optional.";
        QTest::newRow("signing in")
            << LifecycleState::signingIn()
            << QList<Step>{Step::current, Step::upcoming, Step::optional}
            << "Signing in. Selected checks will start during setup. ChatGPT is optional."
            << "Signing in. Background checks are not selected. ChatGPT is optional.";
        QTest::newRow("awaiting") << LifecycleState::awaitingConnection(QStringLiteral("any"))
                                  << QList<Step>{Step::complete, Step::complete, Step::optional}
                                  << "Signed in. Local checks are on. ChatGPT is optional."
                                  << "Signed in. Local checks are off. ChatGPT is optional.";
        QTest::newRow("paired") << LifecycleState::paired()
                                << QList<Step>{Step::complete, Step::complete, Step::complete}
                                << "Signed in. Local checks are on. ChatGPT is connected."
                                << "Signed in. Local checks are off. ChatGPT is connected.";
        // Revoked and error mark both required steps current and share a fixed summary.
        QTest::newRow("revoked") << LifecycleState::revoked(QStringLiteral("r"))
                                 << QList<Step>{Step::current, Step::current, Step::optional}
                                 << "Setup needs attention"
                                 << "Setup needs attention";
        QTest::newRow("error") << LifecycleState::error(QStringLiteral("e"))
                               << QList<Step>{Step::current, Step::current, Step::optional}
                               << "Setup needs attention"
                               << "Setup needs attention";
    }

    void onboardingSteps()
    {
        QFETCH(LifecycleState, state);
        QFETCH(QList<Step>, steps);
        QFETCH(QString, summaryOn);
        QFETCH(QString, summaryOff);
        // The static status mapping is checked on its own, apart from any widget.
        QCOMPARE(OnboardingProgress::stepStatuses(state), steps);
        OnboardingProgress on(state, true);
        OnboardingProgress off(state, false);
        QCOMPARE(on.accessibleName(), summaryOn);
        QCOMPARE(off.accessibleName(), summaryOff);
        // Step titles are the same in every state; only symbols and summaries vary.
        QCOMPARE(widgetTexts(&on),
                 (QStringList{"Sign in", "Varrow on this computer", "ChatGPT (optional)"}));
        QStringList expectedSymbols;
        // Steps are numbered from 1, so step i uses stepSymbol(i + 1, steps[i]).
        for (int i = 0; i < 3; ++i) {
            expectedSymbols << OnboardingProgress::stepSymbol(i + 1, steps[i]);
        }
        QCOMPARE(symbolNames(&on), expectedSymbols);
    }

    void stepLooks()
    {
        // Current and optional steps both show their number in a filled circle; a complete step
        // shows a checkmark instead.
        QCOMPARE(OnboardingProgress::stepSymbol(2, Step::current), QStringLiteral("2.circle.fill"));
        QCOMPARE(OnboardingProgress::stepSymbol(3, Step::optional),
                 QStringLiteral("3.circle.fill"));
        QCOMPARE(OnboardingProgress::stepSymbol(1, Step::complete),
                 QStringLiteral("checkmark.circle.fill"));
        // Revoked gives current, current, optional, so the first two titles are demi-bold and the
        // third is normal weight in the secondary colour.
        OnboardingProgress revoked(LifecycleState::revoked(QStringLiteral("r")), true);
        const auto titles = revoked.findChildren<QLabel*>(QStringLiteral("onboardingStep.title"));
        QCOMPARE(titles.size(), 3);
        QCOMPARE(titles[0]->font().weight(), QFont::DemiBold);
        QCOMPARE(titles[1]->font().weight(), QFont::DemiBold);
        QCOMPARE(titles[2]->font().weight(), QFont::Normal);
        QCOMPARE(ui::labelColor(titles[2]), ui::colors::secondary());
    }
};

// QTEST_MAIN creates the application object and runs every private slot; the moc include is needed
// because Q_OBJECT is declared in this .cpp.
QTEST_MAIN(LifecyclePanelTest)
#include "tst_lifecyclepanel.moc"
