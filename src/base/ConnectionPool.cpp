#include "base/ConnectionPool.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <utility>

namespace varrow::net {

namespace {

QSslSocket* asTls(QTcpSocket* socket)
{
    return qobject_cast<QSslSocket*>(socket);
}

// What waits in the kernel on a connection that its socket has not read.
enum class Waiting { nothing, bytes, end };

Waiting waitingOn(int descriptor)
{
    char byte = 0;
    const ssize_t peeked = ::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0) {
        return Waiting::bytes;
    }
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return Waiting::nothing;
    }
    return Waiting::end; // the close, or an error
}

// Lets the TLS layer read what waits. True when that was its own business only (a session
// ticket); false when data, the closure alert or an error came of it.
bool readsNothingButTls(QSslSocket* socket)
{
    bool ended = false;
    const QObject watching; // the connections below end with it
    QObject::connect(socket, &QSslSocket::readyRead, &watching, [&ended] { ended = true; });
    QObject::connect(socket, &QSslSocket::disconnected, &watching, [&ended] { ended = true; });
    QObject::connect(socket, &QSslSocket::errorOccurred, &watching,
                     [&ended](QAbstractSocket::SocketError error) {
                         // The wait ends with a time-out once nothing more is there.
                         ended = ended || error != QAbstractSocket::SocketTimeoutError;
                     });
    socket->waitForReadyRead(0);
    return !ended && socket->bytesAvailable() == 0 &&
           socket->state() == QAbstractSocket::ConnectedState;
}

// How many bytes of the connection the process has read from the kernel; nothing when that cannot
// be told.
std::optional<quint64> bytesReadFrom(int descriptor)
{
    // A segment arriving between the two counts would skew them: the second look at what waits
    // shows that none did.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int waiting = 0;
        int waitingAfter = 0;
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::ioctl(descriptor, SIOCINQ, &waiting) != 0 ||
            ::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
            ::ioctl(descriptor, SIOCINQ, &waitingAfter) != 0 ||
            size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
            return std::nullopt;
        }
        if (waiting == waitingAfter) {
            return info.tcpi_bytes_received - quint64(waiting);
        }
    }
    return std::nullopt;
}

// The record framing of what a TLS socket receives, read from the plain socket beneath it just
// before its TLS layer takes the bytes: Qt shows nothing of a record that layer holds in part.
// QSslSocket takes them in a slot (declared in its public header) on the plain socket's
// readyRead(); this object's slot is moved before it. Should the socket not be made so, or a byte
// pass unseen (checked against the kernel's count of the bytes read), it tells nothing more.
class TlsRecords : public QObject {
    Q_OBJECT
public:
    TlsRecords(QSslSocket* socket, QTcpSocket* plain)
        : QObject(socket)
        , m_plain(plain)
    {
        const int slot = socket->metaObject()->indexOfSlot("_q_readyReadSlot()");
        const QMetaMethod readyRead = QMetaMethod::fromSignal(&QIODevice::readyRead);
        if (!plain || slot < 0 ||
            !disconnect(plain, readyRead, socket, socket->metaObject()->method(slot))) {
            m_unseen = true;
            return;
        }
        connect(plain, &QIODevice::readyRead, this, &TlsRecords::received, Qt::DirectConnection);
        connect(plain, readyRead, socket, socket->metaObject()->method(slot), Qt::DirectConnection);
    }

    bool endWhole() const
    {
        if (m_unseen || m_recordLeft > 0 || m_headerBytes > 0 || m_plain->bytesAvailable() > 0) {
            return false;
        }
        const std::optional<quint64> read = bytesReadFrom(int(m_plain->socketDescriptor()));
        return read && *read == m_before.value_or(0) + m_received;
    }

private:
    void received()
    {
        const qint64 available = m_plain->bytesAvailable();
        if (available <= 0) {
            return;
        }
        if (!m_before) {
            // What came before TLS began: a proxy's answer to the tunnel's request.
            const std::optional<quint64> read = bytesReadFrom(int(m_plain->socketDescriptor()));
            if (!read || *read < quint64(available)) {
                m_unseen = true;
                return;
            }
            m_before = *read - quint64(available);
        }
        m_bytes.resize(available);
        if (m_plain->peek(m_bytes.data(), available) != available) {
            m_unseen = true;
            return;
        }
        for (qsizetype at = 0; at < available;) {
            if (m_recordLeft > 0) {
                const qint64 skipped = std::min(m_recordLeft, available - at);
                m_recordLeft -= skipped;
                at += skipped;
                continue;
            }
            // Content type, version, length.
            m_header[std::size_t(m_headerBytes++)] = uchar(m_bytes[at++]);
            if (m_headerBytes == int(m_header.size())) {
                m_recordLeft = qint64(m_header[3]) << 8 | m_header[4];
                m_headerBytes = 0;
            }
        }
        m_received += quint64(available);
    }

