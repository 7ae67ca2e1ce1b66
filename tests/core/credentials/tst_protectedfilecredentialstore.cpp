/*
 * Tests the vault that ProtectedFileCredentialStore keeps on disk: a folder per service holding a
 * lock file and an envelope file. The envelope's clear fields (generation, migration outcome,
 * namespace) are bound as authenticated data into a sealed snapshot of the credentials. The tests
 * drive stores from a CredentialVaultFixture and check the files, modes and generations they
 * leave, the refusal of unsafe or tampered files by the error name vaultErrorOf gives, and
 * concurrent callers. The last tests scan this process's own memory through /proc/self/smaps and
 * /proc/self/mem for split secrets, to check that kept secrets sit only in locked memory left out
 * of core dumps and that other copies are wiped.
 */
#include "base/Json.h"
#include "base/JsonWriter.h"
#include "base/SecretBytes.h"
#include "core/credentials/ProtectedFileCredentialStore.h"

#include "support/CredentialVaultFixture.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace varrow;
using test::CredentialVaultFixture;
using test::vaultErrorOf;
using Store = ProtectedFileCredentialStore;
using Outcome = Store::LegacyMigration::Outcome;

namespace {

// Uses lstat so a symbolic link reports its own mode, not its target's. The mask keeps the
// permission bits (07777), so a folder made 0700 compares equal to 0700 despite its type bits; a
// missing path gives mode_t(-1).
mode_t modeOf(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return mode_t(-1);
    }
    return status.st_mode & 07777;
}

// lstat again, so a dangling symbolic link still counts as existing.
bool exists(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

QString repeated(const QString& text, int count)
{
    return text.repeated(count);
}

// A stored snapshot with the given generation and outcome and no credentials.
Store::Snapshot storedSnapshot(quint64 generation, Outcome outcome = Outcome::noLegacyCredentials)
{
    Store::Snapshot snapshot;
    snapshot.generation = generation;
    snapshot.legacyMigration =
        Store::LegacyMigration{outcome, QStringLiteral("2026-01-01T00:00:00.000Z")};
    return snapshot;
}

// Writes in the same sorted, slash-escaping style as the store's own files and with mode 0600, so
// a refusal can come only from the changed content.
void writeJson(const QString& path, const QJsonObject& object)
{
    test::writeFile(path, json::write(object, json::Style::sortedEscapedSlash), 0600);
}

// Writes `bytes` over the file's own, in place, and gives it back its times: the same inode, size
// and modification time, only other content.
void overwriteKeepingStatus(const QString& path, const QByteArray& bytes)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat before {};
    QCOMPARE(::stat(native.constData(), &before), 0);
    // The new bytes must have the old size; otherwise the size alone would show the change.
    QCOMPARE(qint64(before.st_size), qint64(bytes.size()));
    const int fd = ::open(native.constData(), O_WRONLY);
    QVERIFY(fd >= 0);
    // pwrite at offset 0 replaces the content in place, keeping the inode.
    const ssize_t written = ::pwrite(fd, bytes.constData(), std::size_t(bytes.size()), 0);
    // Puts back the access and modification times read before the write, to the nanosecond; both
    // fields of the modification time are compared below.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    const int touched = ::futimens(fd, times);
    ::close(fd);
    // Checked only after close, because a failing QCOMPARE returns at once and would leave the
    // descriptor open.
    QCOMPARE(qint64(written), qint64(bytes.size()));
    QCOMPARE(touched, 0);
    struct stat after {};
    QCOMPARE(::stat(native.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ and Clang reports the sanitizer through __has_feature; under it
// the lock check is skipped.
constexpr bool addressSanitized = true;
#elif defined(__has_feature)
constexpr bool addressSanitized = __has_feature(address_sanitizer);
#else
constexpr bool addressSanitized = false;
#endif

// A text as this process may hold it, looked for as its second part right after its first, so
// that the search never holds it whole: as a QString holds it (UTF-16) and as JSON and other
// UTF-8 hold it (the parts are ASCII without any character JSON escapes).
struct SplitText {
    QString first;
    QString second;
};

// A region of this process's memory that holds one of the texts looked for: whether core dumps
// leave it out, and whether it is locked in memory.
struct Holder {
    // Both come from the region's VmFlags line in smaps: "dd" marks memory left out of core dumps,
    // and "lo" marks memory locked in.
    bool undumped = false;
    bool locked = false;
};

// The private writable regions of this process (its heaps, stacks and the store's locked pages)
// that hold one of `texts`, from /proc/self/smaps, read through /proc/self/mem.
QList<Holder> holdersOf(const QList<SplitText>& texts)
{
    struct Parts {
        QByteArray first;
        QByteArray second;
    };
    // The raw UTF-16 code units of a QString, two bytes each in native order, as a QString holds
    // them in memory.
    const auto utf16 = [](const QString& part) {
        return QByteArray(reinterpret_cast<const char*>(part.utf16()),
                          part.size() * qsizetype(sizeof(char16_t)));
    };
    // Two needles per text: its UTF-16 form and its UTF-8 form.
    QList<Parts> needles;
    for (const SplitText& text : texts) {
        needles.append({utf16(text.first), utf16(text.second)});
        needles.append({text.first.toUtf8(), text.second.toUtf8()});
    }
    // The longest whole text. Pieces overlap by this much, so a text lying across a piece boundary
    // is still found whole in one read.
    qsizetype longest = 0;
    for (const Parts& needle : needles) {
        longest = std::max(longest, needle.first.size() + needle.second.size());
    }

    QFile smaps(QStringLiteral("/proc/self/smaps"));
    // Reading /proc/self/mem at an address gives this process's memory there; O_CLOEXEC keeps the
    // descriptor out of any child process.
    const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    // Without both files nothing can be checked, so the run stops.
    if (!smaps.open(QIODevice::ReadOnly) || memory < 0) {
        qFatal("cannot read this process's memory map");
    }
    // Read a piece at a time, each overlapping the one before by a text; a hit inside this buffer
    // is the search's own copy.
    constexpr qsizetype piece = 1024 * 1024;
    // Qt::Uninitialized skips filling a megabyte that every read overwrites anyway.
    QByteArray buffer(piece + longest, Qt::Uninitialized);
    // The buffer itself lives in a private writable region that gets scanned, so a hit at an
    // address inside it is only the copy this scan just read.
    const auto ownBuffer = [&buffer](quint64 address) {
        const auto begin = quint64(reinterpret_cast<quintptr>(buffer.constData()));
        return address >= begin && address < begin + quint64(buffer.size());
    };

    QList<Holder> holders;
    // The bounds and kind of the region whose lines are being read. They are set on its header
    // line and used when its VmFlags line arrives.
    quint64 start = 0;
    quint64 end = 0;
    bool privateWritable = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        // A region's first line: "<start>-<end> <perms> ...", its last: "VmFlags: ...".
        const QByteArrayList fields = line.simplified().split(' ');
        const QByteArrayList bounds = fields[0].split('-');
        bool startOk = false;
        bool endOk = false;
        // A header line has at least two fields and a first field of two hex numbers joined by
        // '-'; field lines such as "Rss:" fail that test and fall through.
        if (fields.size() >= 2 && bounds.size() == 2) {
            start = bounds[0].toULongLong(&startOk, 16);
            end = bounds[1].toULongLong(&endOk, 16);
            if (startOk && endOk) {
                // rw-p is a private writable mapping, as heaps and stacks are; shared, read-only
                // and executable mappings are not scanned.
                privateWritable = fields[1] == "rw-p";
                continue;
            }
        }
        // No heap of a test is this large; the address sanitizer's shadow is terabytes.
        constexpr quint64 largest = 1024 * 1024 * 1024;
        // Scanning waits for the VmFlags line, the last line of each region, so that its "dd" and
        // "lo" flags are at hand; regions over 1 GiB are skipped.
        if (fields[0] != "VmFlags:" || !privateWritable || end - start > largest) {
            continue;
        }
        bool holds = false;
        for (quint64 at = start; at < end && !holds; at += piece) {
            // Each read is a piece plus the overlap, cut at the region's end: a 3 MiB region is
            // read at offsets 0, 1 and 2 MiB, and the last read takes only 1 MiB.
            const auto length = qsizetype(std::min<quint64>(end - at, piece + longest));
            // A short or failed read, as on an unreadable page, ends the scan of this region with
            // whatever was found so far.
            if (::pread(memory, buffer.data(), std::size_t(length), off_t(at)) != length) {
                break;
            }
            const QByteArrayView content(buffer.constData(), length);
            for (const Parts& needle : needles) {
                // Every occurrence of a first part is checked for its second part right after it,
                // so the whole text is matched without any needle holding it in one piece.
                for (qsizetype found = content.indexOf(needle.first); found >= 0 && !holds;
                     found = content.indexOf(needle.first, found + 1)) {
                    holds = content.sliced(found + needle.first.size()).startsWith(needle.second) &&
                            !ownBuffer(at + quint64(found));
                }
            }
        }
        if (holds) {
            holders.append({fields.contains("dd"), fields.contains("lo")});
        }
    }
    ::close(memory);
    // The buffer has held whatever the scanned memory held, secrets included, so it is wiped
    // before it is released.
    crypto::wipeUnshared(buffer);
    return holders;
}

// A text looked for as its two halves.
SplitText halves(const QString& text)
{
    // An odd length gives the extra character to the second half: a 7-character text splits 3 and
    // 4.
    return {text.left(text.size() / 2), text.mid(text.size() / 2)};
}

// Where this process keeps `text` in memory that core dumps leave out: how many such regions hold
// it, and how many of those are not locked in memory.
struct UndumpedCopies {
    int regions = 0;
    int unlocked = 0;
};

// Only regions left out of core dumps count; of those, any without the locked flag are also
// counted as unlocked.
UndumpedCopies undumpedCopiesOf(const QString& text)
{
    UndumpedCopies copies;
    for (const Holder& holder : holdersOf({halves(text)})) {
        if (holder.undumped) {
            ++copies.regions;
            copies.unlocked += holder.locked ? 0 : 1;
        }
    }
    return copies;
}

} // namespace

class TestProtectedFileCredentialStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstOperationCreatesTheVault();
    void changesRoundTripAndRaiseTheGeneration();
    void emptyApplyTouchesNothing();
    void valueLimitCountsUtf8Bytes();
    void documentsAreSortedWithEscapedSlashes();
    void readerRefusesUnsafeVaultFiles_data();
    void readerRefusesUnsafeVaultFiles();
    void tamperedEnvelopeIsRefused_data();
    void tamperedEnvelopeIsRefused();
    void tamperedSnapshotIsRefused_data();
    void tamperedSnapshotIsRefused();
    void vaultFromAnotherNamespaceIsRefused();
    void changesKeepingTheFileStatusAreSeen_data();
    void changesKeepingTheFileStatusAreSeen();
    void folderChecks_data();
    void folderChecks();
    void lockFileChecks_data();
    void lockFileChecks();
    void generationStopsAtItsMaximum();
    void failedWriteLeavesNoTemporaryAndTheOldFile();
    void concurrentCallersLoseNoWrite();
    void serviceFolderIsOneSegment();
    void keptSecretsAreLockedAndGoWithTheirSnapshot_data();
    void keptSecretsAreLockedAndGoWithTheirSnapshot();
    void secretsLeaveNoCopyBehind_data();
    void secretsLeaveNoCopyBehind();
    void refusedSnapshotsLeaveNoSecretBehind_data();
    void refusedSnapshotsLeaveNoSecretBehind();
};

