/*
 * Exercises the app model's sign-in: starting an authorization, keeping its one-time state and
 * verifier in the vault, matching the redirect to them, exchanging the code for a session, and the
 * credential-recovery path that retires an older device binding. Each test scripts the harness
 * fakes (authenticator, vault, bridge, metadata store) before make(), forces model state through
 * probe(), then checks vault contents, recorded calls, lifecycle and message. The vault's call log
 * shows whether mutations went as one apply or complete batch or as separate writes, which is how
 * atomic storage is checked. Gates hold an exchange open so that a cancel can race it.
 */
#include "base/Url.h"
#include "core/app/VarrowAppModel.h"
#include "core/credentials/CredentialMutation.h"
#include "core/credentials/CredentialStoreError.h"
#include "core/hosted/BridgeError.h"
#include "core/hosted/MarquenSession.h"
#include "support/AppModelHarness.h"
#include "support/Coroutines.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace varrow;
using namespace varrow::test;

namespace {

// Redirect with code c and state s1. It matches a pending sign-in only when the vault holds state
// s1 with a verifier.
const QString callback = QStringLiteral("com.brimfold.varrow://oauth/callback?code=c&state=s1");
// Message after a successful callback.
const QString signedInMessage = QStringLiteral(
    "Signed in. Varrow is ready on this computer. Local checks work without ChatGPT; "
    "connect ChatGPT later if you want a guide or remote conversation.");
// Shown when a pending sign-in has no usable state, or when the sign-in session is no longer
// authorized.
const QString expiredAction =
    QStringLiteral("Sign-in expired. Sign in again before connecting this computer.");
// Sentence for errors that bring none of their own.
const QString generic = QStringLiteral("The requested operation could not be completed.");

// The URL ends in state=<state> and the verifier is verifier-<state>, so stored values can be
// traced to their attempt; state s2 gives verifier-s2.
OAuthAuthorizationRequest authorizationRequest(const QString& state)
{
    return OAuthAuthorizationRequest{
        *Url::parse(QStringLiteral("https://id.example/authorize?state=") + state), state,
        QStringLiteral("verifier-") + state};
}

// An empty refresh string is still a present optional; the test at 781 expects the model to treat
// it as no refresh token.
MarquenSession marquenSession(const QString& access, std::optional<QString> refresh)
{
    MarquenSession session;
    session.accessToken = access;
    session.refreshToken = std::move(refresh);
    return session;
}

// An error of another component with or without a sentence.
class OtherError : public Error {
public:
    // Lets safeMessage be checked with a present, an empty and an absent description.
    explicit OtherError(std::optional<QString> description)
        : Error(std::move(description))
    {}
};

} // namespace

class AppModelSignInTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void beginSignInStoresBothValuesAtOnce();
    void beginSignInOnlyFromSignedOut_data();
    void beginSignInOnlyFromSignedOut();
    void beginSignInAgainReplacesThePendingValues();
    void failedAtomicWriteStoresNothing();
    void recoverySignInNeedsARecoveryAndTheVault();
    void callbackWithoutPendingSignInIsIgnored();
    void callbackCompletesTheSignIn();
    void callbackWithoutRefreshTokenDropsTheOldOne();
    void refusedCallbackForgetsThePendingSignIn_data();
    void refusedCallbackForgetsThePendingSignIn();
    void emptyPendingStateExpiresTheSignIn();
    void callbackRetiresAPendingOlderGeneration();
    void recoveryWithoutPriorDeviceCallsNoService();
    void retryRecoveryNeedsAStoredToken();
    void retryRecoveryCompletes();
    void failedRetirementKeepsTheRecoveryOpen();

    void cancelForgetsTheSignInInProgress_data();
    void cancelForgetsTheSignInInProgress();
    void callbackForAnotherSignInIsRefused_data();
    void callbackForAnotherSignInIsRefused();
    void exchangeThatOutlivesItsSignInKeepsNothing();
    void redirectsThatDoNotCompleteTheSignIn_data();
    void redirectsThatDoNotCompleteTheSignIn();

    void persistRequiresARefreshTokenWhenAsked();
    void plainStoreStopsAtTheFirstFailure();

    void performMapsFailures_data();
    void performMapsFailures();
    void performSuccessClearsIsWorking();
    void safeMessageUsesTheErrorsOwnSentence();
};

void AppModelSignInTest::beginSignInStoresBothValuesAtOnce()
{
    AppModelHarness h;
    h.authenticator->authorizationRequest = [] {
        return authorizationRequest(QStringLiteral("s1"));
    };
    h.make();
    const std::optional<QString> url = test::await(h.model().beginSignIn());
    QCOMPARE(url, QStringLiteral("https://id.example/authorize?state=s1"));
    QCOMPARE(h.model().lifecycle(), LifecycleState::signingIn());
    // Both values go in one apply batch, never as two separate writes.
    QCOMPARE(h.vault->callNames(), QStringList({"apply:write oauthState,write oauthVerifier"}));
    QCOMPARE(h.stored(CredentialKey::oauthState), QStringLiteral("s1"));
    QCOMPARE(h.stored(CredentialKey::oauthVerifier), QStringLiteral("verifier-s1"));
    QVERIFY(!h.model().message());
}

