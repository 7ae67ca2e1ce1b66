/*
 * Tests the strict decoders for the bundle transaction journal and the embedded bundle identity,
 * and the journal's on-disk form. The data-driven rows feed JSON bytes to `decode`, and the
 * `outcomeOf` helpers reduce each result to "ok", the decoder's error text, or "json error". A row
 * therefore states which of the three outcomes its bytes must produce. Other tests pin the
 * 16384-byte limit, the exact encoded bytes, `atPhase`, and how `write` and `load` behave on disk.
 * The last test covers `read` from a bundle: an oversized document, a missing document and a
 * symbolic link.
 */
#include "base/Json.h"
#include "base/OwnerPrivateFile.h"
#include "core/update/VarrowBundleTransactionJournal.h"
#include "core/update/VarrowEmbeddedBundleIdentity.h"
#include "core/update/VarrowNubelError.h"
#include "core/update/VarrowNubelTrust.h"
#include "support/TestBundles.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace varrow;

namespace {

// These are the exact texts the decoders report for rejected content. Rows compare against them,
// so a wording change in the decoders breaks these tests.
const QString journalInvalid = QStringLiteral("Varrow bundle transaction journal is invalid.");
const QString identityInvalid = QStringLiteral("Varrow embedded bundle identity is invalid.");
// This is the prefix followed by 36 lowercase hex digits and hyphens. Rows below vary its case,
// length and trailing characters.
const QString transactionID = QStringLiteral("nubel_0123abcd-0123-4567-89ab-cdef01234567");

// The valid journal has eight keys. Each row changes one of them, and strict reading rejects any
// extra key.
QJsonObject validJournal()
{
    return {
        {"type", "varrow.bundle-transaction.v1"},
        {"schemaVersion", 1},
        {"transactionId", transactionID},
        {"installedBuild", 5},
        {"candidateBuild", 6},
        {"stagedBundlePath", "/home/u/.local/share/Varrow/Nubel/staging/x/candidate/Varrow.app"},
        {"phase", "candidate_prepared"},
        {"updatedAt", "2026-12-11T02:00:31.123Z"},
    };
}

QByteArray bytesOf(const QJsonObject& object)
{
    // The compact form has no whitespace, so each character added to a string value adds exactly
    // one byte. `sizeLimit` depends on this.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// What reading the bytes gives: "ok", the installFailed text, or "json error".
QString outcomeOfJournal(const QByteArray& bytes)
{
    try {
        VarrowBundleTransactionJournal::decode(bytes);
        return QStringLiteral("ok");
    } catch (const VarrowNubelError& error) {
        return error.text();
    } catch (const json::DecodingError&) {
        return QStringLiteral("json error");
    }
}

QString outcomeOfIdentity(const QByteArray& bytes)
{
    try {
        VarrowEmbeddedBundleIdentity::decode(bytes);
        return QStringLiteral("ok");
    } catch (const VarrowNubelError& error) {
        return error.text();
    } catch (const json::DecodingError&) {
        return QStringLiteral("json error");
    }
}

// Converts the support library's identity document to an object so that rows can edit its keys.
QJsonObject identity(qint64 build)
{
    return QJsonDocument::fromJson(test::identityDocument(build)).object();
}

} // namespace

class TestTransactionJournal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void strictReading_data();
    void strictReading();
    void sizeLimit();
    void writtenForm();
    void loadAndWrite();
    void identityReading_data();
    void identityReading();
    void identityFile();
};

