#include "platform/LoopbackListenerOwners.h"

#include "base/Error.h"
#include "base/OwnerPrivateFile.h"

#include <QByteArrayList>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace varrow::platform {

namespace {

// A table of a busy machine has one ~150-byte line per socket; this is far above any real one.
constexpr qint64 maxTableBytes = 256 * 1024 * 1024;
constexpr quint32 listenState = 0x0A;

[[noreturn]] void failFormat(const QString& table, qsizetype line)
{
    throw Error(std::nullopt,
                QStringLiteral("%1: unexpected format in line %2").arg(table).arg(line));
}

std::optional<quint32> hexNumber(const QByteArray& text, qsizetype digits)
{
    if (text.size() != digits) {
        return std::nullopt;
    }
    bool ok = false;
    const quint32 value = text.toUInt(&ok, 16);
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

// The kernel prints each 32-bit word of the address in the host's byte order; copying the words
// back in host order gives the address bytes in network order, whatever the endianness.
std::optional<QByteArray> addressBytes(const QByteArray& text)
{
    if (text.size() != 8 && text.size() != 32) {
        return std::nullopt;
    }
    QByteArray bytes;
    for (qsizetype offset = 0; offset < text.size(); offset += 8) {
        const auto word = hexNumber(text.mid(offset, 8), 8);
        if (!word) {
            return std::nullopt;
        }
        char raw[4];
        std::memcpy(raw, &*word, sizeof raw);
        bytes.append(raw, sizeof raw);
    }
    return bytes;
}

// NLMSG_OK, with the signed count and the unsigned length compared explicitly (clang warns about
// the macro's mixed comparison).
bool netlinkMessageFits(const nlmsghdr* header, int remaining)
{
    return remaining >= int(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
           header->nlmsg_len <= unsigned(remaining);
}

bool answersIpv4Loopback(const QByteArray& address)
{
    static const QByteArray ipv4Loopback("\x7f\x00\x00\x01", 4);
    static const QByteArray ipv4Any(4, '\0');
    static const QByteArray ipv6Any(16, '\0');
    static const QByteArray ipv6Loopback = QByteArray(15, '\0') + '\x01';
    static const QByteArray mappedLoopback = QByteArray(10, '\0') + "\xff\xff" + ipv4Loopback;
    return address == ipv4Loopback || address == ipv4Any || address == ipv6Any ||
           address == ipv6Loopback || address == mappedLoopback;
}

void collectListeners(const QString& table, bool mayBeMissing, quint16 port,
                      QList<LoopbackListener>& listeners)
{
    UniqueFd fd;
    try {
        fd = files::openFile(table, O_RDONLY);
    } catch (const PosixError& error) {
        if (error.errorNumber() == ENOENT && mayBeMissing) {
            return;
        }
        throw;
    }
    const QByteArray content = files::readUpTo(fd.get(), maxTableBytes);
    if (content.size() > maxTableBytes) {
        throw Error(std::nullopt, QStringLiteral("%1 is too large").arg(table));
    }
    const QByteArrayList lines = content.split('\n');
    if (!lines[0].simplified().startsWith("sl ")) {
        failFormat(table, 1);
    }
    for (qsizetype index = 1; index < lines.size(); ++index) {
        const QByteArray line = lines[index].simplified();
        if (line.isEmpty()) {
            continue;
        }
        const QByteArrayList fields = line.split(' ');
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        if (fields.size() < 10 || !fields[0].endsWith(':')) {
            failFormat(table, index + 1);
        }
        const QByteArrayList local = fields[1].split(':');
        if (local.size() != 2) {
            failFormat(table, index + 1);
        }
        const auto address = addressBytes(local[0]);
        const auto localPort = hexNumber(local[1], 4);
        const auto state = hexNumber(fields[3], 2);
        bool uidOk = false;
        const qulonglong uid = fields[7].toULongLong(&uidOk, 10);
        bool inodeOk = false;
        const qulonglong inode = fields[9].toULongLong(&inodeOk, 10);
        if (!address || !localPort || !state || !uidOk || uid > std::numeric_limits<uid_t>::max() ||
            !inodeOk) {
            failFormat(table, index + 1);
        }
        if (*state == listenState && *localPort == port && answersIpv4Loopback(*address)) {
            listeners.append({uid_t(uid), inode});
        }
    }
}

// What a message of the kernel's answer meant to the one who asked.
enum class Next { more, done, unusable };

// Sends `request` to the kernel's socket-diagnostics interface on `fd` (a dump of every match, or
// the one socket it names) and hands each message of the answer to `take` until `take` has what it
// needs or the kernel says it is done. False when the request cannot be sent or `take` finds the
// answer unusable here; an answer it cannot read throws.
bool askSocketDiagnostics(int fd, const inet_diag_req_v2& request, bool dump,
                          const std::function<Next(const nlmsghdr&)>& take)
{
    // Numbered, so that on a socket kept between questions no answer is taken for another's.
    thread_local quint32 lastSequence = 0;
    const quint32 sequence = ++lastSequence;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    message.header.nlmsg_seq = sequence;
    message.request = request;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        return false;
    }
    alignas(nlmsghdr) std::array<char, 32768> buffer; // filled by recvfrom
    for (;;) {
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t received = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                            reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received <= 0) {
            throw Error(std::nullopt, QStringLiteral("socket diagnostics: no reply"));
        }
        if (sender.nl_pid != 0) {
            continue; // only the kernel answers
        }
        int remaining = int(received);
        for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data());
             netlinkMessageFits(header, remaining); header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_seq != sequence) {
                continue;
            }
            if (header->nlmsg_type == NLMSG_DONE) {
                return true;
            }
            switch (take(*header)) {
            case Next::more: break;
            case Next::done: return true;
            case Next::unusable: return false;
            }
        }
    }
}