void AppModelSignInTest::beginSignInOnlyFromSignedOut_data()
{
    // Every state other than signed out or signing in. beginSignIn must return nothing and touch
    // neither the vault nor the authenticator.
    QTest::addColumn<LifecycleState>("lifecycle");
    QTest::newRow("paired") << LifecycleState::paired();
    QTest::newRow("awaiting") << LifecycleState::awaitingConnection();
    QTest::newRow("error") << LifecycleState::error(QStringLiteral("e"));
    QTest::newRow("revoked") << LifecycleState::revoked(QStringLiteral("r"));
}

void AppModelSignInTest::beginSignInOnlyFromSignedOut()
{
    QFETCH(LifecycleState, lifecycle);
    AppModelHarness h;
    h.authenticator->authorizationRequest = [] {
        return authorizationRequest(QStringLiteral("s1"));
    };
    h.make();
    h.probe().setLifecycle(lifecycle);
    QVERIFY(!test::await(h.model().beginSignIn()));
    QCOMPARE(h.model().lifecycle(), lifecycle);
    QVERIFY(h.vault->calls.isEmpty());
    QVERIFY(h.authenticator->calls.isEmpty());
}

void AppModelSignInTest::beginSignInAgainReplacesThePendingValues()
{
    AppModelHarness h;
    int attempt = 0;
    // The first call gives s1 and the second s2; the second begin overwrites the pending pair.
    h.authenticator->authorizationRequest = [&attempt] {
        return authorizationRequest(QStringLiteral("s") + QString::number(++attempt));
    };
    h.make();
    test::await(h.model().beginSignIn());
    QCOMPARE(test::await(h.model().beginSignIn()),
             QStringLiteral("https://id.example/authorize?state=s2"));
    QCOMPARE(h.stored(CredentialKey::oauthState), QStringLiteral("s2"));
    QCOMPARE(h.stored(CredentialKey::oauthVerifier), QStringLiteral("verifier-s2"));
}

void AppModelSignInTest::failedAtomicWriteStoresNothing()
{
    AppModelHarness h(AppModelHarness::VaultKind::atomic);
    h.authenticator->authorizationRequest = [] {
        return authorizationRequest(QStringLiteral("s1"));
    };
    // The atomic vault refuses the whole batch, so neither value is stored. The lifecycle becomes
    // an error carrying the store's own description, with no separate message.
    h.vault->failNext(QStringLiteral("apply"), std::nullopt,
                      CredentialStoreError::protectedStorageUnavailable());
    h.make();
    QVERIFY(!test::await(h.model().beginSignIn()));
    QVERIFY(!h.stored(CredentialKey::oauthState));
    QVERIFY(!h.stored(CredentialKey::oauthVerifier));
    QCOMPARE(
        h.model().lifecycle(),
        LifecycleState::error(*CredentialStoreError::protectedStorageUnavailable().description()));
    QVERIFY(!h.model().message());
}

void AppModelSignInTest::recoverySignInNeedsARecoveryAndTheVault()
{
    // With the atomic vault kind, the recovery sign-in returns nothing even though recovery needs
    // sign-in.
    AppModelHarness plain(AppModelHarness::VaultKind::atomic);
    plain.authenticator->authorizationRequest = [] {
        return authorizationRequest(QStringLiteral("s1"));
    };
    plain.make();
    plain.probe().setCredentialRecoveryNeedsSignIn(true);
    QVERIFY(!test::await(plain.model().beginCredentialRecoverySignIn()));

    AppModelHarness h;
    h.authenticator->authorizationRequest = [] {
        return authorizationRequest(QStringLiteral("s1"));
    };
    h.make();
    // The default harness refuses first because no recovery is flagged. Once it is flagged, the
    // sign-in starts, clears the retry flag and moves to signing in.
    QVERIFY(!test::await(h.model().beginCredentialRecoverySignIn()));
    h.probe().setCredentialRecoveryNeedsSignIn(true);
    h.probe().setCredentialAccessNeedsRetry(true);
    h.probe().setLifecycle(LifecycleState::error(QStringLiteral("recovery")));
    QVERIFY(test::await(h.model().beginCredentialRecoverySignIn()));
    QVERIFY(!h.model().credentialAccessNeedsRetry());
    QCOMPARE(h.model().lifecycle(), LifecycleState::signingIn());
}