void TestProtectedFileCredentialStore::firstOperationCreatesTheVault()
{
    const CredentialVaultFixture fixture;
    const auto store = fixture.store();
    // Constructing a store touches no disk; the first operation, even a read, creates the whole
    // folder chain.
    QVERIFY(!exists(fixture.directory()));

    QCOMPARE(store->read(CredentialKey::deviceCredential), std::nullopt);

    // Every folder created is 0700 and the lock and snapshot files are 0600, and the write leaves
    // no temporary file behind.
    QCOMPARE(modeOf(fixture.root() + QStringLiteral("/Varrow")), mode_t(0700));
    QCOMPARE(modeOf(fixture.root() + QStringLiteral("/Varrow/Credentials")), mode_t(0700));
    QCOMPARE(modeOf(fixture.directory()), mode_t(0700));
    QCOMPARE(modeOf(fixture.lockPath()), mode_t(0600));
    QCOMPARE(modeOf(fixture.snapshotPath()), mode_t(0600));
    QVERIFY(fixture.temporaryFiles().isEmpty());

    const Store::Envelope envelope = fixture.envelope();
    QCOMPARE(envelope.type, QStringLiteral("varrow.secure-credentials-envelope.v1"));
    QCOMPARE(envelope.schemaVersion, qint64(1));
    // The envelope's namespace is the vault folder's absolute path.
    QCOMPARE(envelope.ns, fixture.directory());
    QCOMPARE(envelope.generation, quint64(1));
    QCOMPARE(envelope.migrationOutcome, QStringLiteral("no_legacy_credentials"));

    const Store::Snapshot snapshot = fixture.snapshot();
    QCOMPARE(snapshot.type, QStringLiteral("varrow.protected-credentials.v1"));
    QCOMPARE(snapshot.generation, quint64(1));
    QVERIFY(snapshot.credentials.empty());
    QVERIFY(snapshot.legacyMigration.has_value());
    QCOMPARE(snapshot.legacyMigration->outcome, Outcome::noLegacyCredentials);
    QCOMPARE(snapshot.legacyMigration->completedAt, QStringLiteral("2026-01-02T03:04:05.678Z"));
    // A fresh vault has no recovery binding and no device identifier.
    QVERIFY(!snapshot.legacyRecoveryBound);
    QVERIFY(!snapshot.legacyRecoveryDeviceID);
}

