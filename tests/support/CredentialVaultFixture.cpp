/*
 * Sets up protected-file credential stores in a temporary directory, with a scripted legacy store
 * to migrate from, and reads back or plants their sealed snapshot file. The fixture keeps one
 * in-memory keyring and one cipher. Every store it makes shares these and the fixed clock, so
 * snapshot() can open what a store sealed and a store can read what plant() sealed. vaultErrorName
 * maps the exceptions these stores throw to short names for comparisons.
 */
#include "support/CredentialVaultFixture.h"

#include "base/Json.h"
#include "base/JsonWriter.h"
#include "core/credentials/CredentialFileError.h"
#include "support/CredentialStoreErrors.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <QtTest>

namespace varrow::test {

std::optional<QString> FakeLegacyCredentialStore::read(CredentialKey key)
{
    // The key is recorded before the failure check, so a read that throws still appears in reads.
    reads.append(key);
    // Fails only when both a key and an error are set; calling failAt with either one empty turns
    // failing off.
    if (m_failingKey == key && m_failure) {
        throw *m_failure;
    }
    const auto found = values.find(key);
    return found == values.end() ? std::nullopt : std::optional(found->second);
}

void FakeLegacyCredentialStore::write(const QString& value, CredentialKey key)
{
    // Counts every write and every removal, including the removal of a key that was not present.
    ++changes;
    values[key] = value;
}

void FakeLegacyCredentialStore::remove(CredentialKey key)
{
    ++changes;
    values.erase(key);
}

void FakeLegacyCredentialStore::failAt(std::optional<CredentialKey> key,
                                       std::optional<CredentialStoreError> error)
{
    m_failingKey = key;
    m_failure = std::move(error);
}

QDateTime CredentialVaultFixture::fixedNow()
{
    // Passed to every store as its clock, so the timestamps a store writes are reproducible.
    return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), QTimeZone::utc());
}

CredentialVaultFixture::CredentialVaultFixture()
    : m_rootPath(m_root.path())
    , m_directory(m_rootPath + QStringLiteral("/Varrow/Credentials/com.example.test.desktop"))
    , m_keyring(std::make_shared<platform::InMemoryDeviceKeyring>())
    , m_cipher(std::make_shared<SecureEnclaveCredentialCipher>(m_keyring))
{}

QString CredentialVaultFixture::snapshotPath() const
{
    return m_directory + QLatin1Char('/') + QLatin1String(Store::snapshotFileName);
}

QString CredentialVaultFixture::lockPath() const
{
    return m_directory + QLatin1Char('/') + QLatin1String(Store::lockFileName);
}

std::shared_ptr<ProtectedFileCredentialStore>
CredentialVaultFixture::store(std::shared_ptr<CredentialStoring> legacy,
                              const QString& directory) const
{
    // An empty directory selects the fixture's own directory; any directory still shares the
    // fixture's cipher and clock.
    return std::make_shared<Store>(directory.isEmpty() ? m_directory : directory, std::move(legacy),
                                   m_cipher, &fixedNow);
}

QByteArray CredentialVaultFixture::fileBytes() const
{
    QFile file(snapshotPath());
    // A missing or unreadable snapshot gives empty bytes instead of an error.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

ProtectedFileCredentialStore::Envelope CredentialVaultFixture::envelope() const
{
    return Store::Envelope::fromJson(json::parseObject(fileBytes()));
}

ProtectedFileCredentialStore::Snapshot CredentialVaultFixture::snapshot() const
{
    const Store::Envelope sealed = envelope();
    // The authenticated data is built from the fixture directory plus the envelope's own
    // generation and migration outcome. These must match the values the file was sealed with.
    const QByteArray plaintext =
        m_cipher->open(sealed.sealed, Store::authenticatedData(m_directory, sealed.generation,
                                                               sealed.migrationOutcome));
    return Store::Snapshot::fromPlaintext(plaintext);
}

void CredentialVaultFixture::plant(const Store::Snapshot& snapshot,
                                   const std::optional<QString>& migrationOutcome,
                                   std::optional<quint64> generation) const
{
    // Without overrides, the header repeats the snapshot's generation and its legacy migration
    // outcome as a raw string (empty when there is none). Passing either one lets a test plant an
    // envelope whose header differs from the sealed plaintext.
    plantPlaintext(snapshot.plaintext(),
                   migrationOutcome.value_or(snapshot.legacyMigration
                                                 ? rawValue(snapshot.legacyMigration->outcome)
                                                 : QString()),
                   generation.value_or(snapshot.generation));
}

void CredentialVaultFixture::plantPlaintext(const QByteArray& plaintext,
                                            const QString& migrationOutcome,
                                            quint64 generation) const
{
    // QVERIFY returns from this function on failure, so nothing is written when the directory
    // cannot be made.
    QVERIFY(QDir().mkpath(m_directory));
    // The directory gets owner-only read, write and search access, matching the 0600 mode the
    // snapshot file is written with below.
    QFile::setPermissions(m_directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const Store::Envelope envelope{
        QString::fromLatin1(Store::envelopeType),
        Store::schemaVersion,
        m_directory,
        generation,
        migrationOutcome,
        m_cipher->seal(plaintext,
                       Store::authenticatedData(m_directory, generation, migrationOutcome),
                       std::nullopt),
    };
    writeFile(snapshotPath(), json::write(envelope.toJson(), json::Style::sortedEscapedSlash),
              0600);
}

QStringList CredentialVaultFixture::temporaryFiles() const
{
    // Hidden and system entries are included, so leftover temporary files starting with the prefix
    // are found whatever their flags.
    return QDir(m_directory)
        .entryList({QLatin1String(Store::temporaryFilePrefix) + QLatin1Char('*')},
                   QDir::Files | QDir::Hidden | QDir::System);
}

QString vaultErrorName(const std::exception_ptr& error)
{
    try {
        // Rethrowing is how an exception_ptr is inspected. Exception types not listed below
        // propagate to the caller.
        std::rethrow_exception(error);
    } catch (const CredentialStoreError& storeError) {
        return credentialErrorName(storeError);
    } catch (const CredentialFileError& fileError) {
        switch (fileError.kind()) {
        case CredentialFileError::Kind::fileWriteFileExists:
            return QStringLiteral("file:fileWriteFileExists");
        case CredentialFileError::Kind::fileWriteNoPermission:
            return QStringLiteral("file:fileWriteNoPermission");
        case CredentialFileError::Kind::fileReadNoPermission:
            return QStringLiteral("file:fileReadNoPermission");
        case CredentialFileError::Kind::fileReadCorruptFile:
            return QStringLiteral("file:fileReadCorruptFile");
        }
    } catch (const PosixError& posixError) {
        // Posix errors are named by their error number after "posix:".
        return QStringLiteral("posix:%1").arg(posixError.errorNumber());
    } catch (const json::DecodingError&) {
        return QStringLiteral("decoding");
    }
    // Reached when a file error's kind matches no listed case.
    return QStringLiteral("?");
}

} // namespace varrow::test
