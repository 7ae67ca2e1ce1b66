/*
 * Tests how VarrowAppModel gives up a paired Mac's standing when the sign-in session expires, when
 * the bridge revokes the device, when the local execution policy is invalidated or withdrawn, and
 * when the user signs out. Most tests build a Standing fixture, drive one operation through the
 * probe or the model, and then check the vault's recorded calls, stored metadata, lifecycle,
 * message and runner health. The fixture seeds the vault and metadata store before h.make() and
 * calls the probe setters after it. Tests that start a real runner skip when Node.js is missing.
 */
#include "core/app/VarrowAppModel.h"
#include "core/credentials/CredentialStoreError.h"
#include "core/hosted/BridgeError.h"
#include "support/AppModelHarness.h"
#include "support/Coroutines.h"
#include "support/CredentialVaultFixture.h"

#include <QTest>

using namespace varrow;
using namespace varrow::test;

namespace {

// The paired device identifier that expiry and a failed deletion must leave in the metadata.
const QString deviceID = QStringLiteral("varrow-macos-paired");
// The reason the revocation test expects to reach both the bridge and the execution policy; it
// differs from the lifecycle's own sentence "The bridge revoked this device."
const QString revokedReason = QStringLiteral("The Varrow bridge revoked this signed-in device.");

// A signed-in, paired Mac with every secret stored, Dangerous Mode held and a runner.
struct Standing {
    // Defaults to the retiring vault kind; every test here uses that default.
    explicit Standing(AppModelHarness::VaultKind vault = AppModelHarness::VaultKind::retiring)
        : h(vault)
    {
        h.useRunner(checkout);
        h.storePairedState(deviceID);
        // Adding these three keys to what storePairedState writes gives the seven keys that the
        // full sign-out batch checked in signOutForgetsEverything removes.
        h.vault->values[CredentialKey::oauthState] = QStringLiteral("state");
        h.vault->values[CredentialKey::oauthVerifier] = QStringLiteral("verifier");
        h.vault->values[CredentialKey::emergencyAuthorityPrivateKey] = QStringLiteral("key");
        // Reads, changes and writes back the stored metadata, so storePairedState must already
        // have stored some; the recovery ID "older" lets tests see that field cleared or kept.
        DeviceMetadata metadata = *h.metadataStore->stored;
        metadata.standingFullAccessEnabled = true;
        metadata.credentialRecoveryDeviceID = QStringLiteral("older");
        h.metadataStore->stored = metadata;
        // Gives the bridge's revokeLocalPolicyActivation a standing script with an empty body, so
        // withdrawals succeed unless a test installs a failure, as
        // hostedWithdrawalReportsItsFailure does.
        h.bridge->revokeLocalPolicyActivationScript.setStanding([] {});
        h.make();
        // Every list below gets one default element, so a test can tell a cleared list from one
        // that was never filled.
        h.probe().setLifecycle(LifecycleState::paired());
        h.probe().setControlChannelRegistered(true);
        h.probe().setLocalPolicyAuthorityToken(VarrowAppModel::LocalPolicyAuthorityToken{
            QStringLiteral("authority-1"), QStringLiteral("session-1"), QStringLiteral("token-1")});
        h.probe().setLocalPolicyActivationReceipt(LocalExecutionPolicyActivationReceipt{});
        h.probe().setLocalExecutionPolicyStatus(LocalExecutionPolicyStatus{});
        h.probe().setIncomingControlRequests({IncomingControlRequest{}});
        h.probe().setIncomingEmergencyRequests({EmergencyAuthorityRequest{}});
        h.probe().setEmergencyAuthorities({EmergencyAuthority{}});
        h.probe().setCapabilityGrants({CapabilityGrantRecord{}});
        h.probe().setEmergencyInvocations({EmergencyInvocation{}});
    }
    // The published requests, grants and emergency lists are all empty.
    bool accountListsEmpty()
    {
        // Used by tests that expect sign-out to empty what the account shows, whether or not
        // deletion succeeds.
        VarrowAppModel& model = h.model();
        return model.incomingControlRequests().isEmpty() && model.capabilityGrants().isEmpty() &&
               model.incomingEmergencyRequests().isEmpty() &&
               model.emergencyAuthorities().isEmpty() && model.emergencyInvocations().isEmpty();
    }
    void startRunner()
    {
        // Launches the runner with both optional arguments empty; only tests that first check
        // RunnerCheckout::nodeAvailable call this.
        h.probe().launchRunner(QStringLiteral("varrow-local"), std::nullopt, std::nullopt);
    }
    // Returns the raw names of the keys still in the vault, in the map's iteration order, which
    // the tests' expected lists follow.
    QStringList secrets() const
    {
        QStringList names;
        for (const auto& [key, value] : h.vault->values) {
            names.append(rawValue(key));
        }
        return names;
    }