void TestProtectedFileCredentialStore::changesRoundTripAndRaiseTheGeneration()
{
    const CredentialVaultFixture fixture;
    const auto store = fixture.store();

    store->write(QStringLiteral("device-secret"), CredentialKey::deviceCredential);
    QCOMPARE(fixture.envelope().generation, quint64(2)); // 1 was the first-use write
    store->write(QStringLiteral("session"), CredentialKey::deviceSession);
    QCOMPARE(fixture.envelope().generation, quint64(3));
    QCOMPARE(store->read(CredentialKey::deviceCredential), QStringLiteral("device-secret"));
    QCOMPARE(store->read(CredentialKey::deviceSession), QStringLiteral("session"));
    QCOMPARE(fixture.envelope().generation, quint64(3)); // reads write nothing

    store->remove(CredentialKey::oauthState); // absent, still a new generation
    QCOMPARE(fixture.envelope().generation, quint64(4));

    store->write(QStringLiteral("replaced"), CredentialKey::deviceCredential);
    QCOMPARE(store->read(CredentialKey::deviceCredential), QStringLiteral("replaced"));
    store->remove(CredentialKey::deviceCredential);
    QCOMPARE(store->read(CredentialKey::deviceCredential), std::nullopt);
    // Generation 6: the write and the remove after generation 4 each add one, and the reads add
    // none.
    QCOMPARE(fixture.envelope().generation, quint64(6));

    // A batch is one generation, applied in order: the later entry for a key wins.
    store->apply({
        CredentialMutation::write(CredentialKey::deviceSession, QStringLiteral("gone")),
        CredentialMutation::remove(CredentialKey::deviceSession),
        CredentialMutation::remove(CredentialKey::oauthVerifier),
        CredentialMutation::write(CredentialKey::oauthVerifier, QStringLiteral("verifier")),
        CredentialMutation::write(CredentialKey::marquenAccessToken, QStringLiteral("access")),
    });
    QCOMPARE(fixture.envelope().generation, quint64(7));
    QCOMPARE(store->read(CredentialKey::deviceSession), std::nullopt);
    QCOMPARE(store->read(CredentialKey::oauthVerifier), QStringLiteral("verifier"));
    QCOMPARE(store->read(CredentialKey::marquenAccessToken), QStringLiteral("access"));

    // A failing batch changes nothing, not even the entries before the failure.
    QCOMPARE(vaultErrorOf([&] {
                 store->apply({
                     CredentialMutation::write(CredentialKey::oauthState, QStringLiteral("s")),
                     CredentialMutation::write(CredentialKey::deviceCredential,
                                               repeated(QStringLiteral("x"), 65537)),
                 });
             }),
             QStringLiteral("credentialTooLarge"));
    // The first entry of the failed batch is not applied either, and no generation is used.
    QCOMPARE(store->read(CredentialKey::oauthState), std::nullopt);
    QCOMPARE(fixture.envelope().generation, quint64(7));

    // Another instance (nothing is cached) sees the same vault.
    const auto other = fixture.store();
    QCOMPARE(other->read(CredentialKey::marquenAccessToken), QStringLiteral("access"));
    const std::map<QString, QString> expected = {
        {QStringLiteral("marquenAccessToken"), QStringLiteral("access")},
        {QStringLiteral("oauthVerifier"), QStringLiteral("verifier")},
    };
    // Removed keys are absent from the credential map rather than stored as empty values, and keys
    // appear under their raw names.
    QCOMPARE(fixture.snapshot().credentials, expected);
}

void TestProtectedFileCredentialStore::emptyApplyTouchesNothing()
{
    const CredentialVaultFixture fixture;
    const auto store = fixture.store();
    // On an unused vault an empty apply does not even create the folders, unlike a read (see
    // firstOperationCreatesTheVault).
    store->apply({});
    QVERIFY(!exists(fixture.root() + QStringLiteral("/Varrow")));

    store->write(QStringLiteral("v"), CredentialKey::oauthState);
    const QByteArray before = fixture.fileBytes();
    store->apply({});
    // On an existing vault the file keeps its exact bytes and generation 2: the first use plus the
    // write.
    QCOMPARE(fixture.fileBytes(), before);
    QCOMPARE(fixture.envelope().generation, quint64(2));
}

void TestProtectedFileCredentialStore::valueLimitCountsUtf8Bytes()
{
    const CredentialVaultFixture fixture;
    const auto store = fixture.store();
    // 32768 characters but 65536 UTF-8 bytes, exactly the limit; the count is in bytes, not in
    // QString units.
    const QString exactly = repeated(QStringLiteral("\u00e9"), 32768); // 2 bytes each
    store->write(exactly, CredentialKey::deviceCredential);
    QCOMPARE(store->read(CredentialKey::deviceCredential), exactly);

    const QByteArray before = fixture.fileBytes();
    QCOMPARE(vaultErrorOf([&] {
                 // One ASCII letter more makes 65537 bytes and is refused.
                 store->write(exactly + QLatin1Char('a'), CredentialKey::deviceCredential);
             }),
             QStringLiteral("credentialTooLarge"));
    QCOMPARE(vaultErrorOf([&] {
                 store->write(repeated(QStringLiteral("\u20ac"), 21846), // 3 bytes each: 65538
                              CredentialKey::deviceSession);
             }),
             QStringLiteral("credentialTooLarge"));
    // Refused writes leave the file byte for byte as it was.
    QCOMPARE(fixture.fileBytes(), before);

    // A character outside the BMP is two UTF-16 units and four UTF-8 bytes.
    const QString astral = repeated(QStringLiteral("\U0001F600"), 16384);
    store->write(astral, CredentialKey::deviceSession);
    QCOMPARE(store->read(CredentialKey::deviceSession), astral);
    QCOMPARE(vaultErrorOf(
                 [&] { store->write(astral + QLatin1Char('a'), CredentialKey::deviceSession); }),
             QStringLiteral("credentialTooLarge"));

    // Runs of ASCII beside wider characters, at every alignment: 5 bytes each, 65535 in all.
    const QString mixed = repeated(QStringLiteral("abc\u00e9"), 13107);
    // 13107 groups of five bytes make 65535. One letter more gives 65536 and is accepted; two more
    // give 65537 and are refused.
    store->write(mixed + QLatin1Char('a'), CredentialKey::deviceSession);
    QCOMPARE(store->read(CredentialKey::deviceSession), mixed + QLatin1Char('a'));
    QCOMPARE(vaultErrorOf(
                 [&] { store->write(mixed + QStringLiteral("ab"), CredentialKey::deviceSession); }),
             QStringLiteral("credentialTooLarge"));
}