void AppModelSignInTest::callbackWithoutPendingSignInIsIgnored()
{
    AppModelHarness h;
    // A state is stored but no verifier, so the callback is ignored: no change signal and no
    // exchange.
    h.vault->values[CredentialKey::oauthState] = QStringLiteral("s1");
    h.make();
    QSignalSpy changed(&h.model(), &VarrowAppModel::changed);
    test::await(h.model().handleMarquenCallback(callback));
    QCOMPARE(changed.count(), 0);
    QVERIFY(h.authenticator->calls.isEmpty());

    h.vault->values[CredentialKey::oauthVerifier] = QStringLiteral("v1");
    // Both values now exist, but reading the state fails with a keychain error; the callback is
    // still ignored without a change.
    h.vault->failNext(QStringLiteral("read"), CredentialKey::oauthState,
                      CredentialStoreError::keychain(-25308));
    test::await(h.model().handleMarquenCallback(callback));
    QCOMPARE(changed.count(), 0);
}

void AppModelSignInTest::callbackCompletesTheSignIn()
{
    AppModelHarness h(AppModelHarness::VaultKind::atomic);
    h.vault->values[CredentialKey::oauthState] = QStringLiteral("s1");
    h.vault->values[CredentialKey::oauthVerifier] = QStringLiteral("v1");
    h.authenticator->exchangeScript.setStanding(
        [] { return marquenSession(QStringLiteral("access"), QStringLiteral("refresh")); });
    h.make();
    h.probe().setLifecycle(LifecycleState::signingIn());
    test::await(h.model().handleMarquenCallback(callback));
    // The exchange receives the raw callback, the stored state and the verifier, in that order.
    QCOMPARE(h.authenticator->calls.first().arguments, QStringList({callback, "s1", "v1"}));
    QCOMPARE(h.stored(CredentialKey::marquenAccessToken), QStringLiteral("access"));
    QCOMPARE(h.stored(CredentialKey::marquenRefreshToken), QStringLiteral("refresh"));
    QVERIFY(!h.stored(CredentialKey::oauthState));
    QVERIFY(!h.stored(CredentialKey::oauthVerifier));
    QCOMPARE(h.model().lifecycle(), LifecycleState::awaitingConnection());
    QCOMPARE(h.model().message(), signedInMessage);
    // A successful sign-in asks for notification permission once.
    QCOMPARE(h.notifier->authorizationRequests, 1);
    QVERIFY(h.probe().hasRequestedNotificationAuthorization());
    QVERIFY(!h.model().isWorking());
    QVERIFY(!h.model().credentialRecoveryCanRetry());
}

void AppModelSignInTest::callbackWithoutRefreshTokenDropsTheOldOne()
{
    AppModelHarness h(AppModelHarness::VaultKind::atomic);
    h.vault->values[CredentialKey::oauthState] = QStringLiteral("s1");
    h.vault->values[CredentialKey::oauthVerifier] = QStringLiteral("v1");
    h.vault->values[CredentialKey::marquenRefreshToken] = QStringLiteral("old");
    h.authenticator->exchangeScript.setStanding(
        [] { return marquenSession(QStringLiteral("access"), QString()); });
    h.make();
    h.probe().setLifecycle(LifecycleState::signingIn());
    test::await(h.model().handleMarquenCallback(callback));
    // One batch removes the old refresh token and writes the new access token.
    QVERIFY(h.vault->callNames().contains(
        QStringLiteral("apply:remove marquenRefreshToken,write marquenAccessToken")));
    QVERIFY(!h.stored(CredentialKey::marquenRefreshToken));
    QCOMPARE(h.stored(CredentialKey::marquenAccessToken), QStringLiteral("access"));
}

void AppModelSignInTest::refusedCallbackForgetsThePendingSignIn_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("exchangeFails");
    QTest::addColumn<QString>("text");
    // Every row makes the exchange fail with invalidCallback. The model then forgets state and
    // verifier and sets an error lifecycle with that error's text.
    QTest::newRow("refused by the exchange")
        << callback << true << QStringLiteral("Marquen returned an invalid callback.");
    // Malformed otherwise: the exchange refuses it, as any other redirect it cannot use.
    QTest::newRow("this state, no code")
        << QStringLiteral("com.brimfold.varrow://oauth/callback?state=s1") << true
        << QStringLiteral("Marquen returned an invalid callback.");
}

void AppModelSignInTest::refusedCallbackForgetsThePendingSignIn()
{
    QFETCH(QString, url);
    QFETCH(bool, exchangeFails);
    QFETCH(QString, text);
    AppModelHarness h;
    h.vault->values[CredentialKey::oauthState] = QStringLiteral("s1");
    h.vault->values[CredentialKey::oauthVerifier] = QStringLiteral("v1");
    if (exchangeFails) {
        h.authenticator->exchangeScript.setFailure(BridgeError::invalidCallback());
    }
    h.make();
    h.probe().setLifecycle(LifecycleState::signingIn());
    test::await(h.model().handleMarquenCallback(url));
    QVERIFY(!h.stored(CredentialKey::oauthState));
    QVERIFY(!h.stored(CredentialKey::oauthVerifier));
    QCOMPARE(h.model().lifecycle(), LifecycleState::error(text));
    QVERIFY(!h.model().message());
    QVERIFY(!h.model().isWorking());
}

