/*
 * Converts values to and from the string escapes of desktop entry files, quotes Exec arguments,
 * pulls the "[Desktop Entry]" keys out of file contents and reads entry files under a size limit.
 * escapedValue and unescapedValue undo each other for backslash, line feed, tab and carriage
 * return; unescapedValue also turns "\s" into a space. mainGroup runs unescapedValue on every
 * value it keeps, and readFile supplies the bytes it parses.
 */
#include "platform/DesktopEntry.h"

#include "base/OwnerPrivateFile.h"

namespace varrow::platform::desktopentry {

QString escapedValue(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\')) {
            out += QStringLiteral("\\\\");
        } else if (c == QLatin1Char('\n')) {
            out += QStringLiteral("\\n");
        } else if (c == QLatin1Char('\t')) {
            out += QStringLiteral("\\t");
        } else if (c == QLatin1Char('\r')) {
            out += QStringLiteral("\\r");
        } else {
            out += c;
        }
    }
    return out;
}

QString unescapedValue(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash that is the very last character has nothing to escape and is kept as
        // written, so "a\" stays "a\".
        if (text[i] != QLatin1Char('\\') || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // The pre-increment consumes the escaped character, so the loop continues after the
        // two-character pair.
        const QChar next = text[++i];
        if (next == QLatin1Char('s')) {
            out += QLatin1Char(' ');
        } else if (next == QLatin1Char('n')) {
            out += QLatin1Char('\n');
        } else if (next == QLatin1Char('t')) {
            out += QLatin1Char('\t');
        } else if (next == QLatin1Char('r')) {
            out += QLatin1Char('\r');
        } else {
            // Any other escape keeps only the character after the backslash: "\\" gives one
            // backslash and "\;" gives ";".
            out += next;
        }
    }
    return out;
}

QString quotedExecArgument(const QString& argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        // Inside the double quotes these four are backslash-escaped, so a$b becomes "a\$b".
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        // A percent sign is doubled, so "50%" becomes "50%%" and is never taken as a field code
        // such as %u.
        if (c == QLatin1Char('%')) {
            quoted += QLatin1Char('%');
        }
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

QHash<QString, QString> mainGroup(const QByteArray& contents)
{
    QHash<QString, QString> values;
    bool inMainGroup = false;
    // Lines are split on line feed only; a carriage return left at a line's end is removed by the
    // trimmed() calls on headers, keys and values.
    for (const QString& line : QString::fromUtf8(contents).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            // Every later group header ends the main group; a header must start in the first
            // column, but trailing spaces are tolerated.
            inMainGroup = line.trimmed() == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips lines with no "=" (index -1) and lines with an empty key (index 0).
        if (equals <= 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        // A repeated key keeps its first value.
        if (!values.contains(key)) {
            values.insert(key, unescapedValue(line.mid(equals + 1).trimmed()));
        }
    }
    return values;
}

std::optional<QByteArray> readFile(const QString& path, qint64 maximumSize)
{
    // Only the size limit is enforced: the file may belong to another user, have several links and
    // carry any mode bits.
    files::Requirements requirements;
    requirements.ownedByCurrentUser = false;
    requirements.singleLink = false;
    requirements.forbiddenModeBits = 0;
    requirements.maxSize = maximumSize;
    try {
        return files::readOwnerPrivateFile(path, requirements);
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace varrow::platform::desktopentry
