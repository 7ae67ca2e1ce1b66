#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace {

const QString program = QStringLiteral(VARROW_DESKTOP_PROGRAM);

} // namespace

// The built program, run as a child process.
class LauncherTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void healthCheckExitsAtOnceWithoutAnything()
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        // No display at all: the short cut must not need one.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
        process.setProcessEnvironment(environment);
        process.start(program, {QStringLiteral("--nubel-health-check")});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        QCOMPARE(process.readAllStandardError(), QByteArray());
        // Nothing was written: no settings file, no runtime folder.
        QVERIFY(!QFileInfo::exists(QDir::homePath() + QStringLiteral("/.config/Varrow")));
        QVERIFY(!QFileInfo::exists(QDir::homePath() + QStringLiteral("/.local/share/Varrow")));
    }

    void otherArgumentListsStartTheApplication_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("switch with more") << QStringList{QStringLiteral("--nubel-health-check"),
                                                         QStringLiteral("--support-settings")};
        QTest::newRow("switch second") << QStringList{QStringLiteral("--support-settings"),
                                                      QStringLiteral("--nubel-health-check")};
        QTest::newRow("misspelled") << QStringList{QStringLiteral("--nubel-health-check=1")};
    }

    void otherArgumentListsStartTheApplication()
    {
        QFETCH(QStringList, arguments);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without a display platform the application cannot start and says so: proof that the
        // short cut was not taken.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        QVERIFY(process.waitForFinished(60000));
        QVERIFY(process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0);
        QVERIFY(process.readAllStandardError().contains("no-such-platform"));
    }
};

QTEST_MAIN(LauncherTest)
#include "tst_launcher.moc"
