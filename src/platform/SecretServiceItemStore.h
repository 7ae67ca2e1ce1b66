#pragma once

#include "base/Error.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace varrow::platform {

// A Secret Service operation that failed, with the keychain status it stands for
// (see KeychainStatus.h). The detail names the D-Bus reason, never a secret.
class SecretServiceError : public Error {
public:
    SecretServiceError(qint32 status, const QString& detail);

    qint32 status() const noexcept { return m_status; }

private:
    qint32 m_status;
};

// Generic-password items of the freedesktop Secret Service, one per (service, account), spoken to
// over the session bus. The items are those libsecret stored for the schema
// "com.brimfold.varrow.GenericPassword" (attributes "xdg:schema", "service" and "account", label
// "account (service)", content type "application/octet-stream"), so either reads what the other
// wrote. It never unlocks a collection and never shows a prompt: a locked item or collection, or
// a step that would need a prompt, fails with "interaction not allowed".
//
// Statuses: no Secret Service answering is "not available"; an access or authentication refusal
// of the bus is "authentication failed"; any other failure carries D-Bus's own error code and
// names the D-Bus error. Calls block the calling thread, without an event loop, for at most a
// bounded time each; any thread may call.
class SecretServiceItemStore {
public:
    // The item's bytes, or nothing when no item matches.
    std::optional<QByteArray> read(const QString& account, const QString& service) const;
    // Stores the bytes in every matching item or, when there is none, in a new item of the
    // default collection.
    void upsert(const QByteArray& data, const QString& account, const QString& service) const;
    // Removes every matching item; none matching is not an error.
    void remove(const QString& account, const QString& service) const;
};

} // namespace varrow::platform
