#pragma once

#include "core/credentials/CredentialStoreError.h"
#include "core/credentials/CredentialStoring.h"
#include "core/credentials/ProtectedFileCredentialStore.h"
#include "core/credentials/SecureEnclaveCredentialCipher.h"
#include "platform/InMemoryDeviceKeyring.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <optional>

namespace varrow::test {

// A legacy credential store in memory: values per key and a scripted failure at one key. It
// records the keys that were read and counts the changes (the vault must never make one).
class FakeLegacyCredentialStore final : public CredentialStoring {
public:
    std::optional<QString> read(CredentialKey key) override;
    void write(const QString& value, CredentialKey key) override;
    void remove(CredentialKey key) override;

    // From now on a read of `key` throws `error`; `std::nullopt` ends the failure.
    void failAt(std::optional<CredentialKey> key,
                std::optional<CredentialStoreError> error = std::nullopt);

    std::map<CredentialKey, QString> values;
    QList<CredentialKey> reads;
    int changes = 0;

private:
    std::optional<CredentialKey> m_failingKey;
    std::optional<CredentialStoreError> m_failure;
};

// A vault folder inside a temporary folder (its parents do not exist yet), sealed with an
// in-memory device key and stamped by a fixed clock.
class CredentialVaultFixture {
public:
    using Store = ProtectedFileCredentialStore;

    // 2026-01-02T03:04:05.678Z
    static QDateTime fixedNow();

    CredentialVaultFixture();

    const QString& root() const { return m_rootPath; }
    // <root>/Varrow/Credentials/com.example.test.desktop
    const QString& directory() const { return m_directory; }
    QString snapshotPath() const;
    QString lockPath() const;
    const std::shared_ptr<SecureEnclaveCredentialCipher>& cipher() const { return m_cipher; }

    std::shared_ptr<Store> store(std::shared_ptr<CredentialStoring> legacy = {},
                                 const QString& directory = {}) const;

    // The vault file as it is on disk, and its snapshot opened with the fixture's key.
    QByteArray fileBytes() const;
    Store::Envelope envelope() const;
    Store::Snapshot snapshot() const;

    // Writes a vault file holding `snapshot`, sealed as the store would seal it. The envelope
    // carries the snapshot's generation and outcome unless others are given.
    void plant(const Store::Snapshot& snapshot,
               const std::optional<QString>& migrationOutcome = std::nullopt,
               std::optional<quint64> generation = std::nullopt) const;
    // The same for a plaintext as it is, for what a snapshot cannot express.
    void plantPlaintext(const QByteArray& plaintext, const QString& migrationOutcome,
                        quint64 generation) const;

    // Names in the vault folder that start with ".credentials-".
    QStringList temporaryFiles() const;

private:
    QTemporaryDir m_root;
    QString m_rootPath;
    QString m_directory;
    std::shared_ptr<platform::InMemoryDeviceKeyring> m_keyring;
    std::shared_ptr<SecureEnclaveCredentialCipher> m_cipher;
};

// What an operation on the vault threw, by name: "none", "protectedStorageInvalid" (and the
// other CredentialStoreError names), "file:fileReadCorruptFile" (and the other file errors),
// "posix:<errno>", "decoding". Anything else passes through and fails the test.
QString vaultErrorName(const std::exception_ptr& error);

template <typename Operation>
QString vaultErrorOf(Operation operation)
{
    try {
        operation();
    } catch (...) {
        return vaultErrorName(std::current_exception());
    }
    return QStringLiteral("none");
}

} // namespace varrow::test
