#include "core/app/VarrowAppModel.h"

#include "base/Crypto.h"
#include "base/Text.h"
#include "core/credentials/CredentialKey.h"
#include "core/hosted/VarrowBridgeClient.h"
#include "core/runner/LocalExecutionPolicyControlError.h"
#include "core/runner/LocalExecutionPolicyControlling.h"

#include <QFileInfo>

namespace varrow {

namespace {

// About 2.75 seconds of waits for a runner that was just restarted.
constexpr int runnerStatusAttempts = 12;
constexpr std::chrono::milliseconds runnerStatusRetryDelay{250};

QString notPairedMessage()
{
    return QStringLiteral(
        "Dangerous Mode needs this computer to be signed in and paired before it can "
        "be activated locally.");
}

QString policySavedMessage()
{
    return QStringLiteral("Dangerous Mode policy is saved locally. Waiting for the local runner to "
                          "record its activation receipt.");
}

QString activationReason()
{
    return QStringLiteral("The user explicitly enabled Dangerous Mode from the Varrow desktop.");
}

QString failClosedReason()
{
    return QStringLiteral(
        "Varrow could not bind this activation to the hosted connection, so it failed closed.");
}

QString unconfirmedActivationReason()
{
    return QStringLiteral("Varrow could not confirm this activation, so it failed closed.");
}

QString differentPolicyReason()
{
    return QStringLiteral("The user selected a different Varrow execution policy.");
}

QString stopReason()
{
    return QStringLiteral("The user stopped Dangerous Mode from the Varrow desktop.");
}

// Leaves an activation's steps once the user chose another policy.
struct Overtaken {};

LocalExecutionPolicyControlError bindingRevoked()
{
    return LocalExecutionPolicyControlError::rejected(
        QStringLiteral("APP_BINDING_REVOKED"),
        QStringLiteral("The local runner is not bound to this signed-in Varrow device."));
}

// The first `count` user-perceived characters of `text` (all of it when shorter).
QString leadingGraphemes(const QString& text, int count)
{
    const QList<qsizetype> ends = text::graphemeEnds(text);
    if (count <= 0) {
        return {};
    }
    return ends.size() <= count ? text : text.left(ends[count - 1]);
}

QString activeMessage(const QString& receiptDigest)
{
    return QStringLiteral("Dangerous Mode is active on this computer. The local runner recorded "
                          "activation receipt ") +
           leadingGraphemes(receiptDigest, 12) +
           QStringLiteral("…; use Stop Dangerous Mode when finished.");
}

QString notActiveMessage(const QString& reason)
{
    return QStringLiteral("Dangerous Mode was saved but did not become active. ") + reason;
}

QString localStopFailure(const QString& reason)
{
    return QStringLiteral(
               "Varrow could not confirm local Stop; restarting services remains fail-closed. ") +
           reason;
}

QString stoppedMessage(CapabilityProfile profile)
{
    return QStringLiteral("Dangerous Mode stopped. Varrow returned to the standard ") +
           title(profile) + QStringLiteral(" policy.");
}

QString stoppedLocallyMessage(const QString& failures)
{
    return QStringLiteral("Dangerous Mode is stopped locally. ") + failures;
}

bool isActiveDangerousAuthority(const LocalExecutionPolicyAuthority& authority)
{
    return authority.mode == QLatin1String("dangerous_policy") &&
           authority.status == QLatin1String("active") && authority.policyDigest.has_value();
}

// The path as the runner is told it: as written, without trailing slashes.
QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

} // namespace

QMap<ExecutionPolicyLocation, QList<QString>> VarrowAppModel::defaultLocalPolicyRoots() const
{
    const QList<std::pair<ExecutionPolicyLocation, QString>> candidates = {
        {ExecutionPolicyLocation::workspace, m_configuration.varrowRepositoryPath},
        {ExecutionPolicyLocation::home, m_environment.homeDirectory},
        {ExecutionPolicyLocation::system, QStringLiteral("/usr")},
        {ExecutionPolicyLocation::system, QStringLiteral("/System")},
        {ExecutionPolicyLocation::toolCache, m_configuration.runnerStateDirectoryPath},
    };
    QMap<ExecutionPolicyLocation, QList<QString>> roots;
    for (const auto& [location, path] : candidates) {
        if (path.isEmpty() || !QFileInfo::exists(path)) {
            continue;
        }
        roots[location].append(withoutTrailingSlash(path));
    }
    return roots;
}

QCoro::Task<std::optional<LocalExecutionPolicyStatus>>
VarrowAppModel::waitForLocalExecutionPolicyRunner(quint64 choice)
{
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<LocalExecutionPolicyControlling> controller =
        m_localExecutionPolicyController;
    const Environment::Sleeper sleep = m_environment.sleep;
    const async::CancellationToken cancellation;
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        std::optional<LocalExecutionPolicyStatus> status;
        try {
            status = co_await controller->status(runnerStateDirectory());
        } catch (...) {
            failure = std::current_exception();
        }
        if (!alive) {
            throw async::CancellationError();
        }
        // What it read may come from a runner that another choice has replaced since.
        if (m_executionPolicyGeneration != choice) {
            co_return std::nullopt;
        }
        if (status) {
            publish(m_localExecutionPolicyStatus, status);
            co_return status;
        }
        if (attempt == runnerStatusAttempts) {
            std::rethrow_exception(failure);
        }
        co_await sleep(runnerStatusRetryDelay, cancellation);
        if (!alive) {
            throw async::CancellationError();
        }
        if (m_executionPolicyGeneration != choice) {
            co_return std::nullopt;
        }
    }
}