void AppModelSignInTest::emptyPendingStateExpiresTheSignIn()
{
    RunnerCheckout checkout;
    AppModelHarness h;
    h.useRunner(checkout);
    // An empty stored state counts as no usable sign-in: no exchange, signed out, and the expired
    // line.
    h.vault->values[CredentialKey::oauthState] = QString();
    h.vault->values[CredentialKey::oauthVerifier] = QStringLiteral("v1");
    h.make();
    h.probe().setLifecycle(LifecycleState::signingIn());
    test::await(h.model().handleMarquenCallback(callback));
    QVERIFY(h.authenticator->calls.isEmpty());
    QCOMPARE(h.model().lifecycle(), LifecycleState::signedOut());
    QCOMPARE(h.model().message(), expiredAction);
    // The callback itself deleted nothing: the only removal is the expiry's batch.
    QCOMPARE(h.vault->callNames().filter(QRegularExpression(QStringLiteral("^remove:"))),
             QStringList());
}

void AppModelSignInTest::callbackRetiresAPendingOlderGeneration()
{
    AppModelHarness h;
    h.vault->values[CredentialKey::oauthState] = QStringLiteral("s1");
    h.vault->values[CredentialKey::oauthVerifier] = QStringLiteral("v1");
    h.vault->values[CredentialKey::deviceCredential] = QStringLiteral("old-credential");
    h.vault->values[CredentialKey::emergencyAuthorityPrivateKey] = QStringLiteral("old-key");
    // An old device credential and key, a pending recovery for old-device, and metadata still
    // bound to it with standing full access.
    h.vault->recoveryState = UnavailableLegacyRecoveryState::pending(QStringLiteral("old-device"));
    DeviceMetadata metadata = h.metadataStore->load();
    metadata.deviceID = QStringLiteral("old-device");
    metadata.credentialRecoveryDeviceID = QStringLiteral("old-device");
    metadata.standingFullAccessEnabled = true;
    h.metadataStore->stored = metadata;
    h.authenticator->exchangeScript.setStanding(
        [] { return marquenSession(QStringLiteral("access"), QStringLiteral("refresh")); });
    h.bridge->revokeDeviceScript.setStanding([] {});
    h.make();
    h.probe().setCredentialRecoveryNeedsSignIn(true);
    h.probe().setCredentialAccessNeedsRetry(true);
    h.probe().setLifecycle(LifecycleState::signingIn());
    test::await(h.model().handleMarquenCallback(callback));

    // Exactly one bridge call: the old device is revoked with the new access token.
    QCOMPARE(h.bridge->calls, (QList<RecordedCall>{{"revokeDevice", {"access", "old-device"}}}));
    // The old secrets are removed in one complete batch, and the recovery state and all three
    // metadata fields are cleared.
    QVERIFY(h.vault->callNames().contains(
        QStringLiteral("complete:remove deviceCredential,remove deviceSession,remove "
                       "emergencyAuthorityPrivateKey")));
    QVERIFY(!h.stored(CredentialKey::deviceCredential));
    QVERIFY(!h.stored(CredentialKey::emergencyAuthorityPrivateKey));
    QVERIFY(!h.vault->recoveryState);
    QVERIFY(!h.metadataStore->stored->deviceID);
    QVERIFY(!h.metadataStore->stored->credentialRecoveryDeviceID);
    QVERIFY(!h.metadataStore->stored->standingFullAccessEnabled);
    QVERIFY(!h.model().credentialRecoveryNeedsSignIn());
    QVERIFY(!h.model().credentialRecoveryCanRetry());
    QVERIFY(!h.model().credentialAccessNeedsRetry());
    QCOMPARE(h.model().lifecycle(), LifecycleState::awaitingConnection());
}

void AppModelSignInTest::recoveryWithoutPriorDeviceCallsNoService()
{
    AppModelHarness h;
    h.vault->values[CredentialKey::marquenAccessToken] = QStringLiteral("access");
    // With no prior device ID, recovery finishes without any bridge call.
    h.vault->recoveryState = UnavailableLegacyRecoveryState::pending(std::nullopt);
    h.make();
    h.probe().setCredentialRecoveryNeedsSignIn(true);
    test::await(h.model().retryCredentialRecovery());
    QVERIFY(h.bridge->calls.isEmpty());
    QVERIFY(!h.vault->recoveryState);
    QVERIFY(!h.model().credentialRecoveryNeedsSignIn());
}

void AppModelSignInTest::retryRecoveryNeedsAStoredToken()
{
    AppModelHarness h;
    // An empty access token counts as none. Unflagged, the retry makes no vault call; flagged, it
    // emits no change and keeps the recovery state.
    h.vault->values[CredentialKey::marquenAccessToken] = QString();
    h.vault->recoveryState = UnavailableLegacyRecoveryState::pending(std::nullopt);
    h.make();
    test::await(h.model().retryCredentialRecovery());
    QVERIFY(h.vault->calls.isEmpty());
    h.probe().setCredentialRecoveryNeedsSignIn(true);
    h.probe().setLifecycle(LifecycleState::error(QStringLiteral("recovery")));
    QSignalSpy changed(&h.model(), &VarrowAppModel::changed);
    test::await(h.model().retryCredentialRecovery());
    QCOMPARE(changed.count(), 0);
    QVERIFY(h.vault->recoveryState);
}

