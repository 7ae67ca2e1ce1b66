/*
 * Tests hostDisplayName, which reads PRETTY_HOSTNAME from a machine-info file at the given path
 * and otherwise returns QSysInfo::machineHostName. The data rows cover unquoted, double-quoted and
 * single-quoted values, along with absent, empty and commented-out keys that fall back to the host
 * name.
 */
#include "platform/HostName.h"

#include "support/TestFiles.h"

#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace varrow;

class TestHostName : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void prettyNameFromMachineInfo_data();
    void prettyNameFromMachineInfo();
    void missingFileFallsBackToTheHostName();
};

void TestHostName::prettyNameFromMachineInfo_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("expected");
    const QString host = QSysInfo::machineHostName();
    QTest::newRow("plain") << QByteArray("PRETTY_HOSTNAME=Workstation\n")
                           << QStringLiteral("Workstation");
    QTest::newRow("double quoted with escapes")
        << QByteArray("CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada's \\\"Mac\\\" \\\\ 2\"\n")
        << QStringLiteral("Ada's \"Mac\" \\ 2");
    QTest::newRow("single quoted")
        << QByteArray("PRETTY_HOSTNAME='Büro PC'\n") << QStringLiteral("Büro PC");
    QTest::newRow("no pretty name") << QByteArray("CHASSIS=desktop\n") << host;
    // An empty value, whether bare or quoted, falls back to the host name, so an empty display
    // name is never expected.
    QTest::newRow("empty pretty name") << QByteArray("PRETTY_HOSTNAME=\n") << host;
    QTest::newRow("empty quoted pretty name") << QByteArray("PRETTY_HOSTNAME=\"\"\n") << host;
    // A leading # makes the line a comment, so its value is not used.
    QTest::newRow("commented out") << QByteArray("#PRETTY_HOSTNAME=Old\n") << host;
}

void TestHostName::prettyNameFromMachineInfo()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("machine-info"));
    test::writeFile(path, contents, 0644);
    QCOMPARE(platform::hostDisplayName(path), expected);
}

void TestHostName::missingFileFallsBackToTheHostName()
{
    // A file that does not exist gives the host name rather than an error.
    QTemporaryDir dir;
    QCOMPARE(platform::hostDisplayName(dir.filePath(QStringLiteral("absent"))),
             QSysInfo::machineHostName());
}

QTEST_GUILESS_MAIN(TestHostName)
#include "tst_hostname.moc"
