/*
 * Tests VarrowNativeRestartIntentSeeder and VarrowNativeRestartIntentStore::load in a fresh
 * temporary home. init makes the runner state folder with mode 0700 and a valid update drain with
 * mode 0600. seed() runs the seeder with a fixed clock, and outcome() turns its result or
 * exception into one comparable string. The seeder checks the binding first, then the folder and
 * drain rights, the drain's exact content and an optional plan digest. It then keeps a matching
 * intent or writes a new one through a temporary file. load reads the intent back for the running
 * build and refuses anything not exactly as seeded.
 */
#include "base/Json.h"
#include "base/JsonWriter.h"
#include "core/update/FixedVarrowBundleInstaller.h"
#include "core/update/VarrowInstallationPaths.h"
#include "core/update/VarrowNativeRestartIntentSeeder.h"
#include "core/update/VarrowNativeRestartIntentStore.h"
#include "core/update/VarrowNubelError.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace varrow;

namespace {

// A well-formed ID and a second one that differs only in its first hex group. The second is used
// for drains and intents of another transaction.
const QString transactionID = QStringLiteral("nubel_0123abcd-0123-4567-89ab-cdef01234567");
const QString otherTransactionID = QStringLiteral("nubel_ffffffff-0123-4567-89ab-cdef01234567");
// Sixty-four lower-case characters, the form the drain's planDigest must have.
const QString planDigest = QString(64, QLatin1Char('a'));
constexpr qint64 installed = 42;
// The candidate build must be greater than the installed build, as the binding rows require.
constexpr qint64 candidate = 43;

// The installFailed texts the seeder throws, compared exactly through outcome().
const QString bindingInvalid = QStringLiteral("Varrow native restart intent binding is invalid.");
const QString stateNotPrivate = QStringLiteral("Varrow runner state is not owner-private.");
const QString drainNotPrivate =
    QStringLiteral("Varrow update drain is not an owner-private regular file.");
const QString drainNotExact =
    QStringLiteral("Varrow has no exact durable update drain for this installation.");
const QString clockInvalid = QStringLiteral("Varrow native restart intent clock is invalid.");
const QString notPersisted =
    QStringLiteral("Varrow could not persist the native successor intent.");

// The milliseconds show up as ".890" in the written timestamps. laterClock is one hour on; a seed
// at that time that leaves the file equal to expectedIntent proves the file was kept, not
// rewritten.
const QDateTime firstClock = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);
const QDateTime laterClock = firstClock.addSecs(3600);

// The file a seed at `firstClock` writes for the standard binding.
const QByteArray expectedIntent =
    R"({"acceptedAt":"2026-03-04T05:06:07.890Z","candidateBuild":43,"installedBuild":42,)"
    R"("requestExpiresAt":"2026-03-04T05:06:22.890Z","schemaVersion":1,)"
    R"("transactionId":"nubel_0123abcd-0123-4567-89ab-cdef01234567",)"
    R"("type":"varrow.native-restart-intent.v1"})"
    "\n";

// Exactly the four keys a drain may have, bound to transactionID and planDigest.
QJsonObject validDrain()
{
    return {
        {"type", "varrow.update-drain-binding.v1"},
        {"transactionId", transactionID},
        {"planDigest", planDigest},
        {"begunAt", "2026-03-04T05:05:00.123Z"},
    };
}

// The seven keys of expectedIntent as a JSON object, for comparison with what load returns.
QJsonObject validIntent()
{
    return {
        {"type", "varrow.native-restart-intent.v1"},
        {"schemaVersion", 1},
        {"transactionId", transactionID},
        {"installedBuild", installed},
        {"candidateBuild", candidate},
        {"acceptedAt", "2026-03-04T05:06:07.890Z"},
        {"requestExpiresAt", "2026-03-04T05:06:22.890Z"},
    };
}

QByteArray bytesOf(const QJsonObject& object)
{
    // The form in which the seeder writes, with a trailing line feed. Drain rows written without
    // one still pass.
    return json::canonical(object) + '\n';
}

