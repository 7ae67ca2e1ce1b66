/*
 * Keeps one service's credentials in a single sealed vault file inside an owner-only folder, next
 * to a lock file, and fills a new vault from the legacy store on first use. Every operation runs
 * inside withSnapshotLock: an in-process mutex, the folder check, an exclusive lock on the lock
 * file, then reading and opening the vault, or writing a first generation when there is none.
 * Writes copy the snapshot, apply changes, seal it as the next generation, replace the file
 * atomically, read it back and keep it as the cached opened vault. Opened secrets live in one of
 * two locked regions that alternate, and the region an operation replaced is wiped when the
 * operation ends. While the legacy store is recorded as unavailable, only recovery keys can be
 * read or written, until a device is bound and the recovery is completed.
 */
#include "core/credentials/ProtectedFileCredentialStore.h"

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Iso8601.h"
#include "base/Json.h"
#include "base/JsonWriter.h"
#include "base/OwnerPrivateFile.h"
#include "base/Text.h"
#include "core/credentials/CredentialFileError.h"
#include "core/credentials/CredentialStoreError.h"
#include "core/credentials/KeychainCredentialStore.h"
#include "core/credentials/SecureEnclaveCredentialCipher.h"
#include "platform/KeychainStatus.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonValue>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace varrow {

namespace {

using Outcome = ProtectedFileCredentialStore::LegacyMigration::Outcome;
using Snapshot = ProtectedFileCredentialStore::Snapshot;
using Envelope = ProtectedFileCredentialStore::Envelope;
using FileErrorKind = CredentialFileError::Kind;

// These key names are shared by the snapshot, the envelope and the migration record; "generation"
// appears in both the envelope and the sealed snapshot, and openedSnapshot requires the two values
// to match.
const QString typeKey = QStringLiteral("type");
const QString schemaVersionKey = QStringLiteral("schemaVersion");
const QString generationKey = QStringLiteral("generation");
const QString credentialsKey = QStringLiteral("credentials");
const QString legacyMigrationKey = QStringLiteral("legacyMigration");
const QString legacyRecoveryDeviceIDKey = QStringLiteral("legacyRecoveryDeviceID");
const QString legacyRecoveryBoundKey = QStringLiteral("legacyRecoveryBound");
const QString outcomeKey = QStringLiteral("outcome");
const QString completedAtKey = QStringLiteral("completedAt");
const QString namespaceKey = QStringLiteral("namespace");
const QString migrationOutcomeKey = QStringLiteral("migrationOutcome");
const QString sealedKey = QStringLiteral("sealed");

// The one style used both for the snapshot plaintext and for the envelope bytes.
constexpr auto jsonStyle = json::Style::sortedEscapedSlash;

// Counted, not converted: the vault checks every secret on every read. Runs of ASCII, as tokens
// are, go four code units at a time.
qsizetype utf8Size(QStringView text)
{
    // Counts the bytes QString::toUtf8 would produce without allocating. For example, "abcd" is 4,
    // "é" is 2, "€" is 3, and a surrogate pair is 4.
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    qsizetype size = 0;
    while (p < end) {
        quint64 units = 0;
        if (end - p >= 4 &&
            (std::memcpy(&units, p, sizeof units), (units & 0xff80ff80ff80ff80) == 0)) {
            size += 4;
            p += 4;
            continue;
        }
        const char16_t unit = *p++;
        if (unit < 0x80) {
            size += 1;
        } else if (unit < 0x800) {
            size += 2;
        } else if (QChar::isHighSurrogate(unit) && p < end && QChar::isLowSurrogate(*p)) {
            size += 4;
            ++p;
        } else {
            // A lone surrogate becomes U+FFFD, three bytes, as QString::toUtf8 writes it.
            size += 3;
        }
    }
    return size;
}

quint64 unsignedInteger(const json::ObjectReader& reader, const QString& key)
{
    // The reader returns a signed 64-bit value, and a negative one is reported through reader.fail
    // under the same key.
    const qint64 value = reader.integer(key);
    if (value < 0) {
        reader.fail(key, QStringLiteral("expected an unsigned integer"));
    }
    return quint64(value);
}

// The statuses with which the legacy keychain says it cannot be read without the user.
bool isUnavailableLegacyStatus(const CredentialStoreError& error)
{
    // Only keychain errors carry a status. Any other kind is not treated as unavailability, and
    // migrateLegacy rethrows it.
    if (error.kind() != CredentialStoreError::Kind::keychain) {
        return false;
    }
    const qint32 status = error.status();
    return status == keychainStatus::interactionNotAllowed ||
           status == keychainStatus::authFailed || status == keychainStatus::notAvailable;
}

bool isLegacyUnavailable(const Snapshot& snapshot)
{
    // A snapshot without a migration record never counts as legacy-unavailable.
    return snapshot.legacyMigration &&
           snapshot.legacyMigration->outcome == Outcome::legacyUnavailable;
}

// Deletes remove, writes store after the size check; later entries win.
void applyMutations(Snapshot& snapshot, const QList<CredentialMutation>& mutations)
{
    // Mutations apply in list order, so writing A and then removing A leaves no A. Callers pass a
    // copy, so a credentialTooLarge thrown partway leaves the stored snapshot untouched.
    for (const CredentialMutation& mutation : mutations) {
        const QString key = rawValue(mutation.key);
        switch (mutation.kind) {
        case CredentialMutation::Kind::remove: snapshot.credentials.erase(key); break;
        case CredentialMutation::Kind::write:
            // The limit is in UTF-8 bytes rather than UTF-16 units, using the same measure that
            // openedSnapshot applies when it reads values back.
            if (utf8Size(mutation.value) > ProtectedFileCredentialStore::maxCredentialBytes) {
                throw CredentialStoreError::credentialTooLarge();
            }
            snapshot.credentials[key] = mutation.value;
            break;
        }
    }
}

QDateTime systemNow()
{
    return QDateTime::currentDateTimeUtc();
}

} // namespace

