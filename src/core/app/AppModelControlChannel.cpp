/*
 * Supports the control-channel poll in three ways: a ready status becomes checking once the last
 * successful poll is stale, the device ID and device credential are created on first use, and the
 * device is registered with the bridge. Creating either part of the identity clears the registered
 * flag, which makes the next poll register again. When the bridge answers registration with
 * unauthorized, the sign-in is renewed once and registration is tried again.
 */
#include "core/app/VarrowAppModel.h"

#include "base/Crypto.h"
#include "core/credentials/CredentialStoring.h"
#include "core/credentials/EmergencyAuthoritySigning.h"
#include "core/domain/DeviceMetadataStoring.h"
#include "core/hosted/BridgeError.h"
#include "core/hosted/MarquenAuthenticating.h"
#include "core/hosted/OAuthPKCETransaction.h"
#include "core/hosted/VarrowBridgeClient.h"

namespace varrow {

void VarrowAppModel::markControlChannelCheckingIfStale(const QDateTime& now)
{
    // Only a ready status can become checking; any other state is left for the poll to replace.
    if (m_controlChannelStatus.kind() != ControlChannelStatus::Kind::ready) {
        return;
    }
    if (m_lastSuccessfulControlChannelPoll) {
        // Age in seconds is compared with the freshness interval, e.g. a poll 45000 ms ago gives
        // 45.0, which becomes checking with an interval of 30; no recorded poll counts as stale.
        const double age = double(m_lastSuccessfulControlChannelPoll->msecsTo(now)) / 1000.0;
        if (age < m_controlChannelFreshnessInterval) {
            return;
        }
    }
    publish(m_controlChannelStatus, ControlChannelStatus::checking());
}

VarrowAppModel::DeviceIdentity VarrowAppModel::ensureDeviceIdentity()
{
    if (!m_metadata.deviceID || m_metadata.deviceID->isEmpty()) {
        // An absent or empty ID is replaced by a new random one with a fixed prefix and saved at
        // once.
        m_metadata.deviceID = QStringLiteral("varrow-macos-") + crypto::lowercaseUuid();
        // A new identity is unknown to the bridge until it is registered.
        m_isControlChannelRegistered = false;
        m_metadataStore->save(m_metadata);
    }
    const QString deviceID = *m_metadata.deviceID;
    const std::optional<QString> stored = m_credentials->read(CredentialKey::deviceCredential);
    if (stored && !stored->isEmpty()) {
        return {deviceID, *stored};
    }
    // Only the verifier of a freshly generated PKCE transaction is used, as a random secret kept
    // in the credential store.
    const QString credential = OAuthPKCETransaction::generate().verifier;
    m_credentials->write(credential, CredentialKey::deviceCredential);
    m_isControlChannelRegistered = false;
    return {deviceID, credential};
}

QCoro::Task<void> VarrowAppModel::registerControlChannel(std::shared_ptr<VarrowBridgeClient> bridge,
                                                         DeviceIdentity identity)
{
    const QPointer<VarrowAppModel> alive(this);
    // Access that ends meanwhile is not renewed, and the caller stops.
    const quint64 access = m_accessGeneration;
    const auto ended = [&alive, this, access] { return !alive || m_accessGeneration != access; };
    std::exception_ptr firstFailure;
    try {
        const QString accessToken = requiredCredential(CredentialKey::marquenAccessToken);
        const QString deviceName = m_metadata.displayName;
        const CapabilityProfile profile = m_profile;
        const EmergencyAuthorityKeyRegistration key = m_emergencyAuthoritySigner->registration();
        co_await bridge->registerDevice(accessToken, identity.credential, identity.deviceID,
                                        deviceName, profile, key);
    } catch (...) {
        firstFailure = std::current_exception();
    }
    // Success or ended access both stop here; only an unauthorized failure goes on to renewal.
    if (!firstFailure || ended()) {
        co_return;
    }
    if (bridgeErrorKind(firstFailure) != BridgeError::Kind::unauthorized) {
        std::rethrow_exception(firstFailure);
    }

    // The sign-in may only have expired: renew it once and register again.
    const QString refreshToken = requiredCredential(CredentialKey::marquenRefreshToken);
    const std::shared_ptr<MarquenAuthenticating> authenticator =
        m_marquenAuthenticatorFactory(m_configuration);
    const MarquenSession session = co_await authenticator->refresh(refreshToken);
    if (ended()) {
        co_return;
    }
    // The renewed session is stored before the second attempt, and a failure of that attempt
    // reaches the caller unchanged.
    persistMarquenSession(session, true);
    const QString deviceName = m_metadata.displayName;
    const CapabilityProfile profile = m_profile;
    const EmergencyAuthorityKeyRegistration key = m_emergencyAuthoritySigner->registration();
    co_await bridge->registerDevice(session.accessToken, identity.credential, identity.deviceID,
                                    deviceName, profile, key);
}

} // namespace varrow