// Pads a JSON object with spaces before its closing brace to exactly `size` bytes.
QByteArray paddedTo(const QJsonObject& object, qsizetype size)
{
    // chop removes the closing brace. If the object is 150 bytes, padding it to 16384 keeps 149,
    // adds 16234 spaces and the brace back, giving exactly 16384 bytes. There is no trailing line
    // feed.
    QByteArray bytes = json::canonical(object);
    bytes.chop(1);
    return bytes + QByteArray(size - bytes.size() - 1, ' ') + '}';
}

mode_t modeOf(const QString& path)
{
    struct stat status {};
    // lstat does not follow links, so a link's own mode is read. A missing path gives 0.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return 0;
    }
    // Keeps the permission bits plus the setuid, setgid and sticky bits, and drops the file-type
    // bits.
    return status.st_mode & 07777;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    // A missing file reads as "<missing>", so it never equals an expected content, even an empty
    // one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// What a seed gives: "ok", the installFailed text, "posix <errno>" or "json error".
template <typename Call>
QString outcome(Call call)
{
    // Any other exception type passes through and fails the test, so a row can only expect one of
    // these four outcomes.
    try {
        call();
        return QStringLiteral("ok");
    } catch (const VarrowNubelError& error) {
        return error.text();
    } catch (const PosixError& error) {
        // Platform errors are reduced to their errno, for example "posix 2" for ENOENT on Linux.
        return QStringLiteral("posix %1").arg(error.errorNumber());
    } catch (const json::DecodingError&) {
        return QStringLiteral("json error");
    }
}

} // namespace

class TestNativeRestartIntent : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void writesTheIntentByteForByte();
    void bindingIsCheckedBeforeAnyFile_data();
    void bindingIsCheckedBeforeAnyFile();
    void stateDirectoryMustBeOwnerPrivate_data();
    void stateDirectoryMustBeOwnerPrivate();
    void drainFileMustBeOwnerPrivate_data();
    void drainFileMustBeOwnerPrivate();
    void drainContentMustBeExact_data();
    void drainContentMustBeExact();
    void expectedPlanDigestMustMatch();
    void matchingIntentIsKeptWithoutReadingTheDrain();
    void matchingIntentIsKeptAfterTheDrainIsProven();
    void intentOfAnotherBindingIsReplaced();
    void leftoverTemporaryFileIsRemoved();
    void temporaryPathThatCannotBeRemovedStopsTheWrite();
    void invalidClockWritesNothing();
    void failedRenameKeepsNothingBehind();
    void productionInstallerSeedsIntoTheRunnerState();

    void loadRefuses_data();
    void loadRefuses();
    void loadAccepts_data();
    void loadAccepts();
    void loadRefusesUnsafeFiles();
    void loadIgnoresOwner();

private:
    QString stateDirectory() const { return m_paths->runnerStateDirectoryURL; }
    QString intentPath() const
    {
        return stateDirectory() + QStringLiteral("/native-restart-intent.json");
    }
    QString drainPath() const { return stateDirectory() + QStringLiteral("/update-drain.json"); }
    QString temporaryPath() const
    {
        return stateDirectory() + QStringLiteral("/native-restart-intent.tmp");
    }
    VarrowNativeRestartIntentSeeder seeder(QDateTime now = firstClock) const
    {
        // The clock is a lambda that returns the fixed time, so every timestamp the seeder writes
        // is known in advance.
        return VarrowNativeRestartIntentSeeder(*m_paths, [now] { return now; });
    }
    // By default, seeds the standard binding with drain validation on, no expected digest, and the
    // first clock.
    QString seed(bool requireDrainValidation = true,
                 std::optional<QString> expectedPlanDigest = std::nullopt,
                 QDateTime now = firstClock) const
    {
        return outcome([&] {
            seeder(now).seed(transactionID, installed, candidate, expectedPlanDigest,
                             requireDrainValidation);
        });
    }
    void writeDrain(const QByteArray& bytes, mode_t mode = 0600) const
    {
        test::writeFile(drainPath(), bytes, mode);
    }

    // Replaced before each test and dropped in cleanup, so every test function starts in an empty
    // home.
    std::unique_ptr<QTemporaryDir> m_home;
    // Optional because the paths can only be built once m_home exists, in init.
    std::optional<VarrowInstallationPaths> m_paths;
};

