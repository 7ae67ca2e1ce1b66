/*
 * Tests the desktop entry helpers: escapedValue and unescapedValue must round-trip backslash,
 * newline, tab and carriage return; mainGroup must read only the keys of the [Desktop Entry]
 * group; readFile must return nothing for a symbolic link, a folder, a missing file or a file
 * above the given size limit.
 */
#include "platform/DesktopEntry.h"

#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace varrow::platform;

class TestDesktopEntry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void valuesSurviveEscaping_data();
    void valuesSurviveEscaping();
    void mainGroupReadsOnlyItsOwnKeys();
    void readFileRefusesLinksAndLargeFiles();
};

void TestDesktopEntry::valuesSurviveEscaping_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("plain") << QStringLiteral("Varrow") << QStringLiteral("Varrow");
    QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("a\\\\b");
    // Escaping keeps the injected text on the same line, so mainGroup must not find a Hidden key.
    QTest::newRow("line break cannot start a line")
        << QStringLiteral("a\nHidden=true") << QStringLiteral("a\\nHidden=true");
    QTest::newRow("tab and return") << QStringLiteral("a\tb\rc") << QStringLiteral("a\\tb\\rc");
}

void TestDesktopEntry::valuesSurviveEscaping()
{
    QFETCH(QString, value);
    QFETCH(QString, escaped);
    QCOMPARE(desktopentry::escapedValue(value), escaped);
    QCOMPARE(desktopentry::unescapedValue(escaped), value);
    const QByteArray file = "[Desktop Entry]\nKey=" + escaped.toUtf8() + "\n";
    const auto values = desktopentry::mainGroup(file);
    QCOMPARE(values.value(QStringLiteral("Key")), value);
    QVERIFY(!values.contains(QStringLiteral("Hidden")));
}

void TestDesktopEntry::mainGroupReadsOnlyItsOwnKeys()
{
    // Covers a key before the group, a comment, blanks around key and value, a repeated key where
    // the first value wins, a line without '=', and a later group that ends the main one; only
    // Name and Exec remain.
    const QByteArray file = "Before=x\n"
                            "[Desktop Entry]\n"
                            "# Comment=no\n"
                            "Name = Varrow \n"
                            "Name=Second\n"
                            "Exec=\"/a b\" %u\n"
                            "noequals\n"
                            "[Desktop Action new]\n"
                            "Action=y\n";
    const auto values = desktopentry::mainGroup(file);
    QCOMPARE(values.value(QStringLiteral("Name")), QStringLiteral("Varrow"));
    QCOMPARE(values.value(QStringLiteral("Exec")), QStringLiteral("\"/a b\" %u"));
    QCOMPARE(values.size(), 2);
}

void TestDesktopEntry::readFileRefusesLinksAndLargeFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("entry.desktop"));
    varrow::test::writeFile(path, "[Desktop Entry]\n", 0644);
    QCOMPARE(desktopentry::readFile(path), QByteArray("[Desktop Entry]\n"));
    // The file is 16 bytes and the limit is 4, so nothing is returned rather than a shortened
    // read.
    QVERIFY(!desktopentry::readFile(path, 4));
    QVERIFY(!desktopentry::readFile(dir.filePath(QStringLiteral("absent"))));
    const QString link = dir.filePath(QStringLiteral("link.desktop"));
    QVERIFY(QFile::link(path, link));
    QVERIFY(!desktopentry::readFile(link));
    QVERIFY(!desktopentry::readFile(dir.path()));
}

QTEST_GUILESS_MAIN(TestDesktopEntry)
#include "tst_desktopentry.moc"