void TestProtectedFileCredentialStore::documentsAreSortedWithEscapedSlashes()
{
    const CredentialVaultFixture fixture;
    fixture.store()->write(QStringLiteral("a/b"), CredentialKey::oauthState);
    const QByteArray bytes = fixture.fileBytes();
    // The envelope's keys come sorted (generation, migrationOutcome, namespace, ...), and the
    // namespace, an absolute path, starts with an escaped slash.
    QVERIFY2(bytes.startsWith("{\"generation\":2,\"migrationOutcome\":\"no_legacy_credentials\","
                              "\"namespace\":\"\\/"),
             bytes.constData());
    // Compact output: no line breaks anywhere.
    QVERIFY(!bytes.contains('\n'));
    const Store::Envelope envelope = fixture.envelope();
    // The seal opens only with authenticated data made of the namespace, generation and outcome,
    // the same values the envelope shows in clear.
    const QByteArray plaintext = fixture.cipher()->open(
        envelope.sealed,
        Store::authenticatedData(fixture.directory(), 2, QStringLiteral("no_legacy_credentials")));
    // The snapshot is sorted and slash-escaped as well. legacyRecoveryBound is written even when
    // false, while an absent device identifier leaves no key at all.
    QCOMPARE(plaintext,
             QByteArray("{\"credentials\":{\"oauthState\":\"a\\/b\"},\"generation\":2,"
                        "\"legacyMigration\":{\"completedAt\":\"2026-01-02T03:04:05.678Z\","
                        "\"outcome\":\"no_legacy_credentials\"},\"legacyRecoveryBound\":false,"
                        "\"schemaVersion\":1,\"type\":\"varrow.protected-credentials.v1\"}"));
}

// Each row names the damage done to the vault file after a good write and the error every later
// operation must give.
void TestProtectedFileCredentialStore::readerRefusesUnsafeVaultFiles_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("error");
    QTest::newRow("symbolic link") << "symlink"
                                   << "file:fileReadNoPermission";
    QTest::newRow("second hard link") << "hardlink"
                                      << "protectedStorageInvalid";
    QTest::newRow("foreign owner") << "nobody"
                                   << "protectedStorageInvalid";
    QTest::newRow("group readable") << "0640"
                                    << "protectedStorageInvalid";
    QTest::newRow("other readable") << "0604"
                                    << "protectedStorageInvalid";
    QTest::newRow("oversized") << "oversized"
                               << "file:fileReadNoPermission";
    QTest::newRow("empty") << "empty"
                           << "protectedStorageInvalid";
    QTest::newRow("folder in its place") << "folder"
                                         << "file:fileReadCorruptFile";
    QTest::newRow("named pipe") << "fifo"
                                << "file:fileReadNoPermission";
}

void TestProtectedFileCredentialStore::readerRefusesUnsafeVaultFiles()
{
    QFETCH(QString, damage);
    QFETCH(QString, error);
    const CredentialVaultFixture fixture;
    const auto store = fixture.store();
    store->write(QStringLiteral("secret"), CredentialKey::deviceCredential);
    const QString path = fixture.snapshotPath();
    const QByteArray encoded = QFile::encodeName(path);
    const QString elsewhere = fixture.root() + QStringLiteral("/elsewhere.json");

    if (damage == QLatin1String("symlink")) {
        QVERIFY(QFile::rename(path, elsewhere));
        // The file moves away and a symbolic link to it takes its place.
        QVERIFY(QFile::link(elsewhere, path));
    } else if (damage == QLatin1String("hardlink")) {
        // A second name for the same file raises its link count to two.
        QCOMPARE(::link(encoded.constData(), QFile::encodeName(elsewhere).constData()), 0);
    } else if (damage == QLatin1String("nobody")) {
        if (!test::chownToNobody(path)) {
            // Handing a file to another user needs privileges this run may not have.
            QSKIP("cannot hand a file to another user here");
        }
    } else if (damage.startsWith(QLatin1Char('0'))) {
        // The row name is an octal mode: "0640" makes the file group-readable.
        QCOMPARE(::chmod(encoded.constData(), mode_t(damage.toUInt(nullptr, 8))), 0);
    } else if (damage == QLatin1String("oversized")) {
        // One byte over the largest document the store accepts.
        test::writeFile(path, QByteArray(Store::maxDocumentBytes + 1, ' '), 0600);
    } else if (damage == QLatin1String("empty")) {
        test::writeFile(path, {}, 0600);
    } else if (damage == QLatin1String("folder")) {
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkdir(path));
    } else if (damage == QLatin1String("fifo")) {
        QVERIFY(QFile::remove(path));
        QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
    }

    QCOMPARE(vaultErrorOf([&] { store->read(CredentialKey::oauthState); }), error);
    // Never repaired or replaced: every operation keeps failing the same way.
    QCOMPARE(vaultErrorOf([&] { store->write(QStringLiteral("x"), CredentialKey::oauthState); }),
             error);
    // The refusal creates no temporary file and leaves the damaged entry where it was.
    QVERIFY(fixture.temporaryFiles().isEmpty());
    QVERIFY(exists(path));
}

void TestProtectedFileCredentialStore::tamperedEnvelopeIsRefused_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("error");
    // Bound into the authenticated data: the seal no longer opens.
    QTest::newRow("generation") << "generation" << QJsonValue(3) << "protectedStorageInvalid";
    QTest::newRow("migration outcome")
        << "migrationOutcome" << QJsonValue("imported") << "protectedStorageInvalid";
    QTest::newRow("type") << "type" << QJsonValue("varrow.other.v1") << "protectedStorageInvalid";
    QTest::newRow("schema version")
        << "schemaVersion" << QJsonValue(2) << "protectedStorageInvalid";
    QTest::newRow("namespace") << "namespace" << QJsonValue("/elsewhere")
                               << "protectedStorageInvalid";
    // These fail as soon as the envelope is decoded, before the seal is tried.
    QTest::newRow("negative generation") << "generation" << QJsonValue(-1) << "decoding";
    QTest::newRow("generation as text") << "generation" << QJsonValue("2") << "decoding";
    // An undefined value marks the field for removal rather than replacement.
    QTest::newRow("missing sealed") << "sealed" << QJsonValue(QJsonValue::Undefined) << "decoding";
}

void TestProtectedFileCredentialStore::tamperedEnvelopeIsRefused()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(QString, error);
    const CredentialVaultFixture fixture;
    const auto store = fixture.store();
    store->write(QStringLiteral("secret"), CredentialKey::deviceCredential);

    QJsonObject envelope = json::parseObject(fixture.fileBytes());
    if (value.isUndefined()) {
        envelope.remove(key);
    } else {
        envelope.insert(key, value);
    }
    // Written back in the store's own style, so only the one field differs from what the store
    // wrote.
    writeJson(fixture.snapshotPath(), envelope);
    QCOMPARE(vaultErrorOf([&] { store->read(CredentialKey::deviceCredential); }), error);
}

// value is the credential expected when no error comes; an empty one means there is nothing to
// compare.
void TestProtectedFileCredentialStore::changesKeepingTheFileStatusAreSeen_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("value");
    QTest::newRow("a character of the seal") << "seal"
                                             << "protectedStorageInvalid" << QString();
    QTest::newRow("the earlier vault put back") << "earlier"
                                                << "none"
                                                << "secret-a";
}