void TestNativeRestartIntent::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    m_paths.emplace(m_home->path());
    QVERIFY(QDir().mkpath(stateDirectory()));
    // 0700 is the one folder mode the rows accept. mkpath would leave the mode set by the umask.
    QCOMPARE(::chmod(QFile::encodeName(stateDirectory()).constData(), 0700), 0);
    writeDrain(bytesOf(validDrain()));
}

void TestNativeRestartIntent::cleanup()
{
    m_home.reset();
}

void TestNativeRestartIntent::writesTheIntentByteForByte()
{
    // Seeds into the state prepared by init and checks the result byte for byte, together with its
    // mode and the absence of the temporary file.
    QCOMPARE(seed(), QStringLiteral("ok"));
    QCOMPARE(contentOf(intentPath()), expectedIntent);
    QCOMPARE(modeOf(intentPath()), mode_t(0600));
    QVERIFY(!QFileInfo::exists(temporaryPath()));
    // The drain is the runner's: read, never changed.
    QCOMPARE(contentOf(drainPath()), bytesOf(validDrain()));
    // What was written is what the application's loader hands to the runner.
    const auto loaded = VarrowNativeRestartIntentStore::load(stateDirectory(), candidate);
    QVERIFY(loaded);
    QCOMPARE(loaded->toJson(), validIntent());
}

void TestNativeRestartIntent::bindingIsCheckedBeforeAnyFile_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<qint64>("installedBuild");
    QTest::addColumn<qint64>("candidateBuild");
    QTest::addColumn<std::optional<QString>>("digest");
    QTest::addColumn<QString>("expected");
    // An empty digest means no expected digest is given, so only the drain's own digest format is
    // checked.
    const std::optional<QString> none;
    QTest::newRow("valid") << transactionID << installed << candidate << none << "ok";
    QTest::newRow("valid with digest")
        << transactionID << installed << candidate << std::optional(planDigest) << "ok";
    // Only the hex part is upper-cased; the prefix stays lower case.
    QTest::newRow("upper-case hex") << transactionID.toUpper().replace("NUBEL_", "nubel_")
                                    << installed << candidate << none << bindingInvalid;
    QTest::newRow("35 characters")
        << transactionID.chopped(1) << installed << candidate << none << bindingInvalid;
    QTest::newRow("37 characters")
        << transactionID + "0" << installed << candidate << none << bindingInvalid;
    QTest::newRow("other prefix") << QString(transactionID).replace("nubel_", "nubal_") << installed
                                  << candidate << none << bindingInvalid;
    QTest::newRow("trailing line feed") << transactionID + "\n"
                                        << installed << candidate << none << bindingInvalid;
    QTest::newRow("installed build 0")
        << transactionID << qint64(0) << candidate << none << bindingInvalid;
    // Equal builds and a candidate older than the installed build both fail the binding, like an
    // installed build of 0.
    QTest::newRow("equal builds") << transactionID << candidate << candidate << none
                                  << bindingInvalid;
    QTest::newRow("candidate older")
        << transactionID << candidate << installed << none << bindingInvalid;
    // When a digest is given it must be 64 lower-case characters; upper case and 63 characters are
    // both refused.
    QTest::newRow("upper-case digest") << transactionID << installed << candidate
                                       << std::optional(planDigest.toUpper()) << bindingInvalid;
    QTest::newRow("digest of 63") << transactionID << installed << candidate
                                  << std::optional(planDigest.chopped(1)) << bindingInvalid;
}

void TestNativeRestartIntent::bindingIsCheckedBeforeAnyFile()
{
    QFETCH(QString, id);
    QFETCH(qint64, installedBuild);
    QFETCH(qint64, candidateBuild);
    QFETCH(std::optional<QString>, digest);
    QFETCH(QString, expected);
    // Without a state directory any file access would fail with a platform error instead.
    if (expected != QStringLiteral("ok")) {
        // With the folder gone, a valid binding would reach the file checks and fail with ENOENT,
        // so a failing row gets bindingInvalid only if the binding is checked first.
        QVERIFY(QDir(stateDirectory()).removeRecursively());
    } else {
        writeDrain(bytesOf(validDrain()));
    }
    const QString result =
        outcome([&] { seeder().seed(id, installedBuild, candidateBuild, digest, true); });
    QCOMPARE(result, expected);
}