void TestTransactionJournal::strictReading_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("outcome");
    // `insert` replaces an existing key or adds a new one, so the same helper covers changed
    // values and extra keys.
    const auto with = [](const QString& key, const QJsonValue& value) {
        QJsonObject object = validJournal();
        object.insert(key, value);
        return bytesOf(object);
    };
    const auto without = [](const QString& key) {
        QJsonObject object = validJournal();
        object.remove(key);
        return bytesOf(object);
    };
    QTest::newRow("valid") << bytesOf(validJournal()) << "ok";
    // Fractional seconds are optional, but the `T` separator and the `Z` zone are required.
    QTest::newRow("whole-second updatedAt") << with("updatedAt", "2026-12-11T02:00:31Z") << "ok";
    QTest::newRow("fractional updatedAt") << with("updatedAt", "2026-12-11T02:00:31.5Z") << "ok";
    QTest::newRow("updatedAt with a space and no zone")
        << with("updatedAt", "2026-12-11 02:00:31") << journalInvalid;
    QTest::newRow("ninth key") << with("note", "x") << journalInvalid;
    QTest::newRow("no updatedAt") << without("updatedAt") << journalInvalid;
    QTest::newRow("null updatedAt") << with("updatedAt", QJsonValue::Null) << journalInvalid;
    QTest::newRow("phase done") << with("phase", "done") << journalInvalid;
    // Together with `candidate_prepared` in the valid journal, these are the accepted phases;
    // "done" is not one of them.
    for (const char* phase : {"preparing_candidate", "candidate_installed", "active",
                              "rolling_back", "rolled_back", "finalized"}) {
        QTest::addRow("phase %s", phase) << with("phase", phase) << "ok";
    }
    QTest::newRow("other type") << with("type", "varrow.bundle-transaction.v2") << journalInvalid;
    QTest::newRow("schema 2") << with("schemaVersion", 2) << journalInvalid;
    // The number 1 is accepted, but the string "1" is not.
    QTest::newRow("schema as text") << with("schemaVersion", "1") << journalInvalid;
    // 36 letters are accepted, so only the length and the character set are checked, not the
    // grouping of the hyphens.
    QTest::newRow("identifier of 36 hex and hyphens")
        << with("transactionId", "nubel_" + QString(36, 'a')) << "ok";
    QTest::newRow("identifier with upper case")
        << with("transactionId", "nubel_0123ABCD-0123-4567-89ab-cdef01234567") << journalInvalid;
    // `chopped(1)` drops the final digit, leaving 35 characters after the prefix.
    QTest::newRow("identifier of 35")
        << with("transactionId", transactionID.chopped(1)) << journalInvalid;
    QTest::newRow("identifier with a line feed")
        << with("transactionId", transactionID + "\n") << journalInvalid;
    // Both builds are set to 5; a journal whose candidate build equals its installed build is
    // rejected.
    QTest::newRow("equal builds") << bytesOf([] {
        QJsonObject o = validJournal();
        o["installedBuild"] = 5;
        o["candidateBuild"] = 5;
        return o;
    }()) << journalInvalid;
    // Zero and non-integer build numbers are both rejected.
    QTest::newRow("installed build 0") << with("installedBuild", 0) << journalInvalid;
    QTest::newRow("fractional build") << with("candidateBuild", 6.5) << journalInvalid;
    // An empty staged path is accepted: decoding does not inspect the path.
    QTest::newRow("staged path not checked") << with("stagedBundlePath", "") << "ok";
    // Valid JSON that is not an object gets the invalid text, not the JSON error.
    QTest::newRow("array") << QByteArray("[1,2]") << journalInvalid;
    QTest::newRow("not JSON") << QByteArray("phase=active") << "json error";
    QTest::newRow("empty") << QByteArray() << "json error";
}

void TestTransactionJournal::strictReading()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, outcome);
    QCOMPARE(outcomeOfJournal(bytes), outcome);
}

void TestTransactionJournal::sizeLimit()
{
    // Padding inside the staged path keeps the document valid.
    QJsonObject object = validJournal();
    // `base` is the size of the valid journal. Appending `16384 - base` letters to the path makes
    // the document exactly 16384 bytes; for a base of 300, that is 16084 letters.
    const qsizetype base = bytesOf(object).size();
    object["stagedBundlePath"] =
        object["stagedBundlePath"].toString() + QString(16384 - base, QLatin1Char('a'));
    QCOMPARE(bytesOf(object).size(), 16384);
    QCOMPARE(outcomeOfJournal(bytesOf(object)), QStringLiteral("ok"));
    // One more letter makes 16385 bytes, which is rejected.
    object["stagedBundlePath"] = object["stagedBundlePath"].toString() + "a";
    QCOMPARE(outcomeOfJournal(bytesOf(object)), journalInvalid);
}