// Records.

ProtectedFileCredentialStore::LegacyMigration
ProtectedFileCredentialStore::LegacyMigration::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("legacy migration"));
    // Both fields are required; the outcome must be one of the Outcome raw values.
    return {reader.enumeration<Outcome>(outcomeKey), reader.string(completedAtKey)};
}

QJsonObject ProtectedFileCredentialStore::LegacyMigration::toJson() const
{
    return {{outcomeKey, rawValue(outcome)}, {completedAtKey, completedAt}};
}

ProtectedFileCredentialStore::Snapshot::~Snapshot()
{
    // Values are wiped when the snapshot is destroyed, including the temporary `next` copies that
    // operations build.
    for (auto& [key, value] : credentials) {
        crypto::wipeUnshared(value);
    }
}

Snapshot ProtectedFileCredentialStore::Snapshot::fromPlaintext(const QByteArray& plaintext)
{
    Snapshot snapshot;
    // Credential texts arrive through the callback while the document is parsed, so they go
    // straight into the snapshot's map, which wipes them on destruction.
    const QJsonObject object = json::parseObject(
        plaintext, credentialsKey, [&snapshot](const QString& key, QAnyStringView value) {
            QString& text = snapshot.credentials[key];
            crypto::wipeUnshared(text); // of two with one key, the later wins
            text = value.toString();
        });
    const json::ObjectReader reader(object, QStringLiteral("credential snapshot"));
    snapshot.type = reader.string(typeKey);
    snapshot.schemaVersion = reader.integer(schemaVersionKey);
    snapshot.generation = unsignedInteger(reader, generationKey);
    (void)reader.object(credentialsKey); // required; its texts were taken as it was read
    if (const auto migration = reader.optionalObject(legacyMigrationKey)) {
        snapshot.legacyMigration = LegacyMigration::fromJson(*migration);
    }
    // The device ID is optional, but the bound flag is required, so a plaintext without it fails
    // to read.
    snapshot.legacyRecoveryDeviceID = reader.optionalString(legacyRecoveryDeviceIDKey);
    snapshot.legacyRecoveryBound = reader.boolean(legacyRecoveryBoundKey);
    return snapshot;
}