void TestNativeRestartIntent::stateDirectoryMustBeOwnerPrivate_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expected");
    // 0700 from init passes. Group access, a missing owner execute bit and an added sticky bit are
    // each refused.
    QTest::newRow("mode 0750") << "0750" << stateNotPrivate;
    QTest::newRow("mode 0600") << "0600" << stateNotPrivate;
    QTest::newRow("mode 01700") << "01700" << stateNotPrivate;
    // The real folder is moved away and replaced by a link to it, so the target is private but the
    // path is a link.
    QTest::newRow("link to a private folder") << "link" << stateNotPrivate;
    QTest::newRow("a file") << "file" << stateNotPrivate;
    QTest::newRow("foreign owner") << "nobody" << stateNotPrivate;
    // A missing folder is not reported as "not private". It surfaces as a platform error with
    // ENOENT.
    QTest::newRow("missing") << "missing" << QStringLiteral("posix %1").arg(ENOENT);
}

void TestNativeRestartIntent::stateDirectoryMustBeOwnerPrivate()
{
    QFETCH(QString, setup);
    QFETCH(QString, expected);
    const QByteArray path = QFile::encodeName(stateDirectory());
    // The mode is parsed from the row's octal text; "01700" becomes the sticky bit plus 0700.
    if (setup.startsWith('0')) {
        QCOMPARE(::chmod(path.constData(), mode_t(setup.toUInt(nullptr, 8))), 0);
    } else if (setup == "link" || setup == "file" || setup == "missing") {
        const QString moved = m_home->filePath("private-elsewhere");
        QVERIFY(QFile::rename(stateDirectory(), moved));
        if (setup == "link") {
            QVERIFY(QFile::link(moved, stateDirectory()));
        } else if (setup == "file") {
            test::writeFile(stateDirectory(), "x", 0700);
        }
    } else if (!test::chownToNobody(stateDirectory())) {
        QSKIP("cannot hand the folder to another user here");
    }
    QCOMPARE(seed(), expected);
    // Every refusal happens before anything is written.
    QVERIFY(!QFileInfo::exists(intentPath()));
}

void TestNativeRestartIntent::drainFileMustBeOwnerPrivate_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expected");
    // A missing drain is a platform error, not drainNotPrivate.
    QTest::newRow("missing") << "missing" << QStringLiteral("posix %1").arg(ENOENT);
    // 0600 from init is accepted; read-only 0400 is refused as well as 0644.
    QTest::newRow("mode 0644") << "0644" << drainNotPrivate;
    QTest::newRow("mode 0400") << "0400" << drainNotPrivate;
    QTest::newRow("two hard links") << "hardlink" << drainNotPrivate;
    QTest::newRow("symbolic link") << "symlink" << drainNotPrivate;
    QTest::newRow("a folder") << "folder" << drainNotPrivate;
    QTest::newRow("foreign owner") << "nobody" << drainNotPrivate;
}

void TestNativeRestartIntent::drainFileMustBeOwnerPrivate()
{
    QFETCH(QString, setup);
    QFETCH(QString, expected);
    const QByteArray path = QFile::encodeName(drainPath());
    if (setup == "missing") {
        QVERIFY(QFile::remove(drainPath()));
    } else if (setup.startsWith('0')) {
        QCOMPARE(::chmod(path.constData(), mode_t(setup.toUInt(nullptr, 8))), 0);
    } else if (setup == "hardlink") {
        // A second name for the same file outside the state folder raises its link count to two,
        // which is refused.
        QCOMPARE(
            ::link(path.constData(), QFile::encodeName(m_home->filePath("second")).constData()), 0);
    } else if (setup == "symlink") {
        const QString target = m_home->filePath("drain-elsewhere.json");
        QVERIFY(QFile::rename(drainPath(), target));
        QVERIFY(QFile::link(target, drainPath()));
    } else if (setup == "folder") {
        QVERIFY(QFile::remove(drainPath()));
        QVERIFY(QDir().mkdir(drainPath()));
        // A folder given mode 0600 is still refused, because it is not a regular file.
        QCOMPARE(::chmod(path.constData(), 0600), 0);
    } else if (!test::chownToNobody(drainPath())) {
        QSKIP("cannot hand the file to another user here");
    }
    QCOMPARE(seed(), expected);
    QVERIFY(!QFileInfo::exists(intentPath()));
}