    // Declared before h, so the checkout is built first and outlives the harness that runs from
    // it.
    RunnerCheckout checkout;
    AppModelHarness h;
};

} // namespace

class AppModelStandingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void expiryKeepsTheDeviceBinding();
    void expiryTurnsFullAccessOffEvenWhenTheSaveFails();
    void expiryReportsACredentialFailureAndGoesOn();
    void revocationWithdrawsDangerousMode();
    void invalidationWithTheRunnerStoppedSendsNothing();
    void hostedWithdrawalReportsItsFailure();
    void signOutForgetsEverything();
    void signOutClearsEverySecretTheVaultKnows_data();
    void signOutClearsEverySecretTheVaultKnows();
    void signOutWithAFailedDeletionKeepsTheIdentifier();
    void clearingTheBindingStopsAtAFailedDeletion();
};

void AppModelStandingTest::expiryKeepsTheDeviceBinding()
{
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
    Standing s;
    s.startRunner();
    // Expiry must remove only the sign-in secrets in a single apply batch and keep the device
    // credential, session and emergency key.
    s.h.probe().expireMarquenSessionPreservingDeviceBinding();
    QCOMPARE(s.secrets(),
             QStringList({"deviceCredential", "deviceSession", "emergencyAuthorityPrivateKey"}));
    QCOMPARE(s.h.vault->callNames().last(),
             QStringLiteral("apply:remove marquenAccessToken,remove marquenRefreshToken,"
                            "remove oauthState,remove oauthVerifier"));
    // The metadata keeps the device ID, while standing full access is switched off in the store.
    QCOMPARE(s.h.probe().metadata().deviceID, std::optional<QString>(deviceID));
    QVERIFY(!s.h.metadataStore->stored->standingFullAccessEnabled);
    QCOMPARE(s.h.model().lifecycle(), LifecycleState::signedOut());
    QVERIFY(s.h.model().incomingControlRequests().isEmpty());
    QVERIFY(s.h.model().incomingEmergencyRequests().isEmpty());
    QVERIFY(s.h.model().emergencyAuthorities().isEmpty());
    QVERIFY(s.h.model().capabilityGrants().isEmpty());
    QVERIFY(s.h.model().emergencyInvocations().isEmpty());
    QVERIFY(!s.h.probe().isControlChannelRegistered());
    // The Dangerous Mode token is not this operation's business.
    QVERIFY(s.h.probe().localPolicyAuthorityToken());
    QVERIFY(!s.h.model().message());
    // The runner comes back local-only on a later turn of the event loop.
    const auto pid = s.h.model().runnerSupervisor().health().pid();
    QTRY_VERIFY(s.h.model().runnerSupervisor().health().isRunning() &&
                s.h.model().runnerSupervisor().health().pid() != pid);
    // The restart reuses the kept binding and never asks the bridge for a new device session.
    QVERIFY(s.h.bridge->callsOf(QStringLiteral("createDeviceSession")).isEmpty());
}

