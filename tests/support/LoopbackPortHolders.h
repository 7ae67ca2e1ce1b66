#pragma once

#include <QString>
#include <QtGlobal>

namespace varrow::test {

// Who listens on 127.0.0.1:<port> in this network namespace, for a test that needs that fixed
// port to say why it cannot have it: each listening socket's processes ("python3, pid 4711") and
// user, or the user alone where no process this test can see holds the socket. Empty when
// nothing listens there.
QString loopbackPortHolders(quint16 port);

} // namespace varrow::test