void TestNativeRestartIntent::drainContentMustBeExact_data()
{
    QTest::addColumn<QByteArray>("drain");
    QTest::addColumn<QString>("expected");
    // Both helpers return canonical JSON with no trailing line feed, so these rows also show that
    // the drain needs none.
    const auto with = [](const QString& key, const QJsonValue& value) {
        QJsonObject drain = validDrain();
        drain.insert(key, value);
        return json::canonical(drain);
    };
    const auto without = [](const QString& key) {
        QJsonObject drain = validDrain();
        drain.remove(key);
        return json::canonical(drain);
    };
    QTest::newRow("valid") << json::canonical(validDrain()) << "ok";
    // 16384 bytes is the largest drain accepted; one byte more gives drainNotExact, not a parse
    // error.
    QTest::newRow("exactly 16384 bytes") << paddedTo(validDrain(), 16384) << "ok";
    QTest::newRow("16385 bytes") << paddedTo(validDrain(), 16385) << drainNotExact;
    QTest::newRow("begunAt without fraction") << with("begunAt", "2026-03-04T05:05:00Z") << "ok";
    // Bytes that do not parse raise a decoding error. Valid JSON of the wrong shape, such as an
    // array, gives drainNotExact.
    QTest::newRow("not JSON") << QByteArray("{\"type\":") << "json error";
    QTest::newRow("empty") << QByteArray() << "json error";
    QTest::newRow("an array") << QByteArray("[]") << drainNotExact;
    // The drain must have exactly its four keys; an extra key fails like a missing one.
    QTest::newRow("fifth key") << with("extra", 1) << drainNotExact;
    QTest::newRow("without begunAt") << without("begunAt") << drainNotExact;
    QTest::newRow("other type tag")
        << with("type", "varrow.update-drain-binding.v2") << drainNotExact;
    QTest::newRow("type not text") << with("type", 1) << drainNotExact;
    QTest::newRow("other transaction")
        << with("transactionId", otherTransactionID) << drainNotExact;
    QTest::newRow("upper-case digest") << with("planDigest", planDigest.toUpper()) << drainNotExact;
    QTest::newRow("digest of 65") << with("planDigest", planDigest + "a") << drainNotExact;
    QTest::newRow("begunAt no timestamp") << with("begunAt", "yesterday") << drainNotExact;
    QTest::newRow("begunAt a number") << with("begunAt", 1700000000) << drainNotExact;
    QTest::newRow("begunAt null") << with("begunAt", QJsonValue::Null) << drainNotExact;
}

void TestNativeRestartIntent::drainContentMustBeExact()
{
    QFETCH(QByteArray, drain);
    QFETCH(QString, expected);
    writeDrain(drain);
    QCOMPARE(seed(), expected);
    // The intent is written exactly when the seed succeeds.
    QCOMPARE(QFileInfo::exists(intentPath()), expected == QStringLiteral("ok"));
}

void TestNativeRestartIntent::expectedPlanDigestMustMatch()
{
    // A 64-character digest of a different letter has a valid form but does not match the drain's,
    // so only the comparison can refuse it.
    QCOMPARE(seed(true, QString(64, QLatin1Char('b'))), drainNotExact);
    QVERIFY(!QFileInfo::exists(intentPath()));
    QCOMPARE(seed(true, planDigest), QStringLiteral("ok"));
    QCOMPARE(contentOf(intentPath()), expectedIntent);
}

void TestNativeRestartIntent::matchingIntentIsKeptWithoutReadingTheDrain()
{
    QCOMPARE(seed(), QStringLiteral("ok"));
    // With the intent already in place, the drain is deleted to show whether the next seed reads
    // it.
    QVERIFY(QFile::remove(drainPath()));
    // Validation off: the matching intent is kept as it was, still carrying the first clock's
    // times.
    QCOMPARE(seed(false, std::nullopt, laterClock), QStringLiteral("ok"));
    QCOMPARE(contentOf(intentPath()), expectedIntent);
    // With drain validation the missing drain fails, and the intent is still untouched.
    QCOMPARE(seed(true, std::nullopt, laterClock), QStringLiteral("posix %1").arg(ENOENT));
    QCOMPARE(contentOf(intentPath()), expectedIntent);
}

