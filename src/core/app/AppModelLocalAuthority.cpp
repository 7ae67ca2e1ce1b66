// The runner is the one source of truth for local execution-policy authorities: they live in its
// process and end with it. What the coordinator shows and holds follows what the runner reports;
// when the runner cannot say, its process tree is ended.
#include "core/app/VarrowAppModel.h"

#include "base/Async.h"
#include "core/runner/LocalExecutionPolicyControlling.h"
#include "core/runner/RunnerSupervisor.h"

namespace varrow {

namespace {

QString runnerEndedReason()
{
    return QStringLiteral(
        "The Varrow local runner ended, so this Dangerous Mode activation ended with it.");
}

bool stillHolds(const VarrowAppModel::LocalPolicyAuthorityToken& token,
                const LocalExecutionPolicyStatus& status)
{
    if (token.runnerSessionID != status.runnerSessionID || !status.appBindingActive) {
        return false;
    }
    for (const LocalExecutionPolicyAuthority& authority : status.authorities) {
        if (authority.authorityID == token.authorityID &&
            authority.status == QLatin1String("active")) {
            return true;
        }
    }
    return false;
}

// Every authority the runner has not reported ended: an unknown state counts as live.
QList<LocalExecutionPolicyAuthority> unendedAuthorities(const LocalExecutionPolicyStatus& status)
{
    QList<LocalExecutionPolicyAuthority> unended;
    for (const LocalExecutionPolicyAuthority& authority : status.authorities) {
        if (authority.status != QLatin1String("revoked")) {
            unended.append(authority);
        }
    }
    return unended;
}

} // namespace

bool VarrowAppModel::runnerProcessExists() const
{
    const RunnerHealth::Kind health = m_runnerSupervisor->health().kind();
    return health == RunnerHealth::Kind::running || health == RunnerHealth::Kind::starting;
}

void VarrowAppModel::forgetLocalPolicyAuthority()
{
    if (m_localPolicyAuthorityToken || m_localPolicyActivationReceipt ||
        m_localExecutionPolicyStatus) {
        m_rereadLocalPolicyStatus = true;
    }
    m_localPolicyAuthorityToken.reset();
    publish(m_localPolicyActivationReceipt, std::nullopt);
    publish(m_localExecutionPolicyStatus, std::nullopt);
}

void VarrowAppModel::localPolicyRunnerEnded()
{
    const std::optional<LocalPolicyAuthorityToken> held = m_localPolicyAuthorityToken;
    forgetLocalPolicyAuthority();
    if (!held) {
        return;
    }
    // Dropped with the process that held it; the control plane is told as when it is stopped.
    QMetaObject::invokeMethod(
        this,
        [this, authorityID = held->authorityID] {
            async::letGo(revokeHostedLocalPolicyActivation(authorityID, runnerEndedReason()));
        },
        Qt::QueuedConnection);
}

QCoro::Task<bool> VarrowAppModel::readLocalExecutionPolicyStatus()
{
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<LocalExecutionPolicyControlling> controller =
        m_localExecutionPolicyController;
    std::optional<LocalExecutionPolicyStatus> status;
    try {
        status = co_await controller->status(runnerStateDirectory());
    } catch (...) {
        // An unreadable status is no answer; what was known is kept.
    }
    if (!alive || !status) {
        co_return false;
    }
    publish(m_localExecutionPolicyStatus, status);
    if (m_localPolicyAuthorityToken && !stillHolds(*m_localPolicyAuthorityToken, *status)) {
        m_localPolicyAuthorityToken.reset();
        publish(m_localPolicyActivationReceipt, std::nullopt);
    }
    co_return true;
}

QCoro::Task<bool>
VarrowAppModel::endUnwantedLocalPolicyAuthorities(std::optional<LocalPolicyAuthorityToken> token,
                                                  QString reason)
{
    const QPointer<VarrowAppModel> alive(this);
    m_localPolicyAuthorityToken.reset();
    publish(m_localPolicyActivationReceipt, std::nullopt);
    // Without a runner process nothing can hold an authority.
    if (!runnerProcessExists()) {
        publish(m_localExecutionPolicyStatus, std::nullopt);
        co_return false;
    }
    const std::shared_ptr<LocalExecutionPolicyControlling> controller =
        m_localExecutionPolicyController;
    // Read, stop what is live, read again: a second round that still finds one live, like a status
    // that cannot be read or a stop that is not confirmed, ends the process tree.
    for (int round = 0; round < 2; ++round) {
        std::optional<LocalExecutionPolicyStatus> status;
        try {
            status = co_await controller->status(runnerStateDirectory());
        } catch (...) {
            // Unreadable: the process tree is ended below, failing closed.
        }
        if (!alive) {
            co_return false;
        }
        if (!status) {
            break;
        }
        publish(m_localExecutionPolicyStatus, status);
        const QList<LocalExecutionPolicyAuthority> live = unendedAuthorities(*status);
        if (live.isEmpty()) {
            co_return false;
        }
        if (round == 1) {
            break;
        }
        bool confirmed = true;
        for (const LocalExecutionPolicyAuthority& authority : live) {
            const std::optional<QString> failure =
                co_await stopLocalPolicyAuthority(authority, token, reason);
            if (!alive) {
                co_return false;
            }
            if (failure) {
                confirmed = false;
                break;
            }
        }
        if (!confirmed) {
            break;
        }
    }
    // The runner could not confirm that nothing is left: the authorities end with its process.
    co_await reconcileServices(true);
    co_return true;
}

} // namespace varrow
