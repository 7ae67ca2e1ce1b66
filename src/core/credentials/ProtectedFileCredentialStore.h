#pragma once

#include "base/Enum.h"
#include "base/SecretBytes.h"
#include "base/UniqueFd.h"
#include "core/credentials/CredentialCiphering.h"
#include "core/credentials/SealedCredentialPayload.h"
#include "core/credentials/UnavailableLegacyCredentialRetiring.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace varrow {

// The application's credential store: every secret in one snapshot, sealed by the cipher and kept
// as one JSON envelope ("credentials.v1.json") in an owner-private folder. Every operation, reads
// included, runs in one locked section: the in-process lock, the folder check, an exclusive flock
// on ".credentials.lock", a fresh read and check of the vault file, the one-time legacy migration
// when the vault is new, the operation itself and, for a change, a complete new snapshot one
// generation higher written through a temporary file, fsync, rename, fsync of the folder and a
// read-back. The vault file is read and checked afresh in every operation, so several processes
// can share one vault; only its seal is not opened again when its bytes are exactly those this
// store last opened or wrote (the same bytes open to the same snapshot under the held device key).
// The secrets of that snapshot are kept as the device key is, in locked memory left out of core
// dumps, and wiped as the operation that replaces that snapshot ends.
//
// Errors: CredentialStoreError, CredentialFileError, PosixError, json::DecodingError for a
// malformed document, and the legacy store's and the cipher's errors as they were raised.
class ProtectedFileCredentialStore final : public UnavailableLegacyCredentialRetiring {
public:
    using Clock = std::function<QDateTime()>;

    static constexpr char snapshotFileName[] = "credentials.v1.json";
    static constexpr char lockFileName[] = ".credentials.lock";
    static constexpr char temporaryFilePrefix[] = ".credentials-";
    static constexpr char envelopeType[] = "varrow.secure-credentials-envelope.v1";
    static constexpr char snapshotType[] = "varrow.protected-credentials.v1";
    static constexpr qint64 schemaVersion = 1;

    static constexpr qsizetype maxCredentialBytes = 65536; // one value, UTF-8
    static constexpr qsizetype maxDocumentBytes = 524288;  // snapshot or envelope JSON
    static constexpr qsizetype maxDeviceIDBytes = 256;     // bound legacy device identifier
    // The last generation a snapshot may carry: the largest integer the JSON layer keeps exact.
    static constexpr quint64 maxGeneration = std::numeric_limits<qint64>::max();

    // How the one-time migration from the legacy store went, kept in every stored snapshot.
    struct LegacyMigration {
        enum class Outcome {
            imported,
            noLegacyCredentials,
            legacyUnavailable,
            unavailableLegacyRetired,
            primaryAlreadyPresent,
        };

        Outcome outcome;
        QString completedAt; // ISO 8601 in UTC with milliseconds

        // Both keys required; an unknown outcome fails. Throws json::DecodingError.
        static LegacyMigration fromJson(const QJsonObject& object);
        QJsonObject toJson() const;
        bool operator==(const LegacyMigration&) const = default;
    };

    // The plaintext that is sealed. Its secrets never pass through Qt's JSON types, and every
    // buffer that held one is wiped before it is freed.
    struct Snapshot {
        QString type = QString::fromLatin1(snapshotType);
        qint64 schemaVersion = ProtectedFileCredentialStore::schemaVersion;
        quint64 generation = 0;                 // 0 until stored, then one more per write
        std::map<QString, QString> credentials; // raw key value to secret
        std::optional<LegacyMigration> legacyMigration;
        std::optional<QString> legacyRecoveryDeviceID;
        bool legacyRecoveryBound = false;

        Snapshot() = default;
        Snapshot(const Snapshot&) = default;
        Snapshot(Snapshot&&) noexcept = default;
        Snapshot& operator=(const Snapshot&) = default;
        Snapshot& operator=(Snapshot&&) noexcept = default;
        // Wipes the secrets' texts that this snapshot alone holds, such as those it was read with
        // (not those it shares with a caller's text, nor those in locked memory).
        ~Snapshot();

        // From the JSON plaintext. Throws json::DecodingError (credentials must be an object of
        // strings).
        static Snapshot fromPlaintext(const QByteArray& plaintext);
        // The JSON plaintext (sorted, "/" escaped), which the caller wipes.
        QByteArray plaintext() const;
        bool operator==(const Snapshot&) const = default;
    };

    // The content of "credentials.v1.json".
    struct Envelope {
        QString type;
        qint64 schemaVersion = 0;
        QString ns; // "namespace"
        quint64 generation = 0;
        QString migrationOutcome;
        SealedCredentialPayload sealed;

        // All keys required. Throws json::DecodingError.
        static Envelope fromJson(const QJsonObject& object);
        QJsonObject toJson() const;
        bool operator==(const Envelope&) const = default;
    };