void AppModelSignInTest::retryRecoveryCompletes()
{
    AppModelHarness h;
    h.vault->values[CredentialKey::marquenAccessToken] = QStringLiteral("access");
    h.vault->recoveryState = UnavailableLegacyRecoveryState::pending(QStringLiteral("old"));
    // A revoke that succeeds with no result.
    h.bridge->revokeDeviceScript.setStanding([] {});
    h.make();
    h.probe().setCredentialRecoveryNeedsSignIn(true);
    h.probe().setLifecycle(LifecycleState::error(QStringLiteral("recovery")));
    test::await(h.model().retryCredentialRecovery());
    // Retires the old binding with the stored token, lands in awaiting connection and reports the
    // retirement.
    QCOMPARE(h.bridge->calls, (QList<RecordedCall>{{"revokeDevice", {"access", "old"}}}));
    QCOMPARE(h.model().lifecycle(), LifecycleState::awaitingConnection());
    QCOMPARE(h.model().message(),
             QStringLiteral("The prior device binding was retired. Varrow is ready to connect this "
                            "computer again."));
    QVERIFY(!h.model().isWorking());
}

void AppModelSignInTest::failedRetirementKeepsTheRecoveryOpen()
{
    AppModelHarness h;
    h.vault->values[CredentialKey::marquenAccessToken] = QStringLiteral("access");
    h.vault->recoveryState = UnavailableLegacyRecoveryState::pending(QStringLiteral("old"));
    // Revoke fails with a transport error. Recovery stays open: the flag and the state are kept,
    // the lifecycle carries the error's text, and no message is set.
    h.bridge->revokeDeviceScript.setFailure(BridgeError::transport(QStringLiteral("offline")));
    h.make();
    h.probe().setCredentialRecoveryNeedsSignIn(true);
    test::await(h.model().retryCredentialRecovery());
    QVERIFY(h.model().credentialRecoveryNeedsSignIn());
    QVERIFY(h.vault->recoveryState);
    QCOMPARE(h.model().lifecycle(),
             LifecycleState::error(BridgeError::transport(QStringLiteral("offline")).text()));
    QVERIFY(!h.model().message());
}

void AppModelSignInTest::cancelForgetsTheSignInInProgress_data()
{
    // Only the signing-in row is cancelled; every other state is left as it was, with its values
    // kept.
    QTest::addColumn<LifecycleState>("lifecycle");
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("signing in") << LifecycleState::signingIn() << true;
    QTest::newRow("signed out") << LifecycleState::signedOut() << false;
    QTest::newRow("awaiting") << LifecycleState::awaitingConnection() << false;
    QTest::newRow("error") << LifecycleState::error(QStringLiteral("e")) << false;
}

// Only a sign-in in progress is cancelled: its one-time values go, and the set-up starts over.
void AppModelSignInTest::cancelForgetsTheSignInInProgress()
{
    QFETCH(LifecycleState, lifecycle);
    QFETCH(bool, cancelled);
    AppModelHarness h(AppModelHarness::VaultKind::atomic);
    h.vault->values[CredentialKey::oauthState] = QStringLiteral("s1");
    h.vault->values[CredentialKey::oauthVerifier] = QStringLiteral("v1");
    h.make();
    h.probe().setLifecycle(lifecycle);
    h.model().cancelSignIn();
    QCOMPARE(h.model().lifecycle(), cancelled ? LifecycleState::signedOut() : lifecycle);
    QCOMPARE(h.stored(CredentialKey::oauthState).has_value(), !cancelled);
    QCOMPARE(h.stored(CredentialKey::oauthVerifier).has_value(), !cancelled);
    if (cancelled) {
        // The cancel removes both values in one apply batch.
        QCOMPARE(h.vault->callNames(),
                 QStringList({"apply:remove oauthState,remove oauthVerifier"}));
    }
}

void AppModelSignInTest::callbackForAnotherSignInIsRefused_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("cancelled") << true;
    QTest::newRow("opened again") << false;
}

