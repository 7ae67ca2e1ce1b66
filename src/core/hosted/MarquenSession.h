#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace varrow {

// The token answer of the identity service.
struct MarquenSession {
    QString accessToken;                 // "access_token"
    std::optional<QString> refreshToken; // "refresh_token"; not written when absent
    qint64 expiresIn = 0;                // "expires_in", seconds
    QString scope;                       // "scope"
    QString audience;                    // "audience"
    QString resource;                    // "resource"
    QString tokenType;                   // "token_type"

    // Strict; other keys are ignored.
    static MarquenSession fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    friend bool operator==(const MarquenSession&, const MarquenSession&) = default;
};

} // namespace varrow