QByteArray ProtectedFileCredentialStore::Snapshot::plaintext() const
{
    // Optional fields are written only when present, so a snapshot read back through fromPlaintext
    // yields the same optionals. The credentials map is written by json::write under its own key.
    QJsonObject object{
        {typeKey, type},
        {schemaVersionKey, schemaVersion},
        {generationKey, qint64(generation)},
        {legacyRecoveryBoundKey, legacyRecoveryBound},
    };
    if (legacyMigration) {
        object.insert(legacyMigrationKey, legacyMigration->toJson());
    }
    if (legacyRecoveryDeviceID) {
        object.insert(legacyRecoveryDeviceIDKey, *legacyRecoveryDeviceID);
    }
    return json::write(object, credentialsKey, credentials, jsonStyle);
}

Envelope ProtectedFileCredentialStore::Envelope::fromJson(const QJsonObject& object)
{
    // All of these fields are stored outside the seal. readStored checks the type, version and
    // namespace; openedSnapshot checks the generation and outcome against the opened plaintext.
    const json::ObjectReader reader(object, QStringLiteral("credential envelope"));
    Envelope envelope;
    envelope.type = reader.string(typeKey);
    envelope.schemaVersion = reader.integer(schemaVersionKey);
    envelope.ns = reader.string(namespaceKey);
    envelope.generation = unsignedInteger(reader, generationKey);
    envelope.migrationOutcome = reader.string(migrationOutcomeKey);
    envelope.sealed = SealedCredentialPayload::fromJson(reader.object(sealedKey));
    return envelope;
}

QJsonObject ProtectedFileCredentialStore::Envelope::toJson() const
{
    return {
        {typeKey, type},
        {schemaVersionKey, schemaVersion},
        {namespaceKey, ns},
        {generationKey, qint64(generation)},
        {migrationOutcomeKey, migrationOutcome},
        {sealedKey, sealed.toJson()},
    };
}

// Construction.

ProtectedFileCredentialStore::ProtectedFileCredentialStore(const QString& service)
    : ProtectedFileCredentialStore(service, std::make_shared<KeychainCredentialStore>(service))
{}

// The default chain places the vault in a folder under the user's home that is named after the
// service, and seals it with SecureEnclaveCredentialCipher.
ProtectedFileCredentialStore::ProtectedFileCredentialStore(
    const QString& service, std::shared_ptr<CredentialStoring> legacy)
    : ProtectedFileCredentialStore(directoryPath(service), std::move(legacy),
                                   std::make_shared<SecureEnclaveCredentialCipher>())
{}

// The cleaned absolute folder path doubles as the namespace. A vault file moved to another folder
// therefore fails the namespace check in readStored, and its bound data no longer matches. An
// empty clock means the UTC system time.
ProtectedFileCredentialStore::ProtectedFileCredentialStore(
    const QString& directoryPath, std::shared_ptr<CredentialStoring> legacy,
    std::shared_ptr<const CredentialCiphering> cipher, Clock now)
    : m_directoryPath(QDir::cleanPath(QDir(directoryPath).absolutePath()))
    , m_snapshotPath(m_directoryPath + QLatin1Char('/') + QLatin1String(snapshotFileName))
    , m_lockPath(m_directoryPath + QLatin1Char('/') + QLatin1String(lockFileName))
    , m_legacy(std::move(legacy))
    , m_now(now ? std::move(now) : Clock(systemNow))
    , m_cipher(std::move(cipher))
    , m_namespace(m_directoryPath)
{}

// Percent-encoding keeps a service containing "/" inside one segment. A segment that is exactly
// "." or ".." has each dot replaced, becoming "%2E" or "%2E%2E", so it cannot name the parent
// folder.
QString ProtectedFileCredentialStore::directoryPath(const QString& service)
{
    // One folder per service, whatever characters the service holds.
    QString segment = encoding::percentEncodedPathSegment(service);
    if (segment == QLatin1String(".") || segment == QLatin1String("..")) {
        segment.replace(QLatin1Char('.'), QLatin1String("%2E"));
    }
    return QDir::homePath() + QStringLiteral("/.local/share/Varrow/Credentials/") + segment;
}

QByteArray ProtectedFileCredentialStore::authenticatedData(const QString& ns, quint64 generation,
                                                           const QString& migrationOutcome)
{
    // This produces
    // "<envelopeType>|<schemaVersion>|namespace=<ns>|generation=<n>|migration=<outcome>", which is
    // passed to both seal and open. An envelope whose outer generation or outcome has been altered
    // is opened with different data than it was sealed with.
    return QByteArray(envelopeType) + "|" + QByteArray::number(schemaVersion) +
           "|namespace=" + ns.toUtf8() + "|generation=" + QByteArray::number(generation) +
           "|migration=" + migrationOutcome.toUtf8();
}

