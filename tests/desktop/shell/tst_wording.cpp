#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

namespace {

// A text literal of the sources as the compiler joins it ("a" "b" is one), where it starts.
struct Literal {
    QString file;
    int line = 0;
    QString text;
};

// The string literals of a C++ source, comments and character literals passed over; literals
// written next to each other, with only space or comments between, are one.
QList<Literal> literalsOf(const QString& path, const QString& name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QString source = QString::fromUtf8(file.readAll());
    QList<Literal> found;
    int line = 1;
    bool joinable = false;    // only space or comments since the last literal
    bool lineStarted = false; // something other than space on this line already
    for (qsizetype i = 0; i < source.size(); ++i) {
        const QChar c = source.at(i);
        const QChar next = i + 1 < source.size() ? source.at(i + 1) : QChar();
        if (c == QLatin1Char('\n')) {
            ++line;
            lineStarted = false;
            continue;
        }
        // Preprocessor lines (#include "…") name files, not texts.
        if (c == QLatin1Char('#') && !lineStarted) {
            while (i + 1 < source.size() && source.at(i + 1) != QLatin1Char('\n')) {
                ++i;
            }
            continue;
        }
        if (!c.isSpace()) {
            lineStarted = true;
        }
        if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            while (i < source.size() && source.at(i) != QLatin1Char('\n')) {
                ++i;
            }
            --i;
            continue;
        }
        if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            i += 2;
            while (i + 1 < source.size() &&
                   !(source.at(i) == QLatin1Char('*') && source.at(i + 1) == QLatin1Char('/'))) {
                line += source.at(i) == QLatin1Char('\n');
                ++i;
            }
            ++i;
            continue;
        }
        if (c == QLatin1Char('\'')) {
            for (++i; i < source.size() && source.at(i) != QLatin1Char('\''); ++i) {
                i += source.at(i) == QLatin1Char('\\');
            }
            joinable = false;
            continue;
        }
        if (c == QLatin1Char('"')) {
            QString text;
            for (++i; i < source.size() && source.at(i) != QLatin1Char('"'); ++i) {
                line += source.at(i) == QLatin1Char('\n');
                if (source.at(i) == QLatin1Char('\\') && i + 1 < source.size()) {
                    text += source.at(i);
                    ++i;
                }
                text += source.at(i);
            }
            if (joinable && !found.isEmpty()) {
                found.last().text += text;
            } else {
                found.append({name, line, text});
            }
            joinable = true;
            continue;
        }
        // An encoding prefix (u"…", u8"…") belongs to the literal after it.
        if ((c == QLatin1Char('u') || c == QLatin1Char('U') || c == QLatin1Char('L')) &&
            (next == QLatin1Char('"') || (next == QLatin1Char('8') && i + 2 < source.size() &&
                                          source.at(i + 2) == QLatin1Char('"')))) {
            i += next == QLatin1Char('8') ? 1 : 0;
            continue;
        }
        if (!c.isSpace()) {
            joinable = false;
        }
    }
    return found;
}

QList<Literal> literalsUnder(const QString& root, const QString& folder)
{
    QList<Literal> found;
    QDirIterator files(root + QLatin1Char('/') + folder,
                       {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    QStringList paths;
    while (files.hasNext()) {
        paths << files.next();
    }
    paths.sort();
    for (const QString& path : paths) {
        found += literalsOf(path, QDir(root).relativeFilePath(path));
    }
    return found;
}

// Texts sent to peers, not shown: they keep the words the peers know.
const QStringList sentToPeers = {
    // The reasons the runner and the hosted service record with a stop or a revocation.
    QStringLiteral("The user signed out of Varrow on this Mac."),
    QStringLiteral("Revoked by the user from Varrow on this Mac."),
    QStringLiteral("Stopped by the user on the authorized Mac."),
    // Tool titles the runner sends that begin so are shown as they come.
    QStringLiteral("macOS"),
};

} // namespace

// No text of the windows or of the coordinator's messages (nor of the errors whose sentences
// those messages carry) names another system's parts: this is Linux, with a keyring and a system
// tray. One row per text, so a failure names the text and where it is written.
class WordingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void textsUseThisSystemsWords_data()
    {
        QTest::addColumn<QString>("text");
        const QString root = qEnvironmentVariable("VARROW_SOURCE_DIR");
        QVERIFY2(!root.isEmpty(), "VARROW_SOURCE_DIR names the source tree");
        const QList<Literal> literals = literalsUnder(root, QStringLiteral("src/desktop")) +
                                        literalsUnder(root, QStringLiteral("src/core"));
        // The scan reads what the windows show.
        const auto has = [&literals](const QString& text) {
            return std::any_of(literals.begin(), literals.end(),
                               [&text](const Literal& l) { return l.text == text; });
        };
        QVERIFY(has(QStringLiteral("Sign in and continue setup")));
        QVERIFY(has(QStringLiteral("Local protection is not installed with this copy of Varrow, so "
                                   "local checks and the command-line tool are not available.")));
        int shown = 0;
        for (const Literal& literal : literals) {
            // Prose and titles: a space or a capital letter.
            static const QRegularExpression prose(QStringLiteral("[ A-Z]"));
            if (!literal.text.contains(prose) || sentToPeers.contains(literal.text)) {
                continue;
            }
            QTest::addRow("%s:%d %s", qPrintable(literal.file), literal.line,
                          qPrintable(literal.text.left(40)))
                << literal.text;
            ++shown;
        }
        QVERIFY(shown > 500);
    }

    void textsUseThisSystemsWords()
    {
        QFETCH(QString, text);
        static const QRegularExpression otherSystem(
            QStringLiteral("macOS|Mac OS|\\bMac\\b|Keychain|[Mm]enu[ -]bar|Finder|Dock\\b"));
        const QRegularExpressionMatch match = otherSystem.match(text);
        QVERIFY2(!match.hasMatch(), qPrintable(match.captured() + QStringLiteral(" in: ") + text));
    }
};

QTEST_MAIN(WordingTest)
#include "tst_wording.moc"