// The redirect of a sign-in page the user left behind (cancelled, or replaced by opening the
// page again) ends nothing: no exchange, and the sign-in in progress, if any, stays.
void AppModelSignInTest::callbackForAnotherSignInIsRefused()
{
    QFETCH(bool, cancel);
    AppModelHarness h(AppModelHarness::VaultKind::atomic);
    // The first begin gives s1, the callback's state; the second gives s2.
    int attempt = 0;
    h.authenticator->authorizationRequest = [&attempt] {
        return authorizationRequest(QStringLiteral("s") + QString::number(++attempt));
    };
    h.authenticator->exchangeScript.setStanding(
        [] { return marquenSession(QStringLiteral("access"), QStringLiteral("refresh")); });
    h.make();
    QVERIFY(test::await(h.model().beginSignIn()));
    if (cancel) {
        h.model().cancelSignIn();
    } else {
        QVERIFY(test::await(h.model().beginSignIn()));
    }
    QSignalSpy changed(&h.model(), &VarrowAppModel::changed);
    test::await(h.model().handleMarquenCallback(callback)); // names state s1
    // s1 is no longer pending: after the cancel nothing is stored, and after reopening the pending
    // state is s2.
    QCOMPARE(h.authenticator->exchangeScript.calls(), 0);
    QVERIFY(!h.stored(CredentialKey::marquenAccessToken));
    QCOMPARE(changed.count(), 0);
    if (cancel) {
        QCOMPARE(h.model().lifecycle(), LifecycleState::signedOut());
        return;
    }
    // The page opened last still signs in.
    QCOMPARE(h.model().lifecycle(), LifecycleState::signingIn());
    QCOMPARE(h.stored(CredentialKey::oauthState), QStringLiteral("s2"));
    test::await(h.model().handleMarquenCallback(
        QStringLiteral("com.brimfold.varrow://oauth/callback?code=c&state=s2")));
    QCOMPARE(h.stored(CredentialKey::marquenAccessToken), QStringLiteral("access"));
    QCOMPARE(h.model().lifecycle(), LifecycleState::awaitingConnection());
}

// Cancelled while the identity service exchanged the code: the session it sends is not kept.
void AppModelSignInTest::exchangeThatOutlivesItsSignInKeepsNothing()
{
    AppModelHarness h(AppModelHarness::VaultKind::atomic);
    h.vault->values[CredentialKey::oauthState] = QStringLiteral("s1");
    h.vault->values[CredentialKey::oauthVerifier] = QStringLiteral("v1");
    const auto gate = std::make_shared<Gate>();
    h.authenticator->exchangeScript.holdCalls(gate);
    h.authenticator->exchangeScript.setStanding(
        [] { return marquenSession(QStringLiteral("access"), QStringLiteral("refresh")); });
    h.make();
    h.probe().setLifecycle(LifecycleState::signingIn());
    QCoro::Task<void> completing = h.model().handleMarquenCallback(callback);
    // Wait until the exchange is really in flight before cancelling.
    QTRY_COMPARE(h.authenticator->exchangeScript.calls(), 1);
    h.model().cancelSignIn();
    gate->open();
    // The session that arrives after the cancel is dropped: no tokens, still signed out, no
    // message.
    test::await(std::move(completing));
    QVERIFY(!h.stored(CredentialKey::marquenAccessToken));
    QVERIFY(!h.stored(CredentialKey::marquenRefreshToken));
    QCOMPARE(h.model().lifecycle(), LifecycleState::signedOut());
    QVERIFY(!h.model().message());
    QVERIFY(!h.model().isWorking());
}

void AppModelSignInTest::redirectsThatDoNotCompleteTheSignIn_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("refused");
    // Any program or web page can open these: the sign-in in progress goes on.
    QTest::newRow("no state, a code") << "?code=forged" << false;
    QTest::newRow("no state, an error") << "?error=access_denied" << false;
    QTest::newRow("a state without value") << "?code=forged&state" << false;
    QTest::newRow("another state, a code") << "?code=forged&state=s0" << false;
    QTest::newRow("another state, an error") << "?error=access_denied&state=s0" << false;
    // The only row not starting with ?; it is passed on unchanged.
    QTest::newRow("not a URL") << "::not a url" << false;
    // This sign-in's answer, turned down at the identity service.
    QTest::newRow("this state, denied") << "?error=access_denied&state=s1" << true;
    QTest::newRow("this state, denied with a description")
        << "?error=access_denied&error_description=The%20user%20said%20no&state=s1" << true;
    QTest::newRow("this state, service error") << "?state=s1&error=server_error" << true;
}