// The locked section.

template <typename Body>
auto ProtectedFileCredentialStore::withSnapshotLock(Body&& body)
{
    // Taken in this order and released in reverse on every path by the destructors.
    const std::lock_guard operation(m_operationLock);
    // However the operation ends, a snapshot it replaced leaves no secret behind.
    const auto wipe = qScopeGuard([this] { wipeReplacedSecrets(); });
    // The folder must exist before the lock file can be created inside it. The file lock orders
    // this process against others, and the mutex orders threads within this one.
    ensureDirectory();
    const files::ExclusiveFileLock fileLock(openLockFile());
    OpenedPointer opened = readStored();
    // With no vault file, a first generation is made from an empty snapshot plus whatever the
    // legacy store yields, and the body then sees that generation.
    if (!opened) {
        opened = writeSnapshot(migrateLegacy(Snapshot{}), std::nullopt);
    }
    // `stored` can point into the region that a write inside the body replaces. That region is
    // wiped only by the scope guard, after the body returns.
    return body(opened->stored);
}

void ProtectedFileCredentialStore::ensureDirectory() const
{
    try {
        files::ensureOwnerPrivateDirectory(m_directoryPath);
    } catch (const files::UnsafeFileError& error) {
        switch (error.violation()) {
        // A symbolic link in place of the folder becomes a no-permission error when it resolves to
        // a directory, and a file-exists error otherwise.
        case files::Violation::symbolicLink:
            throw CredentialFileError(QFileInfo(m_directoryPath).isDir()
                                          ? FileErrorKind::fileWriteNoPermission
                                          : FileErrorKind::fileWriteFileExists,
                                      m_directoryPath);
        case files::Violation::wrongType:
            throw CredentialFileError(FileErrorKind::fileWriteFileExists, m_directoryPath);
        default: throw CredentialStoreError::protectedStorageInvalid();
        }
    }
    // After the repair the folder must be its owner's alone.
    const UniqueFd folder =
        files::openFile(m_directoryPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY);
    files::Requirements requirements;
    requirements.directory = true;
    if (files::firstViolation(files::statOf(folder.get()), requirements)) {
        throw CredentialFileError(FileErrorKind::fileWriteNoPermission, m_directoryPath);
    }
}

