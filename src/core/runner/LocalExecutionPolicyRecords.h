#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace varrow {

// The runner's execution-policy documents. The client passes every string through unchanged
// (type tags, modes, statuses, identifiers, digests, the authority token) and gives none of them a
// meaning. Decoding ignores unknown members; a listed member that is missing or null where
// required, or of another JSON type, throws json::DecodingError. Encoding leaves absent optionals
// out.

// One local execution authority held by the runner; identified by authorityID.
struct LocalExecutionPolicyAuthority {
    QString authorityID; // "authorityId"
    QString mode;
    QString status;
    std::optional<QString> policyDigest; // no digest differs from an empty one

    static LocalExecutionPolicyAuthority fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const LocalExecutionPolicyAuthority&) const = default;
};

// The runner's answer to a status request.
struct LocalExecutionPolicyStatus {
    QString type;
    QString deviceID;        // "deviceId"
    QString runnerSessionID; // "runnerSessionId"
    bool appBindingActive = false;
    QList<LocalExecutionPolicyAuthority> authorities; // required, may be empty

    static LocalExecutionPolicyStatus fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const LocalExecutionPolicyStatus&) const = default;
};

// The receipt the runner records for an activation; only its digest is kept.
struct LocalExecutionPolicyActivationReceipt {
    QString receiptDigest;

    static LocalExecutionPolicyActivationReceipt fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const LocalExecutionPolicyActivationReceipt&) const = default;
};

// The runner's answer to an activation. authorityToken is the secret a later stop presents: carry
// it to the caller, never log or show it.
struct LocalExecutionPolicyActivation {
    QString type;
    LocalExecutionPolicyAuthority authority;
    QString authorityToken;
    LocalExecutionPolicyActivationReceipt activationReceipt;

    static LocalExecutionPolicyActivation fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const LocalExecutionPolicyActivation&) const = default;
};

// The user's local approval that travels with an activation.
struct LocalExecutionPolicyApproval {
    bool approved;
    QString approvedBy;
    QString approvalID; // "approvalId"
    bool warningVisible;
    bool stopControlPresent;
    bool revocationControlPresent;

    LocalExecutionPolicyApproval(bool approved, QString approvedBy, QString approvalID,
                                 bool warningVisible, bool stopControlPresent,
                                 bool revocationControlPresent);
    // The approval of the user at this machine: approved by "macos-native-user" with the warning,
    // the stop control and the revocation control shown.
    explicit LocalExecutionPolicyApproval(QString approvalID);

    static LocalExecutionPolicyApproval fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const LocalExecutionPolicyApproval&) const = default;
};

} // namespace varrow
