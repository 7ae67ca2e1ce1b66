/*
 * Opens a listening loopback TCP socket owned by the "nobody" account in a forked child and
 * reports whether a connection reached it. start() needs root, forks, and reads three status bytes
 * from the child over the result pipe; connectionArrived() then closes the control pipe, which
 * lets the child check once for a queued connection and write one answer byte. stop() kills and
 * reaps the child and runs from connectionArrived() and the destructor.
 */
#include "support/ForeignLoopbackListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace varrow::test {

namespace {

// Loops until size bytes arrive, retrying on EINTR; end of file or another error before that gives
// false.
bool readFully(int fd, void* buffer, size_t size)
{
    auto* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t count = ::read(fd, bytes + done, size - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        done += size_t(count);
    }
    return true;
}

// Runs in the forked child: system calls only, then _exit.
[[noreturn]] void runChild(uid_t uid, gid_t gid, ForeignLoopbackListener::Device device,
                           int control, int result)
{
    // Left all zero, the first byte reads as failure to the parent.
    unsigned char status[3] = {0, 0, 0};
    // The socket takes its owner from the credentials of the process that creates it.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
        (void)!::write(result, status, sizeof status);
        ::_exit(1);
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    static constexpr char loopbackDevice[] = "lo";
    // Zero-initialised, so the port is 0 and bind picks a free one, which getsockname reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Any failing step sends the zero status; SO_BINDTODEVICE is set only for Device::loopback.
    if (listener < 0 ||
        (device == ForeignLoopbackListener::Device::loopback &&
         ::setsockopt(listener, SOL_SOCKET, SO_BINDTODEVICE, loopbackDevice,
                      sizeof loopbackDevice) != 0) ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        (void)!::write(result, status, sizeof status);
        ::_exit(1);
    }
    const quint16 port = ntohs(address.sin_port);
    // The port goes high byte first: 54321 is 0xD431, sent as 1, 0xD4, 0x31.
    status[0] = 1;
    status[1] = static_cast<unsigned char>(port >> 8);
    status[2] = static_cast<unsigned char>(port & 0xff);
    (void)!::write(result, status, sizeof status);

    char ignored;
    // Blocks until the parent writes or closes its end; either ends the wait.
    while (::read(control, &ignored, 1) < 0 && errno == EINTR) {
    }
    ::fcntl(listener, F_SETFL, O_NONBLOCK);
    // The socket is non-blocking, so accept reports only a connection already queued and gives '0'
    // at once when none is.
    const char answer = ::accept(listener, nullptr, nullptr) >= 0 ? '1' : '0';
    (void)!::write(result, &answer, 1);
    ::_exit(0);
}

} // namespace

std::unique_ptr<ForeignLoopbackListener> ForeignLoopbackListener::start(Device device)
{
    const passwd* nobody = ::getpwnam("nobody");
    // Returns null without root, which changing uid and gid requires, or when no "nobody" account
    // exists.
    if (nobody == nullptr || ::geteuid() != 0) {
        return nullptr;
    }
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    int control[2];
    int result[2];
    if (::pipe2(control, O_CLOEXEC) != 0) {
        return nullptr;
    }
    if (::pipe2(result, O_CLOEXEC) != 0) {
        ::close(control[0]);
        ::close(control[1]);
        return nullptr;
    }
    std::unique_ptr<ForeignLoopbackListener> listener(new ForeignLoopbackListener());
    UniqueFd controlRead(control[0]);
    UniqueFd resultWrite(result[1]);
    listener->m_control = UniqueFd(control[1]);
    listener->m_result = UniqueFd(result[0]);
    listener->m_owner = uid;

    const pid_t pid = ::fork();
    if (pid < 0) {
        return nullptr;
    }
    if (pid == 0) {
        // The parent's ends must close here too, or the control pipe never reports its end.
        ::close(control[1]);
        ::close(result[0]);
        runChild(uid, gid, device, controlRead.get(), resultWrite.get());
    }
    listener->m_pid = pid;
    // Closing the parent's copies of the child's ends lets the read below see end of file if the
    // child exits before writing, instead of blocking.
    controlRead.reset();
    resultWrite.reset();
    unsigned char status[3];
    if (!readFully(listener->m_result.get(), status, sizeof status) || status[0] != 1) {
        return nullptr; // the destructor reaps the child
    }
    // Rebuilds the port from the two bytes, high first.
    listener->m_port = quint16((status[1] << 8) | status[2]);
    return listener;
}

bool ForeignLoopbackListener::connectionArrived()
{
    // Closing the control write end releases the child; the connection under test must already be
    // made, as the child does not wait for one.
    m_control.reset();
    char answer = '0';
    const bool answered = readFully(m_result.get(), &answer, 1);
    // The child is killed and reaped whether or not an answer came.
    stop();
    return answered && answer == '1';
}

void ForeignLoopbackListener::stop()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        // Retries waitpid on EINTR; clearing m_pid makes a later stop(), such as the destructor's
        // after connectionArrived(), do nothing.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
}

ForeignLoopbackListener::~ForeignLoopbackListener()
{
    stop();
}

} // namespace varrow::test