// A store opens the same file content only once; whatever changes the content, even in place
// with the file's inode, size and times kept, is read and opened afresh.
void TestProtectedFileCredentialStore::changesKeepingTheFileStatusAreSeen()
{
    QFETCH(QString, change);
    QFETCH(QString, error);
    QFETCH(QString, value);
    const CredentialVaultFixture fixture;
    const auto store = fixture.store();
    // Escaped slashes make the size vary from seal to seal: sealed again until a file that holds
    // "secret-b" has the size of an earlier one that held "secret-a".
    QHash<qsizetype, QByteArray> holdingA;
    QByteArray earlier;
    // Up to 200 rounds of two writes each; the check below fails the test if by then no secret-b
    // file matched the size of a secret-a file.
    for (int attempt = 0; attempt < 200 && earlier.isEmpty(); ++attempt) {
        store->write(QStringLiteral("secret-a"), CredentialKey::deviceCredential);
        holdingA.insert(fixture.fileBytes().size(), fixture.fileBytes());
        store->write(QStringLiteral("secret-b"), CredentialKey::deviceCredential);
        earlier = holdingA.value(fixture.fileBytes().size());
    }
    QVERIFY(!earlier.isEmpty());
    // This read makes the store open, and keep, the secret-b content before that content is
    // changed under it.
    QCOMPARE(store->read(CredentialKey::deviceCredential), QStringLiteral("secret-b"));

    QByteArray bytes = fixture.fileBytes();
    if (change == QLatin1String("seal")) {
        const QByteArray field = "\"ciphertextBase64\":\"";
        // Eight characters into the base64 ciphertext. If the field were missing, indexOf's -1
        // would leave at equal to field.size() + 7, which the check below rejects.
        qsizetype at = bytes.indexOf(field) + field.size() + 8;
        QVERIFY(at > field.size() + 8);
        // A letter, not a part of an escaped slash: the document stays JSON, the seal does not.
        while (!std::isalpha(static_cast<unsigned char>(bytes[at]))) {
            ++at;
        }
        // Swapping A and B keeps the length, so the file's size stays the same and the text stays
        // valid base64 and JSON, but the seal no longer opens.
        bytes[at] = bytes[at] == 'A' ? 'B' : 'A';
    } else {
        bytes = earlier;
    }
    overwriteKeepingStatus(fixture.snapshotPath(), bytes);
    // A failing check inside the helper returns only from the helper, so the test stops here by
    // hand.
    if (QTest::currentTestFailed()) {
        return;
    }

    std::optional<QString> read;
    // With the earlier vault put back, the read succeeds and gives secret-a: the store sees the
    // content change even though inode, size and times are the ones it saw before.
    QCOMPARE(vaultErrorOf([&] { read = store->read(CredentialKey::deviceCredential); }), error);
    if (!value.isEmpty()) {
        QCOMPARE(read, value);
    }
}

void TestProtectedFileCredentialStore::tamperedSnapshotIsRefused_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("error");
    QTest::newRow("key differing in case") << "case"
                                           << "file:fileReadCorruptFile";
    QTest::newRow("unknown key") << "unknown"
                                 << "file:fileReadCorruptFile";
    QTest::newRow("oversized value") << "value"
                                     << "file:fileReadCorruptFile";
    QTest::newRow("type") << "type"
                          << "file:fileReadCorruptFile";
    QTest::newRow("schema version") << "version"
                                    << "file:fileReadCorruptFile";
    QTest::newRow("generation differs") << "generation"
                                        << "file:fileReadCorruptFile";
    QTest::newRow("outcome differs") << "outcome"
                                     << "file:fileReadCorruptFile";
    QTest::newRow("no migration record") << "migration"
                                         << "file:fileReadCorruptFile";
    QTest::newRow("bound without pending recovery") << "bound"
                                                    << "file:fileReadCorruptFile";
    QTest::newRow("identifier without binding") << "unbound"
                                                << "file:fileReadCorruptFile";
    QTest::newRow("identifier too long") << "long"
                                         << "file:fileReadCorruptFile";
    QTest::newRow("value not text") << "number"
                                    << "decoding";
    QTest::newRow("not JSON") << "garbage"
                              << "decoding";
}

void TestProtectedFileCredentialStore::tamperedSnapshotIsRefused()
{
    QFETCH(QString, damage);
    QFETCH(QString, error);
    const CredentialVaultFixture fixture;
    // Every row starts from a valid snapshot at generation 5 with no credentials, then breaks one
    // rule.
    Store::Snapshot snapshot = storedSnapshot(5);
    // When set, the envelope states these values instead of the snapshot's own, so the clear
    // fields and the sealed snapshot disagree.
    std::optional<QString> outcome;
    std::optional<quint64> generation;

    if (damage == QLatin1String("case")) {
        snapshot.credentials[QStringLiteral("DeviceCredential")] = QStringLiteral("s");
    } else if (damage == QLatin1String("unknown")) {
        snapshot.credentials[QStringLiteral("apiKey")] = QStringLiteral("s");
    } else if (damage == QLatin1String("value")) {
        snapshot.credentials[QStringLiteral("deviceSession")] =
            repeated(QStringLiteral("v"), 65537);
    } else if (damage == QLatin1String("type")) {
        snapshot.type = QStringLiteral("varrow.protected-credentials.v2");
    } else if (damage == QLatin1String("version")) {
        snapshot.schemaVersion = 2;
    } else if (damage == QLatin1String("generation")) {
        // The envelope says 6 while the sealed snapshot says 5.
        generation = 6;
    } else if (damage == QLatin1String("outcome")) {
        // The envelope says imported while the snapshot records no legacy credentials.
        outcome = QStringLiteral("imported");
    } else if (damage == QLatin1String("migration")) {
        // The snapshot has no migration record while the envelope still names an outcome.
        snapshot.legacyMigration.reset();
        outcome = QStringLiteral("no_legacy_credentials");
    } else if (damage == QLatin1String("bound")) {
        // A binding under the no_legacy_credentials outcome, where no recovery is pending.
        snapshot.legacyRecoveryBound = true;
    } else if (damage == QLatin1String("unbound")) {
        // A pending recovery with a device identifier but no binding.
        snapshot = storedSnapshot(5, Outcome::legacyUnavailable);
        snapshot.legacyRecoveryDeviceID = QStringLiteral("device");
    } else if (damage == QLatin1String("long")) {
        // 257 bytes, one over the identifier limit, on an otherwise valid binding.
        snapshot = storedSnapshot(5, Outcome::legacyUnavailable);
        snapshot.legacyRecoveryBound = true;
        snapshot.legacyRecoveryDeviceID = repeated(QStringLiteral("d"), 257);
    }

    // In one row deviceSession becomes a JSON number; in the other the document is cut off right
    // after its first key.
    if (damage == QLatin1String("number") || damage == QLatin1String("garbage")) {
        // Sealed by hand: the records cannot express these.
        fixture.plantPlaintext(
            damage == QLatin1String("number")
                ? snapshot.plaintext().replace("\"credentials\":{}",
                                               "\"credentials\":{\"deviceSession\":5}")
                : QByteArray("{\"credentials\":"),
            QStringLiteral("no_legacy_credentials"), 5);
    } else {
        fixture.plant(snapshot, outcome, generation);
    }
    const auto store = fixture.store();
    // Each damaged snapshot is refused on the first read.
    QCOMPARE(vaultErrorOf([&] { store->read(CredentialKey::oauthState); }), error);
}

