/*
 * Names who listens on a loopback port. platform::loopbackListeners supplies each listening
 * socket's inode and owner. processesHoldingSocket scans every process's descriptors in /proc for
 * links to that inode and names each holder from /proc/<pid>/comm. The results are joined into one
 * readable string, and a failure to read the listeners becomes a parenthesised message instead of
 * an exception.
 */
#include "support/LoopbackPortHolders.h"

#include "base/Error.h"
#include "platform/LoopbackListenerOwners.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <array>
#include <unistd.h>

namespace varrow::test {

namespace {

// The processes with a descriptor for the socket whose inode is `inode`.
QStringList processesHoldingSocket(quint64 inode)
{
    // For inode 1234 this is "socket:[1234]", the link text the kernel gives a socket descriptor.
    const QByteArray wanted = "socket:[" + QByteArray::number(inode) + ']';
    QStringList processes;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& pid : pids) {
        bool number = false;
        // Only numeric entries of /proc are processes; others such as "self" are skipped.
        pid.toUInt(&number);
        if (!number) {
            continue;
        }
        // Descriptors are links to names that do not exist: only System lists them.
        QDirIterator descriptors(QStringLiteral("/proc/%1/fd").arg(pid),
                                 QDir::System | QDir::NoDotAndDotDot);
        while (descriptors.hasNext()) {
            std::array<char, 64> target{};
            // readlink does not add a terminator, so only `length` bytes are compared. Descriptors
            // of processes this user cannot read fail here and are not listed.
            const ssize_t length = ::readlink(QFile::encodeName(descriptors.next()).constData(),
                                              target.data(), target.size());
            if (length > 0 && QByteArray(target.data(), length) == wanted) {
                QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
                const QString name = comm.open(QIODevice::ReadOnly)
                                         ? QString::fromLocal8Bit(comm.readAll().trimmed())
                                         : QStringLiteral("?");
                processes << QStringLiteral("%1, pid %2").arg(name, pid);
                // One match is enough: a process with several descriptors on the socket is listed
                // once.
                break;
            }
        }
    }
    return processes;
}

} // namespace

QString loopbackPortHolders(quint16 port)
{
    QList<platform::LoopbackListener> listeners;
    try {
        listeners = platform::loopbackListeners(port);
    } catch (const Error& error) {
        return QStringLiteral("(the listeners cannot be read: %1)")
            .arg(QString::fromUtf8(error.what()));
    }
    QStringList holders;
    for (const platform::LoopbackListener& listener : listeners) {
        const QStringList processes = processesHoldingSocket(listener.inode);
        // Gives, for example, "python3, pid 4711 (user …)", with several processes joined by
        // "and".
        holders << QStringLiteral("%1 (user %2)")
                       .arg(processes.isEmpty() ? QStringLiteral("a process not visible here")
                                                : processes.join(QStringLiteral(" and ")))
                       .arg(listener.owner);
    }
    // With no listener the list is empty, so the result is an empty string.
    return holders.join(QStringLiteral("; "));
}

} // namespace varrow::test
