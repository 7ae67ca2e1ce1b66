#pragma once

#include <QByteArray>
#include <QNetworkProxy>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

class QSslSocket;
class QTcpSocket;

namespace varrow::net {

// Where a connection leads and how it was made: only a request for the same may use it.
struct Origin {
    QString key; // scheme://host:port
    bool secure = false;
    QString host;
    quint16 port = 0;
    QNetworkProxy proxy;
    // The process's TLS configuration when the request was made (https only: an empty
    // configuration costs a backend certificate to make).
    std::optional<QSslConfiguration> tls;

    bool operator==(const Origin& other) const
    {
        return key == other.key && proxy == other.proxy && (!secure || tls == other.tls);
    }
};

// Follows where the TLS records a socket receives begin and end, reading each byte just before
// its TLS layer does: QSslSocket shows nothing of a record it holds in part. For a new socket,
// right after connectToHostEncrypted().
void followTlsRecords(QSslSocket* socket);
// Whether everything the socket received has gone to its TLS layer and ends with a whole record,
// so that no part of one waits there for its rest. False when it cannot be told (the socket's
// records were not followed, or a byte went by unseen).
bool receivedWholeTlsRecords(const QSslSocket* socket);

// The connections one thread keeps between requests, newest last. While one waits here data, a
// close or an error ends it, and one whose TLS layer holds part of a record is never taken: a
// server sends nothing unasked.
class ConnectionPool : public QObject {
    Q_OBJECT
public:
    static ConnectionPool& ofThisThread();
    static void endOfThisThread();

    ConnectionPool();
    ~ConnectionPool() override;

    // A kept connection to the origin that still looks open, taken out of the pool; one on which
    // the server sent anything but TLS's own whole records (a session ticket) after the last
    // response is closed. `mayRisk`: the request may be sent again should the connection turn out
    // closed; one that may not never takes a connection with anything of the server's waiting.
    QTcpSocket* take(const Origin& origin, bool mayRisk);
    void keep(const Origin& origin, QTcpSocket* socket, std::chrono::milliseconds keepFor);

    void rememberSession(const Origin& origin, QSslSocket* socket);
    // The origin's last TLS session, made under the same TLS configuration; empty if none.
    QByteArray session(const Origin& origin) const;

    void closeAll();

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::ptrdiff_t maxIdlePerOrigin = 4;
    static constexpr std::size_t maxIdle = 16;
    static constexpr std::size_t maxSessions = 16;

    struct Idle {
        Origin origin;
        QTcpSocket* socket; // a child
        Clock::time_point until;
    };
    struct Session {
        Origin origin;
        QByteArray ticket;
    };

    static std::unique_ptr<ConnectionPool>& poolOfThisThread();
    bool looksOpen(QTcpSocket* socket, const Origin& origin, bool mayRisk);

    void discard(QTcpSocket* socket);
    void close(std::vector<Idle>::iterator connection);
    void closeExpired();
    void scheduleExpiry();

    std::vector<Idle> m_idle;
    std::vector<Session> m_sessions;
    QTimer m_expiry;
    Clock::time_point m_expiryAt; // while m_expiry is active
};

} // namespace varrow::net