UniqueFd ProtectedFileCredentialStore::openLockFile() const
{
    // A symbolic link in place of the lock file is refused rather than followed.
    UniqueFd fd = files::openFile(m_lockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY, 0600);
    struct stat status {};
    try {
        status = files::statOf(fd.get());
    } catch (const PosixError&) {
        throw CredentialStoreError::protectedStorageInvalid();
    }
    files::Requirements requirements;
    // Extra hard links to the lock file are tolerated, and any permission bits are repaired rather
    // than refused.
    requirements.singleLink = false;
    requirements.forbiddenModeBits = 0; // repaired below
    if (files::firstViolation(status, requirements)) {
        throw CredentialStoreError::protectedStorageInvalid();
    }
    // Changed only where it differs: every operation opens the lock file.
    if ((status.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) {
        throw CredentialStoreError::protectedStorageInvalid();
    }
    return fd;
}

std::optional<QByteArray> ProtectedFileCredentialStore::readVaultFile() const
{
    UniqueFd fd;
    try {
        // O_NONBLOCK keeps the open from hanging if a FIFO sits at the vault path; the type check
        // below then refuses it.
        fd = files::openFile(m_snapshotPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    } catch (const PosixError& error) {
        // Only a missing file means "no vault". A symbolic link in its place makes O_NOFOLLOW fail
        // with ELOOP, which is reported as no permission.
        if (error.errorNumber() == ENOENT) {
            return std::nullopt;
        }
        if (error.errorNumber() == ELOOP) {
            throw CredentialFileError(FileErrorKind::fileReadNoPermission, m_snapshotPath);
        }
        throw CredentialStoreError::protectedStorageInvalid();
    }
    struct stat status {};
    try {
        status = files::statOf(fd.get());
    } catch (const PosixError&) {
        throw CredentialStoreError::protectedStorageInvalid();
    }
    // A folder at the vault path counts as corruption. Any other non-regular file, or one larger
    // than maxDocumentBytes, counts as no permission; the remaining owner and mode requirements
    // map to protectedStorageInvalid.
    if (S_ISDIR(status.st_mode)) {
        throw CredentialFileError(FileErrorKind::fileReadCorruptFile, m_snapshotPath);
    }
    if (!S_ISREG(status.st_mode) || status.st_size > maxDocumentBytes) {
        throw CredentialFileError(FileErrorKind::fileReadNoPermission, m_snapshotPath);
    }
    files::Requirements requirements;
    requirements.maxSize = maxDocumentBytes;
    requirements.nonEmpty = true;
    if (files::firstViolation(status, requirements)) {
        throw CredentialStoreError::protectedStorageInvalid();
    }

    QByteArray bytes = files::readUpTo(fd.get(), maxDocumentBytes);
    // An empty read, for example after a truncation between the stat and the read, is refused even
    // though the stat showed content.
    if (bytes.isEmpty()) {
        throw CredentialStoreError::protectedStorageInvalid();
    }
    if (bytes.size() > maxDocumentBytes) {
        throw CredentialStoreError::credentialTooLarge();
    }
    return bytes;
}

ProtectedFileCredentialStore::OpenedPointer ProtectedFileCredentialStore::readStored()
{
    std::optional<QByteArray> bytes = readVaultFile();
    if (!bytes) {
        return nullptr;
    }
    // Compared byte for byte, never by the file's status: any change to the file, by any
    // process, is parsed and opened afresh.
    if (m_lastOpened && m_lastOpened->bytes == *bytes) {
        return m_lastOpened;
    }
    // The outer fields are checked before anything is passed to the cipher.
    Envelope envelope = Envelope::fromJson(json::parseObject(*bytes));
    if (envelope.type != QLatin1String(envelopeType) || envelope.schemaVersion != schemaVersion ||
        envelope.ns != m_namespace) {
        throw CredentialStoreError::protectedStorageInvalid();
    }
    // Opening the seal and validating the plaintext happen only on a cache miss.
    const Snapshot snapshot = openedSnapshot(envelope);
    return keep(std::move(*bytes), std::move(envelope), snapshot);
}

ProtectedFileCredentialStore::OpenedPointer
ProtectedFileCredentialStore::keep(QByteArray bytes, Envelope envelope, const Snapshot& snapshot)
{
    // Counts UTF-16 units across all values to size the region that holds them all.
    qsizetype units = 0;
    for (const auto& [key, value] : snapshot.credentials) {
        units += value.size();
    }
    // The region in use holds the values of the snapshot being replaced, which the operation may
    // still read (`snapshot` itself may be made of them).
    const int spare = 1 - m_keptIn;
    crypto::SecretBytes& region = m_keptSecrets[spare];
    // For example, values totalling 3000 units need 6000 bytes, and the region grows to 8192. A
    // region that is already large enough is reused.
    const qsizetype needed = units * qsizetype(sizeof(QChar));
    if (region.size() < needed) {
        // Grown a page at a time: mapping and locking pages is the costly part.
        region = crypto::SecretBytes::zeroed((needed + 4095) / 4096 * 4096);
    } else if (m_spareHoldsSecrets) {
        // Wiped only if it still holds secrets; after a grow the region is already zeroed.
        region.wipe(); // replaced earlier in this operation: no old byte stays past the new ones
    }
    // The copy of `snapshot` still shares its values, which are then repointed one at a time.
    auto opened =
        std::make_shared<Opened>(Opened{std::move(bytes), {std::move(envelope), snapshot}});
    auto* next = reinterpret_cast<QChar*>(region.data());
    for (auto& [key, value] : opened->stored.snapshot.credentials) {
        if (value.isEmpty()) {
            continue; // nothing secret, and it stays an empty text rather than a null one
        }
        const qsizetype size = value.size();
        std::copy_n(value.constData(), size, next);
        // fromRawData copies nothing. The kept value becomes a view into the locked region and
        // stays valid only while that region is neither wiped nor regrown.
        value = QString::fromRawData(next, size);
        next += size;
    }
    // The switch comes only after every value has been copied, so the region in use always matches
    // m_lastOpened.
    m_keptIn = spare;
    m_spareHoldsSecrets = true;
    m_lastOpened = std::move(opened);
    return m_lastOpened;
}

// Wipes the region left behind by this operation's last keep, whose snapshot is no longer cached.
// The region in use, which holds the cached vault's values, stays intact between operations.
void ProtectedFileCredentialStore::wipeReplacedSecrets() noexcept
{
    if (m_spareHoldsSecrets) {
        m_keptSecrets[1 - m_keptIn].wipe();
        m_spareHoldsSecrets = false;
    }
}

Snapshot ProtectedFileCredentialStore::openedSnapshot(const Envelope& envelope) const
{
    // The plaintext is held in WipedBytes, so it is wiped whichever check below throws.
    const crypto::WipedBytes plaintext{
        m_cipher->open(envelope.sealed, authenticatedData(m_namespace, envelope.generation,
                                                          envelope.migrationOutcome))};
    if (plaintext.bytes.size() > maxDocumentBytes) {
        throw CredentialStoreError::credentialTooLarge();
    }
    Snapshot snapshot = Snapshot::fromPlaintext(plaintext.bytes);

    const auto corrupt = [this] {
        return CredentialFileError(FileErrorKind::fileReadCorruptFile, m_snapshotPath);
    };
    // Each mismatch from here on is reported as a corrupt file at the vault path: wrong type or
    // version, an inner generation or outcome that disagrees with the envelope, inconsistent
    // recovery fields, an unknown key name, or an oversized value.
    if (snapshot.type != QLatin1String(snapshotType) || snapshot.schemaVersion != schemaVersion) {
        throw corrupt();
    }
    if (snapshot.generation != envelope.generation) {
        throw corrupt();
    }
    if (!snapshot.legacyMigration ||
        rawValue(snapshot.legacyMigration->outcome) != envelope.migrationOutcome) {
        throw corrupt();
    }
    // A device ID may appear only while unavailable and only with the bound flag set. Bound
    // without an ID is allowed, and means bound to no device. In every other state both fields
    // must be empty.
    if (isLegacyUnavailable(snapshot)) {
        if (snapshot.legacyRecoveryDeviceID &&
            (!snapshot.legacyRecoveryBound ||
             utf8Size(*snapshot.legacyRecoveryDeviceID) > maxDeviceIDBytes)) {
            throw corrupt();
        }
    } else if (snapshot.legacyRecoveryBound || snapshot.legacyRecoveryDeviceID) {
        throw corrupt();
    }
    for (const auto& [key, value] : snapshot.credentials) {
        if (!fromRawValue<CredentialKey>(key)) {
            throw corrupt();
        }
    }
    for (const auto& [key, value] : snapshot.credentials) {
        if (utf8Size(value) > maxCredentialBytes) {
            throw corrupt();
        }
    }
    return snapshot;
}

ProtectedFileCredentialStore::OpenedPointer
ProtectedFileCredentialStore::writeSnapshot(const Snapshot& snapshot,
                                            const std::optional<Envelope>& current)
{
    // Refuses a snapshot at the generation ceiling or without a migration record before any
    // sealing happens.
    if (snapshot.generation >= maxGeneration || !snapshot.legacyMigration) {
        throw CredentialStoreError::protectedStorageInvalid();
    }
    Snapshot next = snapshot;
    // The stored copy is never changed. For example, a vault at generation 4 is written as 5, and
    // both the envelope and the bound data carry 5.
    ++next.generation;
    const crypto::WipedBytes plaintext{next.plaintext()};
    if (plaintext.bytes.size() > maxDocumentBytes) {
        throw CredentialStoreError::credentialTooLarge();
    }
    const QString outcome = rawValue(next.legacyMigration->outcome);
    const QByteArray data = authenticatedData(m_namespace, next.generation, outcome);

    // The current seal's device key is reused; without a vault file the cipher makes a new one.
    Envelope envelope{
        QString::fromLatin1(envelopeType),
        schemaVersion,
        m_namespace,
        next.generation,
        outcome,
        m_cipher->seal(plaintext.bytes, data,
                       current ? std::optional(current->sealed) : std::nullopt),
    };
    const QByteArray bytes = json::write(envelope.toJson(), jsonStyle);
    if (bytes.size() > maxDocumentBytes) {
        throw CredentialStoreError::credentialTooLarge();
    }

    // Temporary file, fsync, rename, fsync of the folder; the temporary never outlives the call.
    files::replaceFileAtomically(m_snapshotPath, bytes, 0600,
                                 QLatin1String(temporaryFilePrefix) + crypto::lowercaseUuid() +
                                     QStringLiteral(".tmp"));

    // The read-back: the file holds exactly the bytes written, and their seal opens to exactly
    // the plaintext sealed. Those bytes were made from `envelope` and the plaintext from `next`,
    // so neither is parsed again.
    const std::optional<QByteArray> written = readVaultFile();
    if (!written || *written != bytes) {
        throw CredentialStoreError::protectedStorageInvalid();
    }
    if (const crypto::WipedBytes readBack{m_cipher->open(envelope.sealed, data)};
        readBack.bytes != plaintext.bytes) {
        throw CredentialStoreError::protectedStorageInvalid();
    }
    // Keeping the written bytes means the next readStored finds them identical and skips opening
    // the seal.
    return keep(bytes, std::move(envelope), next);
}

Snapshot ProtectedFileCredentialStore::migrateLegacy(Snapshot snapshot) const
{
    // An empty snapshot with no legacy store is recorded as noLegacyCredentials.
    Outcome outcome = Outcome::noLegacyCredentials;
    if (!snapshot.credentials.empty()) {
        outcome = Outcome::primaryAlreadyPresent;
    } else if (m_legacy) {
        Snapshot imported; // wipes what it read however the import ends
        bool unavailable = false;
        for (const CredentialKey key : legacyImportKeys) {
            std::optional<QString> value;
            try {
                // Any error other than an unavailable status propagates, and no vault gets
                // written, so the next operation attempts the migration again.
                value = m_legacy->read(key);
            } catch (const CredentialStoreError& error) {
                if (!isUnavailableLegacyStatus(error)) {
                    throw;
                }
                unavailable = true;
                break;
            }
            // Keys absent from the legacy store are skipped.
            if (!value) {
                continue;
            }
            // The value is stored before the size check so that `imported` wipes an oversized
            // value along with the rest.
            const QString& kept = imported.credentials[rawValue(key)] = std::move(*value);
            if (utf8Size(kept) > maxCredentialBytes) {
                throw CredentialStoreError::credentialTooLarge();
            }
        }
        if (unavailable) {
            // What was read before the refusal is dropped: nothing half-imported.
            outcome = Outcome::legacyUnavailable;
        } else {
            outcome =
                imported.credentials.empty() ? Outcome::noLegacyCredentials : Outcome::imported;
            snapshot.credentials = std::move(imported.credentials);
        }
    }
    // Every path records an outcome and a completion time from the clock, and clears any recovery
    // binding.
    snapshot.legacyMigration = LegacyMigration{outcome, iso8601::formatMilliseconds(m_now())};
    snapshot.legacyRecoveryDeviceID.reset();
    snapshot.legacyRecoveryBound = false;
    return snapshot;
}

// Operations.

std::optional<QString> ProtectedFileCredentialStore::read(CredentialKey key)
{
    return withSnapshotLock([&](const Stored& stored) -> std::optional<QString> {
        const Snapshot& snapshot = stored.snapshot;
        // While legacy-unavailable, only recovery keys can be read; any other key throws rather
        // than reporting absence.
        if (isLegacyUnavailable(snapshot) && !recoveryCredentialKeys().contains(key)) {
            throw CredentialStoreError::legacyCredentialsUnavailable();
        }
        const auto found = snapshot.credentials.find(rawValue(key));
        if (found == snapshot.credentials.end()) {
            return std::nullopt;
        }
        // A copy of its own: the kept value goes with its snapshot.
        return QString(found->second.constData(), found->second.size());
    });
}

void ProtectedFileCredentialStore::write(const QString& value, CredentialKey key)
{
    apply({CredentialMutation::write(key, value)});
}

void ProtectedFileCredentialStore::remove(CredentialKey key)
{
    apply({CredentialMutation::remove(key)});
}

void ProtectedFileCredentialStore::apply(const QList<CredentialMutation>& mutations)
{
    // An empty list takes no lock, so it neither creates a vault nor adds a generation.
    if (mutations.isEmpty()) {
        return;
    }
    withSnapshotLock([&](const Stored& stored) {
        const Snapshot& snapshot = stored.snapshot;
        if (isLegacyUnavailable(snapshot)) {
            // Every key is checked before anything is applied, so one non-recovery key refuses the
            // whole batch.
            for (const CredentialMutation& mutation : mutations) {
                if (!recoveryCredentialKeys().contains(mutation.key)) {
                    throw CredentialStoreError::legacyCredentialsUnavailable();
                }
            }
        }
        Snapshot next = snapshot;
        applyMutations(next, mutations);
        // Written even when nothing changed: every apply is a new generation.
        writeSnapshot(next, stored.envelope);
    });
}

void ProtectedFileCredentialStore::bindUnavailableLegacyDeviceID(
    const std::optional<QString>& deviceID)
{
    withSnapshotLock([&](const Stored& stored) {
        const Snapshot& snapshot = stored.snapshot;
        // This does nothing unless the vault is legacy-unavailable.
        if (!isLegacyUnavailable(snapshot)) {
            return;
        }
        // A vault awaiting recovery must hold no credentials; any credential present here is
        // reported as a corrupt file.
        if (!snapshot.credentials.empty()) {
            throw CredentialFileError(FileErrorKind::fileReadCorruptFile, m_snapshotPath);
        }
        // Binding to no device (nullopt) is allowed. A given ID must be non-empty and at most
        // maxDeviceIDBytes in UTF-8.
        if (deviceID && (deviceID->isEmpty() || utf8Size(*deviceID) > maxDeviceIDBytes)) {
            throw CredentialStoreError::protectedStorageInvalid();
        }
        if (snapshot.legacyRecoveryBound) {
            const auto& bound = snapshot.legacyRecoveryDeviceID;
            // Once bound, the only accepted rebinding is to the same state: both empty, or
            // canonically equivalent texts, such as a precomposed "é" against "e" plus a combining
            // accent. The rebinding still writes a new generation.
            const bool same = bound.has_value() == deviceID.has_value() &&
                              (!bound || text::canonicallyEquivalent(*bound, *deviceID));
            if (!same) {
                throw CredentialStoreError::protectedStorageInvalid();
            }
        }
        Snapshot next = snapshot;
        next.legacyRecoveryDeviceID = deviceID;
        next.legacyRecoveryBound = true;
        writeSnapshot(next, stored.envelope);
    });
}

std::optional<UnavailableLegacyRecoveryState>
ProtectedFileCredentialStore::unavailableLegacyRecoveryState()
{
    return withSnapshotLock(
        [](const Stored& stored) -> std::optional<UnavailableLegacyRecoveryState> {
            if (!isLegacyUnavailable(stored.snapshot)) {
                return std::nullopt;
            }
            // This reports a pending recovery together with whatever device ID is bound, which may
            // be none.
            return UnavailableLegacyRecoveryState::pending(stored.snapshot.legacyRecoveryDeviceID);
        });
}

void ProtectedFileCredentialStore::completeUnavailableLegacyRecovery(
    const QList<CredentialMutation>& mutations)
{
    withSnapshotLock([&](const Stored& stored) {
        const Snapshot& snapshot = stored.snapshot;
        // Completion requires a prior bind; without one, or outside the unavailable state, it is
        // refused.
        if (!isLegacyUnavailable(snapshot) || !snapshot.legacyRecoveryBound) {
            throw CredentialStoreError::protectedStorageInvalid();
        }
        Snapshot next = snapshot;
        applyMutations(next, mutations); // any key: the recovery retires what it could not read
        // The mutations and the move to unavailableLegacyRetired land in a single generation, and
        // the binding is cleared, so afterwards all keys are open again.
        next.legacyMigration = LegacyMigration{Outcome::unavailableLegacyRetired,
                                               iso8601::formatMilliseconds(m_now())};
        next.legacyRecoveryDeviceID.reset();
        next.legacyRecoveryBound = false;
        writeSnapshot(next, stored.envelope);
    });
}

} // namespace varrow
