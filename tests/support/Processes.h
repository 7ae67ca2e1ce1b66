#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace varrow::test {

// Alive: present in /proc and neither a zombie nor dead.
inline bool isAlive(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray stat = file.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    const char state = close >= 0 && close + 2 < stat.size() ? stat[close + 2] : 'X';
    return state != 'Z' && state != 'X' && state != 'x';
}

} // namespace varrow::test
