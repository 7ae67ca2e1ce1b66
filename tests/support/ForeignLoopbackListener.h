#pragma once

#include "base/UniqueFd.h"

#include <QtGlobal>

#include <memory>

#include <sys/types.h>

namespace varrow::test {

// A TCP listener on 127.0.0.1 (free port) owned by the unprivileged "nobody" user: a child
// process drops to nobody, then creates and binds the socket and waits. It accepts nothing until
// connectionArrived() asks whether a connection is waiting in its backlog.
class ForeignLoopbackListener {
public:
    // Which device the socket is bound to (SO_BINDTODEVICE) before its address.
    enum class Device { none, loopback };

    // Nothing when it cannot be done here (the tests do not run as root, or the kernel refuses
    // the device binding to nobody).
    static std::unique_ptr<ForeignLoopbackListener> start(Device device = Device::none);

    ForeignLoopbackListener(const ForeignLoopbackListener&) = delete;
    ForeignLoopbackListener& operator=(const ForeignLoopbackListener&) = delete;
    ~ForeignLoopbackListener(); // ends and reaps the child

    quint16 port() const { return m_port; }
    uid_t owner() const { return m_owner; }

    // Ends the listener; true when any client had connected to it.
    bool connectionArrived();

private:
    ForeignLoopbackListener() = default;
    void stop();

    pid_t m_pid = -1;
    quint16 m_port = 0;
    uid_t m_owner = 0;
    UniqueFd m_control; // closing it tells the child to look at its backlog
    UniqueFd m_result;  // child -> parent: status and port, then the answer
};

} // namespace varrow::test
