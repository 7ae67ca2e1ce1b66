#pragma once

#include "core/runner/RunnerNativeAccountProjection.h"
#include "core/runner/RunnerNativeAppInstance.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace varrow {

// The session material of the hosted connection, as the runner receives it.
struct RunnerBootstrapSession {
    QString deviceSession;
    QDateTime expiresAt; // written in UTC with whole seconds
    QString emergencyAuthorityPublicKeyPEM;
    QString ownerAuthorization; // "Bearer " and the owner access token

    QJsonObject toJson() const;
};

// The one line the runner reads on standard input at start.
struct RunnerBootstrapHandoff {
    static inline const QString version2 = QStringLiteral("varrow.runner-bootstrap.v2");
    static inline const QString version3 = QStringLiteral("varrow.runner-bootstrap.v3");
    static inline const QString version4 = QStringLiteral("varrow.runner-bootstrap.v4");

    QString type;
    RunnerNativeAccountProjection account;
    std::optional<RunnerBootstrapSession> session; // version 4 only
    std::optional<RunnerNativeAppInstance> nativeApp;

    QJsonObject toJson() const;
    // Compact JSON, keys sorted at every level, "/" unescaped, then one line feed.
    QByteArray wireBytes() const;
};

} // namespace varrow