void AppModelStandingTest::expiryTurnsFullAccessOffEvenWhenTheSaveFails()
{
    Standing s;
    // With the save failing, the in-memory metadata still turns full access off while the stored
    // copy keeps true.
    s.h.metadataStore->failSave = true;
    s.h.probe().expireMarquenSessionPreservingDeviceBinding();
    QVERIFY(!s.h.probe().metadata().standingFullAccessEnabled);
    QVERIFY(s.h.metadataStore->stored->standingFullAccessEnabled);
    QCOMPARE(s.h.model().lifecycle(), LifecycleState::signedOut());
}

void AppModelStandingTest::expiryReportsACredentialFailureAndGoesOn()
{
    Standing s;
    // Makes the next apply batch fail; expiry still signs out and clears the lists, and only
    // reports the failure in the message.
    s.h.vault->failNext(QStringLiteral("apply"), std::nullopt,
                        CredentialStoreError::protectedStorageUnavailable());
    s.h.probe().expireMarquenSessionPreservingDeviceBinding();
    QCOMPARE(s.h.model().message(),
             QStringLiteral("Varrow could not clear every expired sign-in credential."));
    QCOMPARE(s.h.model().lifecycle(), LifecycleState::signedOut());
    QVERIFY(s.h.model().incomingControlRequests().isEmpty());
    // The failed batch left the access token in the vault.
    QVERIFY(s.h.stored(CredentialKey::marquenAccessToken));
}

void AppModelStandingTest::revocationWithdrawsDangerousMode()
{
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
    Standing s;
    s.startRunner();
    // The throw comes before co_return, so the step fails as soon as perform awaits it, as a
    // revoked bridge call would.
    std::function<QCoro::Task<void>()> step = []() -> QCoro::Task<void> {
        throw BridgeError::revoked();
        co_return;
    };
    test::await(s.h.probe().perform(false, std::move(step)));
    // The withdrawal carries the device credential, the authority ID "authority-1" set in the
    // fixture, and the revocation reason.
    QCOMPARE(s.h.bridge->callsOf(QStringLiteral("revokeLocalPolicyActivation")),
             (QList<RecordedCall>{{"revokeLocalPolicyActivation",
                                   {"device-credential", "authority-1", revokedReason}}}));
    QCOMPARE(
        s.h.executionPolicy->calls,
        (QList<RecordedCall>{{"invalidate", {s.checkout.stateDirectoryPath(), revokedReason}}}));
    QVERIFY(!s.h.probe().localPolicyAuthorityToken());
    QVERIFY(!s.h.model().localPolicyActivationReceipt());
    QVERIFY(!s.h.model().localExecutionPolicyStatus());
    // Revocation removes only the device-side secrets and keeps the four sign-in ones, the reverse
    // of expiry.
    QCOMPARE(s.secrets(), QStringList({"marquenAccessToken", "marquenRefreshToken", "oauthState",
                                       "oauthVerifier"}));
    QVERIFY(!s.h.probe().metadata().deviceID);
    QVERIFY(!s.h.probe().metadata().credentialRecoveryDeviceID);
    QCOMPARE(s.h.model().lifecycle(),
             LifecycleState::revoked(QStringLiteral("The bridge revoked this device.")));
    QVERIFY(!s.h.model().message());
    QCOMPARE(s.h.model().runnerSupervisor().health(), RunnerHealth::stopped());
    // The request lists are not the revocation's business.
    QCOMPARE(s.h.model().incomingControlRequests().size(), 1);
}

void AppModelStandingTest::invalidationWithTheRunnerStoppedSendsNothing()
{
    Standing s;
    // With no authority token and no running runner, invalidation contacts neither the execution
    // policy nor the bridge, yet it still clears the status and the receipt.
    s.h.probe().setLocalPolicyAuthorityToken(std::nullopt);
    test::await(s.h.probe().invalidateLocalExecutionPolicyRuntime(QStringLiteral("reason")));
    QVERIFY(s.h.executionPolicy->calls.isEmpty());
    QVERIFY(s.h.bridge->calls.isEmpty());
    QVERIFY(!s.h.model().localExecutionPolicyStatus());
    QVERIFY(!s.h.model().localPolicyActivationReceipt());
}