// Only this sign-in's own answer ends it, and a refusal is no failure: straight back to the
// set-up, one plain line, nothing expired, nothing to sign out of.
void AppModelSignInTest::redirectsThatDoNotCompleteTheSignIn()
{
    QFETCH(QString, query);
    QFETCH(bool, refused);
    // Queries starting with ? are appended to the callback address; the other row is used as is.
    const QString redirect = query.startsWith(QLatin1Char('?'))
                                 ? QStringLiteral("com.brimfold.varrow://oauth/callback") + query
                                 : query;
    QList<LifecycleState> shown; // every lifecycle published after the sign-in began
    AppModelHarness h(AppModelHarness::VaultKind::atomic);
    h.authenticator->authorizationRequest = [] {
        return authorizationRequest(QStringLiteral("s1"));
    };
    h.authenticator->exchangeScript.setStanding(
        [] { return marquenSession(QStringLiteral("access"), QStringLiteral("refresh")); });
    h.make();
    QVERIFY(test::await(h.model().beginSignIn()));
    // Connected only after beginSignIn, so shown records just what the callback publishes. The
    // model is the context object, so the connection ends with it.
    connect(&h.model(), &VarrowAppModel::changed, &h.model(),
            [&h, &shown] { shown << h.model().lifecycle(); });

    test::await(h.model().handleMarquenCallback(redirect));
    QCOMPARE(h.authenticator->exchangeScript.calls(), 0);
    QVERIFY(!h.model().isWorking());
    if (!refused) {
        // An ignored redirect publishes nothing and keeps s1 and verifier-s1.
        QCOMPARE(shown, QList<LifecycleState>());
        QVERIFY(!h.model().message());
        QCOMPARE(h.stored(CredentialKey::oauthState), QStringLiteral("s1"));
        QCOMPARE(h.stored(CredentialKey::oauthVerifier), QStringLiteral("verifier-s1"));
        // The real answer still signs in.
        test::await(h.model().handleMarquenCallback(callback));
        QCOMPARE(h.stored(CredentialKey::marquenAccessToken), QStringLiteral("access"));
        QCOMPARE(h.model().lifecycle(), LifecycleState::awaitingConnection());
        QCOMPARE(h.model().message(), signedInMessage);
        return;
    }

    const QString notCompleted =
        QStringLiteral("Sign-in was not completed. Sign in again to continue.");
    QCOMPARE(h.model().lifecycle(), LifecycleState::signedOut());
    // Every lifecycle published during a refusal is signed out, with no error state on the way.
    for (const LifecycleState& state : shown) {
        QCOMPARE(state, LifecycleState::signedOut());
    }
    QCOMPARE(h.model().message(), notCompleted);
    // The refusal line is not flagged as a failure.
    QVERIFY(!h.model().messageIsFailure());
    QVERIFY(!h.stored(CredentialKey::oauthState));
    QVERIFY(!h.stored(CredentialKey::oauthVerifier));

    // The poll pass that follows finds nobody signed in: nothing expires, nothing is asked.
    test::await(h.model().refreshControlRequests());
    QCOMPARE(h.model().lifecycle(), LifecycleState::signedOut());
    QCOMPARE(h.model().message(), notCompleted);
    QVERIFY(h.bridge->calls.isEmpty());
    // A late code for the refused sign-in finds none.
    test::await(h.model().handleMarquenCallback(callback));
    QCOMPARE(h.authenticator->exchangeScript.calls(), 0);
    QVERIFY(!h.stored(CredentialKey::marquenAccessToken));

    // The next attempt starts without the line that asked for it.
    QVERIFY(test::await(h.model().beginSignIn()));
    QCOMPARE(h.model().lifecycle(), LifecycleState::signingIn());
    QVERIFY(!h.model().message());
}

void AppModelSignInTest::persistRequiresARefreshTokenWhenAsked()
{
    AppModelHarness h(AppModelHarness::VaultKind::atomic);
    h.make();
    try {
        // Asking for a refresh token when the session has none throws invalidResponse before any
        // vault call.
        h.probe().persistMarquenSession(marquenSession(QStringLiteral("a"), std::nullopt), true);
        QFAIL("no error");
    } catch (const BridgeError& error) {
        QCOMPARE(error, BridgeError::invalidResponse());
    }
    QVERIFY(h.vault->calls.isEmpty());
}

void AppModelSignInTest::plainStoreStopsAtTheFirstFailure()
{
    AppModelHarness h(AppModelHarness::VaultKind::plain);
    // The plain vault applies each mutation as its own call. The second write fails, so the first
    // stays stored and the removal is never attempted.
    h.vault->failNext(QStringLiteral("write"), CredentialKey::oauthVerifier,
                      CredentialStoreError::protectedStorageUnavailable());
    h.make();
    QVERIFY_THROWS_EXCEPTION(
        CredentialStoreError,
        h.probe().mutateCredentialsAtomically(
            {CredentialMutation::write(CredentialKey::oauthState, QStringLiteral("s")),
             CredentialMutation::write(CredentialKey::oauthVerifier, QStringLiteral("v")),
             CredentialMutation::remove(CredentialKey::deviceSession)}));
    QCOMPARE(h.stored(CredentialKey::oauthState), QStringLiteral("s"));
    QVERIFY(!h.stored(CredentialKey::oauthVerifier));
    QCOMPARE(h.vault->callNames(), QStringList({"write:oauthState", "write:oauthVerifier"}));
}

