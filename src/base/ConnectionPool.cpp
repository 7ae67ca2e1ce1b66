#include "base/ConnectionPool.h"

#include <QCoreApplication>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <utility>

namespace varrow::net {

namespace {

QSslSocket* asTls(QTcpSocket* socket)
{
    return qobject_cast<QSslSocket*>(socket);
}

} // namespace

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
        if (looksOpen(socket, mayRisk)) {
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

bool ConnectionPool::looksOpen(QTcpSocket* socket, bool mayRisk)
{
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0) {
        return false;
    }
    // A close the event loop has not reported yet is already in the kernel's queue.
    char byte = 0;
    const ssize_t peeked =
        ::recv(int(socket->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return peeked > 0 && asTls(socket) && mayRisk;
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