    // The vault of `service` (the namespace's keychain service) in
    // "~/.local/share/Varrow/Credentials/<service>", sealed with the device key of the user's
    // Secret Service. Without `legacy`, the migration reads the keychain store of the same service.
    explicit ProtectedFileCredentialStore(const QString& service);
    // `legacy` may be null: then there is nothing to migrate.
    ProtectedFileCredentialStore(const QString& service, std::shared_ptr<CredentialStoring> legacy);
    // The vault in `directoryPath` (made absolute and cleaned; it is also the namespace).
    ProtectedFileCredentialStore(const QString& directoryPath,
                                 std::shared_ptr<CredentialStoring> legacy,
                                 std::shared_ptr<const CredentialCiphering> cipher, Clock now = {});

    // "~/.local/share/Varrow/Credentials/" and the service as one path segment.
    static QString directoryPath(const QString& service);

    // The text a seal is bound to: "varrow.secure-credentials-envelope.v1|1|namespace=<ns>
    // |generation=<n>|migration=<outcome>", without the line break.
    static QByteArray authenticatedData(const QString& ns, quint64 generation,
                                        const QString& migrationOutcome);

    const QString& directory() const { return m_directoryPath; }
    const QString& snapshotPath() const { return m_snapshotPath; }
    const QString& lockPath() const { return m_lockPath; }
    const QString& ns() const { return m_namespace; }

    std::optional<QString> read(CredentialKey key) override;
    void write(const QString& value, CredentialKey key) override;
    void remove(CredentialKey key) override;
    // An empty list returns at once without touching the disk.
    void apply(const QList<CredentialMutation>& mutations) override;

    void bindUnavailableLegacyDeviceID(const std::optional<QString>& deviceID) override;
    std::optional<UnavailableLegacyRecoveryState> unavailableLegacyRecoveryState() override;
    void completeUnavailableLegacyRecovery(const QList<CredentialMutation>& mutations) override;

private:
    // The vault file as read in the locked section: its envelope and the snapshot it seals. A
    // change seals with the envelope's device key, so the file is read and parsed once.
    struct Stored {
        Envelope envelope;
        Snapshot snapshot;
    };
    // The vault file's bytes as last opened or written, with what they hold. The bytes are sealed
    // and stay in ordinary memory; the values of the snapshot's credentials are views into one of
    // m_keptSecrets (a read hands out a copy).
    struct Opened {
        QByteArray bytes;
        Stored stored;
    };
    // Shared with the operation under way, which may still look at one it replaced.
    using OpenedPointer = std::shared_ptr<const Opened>;

    template <typename Body>
    auto withSnapshotLock(Body&& body);
    void ensureDirectory() const;
    UniqueFd openLockFile() const;
    // The checked bytes of the vault file; nothing when there is none.
    std::optional<QByteArray> readVaultFile() const;
    // Null when there is no vault file.
    OpenedPointer readStored();
    Snapshot openedSnapshot(const Envelope& envelope) const;
    // Writes `snapshot` one generation higher, sealed with the device key of `current` (a new
    // key without one), and reads it back.
    OpenedPointer writeSnapshot(const Snapshot& snapshot, const std::optional<Envelope>& current);
    // Keeps what `bytes` hold as the last opened, its credentials' values copied into the locked
    // region that the last opened does not use.
    OpenedPointer keep(QByteArray bytes, Envelope envelope, const Snapshot& snapshot);
    // Zeroes the region of a snapshot that has been replaced.
    void wipeReplacedSecrets() noexcept;
    Snapshot migrateLegacy(Snapshot snapshot) const;

    const QString m_directoryPath;
    const QString m_snapshotPath;
    const QString m_lockPath;
    const std::shared_ptr<CredentialStoring> m_legacy;
    const Clock m_now;
    const std::shared_ptr<const CredentialCiphering> m_cipher;
    const QString m_namespace;
    std::mutex m_operationLock; // not recursive: a body never calls the store again
    // Under m_operationLock. The last opened's credential values live in m_keptSecrets[m_keptIn];
    // the other region holds those of the snapshot it replaced only until the operation ends.
    // Kept between operations, so that a new snapshot maps and locks no pages.
    OpenedPointer m_lastOpened;
    crypto::SecretBytes m_keptSecrets[2];
    int m_keptIn = 0;
    bool m_spareHoldsSecrets = false;
};

template <>
struct EnumTable<ProtectedFileCredentialStore::LegacyMigration::Outcome> {
    using Outcome = ProtectedFileCredentialStore::LegacyMigration::Outcome;
    static constexpr std::pair<Outcome, std::string_view> entries[] = {
        {Outcome::imported, "imported"},
        {Outcome::noLegacyCredentials, "no_legacy_credentials"},
        {Outcome::legacyUnavailable, "legacy_unavailable"},
        {Outcome::unavailableLegacyRetired, "unavailable_legacy_retired"},
        {Outcome::primaryAlreadyPresent, "primary_already_present"},
    };
};

} // namespace varrow