void AppModelSignInTest::performMapsFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("transition");
    QTest::addColumn<LifecycleState>("lifecycle");
    QTest::addColumn<std::optional<QString>>("message");

    const QString coded =
        BridgeError::rejectedService(QStringLiteral("E_LIMIT"), QStringLiteral("Too many.")).text();
    const auto paired = LifecycleState::paired();
    const auto revoked = LifecycleState::revoked(QStringLiteral("The bridge revoked this device."));
    // Marker meaning the message is expected to stay as it was before perform.
    const std::optional<QString> unchanged = QStringLiteral("before");

    // Unauthorized always signs out with the expired line, and revoked always ends revoked. A
    // coded or opaque failure with a transition becomes an error lifecycle; without one the
    // lifecycle stays paired and the text becomes the message.
    QTest::newRow("unauthorized, transition")
        << "unauthorized" << true << LifecycleState::signedOut()
        << std::optional<QString>(expiredAction);
    QTest::newRow("unauthorized, no transition")
        << "unauthorized" << false << LifecycleState::signedOut()
        << std::optional<QString>(expiredAction);
    QTest::newRow("revoked, transition") << "revoked" << true << revoked << unchanged;
    QTest::newRow("revoked, no transition") << "revoked" << false << revoked << unchanged;
    QTest::newRow("service code, transition")
        << "coded" << true << LifecycleState::error(coded) << unchanged;
    QTest::newRow("service code, no transition")
        << "coded" << false << paired << std::optional<QString>(coded);
    QTest::newRow("no sentence") << "opaque" << false << paired << std::optional<QString>(generic);
    QTest::newRow("no sentence, transition")
        << "opaque" << true << LifecycleState::error(generic) << unchanged;
}

void AppModelSignInTest::performMapsFailures()
{
    QFETCH(QString, failure);
    QFETCH(bool, transition);
    QFETCH(LifecycleState, lifecycle);
    QFETCH(std::optional<QString>, message);

    RunnerCheckout checkout;
    AppModelHarness h;
    h.useRunner(checkout);
    h.storePairedState(QStringLiteral("varrow-macos-paired"));
    h.make();
    h.probe().setLifecycle(LifecycleState::paired());
    std::exception_ptr error;
    if (failure == QLatin1String("unauthorized")) {
        error = std::make_exception_ptr(BridgeError::unauthorized());
    } else if (failure == QLatin1String("revoked")) {
        error = std::make_exception_ptr(BridgeError::revoked());
    } else if (failure == QLatin1String("coded")) {
        error = std::make_exception_ptr(
            BridgeError::rejectedService(QStringLiteral("E_LIMIT"), QStringLiteral("Too many.")));
    } else {
        // A std::runtime_error is not an Error and has no description, so it maps to the generic
        // sentence.
        error = std::make_exception_ptr(std::runtime_error("opaque"));
    }
    // The step resets the lifecycle to paired and then throws, so the result depends only on how
    // perform handles the failure.
    std::function<QCoro::Task<void>()> step = [&h, error]() -> QCoro::Task<void> {
        h.probe().setLifecycle(LifecycleState::paired());
        std::rethrow_exception(error);
        co_return;
    };
    // Any earlier text; "before" in the table means it is left as it was.
    h.model().stopRunner();
    const std::optional<QString> before = h.model().message();
    test::await(h.probe().perform(transition, std::move(step)));
    QCOMPARE(h.model().lifecycle(), lifecycle);
    if (message == QStringLiteral("before")) {
        QCOMPARE(h.model().message(), before);
    } else {
        QCOMPARE(h.model().message(), message);
    }
    QVERIFY(!h.model().isWorking());
    // Revocation clears the device credential and the device ID.
    if (failure == QLatin1String("revoked")) {
        QVERIFY(!h.stored(CredentialKey::deviceCredential));
        QVERIFY(!h.probe().metadata().deviceID);
    }
    // Unauthorized clears the access token but keeps the device credential.
    if (failure == QLatin1String("unauthorized")) {
        QVERIFY(!h.stored(CredentialKey::marquenAccessToken));
        QVERIFY(h.stored(CredentialKey::deviceCredential));
    }
}

void AppModelSignInTest::performSuccessClearsIsWorking()
{
    AppModelHarness h;
    h.make();
    bool sawWorking = false;
    // Records isWorking from inside the step, proving that perform sets it during the step and
    // clears it afterwards.
    std::function<QCoro::Task<void>()> step = [&h, &sawWorking]() -> QCoro::Task<void> {
        sawWorking = h.model().isWorking();
        co_return;
    };
    test::await(h.probe().perform(true, std::move(step)));
    QVERIFY(sawWorking);
    QVERIFY(!h.model().isWorking());
    QVERIFY(!h.model().message());
    // A step that changes nothing leaves the lifecycle signed out and sets no message.
    QCOMPARE(h.model().lifecycle(), LifecycleState::signedOut());
}

void AppModelSignInTest::safeMessageUsesTheErrorsOwnSentence()
{
    AppModelHarness h;
    h.make();
    // A present description is used even when it is empty; only an absent one, or a thrown value
    // that is not an Error such as the int 42, gives the generic sentence.
    QCOMPARE(h.probe().safeMessage(std::make_exception_ptr(OtherError(QStringLiteral("Own.")))),
             QStringLiteral("Own."));
    QCOMPARE(h.probe().safeMessage(std::make_exception_ptr(OtherError(QString()))), QString());
    QCOMPARE(h.probe().safeMessage(std::make_exception_ptr(OtherError(std::nullopt))), generic);
    QCOMPARE(h.probe().safeMessage(std::make_exception_ptr(42)), generic);
}

QTEST_GUILESS_MAIN(AppModelSignInTest)
#include "tst_appmodelsignin.moc"