QCoro::Task<void> VarrowAppModel::activateDangerousMode()
{
    const QPointer<VarrowAppModel> alive(this);
    if (m_lifecycle.kind() != LifecycleState::Kind::paired || !m_metadata.deviceID) {
        setFailureMessage(notPairedMessage());
        co_return;
    }
    const QString deviceID = *m_metadata.deviceID;
    const ExecutionPolicy policy = ExecutionPolicy::preset(ExecutionPolicyPreset::dangerousMode);

    const quint64 choice = co_await activateExecutionPolicy(policy, policySavedMessage());
    if (!alive) {
        co_return;
    }
    // The user chose another policy while this one was saved and the runner restarted: that
    // choice is the one in force, and nothing more is done for this one.
    const auto overtaken = [this, choice] { return m_executionPolicyGeneration != choice; };
    // Validation, the profile change or the save failed and said so.
    if (overtaken() || !(m_metadata.executionPolicy == policy)) {
        co_return;
    }
    // The line that says the activation is under way, until something else is said.
    const quint64 waiting = m_messagePublication;

    const std::shared_ptr<LocalExecutionPolicyControlling> controller =
        m_localExecutionPolicyController;
    std::exception_ptr failure;
    std::optional<QString> receiptDigest;
    // Once the activation went out, the runner may hold an authority whatever came back.
    bool sent = false;
    std::optional<LocalPolicyAuthorityToken> granted;
    bool registering = false;
    bool registered = false;
    try {
        const std::optional<LocalExecutionPolicyStatus> status =
            co_await waitForLocalExecutionPolicyRunner(choice);
        if (!status) {
            throw Overtaken();
        }
        if (!status->appBindingActive || status->deviceID != deviceID) {
            throw bindingRevoked();
        }
        const LocalExecutionPolicyApproval approval(crypto::lowercaseUuid());
        sent = true;
        const LocalExecutionPolicyActivation activation =
            co_await controller->activate(runnerStateDirectory(), policy, defaultLocalPolicyRoots(),
                                          activationReason(), approval);
        if (!alive) {
            co_return;
        }
        const LocalExecutionPolicyAuthority& authority = activation.authority;
        granted = LocalPolicyAuthorityToken{authority.authorityID, status->runnerSessionID,
                                            activation.authorityToken};
        if (overtaken()) {
            throw Overtaken();
        }
        if (!isActiveDangerousAuthority(authority)) {
            throw LocalExecutionPolicyControlError::invalidResponse();
        }
        const QString credential = requiredCredential(CredentialKey::deviceCredential);
        const std::shared_ptr<VarrowBridgeClient> bridge = m_bridgeClientFactory(m_configuration);
        registering = true;
        co_await bridge->registerLocalPolicyActivation(
            credential, authority.authorityID, status->runnerSessionID,
            activation.activationReceipt.receiptDigest, *authority.policyDigest);
        registering = false;
        registered = true;
        if (!alive) {
            co_return;
        }
        if (overtaken()) {
            throw Overtaken();
        }
        m_localPolicyAuthorityToken = granted;
        publish(m_localPolicyActivationReceipt, activation.activationReceipt);
        // Active only once the runner says so; a status that cannot be read confirms nothing.
        const bool read = co_await readLocalExecutionPolicyStatus();
        if (!alive) {
            co_return;
        }
        if (overtaken()) {
            throw Overtaken();
        }
        if (!read || !activeLocalPolicyAuthority()) {
            throw LocalExecutionPolicyControlError::invalidResponse();
        }
        receiptDigest = activation.activationReceipt.receiptDigest;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    if (!failure) {
        setMessage(activeMessage(*receiptDigest));
        m_messageClaim = MessageClaim::dangerousModeActive;
        co_return;
    }
    if (overtaken()) {
        co_await withdrawOvertakenActivation(sent, granted, registered);
        // A later choice that failed without a word of its own leaves nothing waiting.
        if (alive && m_messagePublication == waiting) {
            setFailureMessage(notActiveMessage(differentPolicyReason()));
        }
        co_return;
    }
    m_localPolicyAuthorityToken.reset();
    publish(m_localPolicyActivationReceipt, std::nullopt);
    if (sent) {
        // Fail closed: an activation that did not complete must not run, and one whose reply was
        // lost may have been granted all the same.
        const QString reason = registering ? failClosedReason() : unconfirmedActivationReason();
        co_await endUnwantedLocalPolicyAuthorities(granted, reason);
        if (!alive) {
            co_return;
        }
        if (registered) {
            co_await revokeHostedLocalPolicyActivation(granted->authorityID, reason);
            if (!alive) {
                co_return;
            }
        }
    }
    // A choice made meanwhile says what is in force now.
    if (!overtaken()) {
        setFailureMessage(notActiveMessage(safeMessage(failure)));
    }
}

// An activation the user left for another policy once it went out to the runner. Only what it may
// have made is undone; a later Dangerous Mode activation keeps its own authority.
QCoro::Task<void> VarrowAppModel::withdrawOvertakenActivation(
    bool sent, std::optional<LocalPolicyAuthorityToken> granted, bool registered)
{
    const QPointer<VarrowAppModel> alive(this);
    if (granted && m_localPolicyAuthorityToken == granted) {
        m_localPolicyAuthorityToken.reset();
        publish(m_localPolicyActivationReceipt, std::nullopt);
    }
    if (sent) {
        // A later choice that failed leaves Dangerous Mode saved, but the user left it all the
        // same: no authority is wanted, reconciled as after any step whose outcome is unknown.
        if (!m_dangerousModeChosen || !m_metadata.executionPolicy.dangerousModeActive()) {
            co_await endUnwantedLocalPolicyAuthorities(granted, differentPolicyReason());
        } else if (granted) {
            // The runner a later activation restarted never held this one; the stop only makes
            // sure, and a runner that does not know it has nothing to end.
            co_await stopLocalPolicyAuthority(std::nullopt, granted, differentPolicyReason());
        }
        if (!alive) {
            co_return;
        }
    }
    if (registered) {
        co_await revokeHostedLocalPolicyActivation(granted->authorityID, differentPolicyReason());
    }
}

QCoro::Task<std::optional<QString>>
VarrowAppModel::stopLocalPolicyAuthority(std::optional<LocalExecutionPolicyAuthority> authority,
                                         std::optional<LocalPolicyAuthorityToken> token,
                                         QString reason)
{
    if (!token && !authority) {
        co_return std::nullopt;
    }
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<LocalExecutionPolicyControlling> controller =
        m_localExecutionPolicyController;
    // The token proves the authority it was issued for; any other one is stopped by name.
    const bool withToken = token && (!authority || authority->authorityID == token->authorityID);
    const QString authorityID = withToken ? token->authorityID : authority->authorityID;
    std::exception_ptr failure;
    try {
        LocalExecutionPolicyAuthority reply;
        if (withToken) {
            reply = co_await controller->stop(runnerStateDirectory(), authorityID, token->token,
                                              reason);
        } else {
            reply = co_await controller->stopActive(runnerStateDirectory(), authorityID, reason);
        }
        if (reply.authorityID != authorityID || reply.status != QLatin1String("revoked")) {
            throw LocalExecutionPolicyControlError::invalidResponse();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return std::nullopt;
    }
    co_return alive ? safeMessage(failure) : QString();
}

QCoro::Task<void> VarrowAppModel::stopDangerousMode()
{
    const QPointer<VarrowAppModel> alive(this);
    const quint64 choice = m_executionPolicyGeneration;
    const std::optional<LocalExecutionPolicyAuthority> authority = activeLocalPolicyAuthority();
    const std::optional<LocalPolicyAuthorityToken> token =
        std::exchange(m_localPolicyAuthorityToken, std::nullopt);
    publish(m_localPolicyActivationReceipt, std::nullopt);

    QStringList failures;
    if (token || authority) {
        const std::optional<QString> failure =
            co_await stopLocalPolicyAuthority(authority, token, stopReason());
        if (!alive) {
            co_return;
        }
        // Not confirmed: the runner's status decides, and what it cannot confirm ended ends with
        // its process tree. Only that restart is reported.
        if (failure) {
            const bool restarted = co_await endUnwantedLocalPolicyAuthorities(token, stopReason());
            if (!alive) {
                co_return;
            }
            if (restarted) {
                failures.append(localStopFailure(*failure));
            }
        }
        const std::optional<QString> cloudFailure = co_await revokeHostedLocalPolicyActivation(
            authority ? authority->authorityID : token->authorityID, stopReason());
        if (!alive) {
            co_return;
        }
        if (cloudFailure) {
            failures.append(*cloudFailure);
        }
    }

    // A policy chosen while the stop waited is the one in force, and says so itself.
    if (m_executionPolicyGeneration != choice) {
        co_return;
    }
    // Saved, the standard policy restarts the runner, whose process tree ends with every
    // authority in it.
    const CapabilityProfile profile = m_profile;
    co_await activateExecutionPolicy(ExecutionPolicy::preset(profile), stoppedMessage(profile));
    if (!alive) {
        co_return;
    }
    // The standard policy's own failure stays part of what the user reads.
    if (!failures.isEmpty() && m_messageIsFailure && m_message) {
        failures.append(*m_message);
    }
    co_await readLocalExecutionPolicyStatus();
    if (!alive) {
        co_return;
    }
    if (!failures.isEmpty()) {
        setFailureMessage(stoppedLocallyMessage(failures.join(QLatin1Char(' '))));
    }
}

} // namespace varrow