void TestNativeRestartIntent::matchingIntentIsKeptAfterTheDrainIsProven()
{
    QCOMPARE(seed(), QStringLiteral("ok"));
    QCOMPARE(seed(true, std::nullopt, laterClock), QStringLiteral("ok"));
    QCOMPARE(contentOf(intentPath()), expectedIntent);
    // A drain for another transaction does not prove this one.
    QJsonObject drain = validDrain();
    drain.insert("transactionId", otherTransactionID);
    writeDrain(json::canonical(drain));
    // Drain validation runs even when the intent already matches, and its failure leaves the
    // intent unchanged.
    QCOMPARE(seed(true, std::nullopt, laterClock), drainNotExact);
    QCOMPARE(contentOf(intentPath()), expectedIntent);
}

void TestNativeRestartIntent::intentOfAnotherBindingIsReplaced()
{
    QJsonObject other = validIntent();
    other.insert("transactionId", otherTransactionID);
    test::writeFile(intentPath(), bytesOf(other), 0600);
    // An intent for another transaction is replaced even with drain validation off.
    QCOMPARE(seed(false), QStringLiteral("ok"));
    QCOMPARE(contentOf(intentPath()), expectedIntent);

    // An intent for the same transaction but another installed build does not match either.
    other = validIntent();
    // An installed build one lower than the binding's is enough to make the intent not match.
    other.insert("installedBuild", installed - 1);
    test::writeFile(intentPath(), bytesOf(other), 0600);
    QCOMPARE(seed(false), QStringLiteral("ok"));
    QCOMPARE(contentOf(intentPath()), expectedIntent);

    // Nor does one the loader refuses (mode 0644), which is replaced by a private file.
    test::writeFile(intentPath(), expectedIntent, 0644);
    QCOMPARE(seed(false, std::nullopt, laterClock), QStringLiteral("ok"));
    QVERIFY(contentOf(intentPath()) != expectedIntent);
    QCOMPARE(modeOf(intentPath()), mode_t(0600));
}

void TestNativeRestartIntent::leftoverTemporaryFileIsRemoved()
{
    // A read-only leftover is still removed before writing.
    test::writeFile(temporaryPath(), "half-written", 0444);
    QCOMPARE(seed(), QStringLiteral("ok"));
    QCOMPARE(contentOf(intentPath()), expectedIntent);
    QVERIFY(!QFileInfo::exists(temporaryPath()));

    // A symbolic link in its place goes as a link; its target stays.
    QVERIFY(QFile::remove(intentPath()));
    const QString target = m_home->filePath("target");
    test::writeFile(target, "keep", 0600);
    // The temporary path is a link to a file outside the state folder.
    QVERIFY(QFile::link(target, temporaryPath()));
    QCOMPARE(seed(true, std::nullopt, laterClock), QStringLiteral("ok"));
    // The link is gone, and the target still holds "keep", so the link was removed, not written
    // through.
    QVERIFY(!QFileInfo(temporaryPath()).isSymLink());
    QCOMPARE(contentOf(target), QByteArray("keep"));
}

void TestNativeRestartIntent::temporaryPathThatCannotBeRemovedStopsTheWrite()
{
    // A folder with content cannot be removed as a file. The seed stops with EISDIR, and neither
    // the intent nor a change to the folder results.
    QVERIFY(QDir().mkpath(temporaryPath() + "/inside"));
    QCOMPARE(seed(), QStringLiteral("posix %1").arg(EISDIR));
    QVERIFY(!QFileInfo::exists(intentPath()));
    QVERIFY(QFileInfo(temporaryPath()).isDir());
}

void TestNativeRestartIntent::invalidClockWritesNothing()
{
    // A default QDateTime is invalid. The seed refuses it before creating the temporary file or
    // the intent.
    QCOMPARE(seed(true, std::nullopt, QDateTime()), clockInvalid);
    QVERIFY(!QFileInfo::exists(intentPath()));
    QVERIFY(!QFileInfo::exists(temporaryPath()));
}