// The socket a message describes; an answer of another kind throws.
const inet_diag_msg& describedSocket(const nlmsghdr& header)
{
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        throw Error(std::nullopt, QStringLiteral("socket diagnostics: unexpected reply"));
    }
    return *static_cast<const inet_diag_msg*>(NLMSG_DATA(&header));
}

// The error number of an NLMSG_ERROR message (0 when it carries none).
int failureOf(const nlmsghdr& header)
{
    const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(&header));
    return header.nlmsg_len >= NLMSG_LENGTH(sizeof *failure) ? failure->error : 0;
}

// The kernel's socket-diagnostics interface, asked for listening TCP sockets only: unlike the
// /proc tables it does not walk the whole connection table, whose size follows the machine's
// memory, not the number of sockets. Absent when the interface cannot be used here (a kernel
// without it, a sandbox that forbids it); a reply it cannot read throws.
std::optional<QList<LoopbackListener>> socketDiagnosticsListeners(quint16 port)
{
    const UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    QList<LoopbackListener> listeners;
    for (const quint8 family : {quint8(AF_INET), quint8(AF_INET6)}) {
        inet_diag_req_v2 request{};
        request.sdiag_family = family;
        request.sdiag_protocol = IPPROTO_TCP;
        request.idiag_states = 1u << TCP_LISTEN;
        const bool answered =
            askSocketDiagnostics(fd.get(), request, true, [&](const nlmsghdr& header) {
                if (header.nlmsg_type == NLMSG_ERROR) {
                    // A machine without IPv6 has no IPv6 listeners.
                    const int error = failureOf(header);
                    return family == AF_INET6 && (error == -ENOENT || error == -EAFNOSUPPORT)
                               ? Next::done
                               : Next::unusable;
                }
                const inet_diag_msg& socket = describedSocket(header);
                const QByteArray address(reinterpret_cast<const char*>(socket.id.idiag_src),
                                         family == AF_INET ? 4 : 16);
                if (socket.idiag_state == TCP_LISTEN && ntohs(socket.id.idiag_sport) == port &&
                    answersIpv4Loopback(address)) {
                    listeners.append({uid_t(socket.idiag_uid), socket.idiag_inode});
                }
                return Next::more;
            });
        if (!answered) {
            return std::nullopt;
        }
    }
    return listeners;
}

QList<uid_t> ownersOf(const QList<LoopbackListener>& listeners)
{
    QList<uid_t> owners;
    owners.reserve(listeners.size());
    for (const LoopbackListener& listener : listeners) {
        owners.append(listener.owner);
    }
    return owners;
}

} // namespace

std::optional<QList<uid_t>> loopbackAcceptorOwner(quint16 port)
{
    // Asked before every request to the runner: the thread keeps its socket, as making and
    // closing one costs more than the question. Taken out while in use and put back only after
    // an answer read whole, so a failure leaves nothing behind for the next question.
    thread_local UniqueFd kept;
    UniqueFd fd = std::move(kept);
    if (!fd) {
        fd = UniqueFd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
        if (!fd) {
            return std::nullopt;
        }
    }
    // Not a dump: the one socket the kernel looks up for a connection from 0.0.0.0:0 to
    // 127.0.0.1:<port> arriving on the loopback device, which no connected socket matches, so it
    // is the listener's. Named, the device lets a listener bound to it match, as it would for a
    // real connection.
    static const unsigned loopbackDevice = ::if_nametoindex("lo");
    inet_diag_req_v2 request{};
    request.sdiag_family = AF_INET;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = 1u << TCP_LISTEN;
    request.id.idiag_sport = htons(port);
    request.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    request.id.idiag_if = loopbackDevice;
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    std::optional<QList<uid_t>> owners;
    const bool answered =
        askSocketDiagnostics(fd.get(), request, false, [&](const nlmsghdr& header) {
            if (header.nlmsg_type == NLMSG_ERROR) {
                // None found is no proof that nobody listens: left to the full scan.
                return failureOf(header) == -ENOENT ? Next::done : Next::unusable;
            }
            const inet_diag_msg& socket = describedSocket(header);
            if (socket.idiag_state != TCP_LISTEN || ntohs(socket.id.idiag_sport) != port) {
                return Next::unusable;
            }
            owners = QList<uid_t>{uid_t(socket.idiag_uid)};
            return Next::done;
        });
    if (!answered) {
        return std::nullopt;
    }
    kept = std::move(fd);
    return owners;
}

QList<LoopbackListener> loopbackListeners(quint16 port)
{
    if (std::optional<QList<LoopbackListener>> listeners = socketDiagnosticsListeners(port)) {
        return *listeners;
    }
    return loopbackListeners(port, QStringLiteral("/proc/net"));
}

QList<uid_t> loopbackListenerOwners(quint16 port)
{
    return ownersOf(loopbackListeners(port));
}

QList<LoopbackListener> loopbackListeners(quint16 port, const QString& procNetFolder)
{
    QList<LoopbackListener> listeners;
    collectListeners(procNetFolder + QStringLiteral("/tcp"), false, port, listeners);
    collectListeners(procNetFolder + QStringLiteral("/tcp6"), true, port, listeners);
    return listeners;
}

QList<uid_t> loopbackListenerOwners(quint16 port, const QString& procNetFolder)
{
    return ownersOf(loopbackListeners(port, procNetFolder));
}

} // namespace varrow::platform