void TestProtectedFileCredentialStore::vaultFromAnotherNamespaceIsRefused()
{
    const CredentialVaultFixture fixture;
    fixture.store()->write(QStringLiteral("secret"), CredentialKey::deviceCredential);

    // A second service folder beside the first, holding a byte-for-byte copy of its vault.
    const QString otherFolder = fixture.root() + QStringLiteral("/Varrow/Credentials/other");
    QVERIFY(QDir().mkpath(otherFolder));
    QVERIFY(
        QFile::copy(fixture.snapshotPath(), otherFolder + QStringLiteral("/credentials.v1.json")));
    const auto other = fixture.store({}, otherFolder);
    // The copy names the first folder as its namespace, which the seal binds, so the other store
    // refuses it rather than reading it.
    QCOMPARE(vaultErrorOf([&] { other->read(CredentialKey::deviceCredential); }),
             QStringLiteral("protectedStorageInvalid"));
}

// A folder that already exists with a loose mode is tightened; the other setups are refused and no
// snapshot is written.
void TestProtectedFileCredentialStore::folderChecks_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("error");
    QTest::newRow("loose mode is repaired") << "0755"
                                            << "none";
    QTest::newRow("foreign owner") << "nobody"
                                   << "protectedStorageInvalid";
    QTest::newRow("symbolic link to a folder") << "symlink"
                                               << "file:fileWriteNoPermission";
    QTest::newRow("regular file") << "file"
                                  << "file:fileWriteFileExists";
}

void TestProtectedFileCredentialStore::folderChecks()
{
    QFETCH(QString, setup);
    QFETCH(QString, error);
    const CredentialVaultFixture fixture;
    const QString folder = fixture.directory();
    // Creates only the parent folders; each setup decides what stands at the vault folder's own
    // path.
    QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));

    if (setup == QLatin1String("0755")) {
        QVERIFY(QDir().mkdir(folder));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    } else if (setup == QLatin1String("nobody")) {
        QVERIFY(QDir().mkdir(folder));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        if (!test::chownToNobody(folder)) {
            QSKIP("cannot hand a folder to another user here");
        }
    } else if (setup == QLatin1String("symlink")) {
        const QString real = fixture.root() + QStringLiteral("/real");
        QVERIFY(QDir().mkdir(real));
        // The vault folder's path becomes a symbolic link to a real folder.
        QVERIFY(QFile::link(real, folder));
    } else if (setup == QLatin1String("file")) {
        test::writeFile(folder, "not a folder", 0600);
    }

    const auto store = fixture.store();
    QCOMPARE(vaultErrorOf([&] { store->read(CredentialKey::oauthState); }), error);
    if (error == QLatin1String("none")) {
        // Repaired to 0700, with the vault created in it as generation 1.
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(fixture.envelope().generation, quint64(1));
    } else {
        QVERIFY(!exists(fixture.snapshotPath()));
    }
}

void TestProtectedFileCredentialStore::lockFileChecks_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("error");
    QTest::newRow("loose mode is repaired") << "0644"
                                            << "none";
    QTest::newRow("foreign owner") << "nobody"
                                   << "protectedStorageInvalid";
    QTest::newRow("folder in its place") << "folder"
                                         << "posix:21"; // EISDIR
    QTest::newRow("symbolic link") << "symlink"
                                   << "posix:40"; // ELOOP, never followed
}

void TestProtectedFileCredentialStore::lockFileChecks()
{
    QFETCH(QString, setup);
    QFETCH(QString, error);
    const CredentialVaultFixture fixture;
    const auto store = fixture.store();
    // The write creates the lock file that each setup then changes.
    store->write(QStringLiteral("secret"), CredentialKey::deviceCredential);
    const QString lock = fixture.lockPath();
    const QString target = fixture.root() + QStringLiteral("/target");

    if (setup == QLatin1String("0644")) {
        QCOMPARE(::chmod(QFile::encodeName(lock).constData(), 0644), 0);
    } else if (setup == QLatin1String("nobody")) {
        if (!test::chownToNobody(lock)) {
            QSKIP("cannot hand a file to another user here");
        }
    } else if (setup == QLatin1String("folder")) {
        QVERIFY(QFile::remove(lock));
        QVERIFY(QDir().mkdir(lock));
    } else if (setup == QLatin1String("symlink")) {
        QVERIFY(QFile::remove(lock));
        // A 0644 target, to see whether anything follows the link.
        test::writeFile(target, {}, 0644);
        QVERIFY(QFile::link(target, lock));
    }

    QCOMPARE(vaultErrorOf([&] { store->read(CredentialKey::deviceCredential); }), error);
    if (error == QLatin1String("none")) {
        QCOMPARE(modeOf(lock), mode_t(0600));
    }
    // The store neither follows the link nor changes the target's mode.
    if (setup == QLatin1String("symlink")) {
        QCOMPARE(modeOf(target), mode_t(0644));
    }
}

void TestProtectedFileCredentialStore::generationStopsAtItsMaximum()
{
    const CredentialVaultFixture fixture;
    // One below the maximum, so the next write reaches it.
    fixture.plant(storedSnapshot(Store::maxGeneration - 1));
    const auto store = fixture.store();

    store->write(QStringLiteral("last"), CredentialKey::oauthState);
    QCOMPARE(fixture.envelope().generation, Store::maxGeneration);
    // The maximum is the largest signed 64-bit integer and is written as a plain JSON number.
    QVERIFY(fixture.fileBytes().contains("\"generation\":9223372036854775807,"));

    const QByteArray before = fixture.fileBytes();
    // Past the maximum every change is refused and the file stays as it was, while reading still
    // works.
    QCOMPARE(vaultErrorOf([&] { store->write(QStringLiteral("more"), CredentialKey::oauthState); }),
             QStringLiteral("protectedStorageInvalid"));
    QCOMPARE(vaultErrorOf([&] { store->remove(CredentialKey::oauthState); }),
             QStringLiteral("protectedStorageInvalid"));
    QCOMPARE(fixture.fileBytes(), before);
    QCOMPARE(store->read(CredentialKey::oauthState), QStringLiteral("last"));
}