    QTcpSocket* const m_plain; // the socket's child
    QByteArray m_bytes;        // kept for the next read
    std::optional<quint64> m_before;
    quint64 m_received = 0;
    qint64 m_recordLeft = 0; // of the body of the record under way
    std::array<uchar, 5> m_header{};
    int m_headerBytes = 0; // of the next record's header, read so far
    bool m_unseen = false;
};

} // namespace

void followTlsRecords(QSslSocket* socket)
{
    const QList<QTcpSocket*> plain =
        socket->findChildren<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly);
    new TlsRecords(socket, plain.size() == 1 ? plain.front() : nullptr); // the socket's child
}

bool receivedWholeTlsRecords(const QSslSocket* socket)
{
    const auto* records = socket->findChild<TlsRecords*>(QString(), Qt::FindDirectChildrenOnly);
    return records && records->endWhole();
}

ConnectionPool& ConnectionPool::ofThisThread()
{
    std::unique_ptr<ConnectionPool>& pool = poolOfThisThread();
    if (!pool) {
        pool = std::make_unique<ConnectionPool>();
        const QCoreApplication* application = QCoreApplication::instance();
        if (application && application->thread() == QThread::currentThread()) {
            // Before the application object takes the event dispatcher with it.
            qAddPostRoutine(&ConnectionPool::endOfThisThread);
        }
    }
    return *pool;
}

void ConnectionPool::endOfThisThread()
{
    if (std::unique_ptr<ConnectionPool>& pool = poolOfThisThread()) {
        pool->closeAll();
        pool.reset();
    }
}

ConnectionPool::ConnectionPool()
{
    m_expiry.setSingleShot(true);
    connect(&m_expiry, &QTimer::timeout, this, &ConnectionPool::closeExpired);
}

ConnectionPool::~ConnectionPool()
{
    closeAll();
}

QTcpSocket* ConnectionPool::take(const Origin& origin, bool mayRisk)
{
    closeExpired();
    for (auto index = qsizetype(m_idle.size()) - 1; index >= 0; --index) {
        if (!(m_idle[std::size_t(index)].origin == origin)) {
            continue;
        }
        QTcpSocket* const socket = m_idle[std::size_t(index)].socket;
        m_idle.erase(m_idle.begin() + index);
        socket->disconnect(this);
        if (looksOpen(socket, origin, mayRisk)) {
            scheduleExpiry();
            return socket;
        }
        socket->abort();
        socket->deleteLater();
    }
    scheduleExpiry();
    return nullptr;
}

void ConnectionPool::keep(const Origin& origin, QTcpSocket* socket,
                          std::chrono::milliseconds keepFor)
{
    socket->setParent(this);
    const auto drop = [this, socket] { discard(socket); };
    connect(socket, &QTcpSocket::readyRead, this, drop);
    connect(socket, &QTcpSocket::disconnected, this, drop);
    connect(socket, &QTcpSocket::errorOccurred, this, drop);
    if (QSslSocket* tls = asTls(socket)) {
        connect(tls, &QSslSocket::newSessionTicketReceived, this,
                [this, origin, tls] { rememberSession(origin, tls); });
    }
    m_idle.push_back({origin, socket, Clock::now() + keepFor});
    const auto sameOrigin = [&origin](const Idle& idle) { return idle.origin == origin; };
    if (std::count_if(m_idle.begin(), m_idle.end(), sameOrigin) > maxIdlePerOrigin) {
        close(std::find_if(m_idle.begin(), m_idle.end(), sameOrigin));
    }
    if (m_idle.size() > maxIdle) {
        close(m_idle.begin());
    }
    scheduleExpiry();
}