void TestTransactionJournal::writtenForm()
{
    const auto journal = VarrowBundleTransactionJournal::decode(bytesOf(validJournal()));
    // The encoded form is compact, with keys in alphabetical order and a single trailing newline.
    const QByteArray expected =
        "{\"candidateBuild\":6,\"installedBuild\":5,\"phase\":\"candidate_prepared\","
        "\"schemaVersion\":1,\"stagedBundlePath\":\"/home/u/.local/share/Varrow/Nubel/staging/x/"
        "candidate/Varrow.app\",\"transactionId\":\"nubel_0123abcd-0123-4567-89ab-cdef01234567\","
        "\"type\":\"varrow.bundle-transaction.v1\",\"updatedAt\":\"2026-12-11T02:00:31.123Z\"}\n";
    QCOMPARE(journal.encoded(), expected);
    // Decoding the encoded bytes must give an equal journal.
    QCOMPARE(VarrowBundleTransactionJournal::decode(journal.encoded()), journal);

    // `atPhase` returns a copy with only the phase and the time changed. The time is written with
    // millisecond precision and a `Z`, so 6 ms appears as ".006".
    const auto later = journal.atPhase(VarrowBundleTransactionPhase::active,
                                       QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5, 6), Qt::UTC));
    QCOMPARE(later.phase, VarrowBundleTransactionPhase::active);
    QCOMPARE(later.updatedAt, QStringLiteral("2027-01-02T03:04:05.006Z"));
    QCOMPARE(later.transactionID, journal.transactionID);
}

void TestTransactionJournal::loadAndWrite()
{
    QTemporaryDir home;
    const QString folder = home.filePath("Nubel");
    const QString path = folder + "/bundle-transaction.json";
    // Loading a journal whose file and folder are both missing gives no journal rather than an
    // error.
    QCOMPARE(VarrowBundleTransactionJournal::load(path), std::nullopt);

    // The folder is made; a leftover temporary file from a crash is cleared first.
    auto journal = VarrowBundleTransactionJournal::decode(bytesOf(validJournal()));
    // The first write creates the Nubel folder.
    journal.write(path);
    // A leftover temporary file stands in for an interrupted write. After the next write, only the
    // journal is left in the folder, hidden files included.
    test::writeFile(folder + "/bundle-transaction.tmp", "half", 0600);
    journal =
        journal.atPhase(VarrowBundleTransactionPhase::active, QDateTime::currentDateTimeUtc());
    journal.write(path);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.endsWith("}\n"));
    // The file ends in its only newline.
    QCOMPARE(bytes.count('\n'), 1);
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The written file has mode 0600.
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             QStringList{"bundle-transaction.json"});
    QCOMPARE(VarrowBundleTransactionJournal::load(path), journal);

    // The reader checks size and content only.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    // A file loosened to 0644 still loads, because reading checks only size and content.
    QCOMPARE(VarrowBundleTransactionJournal::load(path), journal);

    // A corrupt journal blocks with the JSON error, an oversized one is invalid.
    test::writeFile(path, "{", 0600);
    // A truncated document gives the JSON error, not the invalid text.
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, VarrowBundleTransactionJournal::load(path));
    // 20000 spaces would not parse as JSON. Getting the invalid text instead of a `DecodingError`
    // shows the size is checked before parsing.
    test::writeFile(path, QByteArray(20000, ' '), 0600);
    try {
        VarrowBundleTransactionJournal::load(path);
        QFAIL("read");
    } catch (const VarrowNubelError& error) {
        QCOMPARE(error.text(), journalInvalid);
    }
}