void AppModelStandingTest::hostedWithdrawalReportsItsFailure()
{
    Standing s;
    // Without a device credential, the withdrawal returns a user-facing sentence instead of
    // calling the bridge.
    s.h.vault->values.erase(CredentialKey::deviceCredential);
    QCOMPARE(test::await(s.h.probe().revokeHostedLocalPolicyActivation(QStringLiteral("a"),
                                                                       QStringLiteral("r"))),
             QStringLiteral("Varrow could not confirm cloud cleanup yet: The sign-in session is "
                            "no longer authorized."));
    QVERIFY(s.h.bridge->calls.isEmpty());

    // With the credential back, the same call succeeds and returns no sentence.
    s.h.vault->values[CredentialKey::deviceCredential] = QStringLiteral("device-credential");
    QCOMPARE(test::await(s.h.probe().revokeHostedLocalPolicyActivation(QStringLiteral("a"),
                                                                       QStringLiteral("r"))),
             std::nullopt);
    // The invalidation drops the sentence and still clears its state.
    s.h.bridge->revokeLocalPolicyActivationScript.setFailure(BridgeError::revoked());
    test::await(s.h.probe().invalidateLocalExecutionPolicyRuntime(QStringLiteral("r")));
    QVERIFY(!s.h.model().message());
    QVERIFY(!s.h.probe().localPolicyAuthorityToken());
}

void AppModelStandingTest::signOutForgetsEverything()
{
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
    Standing s;
    s.startRunner();
    // Sets both credential flags and three recovery failures so the sign-out can be seen resetting
    // each of them.
    s.h.probe().setCredentialAccessNeedsRetry(true);
    s.h.probe().setCredentialRecoveryNeedsSignIn(true);
    s.h.probe().scheduleRunnerRecovery(3);
    // Keeps the message from before sign-out to show that a successful sign-out leaves it
    // unchanged.
    const std::optional<QString> before = s.h.model().message();
    test::await(s.h.model().signOut());
    QVERIFY(s.secrets().isEmpty());
    QVERIFY(s.h.vault->callNames().contains(QStringLiteral(
        "apply:remove marquenAccessToken,remove marquenRefreshToken,remove oauthState,"
        "remove oauthVerifier,remove deviceCredential,remove deviceSession,"
        "remove emergencyAuthorityPrivateKey")));
    QVERIFY(!s.h.metadataStore->stored->deviceID);
    QVERIFY(!s.h.metadataStore->stored->credentialRecoveryDeviceID);
    QVERIFY(!s.h.metadataStore->stored->standingFullAccessEnabled);
    QVERIFY(!s.h.model().credentialAccessNeedsRetry());
    QVERIFY(!s.h.model().credentialRecoveryNeedsSignIn());
    QVERIFY(!s.h.model().credentialRecoveryCanRetry());
    QCOMPARE(s.h.model().lifecycle(), LifecycleState::signedOut());
    // A successful sign-out writes no message of its own.
    QCOMPARE(s.h.model().message(), before);
    // Sign-out cancels the pending runner recovery and resets its failure count.
    QCOMPARE(s.h.probe().runnerRecoveryFailures(), 0);
    QVERIFY(!s.h.probe().hasRunnerRecoveryTask());
    // The first withdrawal the bridge records carries the sign-out reason.
    QCOMPARE(
        s.h.bridge->callsOf(QStringLiteral("revokeLocalPolicyActivation")).first().arguments.at(2),
        QStringLiteral("The user signed out of Varrow on this Mac."));
    // Nothing of the account is left on screen to answer or stop; the registration flag stays.
    QVERIFY(s.accountListsEmpty());
    QVERIFY(s.h.probe().isControlChannelRegistered());
    // The runner is running again once sign-out completes.
    QTRY_VERIFY(s.h.model().runnerSupervisor().health().isRunning());
}