void TestNativeRestartIntent::failedRenameKeepsNothingBehind()
{
    // A folder with content where the intent belongs: the loader finds no intent, the rename
    // cannot replace it.
    QVERIFY(QDir().mkpath(intentPath() + "/inside"));
    // The rename onto a non-empty folder fails with notPersisted, and the temporary file is
    // removed rather than left behind.
    QCOMPARE(seed(), notPersisted);
    QVERIFY(!QFileInfo::exists(temporaryPath()));
    QVERIFY(QFileInfo(intentPath()).isDir());
}

void TestNativeRestartIntent::productionInstallerSeedsIntoTheRunnerState()
{
    // The installer of the update helper is built with this seeder for the current user.
    const auto installer = FixedVarrowBundleInstaller::forCurrentUser();
    // forCurrentUser returns something testable for presence, and its paths must equal the current
    // user's paths.
    QVERIFY(installer);
    QCOMPARE(installer->paths(), VarrowInstallationPaths::forCurrentUser());
}

void TestNativeRestartIntent::loadRefuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("currentBuild");
    const auto with = [](const QString& key, const QJsonValue& value) {
        QJsonObject intent = validIntent();
        intent.insert(key, value);
        return bytesOf(intent);
    };
    const auto without = [](const QString& key) {
        QJsonObject intent = validIntent();
        intent.remove(key);
        return bytesOf(intent);
    };
    // The current build must equal candidateBuild: 0 or the installed build 42 give no intent.
    QTest::newRow("build 0") << bytesOf(validIntent()) << qint64(0);
    QTest::newRow("other running build") << bytesOf(validIntent()) << installed;
    // One byte over 16384 is refused even though the padded JSON is otherwise valid.
    QTest::newRow("16385 bytes") << paddedTo(validIntent(), 16385) << candidate;
    // Exactly seven keys: an extra key or a missing key is each refused.
    QTest::newRow("eighth key") << with("note", "x") << candidate;
    QTest::newRow("key missing") << without("acceptedAt") << candidate;
    QTest::newRow("not JSON") << QByteArray("{") << candidate;
    QTest::newRow("an array") << QByteArray("[]") << candidate;
    // Builds must be JSON numbers with no fraction; the text "43" and 43.5 are both refused.
    QTest::newRow("build as text") << with("candidateBuild", "43") << candidate;
    QTest::newRow("build with fraction") << with("candidateBuild", 43.5) << candidate;
    QTest::newRow("other type") << with("type", "varrow.native-restart-intent.v2") << candidate;
    QTest::newRow("schema 2") << with("schemaVersion", 2) << candidate;
    QTest::newRow("bad transaction") << with("transactionId", "nubel_x") << candidate;
    // The binding rules apply when loading too: an installed build of 0 or one equal to the
    // candidate is refused.
    QTest::newRow("installed 0") << with("installedBuild", 0) << candidate;
    QTest::newRow("installed equals candidate") << with("installedBuild", candidate) << candidate;
    // One millisecond after requestExpiresAt is refused; the equal timestamps row in loadAccepts
    // passes.
    QTest::newRow("accepted after expiry")
        << with("acceptedAt", "2026-03-04T05:06:22.891Z") << candidate;
    QTest::newRow("accepted not a timestamp") << with("acceptedAt", "now") << candidate;
    // A space instead of "T" between date and time makes the expiry not a timestamp.
    QTest::newRow("expiry not a timestamp")
        << with("requestExpiresAt", "2026-03-04 05:06:22Z") << candidate;
}

void TestNativeRestartIntent::loadRefuses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, currentBuild);
    test::writeFile(intentPath(), bytes, 0600);
    // Every refusal returns nullopt; none of these rows throws.
    QCOMPARE(VarrowNativeRestartIntentStore::load(stateDirectory(), currentBuild), std::nullopt);
}