void ConnectionPool::rememberSession(const Origin& origin, QSslSocket* socket)
{
    const QByteArray ticket = socket->sslConfiguration().sessionTicket();
    if (ticket.isEmpty()) {
        return;
    }
    const auto found = std::find_if(m_sessions.begin(), m_sessions.end(),
                                    [&origin](const Session& s) { return s.origin == origin; });
    if (found != m_sessions.end()) {
        m_sessions.erase(found);
    }
    m_sessions.push_back({origin, ticket});
    if (m_sessions.size() > maxSessions) {
        m_sessions.erase(m_sessions.begin());
    }
}

QByteArray ConnectionPool::session(const Origin& origin) const
{
    for (const Session& session : m_sessions) {
        if (session.origin == origin) {
            return session.ticket;
        }
    }
    return {};
}

void ConnectionPool::closeAll()
{
    m_expiry.stop();
    std::vector<Idle> idle = std::exchange(m_idle, {});
    for (const Idle& connection : idle) {
        connection.socket->disconnect(this);
        connection.socket->disconnectFromHost();
        connection.socket->flush();
        delete connection.socket;
    }
}

std::unique_ptr<ConnectionPool>& ConnectionPool::poolOfThisThread()
{
    thread_local std::unique_ptr<ConnectionPool> pool;
    return pool;
}

bool ConnectionPool::looksOpen(QTcpSocket* socket, const Origin& origin, bool mayRisk)
{
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0) {
        return false;
    }
    // Part of a record in the TLS layer came after the last response: its rest would be the
    // answer to this request.
    QSslSocket* const tls = asTls(socket);
    if (tls && !receivedWholeTlsRecords(tls)) {
        return false;
    }
    // A close the event loop has not reported yet is already in the kernel's queue, and so are
    // bytes that came while this thread was busy.
    const int descriptor = int(socket->socketDescriptor());
    switch (waitingOn(descriptor)) {
    case Waiting::nothing: return true;
    case Waiting::end: return false;
    case Waiting::bytes: break;
    }
    // Over TLS they may be a session ticket or the closure alert, or data the server wrote after
    // the last response, which is never the next one's: the TLS layer reads them first.
    if (!tls || !mayRisk || !readsNothingButTls(tls)) {
        return false;
    }
    rememberSession(origin, tls); // the ticket it read, if any
    // What came meanwhile could be anything.
    return waitingOn(descriptor) == Waiting::nothing && receivedWholeTlsRecords(tls);
}

// From the socket's own signal: it goes once the signal has returned.
void ConnectionPool::discard(QTcpSocket* socket)
{
    const auto found = std::find_if(m_idle.begin(), m_idle.end(),
                                    [socket](const Idle& idle) { return idle.socket == socket; });
    if (found != m_idle.end()) {
        m_idle.erase(found);
    }
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    scheduleExpiry();
}

// Closes a kept connection politely and lets it go once closed.
void ConnectionPool::close(std::vector<Idle>::iterator connection)
{
    QTcpSocket* const socket = connection->socket;
    m_idle.erase(connection);
    socket->disconnect(this);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
    } else {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(std::chrono::seconds(5), socket, &QObject::deleteLater);
    }
}

void ConnectionPool::closeExpired()
{
    const Clock::time_point now = Clock::now();
    for (auto it = m_idle.begin(); it != m_idle.end();) {
        if (it->until <= now) {
            const auto index = it - m_idle.begin();
            close(it);
            it = m_idle.begin() + index;
        } else {
            ++it;
        }
    }
    scheduleExpiry();
}

void ConnectionPool::scheduleExpiry()
{
    if (m_idle.empty()) {
        m_expiry.stop();
        return;
    }
    const auto earliest =
        std::min_element(m_idle.begin(), m_idle.end(), [](const Idle& a, const Idle& b) {
            return a.until < b.until;
        })->until;
    // Left as it is when it comes no later than needed: come early, it closes nothing before
    // its time and is set again. Set anew for every request, it would cost more than the pool.
    if (m_expiry.isActive() && m_expiryAt <= earliest) {
        return;
    }
    m_expiryAt = earliest;
    m_expiry.start(std::max(std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now()),
                            std::chrono::milliseconds(0)));
}

} // namespace varrow::net

#include "ConnectionPool.moc"
