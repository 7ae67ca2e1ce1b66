#include "core/app/VarrowAppModel.h"

#include "base/Url.h"
#include "core/app/ControlRequestNotifying.h"
#include "core/credentials/AtomicCredentialMutating.h"
#include "core/credentials/CredentialMutation.h"
#include "core/credentials/UnavailableLegacyCredentialRetiring.h"
#include "core/domain/DeviceMetadataStoring.h"
#include "core/hosted/BridgeError.h"
#include "core/hosted/MarquenAuthenticating.h"
#include "core/hosted/MarquenSession.h"
#include "core/hosted/VarrowBridgeClient.h"

namespace varrow {

namespace {

const QString signInNotCompleted =
    QStringLiteral("Sign-in was not completed. Sign in again to continue.");

// What the sign-in reads of a redirect before it goes to the identity service.
struct RedirectParameters {
    // The first "state" item's value, when it has one.
    std::optional<QString> state;
    // An error answer (RFC 6749 section 4.1.2.1): an "error" and no code.
    bool refused = false;
};

RedirectParameters redirectParameters(const QString& url)
{
    RedirectParameters parameters;
    const std::optional<Url> callback = Url::parse(url);
    if (!callback) {
        return parameters;
    }
    const std::optional<QList<Url::QueryItem>> items = callback->queryItems();
    if (!items) {
        return parameters;
    }
    const auto first = [&items](QLatin1String name) -> std::optional<QString> {
        for (const Url::QueryItem& item : *items) {
            if (item.name == name) {
                return item.value;
            }
        }
        return std::nullopt;
    };
    parameters.state = first(QLatin1String("state"));
    const std::optional<QString> code = first(QLatin1String("code"));
    const std::optional<QString> error = first(QLatin1String("error"));
    parameters.refused = error && !error->isEmpty() && (!code || code->isEmpty());
    return parameters;
}

} // namespace

QCoro::Task<std::optional<QString>> VarrowAppModel::beginSignIn()
{
    if (m_machine.state().kind() == LifecycleState::Kind::signedOut) {
        setLifecycle(LifecycleState::signingIn());
    } else {
        setLifecycle(m_machine.state());
    }
    if (m_machine.state().kind() != LifecycleState::Kind::signingIn) {
        co_return std::nullopt;
    }
    // The line that asked for this attempt has done its work.
    if (m_message == signInNotCompleted) {
        setMessage(std::nullopt);
    }
    try {
        const std::shared_ptr<MarquenAuthenticating> authenticator =
            m_marquenAuthenticatorFactory(m_configuration);
        const OAuthAuthorizationRequest request = authenticator->makeAuthorizationRequest();
        mutateCredentialsAtomically({
            CredentialMutation::write(CredentialKey::oauthState, request.state),
            CredentialMutation::write(CredentialKey::oauthVerifier, request.verifier),
        });
        co_return request.url.text();
    } catch (...) {
        setLifecycle(LifecycleState::error(safeMessage(std::current_exception())));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> VarrowAppModel::beginCredentialRecoverySignIn()
{
    if (!m_credentialRecoveryNeedsSignIn ||
        !dynamic_cast<UnavailableLegacyCredentialRetiring*>(m_credentials.get())) {
        co_return std::nullopt;
    }
    publish(m_credentialAccessNeedsRetry, false);
    setLifecycle(LifecycleState::signedOut());
    co_return co_await beginSignIn();
}

void VarrowAppModel::cancelSignIn()
{
    if (m_machine.state().kind() != LifecycleState::Kind::signingIn) {
        return;
    }
    forgetSignInInProgress();
    setLifecycle(LifecycleState::signedOut());
}

void VarrowAppModel::forgetSignInInProgress()
{
    // Both one-time values go together; a redirect that still comes for them finds no sign-in.
    try {
        mutateCredentialsAtomically({
            CredentialMutation::remove(CredentialKey::oauthState),
            CredentialMutation::remove(CredentialKey::oauthVerifier),
        });
    } catch (...) {
        // Each on its own, as far as the store lets us; what stays is refused by its state.
        for (const CredentialKey key : {CredentialKey::oauthState, CredentialKey::oauthVerifier}) {
            try {
                m_credentials->remove(key);
            } catch (...) {
                // What cannot be removed is refused later by its state.
            }
        }
    }
    m_signInGeneration++;
}

QCoro::Task<void> VarrowAppModel::handleMarquenCallback(QString url)
{
    // A callback without a sign-in in progress is ignored, and so is one that does not carry its
    // state (none, or another sign-in's: one cancelled or replaced by opening the page again).
    // Any program or web page can open such a link; it must not end the sign-in in progress.
    const RedirectParameters redirect = redirectParameters(url);
    bool stateChecked = false;
    try {
        const std::optional<QString> state = m_credentials->read(CredentialKey::oauthState);
        if (!state || !m_credentials->read(CredentialKey::oauthVerifier)) {
            co_return;
        }
        stateChecked = !state->isEmpty();
        if (stateChecked && redirect.state != *state) {
            co_return;
        }
    } catch (...) {
        // No pending sign-in can be read, so the redirect belongs to none: ignored.
        co_return;
    }
    // The user turned the sign-in down at the identity service (or it could not finish it):
    // back to the set-up, with nothing to repair and no session to call expired.
    if (stateChecked && redirect.refused) {
        forgetSignInInProgress();
        if (m_machine.state().kind() == LifecycleState::Kind::signingIn) {
            setLifecycle(LifecycleState::signedOut());
        }
        setMessage(signInNotCompleted);
        co_return;
    }
    std::function<QCoro::Task<void>()> operation = [this, url] {
        return completeMarquenSignIn(url);
    };
    co_await perform(true, std::move(operation));
}

QCoro::Task<void> VarrowAppModel::completeMarquenSignIn(QString url)
{
    const QPointer<VarrowAppModel> alive(this);
    const QString state = requiredCredential(CredentialKey::oauthState);
    const QString verifier = requiredCredential(CredentialKey::oauthVerifier);
    const quint64 generation = m_signInGeneration;

    // Only this sign-in's values: a sign-in started again meanwhile keeps its own.
    const auto forgetPendingSignIn = [this, state] {
        try {
            if (m_credentials->read(CredentialKey::oauthState) != state) {
                return;
            }
        } catch (...) {
            // Unreadable: this sign-in's values may not be the ones stored, so they stay.
            return;
        }
        for (const CredentialKey key : {CredentialKey::oauthState, CredentialKey::oauthVerifier}) {
            try {
                m_credentials->remove(key);
            } catch (...) {
                // What cannot be removed is refused later by its state.
            }
        }
    };

    std::exception_ptr failure;
    try {
        const std::optional<Url> callback = Url::parse(url);
        if (!callback) {
            throw BridgeError::invalidCallback();
        }
        const std::shared_ptr<MarquenAuthenticating> authenticator =
            m_marquenAuthenticatorFactory(m_configuration);
        const MarquenSession session = co_await authenticator->exchange(*callback, state, verifier);
        if (!alive) {
            co_return;
        }
        // Cancelled while the code was exchanged: the session it brought is not kept.
        if (generation != m_signInGeneration) {
            co_return;
        }
        persistMarquenSession(session, false);
        publish(m_credentialRecoveryCanRetry, m_metadata.credentialRecoveryDeviceID.has_value());
        co_await finishCredentialRecoveryIfNeeded(session.accessToken);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    if (failure) {
        forgetPendingSignIn();
        std::rethrow_exception(failure);
    }

    if (m_machine.state().kind() == LifecycleState::Kind::signingIn) {
        setLifecycle(LifecycleState::awaitingConnection());
    } else {
        setLifecycle(m_machine.state());
    }
    m_hasRequestedNotificationAuthorization = true;
    co_await m_controlRequestNotifier->requestAuthorizationIfNeeded();
    if (!alive) {
        co_return;
    }
    setMessage(
        QStringLiteral("Signed in. Varrow is ready on this computer. Local checks work without "
                       "ChatGPT; connect ChatGPT later if you want a guide or remote "
                       "conversation."));
    forgetPendingSignIn();
}

QCoro::Task<void> VarrowAppModel::retryCredentialRecovery()
{
    if (!m_credentialRecoveryNeedsSignIn) {
        co_return;
    }
    QString token;
    try {
        const std::optional<QString> stored =
            m_credentials->read(CredentialKey::marquenAccessToken);
        if (!stored || stored->isEmpty()) {
            co_return;
        }
        token = *stored;
    } catch (...) {
        // Without a readable token there is nothing to retry with; the card stays.
        co_return;
    }
    setLifecycle(LifecycleState::signedOut());
    setLifecycle(LifecycleState::signingIn());
    std::function<QCoro::Task<void>()> operation = [this, token] {
        return completeCredentialRecoveryRetry(token);
    };
    co_await perform(true, std::move(operation));
}

QCoro::Task<void> VarrowAppModel::completeCredentialRecoveryRetry(QString accessToken)
{
    const QPointer<VarrowAppModel> alive(this);
    co_await finishCredentialRecoveryIfNeeded(accessToken);
    if (!alive) {
        co_return;
    }
    if (m_machine.state().kind() == LifecycleState::Kind::signingIn) {
        setLifecycle(LifecycleState::awaitingConnection());
    } else {
        setLifecycle(m_machine.state());
    }
    setMessage(QStringLiteral(
        "The prior device binding was retired. Varrow is ready to connect this computer again."));
}

QString VarrowAppModel::requiredCredential(CredentialKey key)
{
    const std::optional<QString> value = m_credentials->read(key);
    if (!value || value->isEmpty()) {
        throw BridgeError::unauthorized();
    }
    return *value;
}

void VarrowAppModel::persistMarquenSession(const MarquenSession& session, bool requireRefreshToken)
{
    QList<CredentialMutation> mutations;
    if (session.refreshToken && !session.refreshToken->isEmpty()) {
        mutations.append(
            CredentialMutation::write(CredentialKey::marquenRefreshToken, *session.refreshToken));
    } else if (requireRefreshToken) {
        throw BridgeError::invalidResponse();
    } else {
        mutations.append(CredentialMutation::remove(CredentialKey::marquenRefreshToken));
    }
    mutations.append(
        CredentialMutation::write(CredentialKey::marquenAccessToken, session.accessToken));
    mutateCredentialsAtomically(mutations);
}

void VarrowAppModel::mutateCredentialsAtomically(const QList<CredentialMutation>& mutations)
{
    if (auto* atomic = dynamic_cast<AtomicCredentialMutating*>(m_credentials.get())) {
        atomic->apply(mutations);
        return;
    }
    for (const CredentialMutation& mutation : mutations) {
        switch (mutation.kind) {
        case CredentialMutation::Kind::write:
            m_credentials->write(mutation.value, mutation.key);
            break;
        case CredentialMutation::Kind::remove: m_credentials->remove(mutation.key); break;
        }
    }
}

QCoro::Task<void> VarrowAppModel::finishCredentialRecoveryIfNeeded(QString accessToken)
{
    const QPointer<VarrowAppModel> alive(this);
    const auto recoveryDone = [this] {
        publish(m_credentialRecoveryNeedsSignIn, false);
        publish(m_credentialRecoveryCanRetry, false);
    };
    const std::shared_ptr<CredentialStoring> credentials = m_credentials;
    auto* retiring = dynamic_cast<UnavailableLegacyCredentialRetiring*>(credentials.get());
    if (!retiring) {
        recoveryDone();
        co_return;
    }
    const std::optional<UnavailableLegacyRecoveryState> state =
        retiring->unavailableLegacyRecoveryState();
    if (!state) {
        recoveryDone();
        co_return;
    }
    if (state->deviceID) {
        const std::shared_ptr<VarrowBridgeClient> bridge = m_bridgeClientFactory(m_configuration);
        co_await bridge->revokeDevice(accessToken, *state->deviceID);
        if (!alive) {
            co_return;
        }
    }
    retiring->completeUnavailableLegacyRecovery({
        CredentialMutation::remove(CredentialKey::deviceCredential),
        CredentialMutation::remove(CredentialKey::deviceSession),
        CredentialMutation::remove(CredentialKey::emergencyAuthorityPrivateKey),
    });
    m_metadata.deviceID.reset();
    m_metadata.credentialRecoveryDeviceID.reset();
    m_metadata.standingFullAccessEnabled = false;
    m_metadataStore->save(m_metadata);
    recoveryDone();
    publish(m_credentialAccessNeedsRetry, false);
}

} // namespace varrow
