/*
 * Finds the machine's display name: it reads at most 64 KiB of the machine-info file, takes the
 * first PRETTY_HOSTNAME line whose unquoted value is not empty, and otherwise falls back to Qt's
 * host name.
 */
#include "platform/HostName.h"

#include <QFile>
#include <QSysInfo>

namespace varrow::platform {

namespace {

// Values in machine-info follow shell quoting rules; handle the forms hostnamectl writes.
QString unquoted(QString value)
{
    // Trimming also drops a trailing carriage return, so CRLF lines unquote the same way.
    value = value.trimmed();
    // A lone quote character (size 1) is left as it stands; a single-quoted value loses only its
    // quotes, with no escape handling.
    if (value.size() >= 2 &&
        ((value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) ||
         (value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\''))))) {
        const bool doubleQuoted = value.startsWith(QLatin1Char('"'));
        value = value.mid(1, value.size() - 2);
        if (doubleQuoted) {
            QString out;
            for (qsizetype i = 0; i < value.size(); ++i) {
                // A backslash keeps the character after it literally, so "a\"b" becomes a"b; a
                // backslash at the very end is kept itself.
                if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
                    ++i;
                }
                out += value[i];
            }
            value = out;
        }
    }
    return value;
}

} // namespace

QString hostDisplayName(const QString& machineInfoPath)
{
    QFile file(machineInfoPath);
    // A missing or unreadable file goes straight to the host name.
    if (file.open(QIODevice::ReadOnly)) {
        const QStringList lines = QString::fromUtf8(file.read(65536)).split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            if (line.startsWith(QLatin1String("PRETTY_HOSTNAME="))) {
                // 16 is the length of "PRETTY_HOSTNAME=". A line with leading spaces does not
                // match.
                const QString name = unquoted(line.mid(16));
                // An empty value does not end the search: a later PRETTY_HOSTNAME line may still
                // give a name.
                if (!name.isEmpty()) {
                    return name;
                }
            }
        }
    }
    return QSysInfo::machineHostName();
}

} // namespace varrow::platform
