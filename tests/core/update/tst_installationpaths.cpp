/*
 * Tests the small value types of the update code. VarrowInstallationPaths derives every location
 * from one home folder. VarrowNubelTrust supplies fixed identity constants and a requirement made
 * from them. VarrowNubelError maps each kind to a fixed description and takes part in equality.
 * isValidTransactionBinding checks a transaction ID together with its pair of build numbers. None
 * of these tests touches the file system; they compare strings, values and booleans only.
 */
#include "core/update/VarrowInstallationPaths.h"
#include "core/update/VarrowNubelError.h"
#include "core/update/VarrowNubelTrust.h"
#include "core/update/VarrowTransactionBinding.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

using namespace varrow;
using Kind = VarrowNubelError::Kind;

// Groups unrelated value checks under one QtTest object. The data-driven pairs (errorDescriptions,
// binding) each take their rows from the matching _data slot.
class TestInstallationPaths : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void locationsFromTheHomeDirectory();
    void equality();
    void trustConstants();
    void errorDescriptions_data();
    void errorDescriptions();
    void errorEquality();
    void binding_data();
    void binding();
};

void TestInstallationPaths::locationsFromTheHomeDirectory()
{
    // The home folder contains a space, so every expected path shows that a space is copied
    // unchanged, with no quoting or escaping.
    const VarrowInstallationPaths paths(QStringLiteral("/home/a b"));
    QCOMPARE(paths.destinationBundleURL, QStringLiteral("/home/a b/Applications/Varrow.app"));
    QCOMPARE(paths.incomingBundleURL,
             QStringLiteral("/home/a b/Applications/.Varrow-Nubel-Incoming.app"));
    // The unfinished copy lies beside the incoming slot, so that one rename makes it the slot.
    QCOMPARE(paths.incomingCopyPath(),
             QStringLiteral("/home/a b/Applications/.Varrow-Nubel-Incoming.partial"));
    // The parked predecessor record, staging, journal and earlier rollback all live under
    // .local/share/Varrow/Nubel, apart from the Applications folder.
    QCOMPARE(paths.parkedPredecessorPath(),
             QStringLiteral("/home/a b/.local/share/Varrow/Nubel/parked-predecessor.json"));
    QCOMPARE(paths.stagingRootURL, QStringLiteral("/home/a b/.local/share/Varrow/Nubel/staging"));
    // Beside the destination, so that it is always on the destination's file system.
    QCOMPARE(paths.rollbackBundleURL,
             QStringLiteral("/home/a b/Applications/.Varrow-Nubel-Rollback.app"));
    // A predecessor copied across from another file system is copied beside it, likewise.
    QCOMPARE(paths.rollbackCopyPath(),
             QStringLiteral("/home/a b/Applications/.Varrow-Nubel-Rollback.partial"));
    QCOMPARE(paths.earlierRollbackBundlePath(),
             QStringLiteral("/home/a b/.local/share/Varrow/Nubel/rollback/Varrow.app"));
    // The outgoing rollback slot lies under Nubel, unlike rollbackBundleURL, which lies beside the
    // destination.
    QCOMPARE(paths.rollbackOutgoingBundleURL,
             QStringLiteral("/home/a b/.local/share/Varrow/Nubel/rollback-outgoing/Varrow.app"));
    QCOMPARE(paths.installJournalURL,
             QStringLiteral("/home/a b/.local/share/Varrow/Nubel/bundle-transaction.json"));
    // The runner state folder is a sibling of Nubel under .local/share/Varrow, not inside it.
    QCOMPARE(paths.runnerStateDirectoryURL, QStringLiteral("/home/a b/.local/share/Varrow/Runner"));
    // The transaction name is inserted as one path component, and candidate/Varrow.app is appended
    // below it: staging/nubel_x/candidate/Varrow.app.
    QCOMPARE(
        paths.stagedCandidatePath(QStringLiteral("nubel_x")),
        QStringLiteral("/home/a b/.local/share/Varrow/Nubel/staging/nubel_x/candidate/Varrow.app"));
    // A trailing slash changes nothing.
    QCOMPARE(VarrowInstallationPaths(QStringLiteral("/home/a b/")), paths);
}