void AppModelStandingTest::signOutClearsEverySecretTheVaultKnows_data()
{
    QTest::addColumn<CredentialKey>("key");
    for (const CredentialKey key : allCases<CredentialKey>()) {
        // Adds one row per CredentialKey, named by its raw value, so a new key gets its own row
        // automatically.
        QTest::addRow("%s", qPrintable(rawValue(key))) << key;
    }
}

// Whatever secret the vault can hold is gone after sign-out: a new kind of secret must join the
// sign-in or the device batch that sign-out clears.
void AppModelStandingTest::signOutClearsEverySecretTheVaultKnows()
{
    QFETCH(CredentialKey, key);
    // Uses the vault fixture's store instead of the harness vault, with no runner runtime.
    const CredentialVaultFixture vault;
    AppModelHarness h;
    h.useNoRunnerRuntime();
    // The harness and its collaborators share one store, so the model deletes from the same store
    // the test reads.
    h.credentials = vault.store();
    h.collaborators.credentials = h.credentials;
    h.credentials->write(QStringLiteral("secret-") + rawValue(key), key);
    h.make();
    h.probe().setLifecycle(LifecycleState::paired());
    test::await(h.model().signOut());
    QCOMPARE(h.model().lifecycle(), LifecycleState::signedOut());
    QCOMPARE(h.model().message(), std::nullopt);
    // Checks through a fresh store and through the snapshot that nothing at all is left.
    QCOMPARE(vault.store()->read(key), std::nullopt);
    QVERIFY(vault.snapshot().credentials.empty());
}

void AppModelStandingTest::signOutWithAFailedDeletionKeepsTheIdentifier()
{
    Standing s;
    // A failed deletion turns the sign-out into a reported failure and keeps the device ID, but
    // the lifecycle and on-screen lists are still cleared.
    s.h.vault->failNext(QStringLiteral("apply"), std::nullopt,
                        CredentialStoreError::protectedStorageUnavailable());
    test::await(s.h.model().signOut());
    QCOMPARE(s.h.model().message(),
             QStringLiteral("Varrow could not clear every local credential."));
    QCOMPARE(s.h.probe().metadata().deviceID, std::optional<QString>(deviceID));
    QCOMPARE(s.h.model().lifecycle(), LifecycleState::signedOut());
    QVERIFY(s.h.stored(CredentialKey::marquenAccessToken));
    QVERIFY(s.accountListsEmpty());
}

void AppModelStandingTest::clearingTheBindingStopsAtAFailedDeletion()
{
    Standing s;
    s.h.probe().scheduleRunnerRecovery(3);
    s.h.vault->failNext(QStringLiteral("apply"), std::nullopt,
                        CredentialStoreError::protectedStorageUnavailable());
    // clearDeviceBinding rethrows the store error instead of reporting it in the message.
    QVERIFY_THROWS_EXCEPTION(CredentialStoreError, s.h.probe().clearDeviceBinding(true));
    // The device ID and full access survive the failure, while the recovery count, authority token
    // and runner were already reset, so those steps run before the deletion.
    QCOMPARE(s.h.probe().metadata().deviceID, std::optional<QString>(deviceID));
    QVERIFY(s.h.probe().metadata().standingFullAccessEnabled);
    QCOMPARE(s.h.probe().runnerRecoveryFailures(), 0);
    QVERIFY(!s.h.probe().localPolicyAuthorityToken());
    QCOMPARE(s.h.model().runnerSupervisor().health(), RunnerHealth::stopped());
}

// Runs the tests without a GUI application; the moc include below is needed because the Q_OBJECT
// class is declared in this file.
QTEST_GUILESS_MAIN(AppModelStandingTest)
#include "tst_appmodelstanding.moc"
