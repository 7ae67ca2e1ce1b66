#pragma once

#include <QList>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace varrow::platform {

// A listening TCP socket: its creator's user id and its inode, which /proc/<pid>/fd names as
// "socket:[<inode>]".
struct LoopbackListener {
    uid_t owner = 0;
    quint64 inode = 0;

    bool operator==(const LoopbackListener&) const = default;
};

// The TCP sockets in LISTEN state on `port` that can answer a connection to 127.0.0.1: bound to
// 127.0.0.1, 0.0.0.0, ::1, :: or ::ffff:127.0.0.1, in this network namespace. One entry per
// socket; empty when nothing listens there. Asks the kernel's socket diagnostics, and reads the
// /proc/net tables where those cannot be used. Throws varrow::Error when the answer cannot be
// read.
QList<LoopbackListener> loopbackListeners(quint16 port);

// The owners of loopbackListeners(port), in the same order.
QList<uid_t> loopbackListenerOwners(quint16 port);

// The owner of the listening socket that a TCP connection to 127.0.0.1:<port> would reach now, as
// the kernel would choose it for that connection (a socket bound to 127.0.0.1 before a wildcard
// one, an IPv4 or dual-stack IPv6 socket, one bound to the loopback device or to none), asked of
// the kernel's socket diagnostics for that one socket: a few system calls and no walk over any
// table, cheap enough before every request. A list of that one owner. Absent when the lookup
// finds no such socket or the kernel cannot be asked so: then loopbackListenerOwners decides,
// since a listener the lookup cannot match may still take the connection. Throws varrow::Error
// for an answer it cannot read.
std::optional<QList<uid_t>> loopbackAcceptorOwner(quint16 port);

// The same read from <procNetFolder>/tcp and tcp6, in table order. A missing tcp6 table (no IPv6)
// counts as empty. Throws varrow::Error when a table cannot be read or does not have the kernel's
// format.
QList<LoopbackListener> loopbackListeners(quint16 port, const QString& procNetFolder);
QList<uid_t> loopbackListenerOwners(quint16 port, const QString& procNetFolder);

} // namespace varrow::platform