void TestInstallationPaths::equality()
{
    // Equality compares derived locations, so two objects from the same home are equal and objects
    // from different homes are not.
    QCOMPARE(VarrowInstallationPaths(QStringLiteral("/home/u")),
             VarrowInstallationPaths(QStringLiteral("/home/u")));
    QVERIFY(VarrowInstallationPaths(QStringLiteral("/home/u")) !=
            VarrowInstallationPaths(QStringLiteral("/home/v")));
    // forCurrentUser must give the same paths as building from QDir::homePath().
    QCOMPARE(VarrowInstallationPaths::forCurrentUser(), VarrowInstallationPaths(QDir::homePath()));
}

void TestInstallationPaths::trustConstants()
{
    // The team must be exactly ten upper-case letters or digits, with nothing before or after.
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Z0-9]{10}$"))
                .match(VarrowNubelTrust::developerIDTeam())
                .hasMatch());
    QCOMPARE(VarrowNubelTrust::bundleIdentifier(), QStringLiteral("com.brimfold.varrow"));
    QCOMPARE(VarrowNubelTrust::applicationName(), QStringLiteral("Varrow.app"));
    QCOMPARE(VarrowNubelTrust::executableName(), QStringLiteral("VarrowDesktop"));
    QCOMPARE(VarrowNubelTrust::helperName(), QStringLiteral("VarrowNubelHelper"));
    QCOMPARE(VarrowNubelTrust::releasePlatform(), QStringLiteral("linux"));
    QVERIFY(!VarrowNubelTrust::trustedReleaseKeys().isEmpty());
    // Every trusted release key must be 32 bytes long. The list must not be empty, so the loop
    // always checks at least one key.
    for (const QByteArray& key : VarrowNubelTrust::trustedReleaseKeys()) {
        QCOMPARE(key.size(), 32);
    }
    // The requirement's team is tied to developerIDTeam, so changing one changes both.
    QCOMPARE(VarrowNubelTrust::requirement().teamIdentifier, VarrowNubelTrust::developerIDTeam());
    QCOMPARE(VarrowNubelTrust(), VarrowNubelTrust());
}

// One row per kind that has a fixed text. Signature and install failures carry their own text and
// are tested in errorEquality.
void TestInstallationPaths::errorDescriptions_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("description");
    QTest::newRow("notVarrowBundle")
        << int(Kind::notVarrowBundle) << "The staged bundle is not Varrow.app.";
    QTest::newRow("missingExecutable")
        << int(Kind::missingExecutable)
        << "The signed Varrow bundle has no VarrowDesktop executable.";
    QTest::newRow("missingNubelHelper")
        << int(Kind::missingNubelHelper)
        << "The signed Varrow bundle has no VarrowNubelHelper executable.";
    QTest::newRow("invalidStagedBundle")
        << int(Kind::invalidStagedBundle)
        << "The staged bundle is not a local Varrow.app directory.";
    QTest::newRow("missingRollbackBundle")
        << int(Kind::missingRollbackBundle) << "No fixed Varrow rollback bundle is available.";
    QTest::newRow("healthCheckFailed")
        << int(Kind::healthCheckFailed)
        << "The installed Varrow bundle did not pass its fixed health check.";
    QTest::newRow("launchServicesRegistrationFailed")
        << int(Kind::launchServicesRegistrationFailed)
        << "Varrow could not update its desktop URL-handler registration.";
    QTest::newRow("applicationStillRunning")
        << int(Kind::applicationStillRunning)
        << "Varrow must be stopped before restart recovery can restore its predecessor.";
}

void TestInstallationPaths::errorDescriptions()
{
    QFETCH(int, kind);
    QFETCH(QString, description);
    // Builds an error from the kind alone. description() returns an optional here, and value()
    // requires it to hold a string.
    QCOMPARE(VarrowNubelError(Kind(kind)).description().value(), description);
}

