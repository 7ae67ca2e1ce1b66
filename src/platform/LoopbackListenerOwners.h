#pragma once

#include <QList>
#include <QString>

#include <sys/types.h>

namespace varrow::platform {

// The owners (socket creators' user ids) of the TCP sockets in LISTEN state on `port` that can
// answer a connection to 127.0.0.1: bound to 127.0.0.1, 0.0.0.0, ::1, :: or ::ffff:127.0.0.1, in
// this network namespace. One entry per socket; empty when nothing listens there. Asks the
// kernel's socket diagnostics, and reads the /proc/net tables where those cannot be used. Throws
// varrow::Error when the answer cannot be read.
QList<uid_t> loopbackListenerOwners(quint16 port);

// The same read from <procNetFolder>/tcp and tcp6, in table order. A missing tcp6 table (no IPv6)
// counts as empty. Throws varrow::Error when a table cannot be read or does not have the kernel's
// format.
QList<uid_t> loopbackListenerOwners(quint16 port, const QString& procNetFolder);

} // namespace varrow::platform