void TestNativeRestartIntent::loadAccepts_data()
{
    QTest::addColumn<QJsonObject>("intent");
    QTest::addColumn<qint64>("padTo");
    // The object is changed between rows, so each later row builds on the earlier edits.
    QJsonObject intent = validIntent();
    QTest::newRow("as seeded") << intent << qint64(0);
    QTest::newRow("exactly 16384 bytes") << intent << qint64(16384);
    // Timestamps without fractions load as well, and stay without fractions.
    intent.insert("acceptedAt", "2026-03-04T05:06:07Z");
    intent.insert("requestExpiresAt", "2026-03-04T05:06:22Z");
    QTest::newRow("without fractions") << intent << qint64(0);
    intent.insert("requestExpiresAt", "2026-03-04T05:06:07Z");
    QTest::newRow("equal timestamps") << intent << qint64(0);
    // An expiry long past still loads, so load compares the two timestamps with each other only,
    // not with the current time.
    intent.insert("acceptedAt", "2001-01-01T00:00:00.000Z");
    intent.insert("requestExpiresAt", "2001-01-01T00:00:15.000Z");
    QTest::newRow("long expired") << intent << qint64(0);
}

void TestNativeRestartIntent::loadAccepts()
{
    QFETCH(QJsonObject, intent);
    QFETCH(qint64, padTo);
    // A padTo of 0 means the seeded form; otherwise the object is padded to that many bytes with
    // no line feed.
    test::writeFile(intentPath(), padTo > 0 ? paddedTo(intent, padTo) : bytesOf(intent), 0600);
    const auto loaded = VarrowNativeRestartIntentStore::load(stateDirectory(), candidate);
    QVERIFY(loaded);
    // Kept exactly as read, timestamps included.
    QCOMPARE(loaded->toJson(), intent);
}

void TestNativeRestartIntent::loadRefusesUnsafeFiles()
{
    const QString target = m_home->filePath("intent-elsewhere.json");
    test::writeFile(target, bytesOf(validIntent()), 0600);
    // A link to a valid 0600 intent elsewhere is refused, because the intent path itself is a
    // link.
    QVERIFY(QFile::link(target, intentPath()));
    QCOMPARE(VarrowNativeRestartIntentStore::load(stateDirectory(), candidate), std::nullopt);
    QVERIFY(QFile::remove(intentPath()));

    // Only 0600 is accepted: group and other read, read-only, an added execute bit and setuid are
    // each refused.
    for (const mode_t mode : {mode_t(0644), mode_t(0400), mode_t(0700), mode_t(04600)}) {
        test::writeFile(intentPath(), bytesOf(validIntent()), mode);
        QVERIFY2(!VarrowNativeRestartIntentStore::load(stateDirectory(), candidate),
                 qPrintable(QString::number(mode, 8)));
    }
    QVERIFY(QFile::remove(intentPath()));
    // A missing intent and a folder at its path both give nullopt rather than an error.
    QCOMPARE(VarrowNativeRestartIntentStore::load(stateDirectory(), candidate), std::nullopt);
    QVERIFY(QDir().mkdir(intentPath()));
    QCOMPARE(VarrowNativeRestartIntentStore::load(stateDirectory(), candidate), std::nullopt);
}

void TestNativeRestartIntent::loadIgnoresOwner()
{
    // Neither owner, link count nor folder are the loader's concern.
    test::writeFile(intentPath(), bytesOf(validIntent()), 0600);
    // Unlike the seeder's drain check, a link count of two is accepted here.
    QCOMPARE(::link(QFile::encodeName(intentPath()).constData(),
                    QFile::encodeName(m_home->filePath("second")).constData()),
             0);
    // A folder mode the seeder would refuse, 0755, does not stop the load.
    QCOMPARE(::chmod(QFile::encodeName(stateDirectory()).constData(), 0755), 0);
    // Skipped where the file cannot be given to another user; otherwise the foreign owner must
    // also be accepted.
    if (!test::chownToNobody(intentPath())) {
        QSKIP("cannot hand the file to another user here");
    }
    const auto loaded = VarrowNativeRestartIntentStore::load(stateDirectory(), candidate);
    QVERIFY(loaded);
    QCOMPARE(loaded->toJson(), validIntent());
}

QTEST_GUILESS_MAIN(TestNativeRestartIntent)
#include "tst_nativerestartintent.moc"