void TestInstallationPaths::errorEquality()
{
    QCOMPARE(VarrowNubelError::signatureInvalid(-1).description().value(),
             QStringLiteral("Varrow bundle signature validation failed (status -1)."));
    QCOMPARE(VarrowNubelError::signatureInvalid(0).description().value(),
             QStringLiteral("Varrow bundle signature validation failed (status 0)."));
    // Written as -2147483647 - 1 so the expression stays an int. The literal 2147483648 does not
    // fit an int, so writing -2147483648 would negate a wider type. The test shows the smallest
    // int is printed in full.
    QCOMPARE(VarrowNubelError::signatureInvalid(-2147483647 - 1).description().value(),
             QStringLiteral("Varrow bundle signature validation failed (status -2147483648)."));
    // An empty install text still gives a present, empty description rather than none.
    QCOMPARE(VarrowNubelError::installFailed(QString()).description().value(), QString());
    // Equality includes the text and not just the kind: "a" equals "a" but not "b".
    QCOMPARE(VarrowNubelError::installFailed(QStringLiteral("a")),
             VarrowNubelError::installFailed(QStringLiteral("a")));
    QVERIFY(!(VarrowNubelError::installFailed(QStringLiteral("a")) ==
              VarrowNubelError::installFailed(QStringLiteral("b"))));
    // Signature errors compare their status too, so -67050 and -67054 are unequal.
    QCOMPARE(VarrowNubelError::signatureInvalid(-67050),
             VarrowNubelError::signatureInvalid(-67050));
    QVERIFY(!(VarrowNubelError::signatureInvalid(-67050) ==
              VarrowNubelError::signatureInvalid(-67054)));
    // Two errors with no payload compare by kind.
    QVERIFY(
        !(VarrowNubelError(Kind::notVarrowBundle) == VarrowNubelError(Kind::invalidStagedBundle)));
}

void TestInstallationPaths::binding_data()
{
    QTest::addColumn<QString>("transactionID");
    QTest::addColumn<qint64>("installed");
    QTest::addColumn<qint64>("candidate");
    QTest::addColumn<bool>("valid");
    // The prefix "nubel_" is 6 characters, followed by 36 characters in lower-case hex and
    // hyphens, 42 in all.
    const QString good = QStringLiteral("nubel_0123abcd-0123-4567-89ab-cdef01234567");
    QTest::newRow("valid") << good << qint64(1) << qint64(2) << true;
    // Thirty-six hyphens also pass, so the check looks at length and allowed characters, not at
    // how the hyphens are grouped.
    QTest::newRow("hyphens only") << "nubel_" + QString(36, QLatin1Char('-')) << qint64(1)
                                  << qint64(2) << true;
    // Upper-cases only the hex part; the prefix is put back in lower case so that case is the sole
    // difference.
    QTest::newRow("upper case") << good.toUpper().replace("NUBEL_", "nubel_") << qint64(1)
                                << qint64(2) << false;
    // One character too few after the prefix; the next row has one too many.
    QTest::newRow("35 characters") << good.chopped(1) << qint64(1) << qint64(2) << false;
    QTest::newRow("37 characters") << good + "0" << qint64(1) << qint64(2) << false;
    // A trailing line feed is rejected, not trimmed away.
    QTest::newRow("trailing line feed") << good + "\n" << qint64(1) << qint64(2) << false;
    QTest::newRow("other prefix") << "nubel-" + good.mid(6) << qint64(1) << qint64(2) << false;
    // The candidate build must be strictly greater than the installed build, and the installed
    // build must not be 0. Equal builds, an installed build of 0, and a downgrade from 5 to 4 all
    // fail.
    QTest::newRow("equal builds") << good << qint64(7) << qint64(7) << false;
    QTest::newRow("installed 0") << good << qint64(0) << qint64(2) << false;
    QTest::newRow("downgrade") << good << qint64(5) << qint64(4) << false;
}

void TestInstallationPaths::binding()
{
    QFETCH(QString, transactionID);
    QFETCH(qint64, installed);
    QFETCH(qint64, candidate);
    QFETCH(bool, valid);
    QCOMPARE(isValidTransactionBinding(transactionID, installed, candidate), valid);
}

QTEST_GUILESS_MAIN(TestInstallationPaths)
#include "tst_installationpaths.moc"