void TestProtectedFileCredentialStore::failedWriteLeavesNoTemporaryAndTheOldFile()
{
    const CredentialVaultFixture fixture;
    const auto store = fixture.store();
    store->write(QStringLiteral("old"), CredentialKey::oauthState);
    QVERIFY(fixture.temporaryFiles().isEmpty());
    const QByteArray before = fixture.fileBytes();

    // A file-size limit below the envelope's size makes the write of the temporary file fail
    // half-way (EFBIG) after it was created.
    struct rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ would otherwise end the process when the limit is crossed; with the signal ignored,
    // the write fails with EFBIG instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so the saved limit can be restored without privileges.
    small.rlim_cur = 256;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString error =
        vaultErrorOf([&] { store->write(QStringLiteral("new"), CredentialKey::oauthState); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QCOMPARE(error, QStringLiteral("posix:%1").arg(EFBIG));
    // The half-written temporary file is removed and the old file keeps its bytes.
    QVERIFY(fixture.temporaryFiles().isEmpty());
    QCOMPARE(fixture.fileBytes(), before);
    QCOMPARE(store->read(CredentialKey::oauthState), QStringLiteral("old"));
}

void TestProtectedFileCredentialStore::concurrentCallersLoseNoWrite()
{
    // Threads share one instance (the in-process lock) and two instances share the folder (the
    // file lock, which separate descriptors take in turn even within one process).
    const CredentialVaultFixture fixture;
    const std::shared_ptr<Store> stores[] = {fixture.store(), fixture.store()};
    // Each thread writes its own key, so the last value of every key is known.
    const CredentialKey keys[] = {CredentialKey::marquenAccessToken, CredentialKey::deviceSession,
                                  CredentialKey::oauthState, CredentialKey::oauthVerifier};
    constexpr int writesPerThread = 15;
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    // Threads 0 and 2 write through the first instance and read through the second; threads 1 and
    // 3 do the reverse.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 1; i <= writesPerThread; ++i) {
                const QString value = QStringLiteral("%1-%2").arg(t).arg(i);
                try {
                    stores[t % 2]->write(value, keys[t]);
                    if (stores[(t + 1) % 2]->read(keys[t]) != value) {
                        ++failures;
                    }
                } catch (...) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    QCOMPARE(failures.load(), 0);
    // 61 is 1 for the vault's creation plus 4 × 15 writes: no write was lost or merged with
    // another.
    QCOMPARE(fixture.envelope().generation, quint64(1 + 4 * writesPerThread));
    for (int t = 0; t < 4; ++t) {
        // Each key ends with its thread's last value; oauthState, written by thread 2, ends as
        // 2-15.
        QCOMPARE(stores[0]->read(keys[t]), QStringLiteral("%1-%2").arg(t).arg(writesPerThread));
    }
}

void TestProtectedFileCredentialStore::serviceFolderIsOneSegment()
{
    QCOMPARE(Store::directoryPath(QStringLiteral("com.brimfold.varrow.desktop")),
             QDir::homePath() +
                 QStringLiteral("/.local/share/Varrow/Credentials/com.brimfold.varrow.desktop"));
    // Slashes are percent-encoded, so the service name stays one folder segment and cannot climb
    // out of the credentials folder.
    QCOMPARE(Store::directoryPath(QStringLiteral("../x/y.desktop")),
             QDir::homePath() +
                 QStringLiteral("/.local/share/Varrow/Credentials/..%2Fx%2Fy.desktop"));
    // A bare .. is encoded whole, since as a segment it would name the parent folder.
    QCOMPARE(Store::directoryPath(QStringLiteral("..")),
             QDir::homePath() + QStringLiteral("/.local/share/Varrow/Credentials/%2E%2E"));

    const Store store(QStringLiteral("com.example.desktop"), nullptr);
    QCOMPARE(store.ns(), Store::directoryPath(QStringLiteral("com.example.desktop")));
    QCOMPARE(store.snapshotPath(), store.ns() + QStringLiteral("/credentials.v1.json"));
    QCOMPARE(store.lockPath(), store.ns() + QStringLiteral("/.credentials.lock"));
    QVERIFY(!exists(store.ns())); // construction touches no disk

    // A relative folder is made absolute against the current folder and cleaned: a/./b/../c/
    // becomes a/c.
    const Store relative(QStringLiteral("a/./b/../c/"), nullptr, nullptr);
    QCOMPARE(relative.ns(), QDir::currentPath() + QStringLiteral("/a/c"));
}

void TestProtectedFileCredentialStore::keptSecretsAreLockedAndGoWithTheirSnapshot_data()
{
    QTest::addColumn<QString>("replacement");
    QTest::newRow("written over") << "write";
    QTest::newRow("changed by another store") << "other";
    QTest::newRow("every credential removed, as at sign-out") << "sign-out";
}

// Between operations a store keeps the snapshot it opened last. Its secrets are kept as the device
// key is, locked in memory and left out of core dumps, and go when another snapshot takes its
// place.
void TestProtectedFileCredentialStore::keptSecretsAreLockedAndGoWithTheirSnapshot()
{
    QFETCH(QString, replacement);
    const CredentialVaultFixture fixture;
    const auto store = fixture.store();
    const QString first = QStringLiteral("kept-secret-first-5c0e1f9a7d2b");
    const QString second = QStringLiteral("kept-secret-second-93b4e6a18f07");
    // A second credential, to see that it moves with the new snapshot while the first secret goes.
    store->write(QStringLiteral("refresh-token-8e2d"), CredentialKey::marquenRefreshToken);
    store->write(first, CredentialKey::deviceSession);
    QCOMPARE(store->read(CredentialKey::deviceSession), first);
    // Locked where the limit on locked memory allows it (root has none), and where the address
    // sanitizer does not make mlock do nothing.
    rlimit lockable{};
    QCOMPARE(::getrlimit(RLIMIT_MEMLOCK, &lockable), 0);
    // Locking is checked only where it can succeed: not under the address sanitizer, and only as
    // root, with no limit, or with at least 1 MiB lockable.
    const bool mayLock =
        !addressSanitized && (::geteuid() == 0 || lockable.rlim_cur == RLIM_INFINITY ||
                              lockable.rlim_cur >= 1024 * 1024);
    // Exactly one region left out of core dumps holds the kept secret.
    UndumpedCopies copies = undumpedCopiesOf(first);
    QCOMPARE(copies.regions, 1);
    if (mayLock) {
        QCOMPARE(copies.unlocked, 0);
    }

    std::optional<QString> expected;
    if (replacement == QLatin1String("write")) {
        store->write(second, CredentialKey::deviceSession);
        expected = second;
    } else if (replacement == QLatin1String("other")) {
        fixture.store()->write(second, CredentialKey::deviceSession);
        expected = second;
    } else {
        QList<CredentialMutation> everything;
        // Every key, taken from the enum's own table.
        for (const auto& [key, name] : EnumTable<CredentialKey>::entries) {
            everything.append(CredentialMutation::remove(key));
        }
        store->apply(everything);
    }
    // The read makes the store take the new snapshot, even when another instance wrote it.
    QCOMPARE(store->read(CredentialKey::deviceSession), expected);
    // The old snapshot's secret is gone from memory left out of dumps. The refresh token moves
    // with the new snapshot and is gone only when nothing is left.
    QCOMPARE(undumpedCopiesOf(first).regions, 0);
    QCOMPARE(undumpedCopiesOf(QStringLiteral("refresh-token-8e2d")).regions, expected ? 1 : 0);
    if (expected) {
        copies = undumpedCopiesOf(second);
        QCOMPARE(copies.regions, 1);
        if (mayLock) {
            QCOMPARE(copies.unlocked, 0);
        }
    }
}

void TestProtectedFileCredentialStore::secretsLeaveNoCopyBehind_data()
{
    // Around the part looked for, so that the texts take each way through the JSON.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("plain") << QString() << QString();
    // Slash, quote, backslash and newline, each escaped in JSON.
    QTest::newRow("escaped after") << QString() << QStringLiteral("/\"\\\n");
    QTest::newRow("escaped before") << QStringLiteral("\t/") << QString();
    // A two-byte character and one outside the BMP.
    QTest::newRow("beyond ASCII after") << QString() << QStringLiteral("\u00e9\U0001F600");
    QTest::newRow("beyond ASCII before") << QStringLiteral("\u20ac") << QString();
    // About 29000 ASCII characters, well under the 65536-byte limit and spanning many pages.
    QTest::newRow("long") << QString(20000, QLatin1Char('x')) << QString(9000, QLatin1Char('y'));
}

// The secrets a store writes, reads and opens are, once the operations are over, only in the
// locked memory of the snapshots kept, and nowhere once every credential is removed (as at
// sign-out): every other buffer that held one was wiped before it was freed.
void TestProtectedFileCredentialStore::secretsLeaveNoCopyBehind()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    const CredentialVaultFixture fixture;
    const auto store = fixture.store();
    const auto other = fixture.store();
    // Made here, and wiped here: "<before>vault-secret-<row>-<key>-b05a3f6e<after>", a row's own
    // so that what an earlier row left behind is not found again.
    QList<SplitText> parts;
    QList<QString> secrets;
    for (const CredentialKey key : allCases<CredentialKey>()) {
        // The hash of the row name, in hex, makes every row's texts its own.
        parts.append({QStringLiteral("vault-secret-%1-").arg(qHash(QTest::currentDataTag()), 0, 16),
                      rawValue(key) + QStringLiteral("-b05a3f6e")});
        // Put together in its own buffer, with no temporary that holds the parts together.
        const auto& [first, second] = parts.last();
        QString& secret = secrets.emplace_back();
        secret.reserve(before.size() + first.size() + second.size() + after.size());
        secret.append(before).append(first).append(second).append(after);
    }
    // Compares each read with its secret, then wipes the returned copy before acting on the
    // result, so the check leaves no copy; only the result is returned, never the values.
    const auto readsBack = [&](ProtectedFileCredentialStore& reader) {
        for (qsizetype i = 0; i < secrets.size(); ++i) {
            std::optional<QString> read = reader.read(allCases<CredentialKey>()[std::size_t(i)]);
            const bool same = read == secrets[i]; // never printed
            if (read) {
                crypto::wipeUnshared(*read);
            }
            if (!same) {
                return false;
            }
        }
        return true;
    };
    {
        QList<CredentialMutation> writes;
        for (qsizetype i = 0; i < secrets.size(); ++i) {
            writes.append(
                CredentialMutation::write(allCases<CredentialKey>()[std::size_t(i)], secrets[i]));
        }
        // Written by one store and read back by both, then written again by the other and read
        // back by the first, so each side opens a snapshot it did not write.
        store->apply(writes);
        QVERIFY(readsBack(*store));
        QVERIFY(readsBack(*other)); // opened afresh
        other->apply(writes);
        QVERIFY(readsBack(*store)); // what the other wrote, opened afresh
    }
    for (QString& secret : secrets) {
        // The test's own texts must no longer be shared with the store before they are wiped.
        QVERIFY2(secret.isDetached(), "the store still shares a text it was given");
        crypto::wipeUnshared(secret);
    }
    // Any region still holding a whole secret must be one left out of core dumps, where the kept
    // snapshots sit.
    int outside = 0;
    for (const Holder& holder : holdersOf(parts)) {
        outside += holder.undumped ? 0 : 1;
    }
    QCOMPARE(outside, 0);

    QList<CredentialMutation> everything;
    for (const CredentialKey key : allCases<CredentialKey>()) {
        everything.append(CredentialMutation::remove(key));
    }
    store->apply(everything);
    // The read makes the second instance give up its kept snapshot for the empty one, after which
    // no copy remains anywhere.
    QCOMPARE(other->read(CredentialKey::deviceSession), std::nullopt);
    QCOMPARE(holdersOf(parts).size(), 0);
}

// Each row gives a snapshot that is refused only after the parser has passed the secret: a number
// after it, broken JSON after it, or a valid document of another type.
void TestProtectedFileCredentialStore::refusedSnapshotsLeaveNoSecretBehind_data()
{
    QTest::addColumn<QByteArray>("after"); // what follows the secret
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QString>("error");
    const QByteArray type = Store::snapshotType;
    QTest::newRow("a number after it") << QByteArray(",\"deviceSession\":5") << type << "decoding";
    QTest::newRow("not JSON after it") << QByteArray(",") << type << "decoding";
    QTest::newRow("another type of snapshot")
        << QByteArray() << QByteArray("varrow.protected-credentials.v2")
        << "file:fileReadCorruptFile";
}

// A snapshot refused after its secret was read leaves that secret nowhere.
void TestProtectedFileCredentialStore::refusedSnapshotsLeaveNoSecretBehind()
{
    QFETCH(QByteArray, after);
    QFETCH(QByteArray, type);
    QFETCH(QString, error);
    const CredentialVaultFixture fixture;
    const SplitText secret{
        QStringLiteral("refused-secret-%1-").arg(qHash(QTest::currentDataTag()), 0, 16),
        QStringLiteral("4c9e0b7a2d51")};
    {
        // "credentials":{"deviceCredential":"<secret>"<after>}, put together in its own buffer.
        const QByteArray around = storedSnapshot(5).plaintext().replace(Store::snapshotType, type);
        const QByteArray empty = "\"credentials\":{}";
        const qsizetype at = around.indexOf(empty);
        QVERIFY(at >= 0);
        const QByteArray first = secret.first.toUtf8();
        const QByteArray second = secret.second.toUtf8();
        crypto::WipedBytes plaintext{QByteArray()};
        // The 64 spare bytes cover the 37 bytes of literal text, so no append reallocates and
        // leaves a partial copy in freed memory.
        plaintext.bytes.reserve(around.size() + first.size() + second.size() + after.size() + 64);
        plaintext.bytes.append(QByteArrayView(around).first(at))
            .append("\"credentials\":{\"deviceCredential\":\"")
            .append(first)
            .append(second)
            .append("\"")
            .append(after)
            .append("}")
            .append(QByteArrayView(around).sliced(at + empty.size()));
        // Sealed as generation 5 with the no_legacy_credentials outcome, matching the snapshot's
        // own fields, so only the spliced part is wrong.
        fixture.plantPlaintext(plaintext.bytes, QStringLiteral("no_legacy_credentials"), 5);
    }
    const auto store = fixture.store();
    QCOMPARE(vaultErrorOf([&] { store->read(CredentialKey::deviceCredential); }), error);
    // The refused snapshot leaves no copy of the secret in any private writable region, whether
    // dumped or not.
    QCOMPARE(holdersOf({secret}).size(), 0);
}

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this source file.
QTEST_GUILESS_MAIN(TestProtectedFileCredentialStore)
#include "tst_protectedfilecredentialstore.moc"