void TestTransactionJournal::identityReading_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("outcome");
    const auto with = [](const QString& key, const QJsonValue& value) {
        QJsonObject object = identity(4);
        object.insert(key, value);
        return bytesOf(object);
    };
    // The identity document with its channel key removed, for the row that requires a channel.
    QJsonObject noChannel = identity(4);
    noChannel.remove("channel");
    QTest::newRow("valid") << bytesOf(identity(4)) << "ok";
    // The version value is not checked; an array or null is accepted.
    QTest::newRow("version of any value") << with("version", QJsonArray{1, "x"}) << "ok";
    QTest::newRow("version null") << with("version", QJsonValue::Null) << "ok";
    // The build must be a positive integer number. Zero, a negative number, a fraction and a
    // string are all rejected.
    QTest::newRow("build 0") << with("build", 0) << identityInvalid;
    QTest::newRow("build -3") << with("build", -3) << identityInvalid;
    QTest::newRow("build 4.5") << with("build", 4.5) << identityInvalid;
    QTest::newRow("build as text") << with("build", "4") << identityInvalid;
    QTest::newRow("architecture x86_64") << with("architecture", "x86_64") << identityInvalid;
    QTest::newRow("platform macos") << with("platform", "macos") << identityInvalid;
    QTest::newRow("other product") << with("productId", "other") << identityInvalid;
    QTest::newRow("other app") << with("appId", "com.brimfold.other") << identityInvalid;
    QTest::newRow("other package") << with("packageId", "com.brimfold.other") << identityInvalid;
    QTest::newRow("no channel") << bytesOf(noChannel) << identityInvalid;
    // The identity document has nine keys, and a tenth is rejected just like the journal's ninth.
    QTest::newRow("tenth key") << with("extra", 1) << identityInvalid;
    QTest::newRow("not JSON") << QByteArray("build=4") << "json error";
    // Unlike malformed text, an empty array is valid JSON, so it gets the invalid text.
    QTest::newRow("array") << QByteArray("[]") << identityInvalid;
}

void TestTransactionJournal::identityReading()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, outcome);
    QCOMPARE(outcomeOfIdentity(bytes), outcome);
    if (outcome == QLatin1String("ok")) {
        // For accepted rows, the build also comes through decoding unchanged.
        QCOMPARE(VarrowEmbeddedBundleIdentity::decode(bytes).build, 4);
    }
}

void TestTransactionJournal::identityFile()
{
    QTemporaryDir dir;
    const QString bundle = dir.filePath("Varrow.app");
    test::TestBundle layout;
    layout.build = 12;
    // The test bundle carries an identity document with build 12, at the path `documentPath`
    // gives.
    test::makeBundle(bundle, layout);
    QCOMPARE(VarrowEmbeddedBundleIdentity::read(bundle).build, 12);

    const QString document = VarrowEmbeddedBundleIdentity::documentPath(bundle);
    // The JSON stays valid, but 16384 spaces of padding push the document over the limit.
    test::writeFile(document, bytesOf(identity(12)) + QByteArray(16384, ' '), 0644);
    try {
        VarrowEmbeddedBundleIdentity::read(bundle);
        QFAIL("read");
    } catch (const VarrowNubelError& error) {
        QCOMPARE(error.text(), identityInvalid);
    }

    // No document: the file error, not the "invalid" one.
    QVERIFY(QFile::remove(document));
    try {
        VarrowEmbeddedBundleIdentity::read(bundle);
        QFAIL("read");
    } catch (const files::UnsafeFileError& error) {
        QCOMPARE(error.violation(), files::Violation::notFound);
    }
    // Never through a symbolic link.
    test::writeFile(dir.filePath("elsewhere.json"), bytesOf(identity(99)), 0644);
    // The link points to a valid document with build 99, yet reading through it still throws the
    // file error.
    QVERIFY(QFile::link(dir.filePath("elsewhere.json"), document));
    QVERIFY_THROWS_EXCEPTION(files::UnsafeFileError, VarrowEmbeddedBundleIdentity::read(bundle));
}

QTEST_GUILESS_MAIN(TestTransactionJournal)
#include "tst_transactionjournal.moc"
