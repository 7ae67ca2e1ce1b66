#include "platform/SingleInstanceChannel.h"

#include "platform/BuildIdentity.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace varrow::platform {

namespace {

using Clock = std::chrono::steady_clock;

const QByteArray okAnswer = QByteArrayLiteral("ok\n");
const QByteArray errorAnswer = QByteArrayLiteral("error\n");

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // 0 would not wait at all and -1 forever.
    return int(std::clamp<long long>(left, 1, 24 * 3600 * 1000));
}

// The encoded form of a URL is printable ASCII without spaces; anything else on a line is not
// one of ours.
std::optional<QUrl> urlFromLine(const QByteArray& line)
{
    if (line.isEmpty() ||
        std::any_of(line.begin(), line.end(), [](char c) { return c <= 0x20 || c >= 0x7f; })) {
        return std::nullopt;
    }
    const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

// The URLs of one complete message (up to and including its empty line), or absent when a line
// is not a URL or there are too many.
std::optional<QList<QUrl>> parseMessage(const QByteArray& message)
{
    QList<QByteArray> lines = message.split('\n');
    // "a\nb\n\n" splits into a, b, "", "": the last two are the end mark.
    lines.removeLast();
    lines.removeLast();
    if (lines.size() > SingleInstanceChannel::maximumUrlCount) {
        return std::nullopt;
    }
    QList<QUrl> urls;
    for (const QByteArray& line : lines) {
        const auto url = urlFromLine(line);
        if (!url) {
            return std::nullopt;
        }
        urls.append(*url);
    }
    return urls;
}

// Where a complete message ends (the index after its empty line), if it has arrived.
std::optional<qsizetype> messageEnd(const QByteArray& buffer)
{
    if (buffer.startsWith('\n')) {
        return 1;
    }
    const qsizetype at = buffer.indexOf("\n\n");
    if (at < 0) {
        return std::nullopt;
    }
    return at + 2;
}

} // namespace

std::optional<uid_t> peerUidOf(int socketDescriptor)
{
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (socketDescriptor < 0 ||
        ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials)) {
        return std::nullopt;
    }
    return credentials.uid;
}

std::optional<SingleInstanceChannel::Settings>
SingleInstanceChannel::settingsFor(const BuildIdentity& identity)
{
    const QString runtimeDirectory = identity.environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (runtimeDirectory.isEmpty() || !QDir::isAbsolutePath(runtimeDirectory)) {
        return std::nullopt;
    }
    Settings settings;
    settings.directory = QDir::cleanPath(runtimeDirectory) + QStringLiteral("/Varrow");
    settings.name = identity.bundleIdentifier.value_or(QStringLiteral("VarrowDesktop"));
    return settings;
}

QList<QUrl> SingleInstanceChannel::urlsInArguments(const QStringList& arguments)
{
    QList<QUrl> urls;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument.startsWith(QLatin1Char('-'))) {
            continue;
        }
        const QUrl url(argument, QUrl::TolerantMode);
        if (url.isValid() && !url.scheme().isEmpty() && urlFromLine(url.toEncoded())) {
            urls.append(url);
        }
    }
    return urls;
}

SingleInstanceChannel::SingleInstanceChannel(Settings settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{}

SingleInstanceChannel::~SingleInstanceChannel()
{
    if (m_server) {
        // Closing removes the socket file while the lock is still held, so no later instance
        // can lose its fresh socket to this clean-up.
        m_server->close();
    }
}

QString SingleInstanceChannel::socketPath() const
{
    return m_settings.directory + QLatin1Char('/') + m_settings.name + QStringLiteral(".socket");
}

QString SingleInstanceChannel::lockPath() const
{
    return m_settings.directory + QLatin1Char('/') + m_settings.name + QStringLiteral(".lock");
}

SingleInstanceChannel::Role SingleInstanceChannel::start(const QList<QUrl>& urls)
{
    m_lastError.clear();
    if (m_settings.name.isEmpty() || m_settings.name.contains(QLatin1Char('/'))) {
        m_lastError = QStringLiteral("the channel name must be a plain file name");
        return Role::standalone;
    }
    try {
        files::ensureOwnerPrivateDirectory(m_settings.directory);
    } catch (const Error& error) {
        m_lastError = QString::fromUtf8(error.what());
        return Role::standalone;
    }
    const auto deadline = Clock::now() + m_settings.handOffTimeLimit;
    while (true) {
        try {
            if (tryBecomePrimary()) {
                return Role::primary;
            }
        } catch (const Error& error) {
            m_lastError = QString::fromUtf8(error.what());
            return Role::standalone;
        }
        if (m_lock) {
            // Locked but could not listen.
            m_lock.reset();
            return Role::standalone;
        }
        if (Clock::now() >= deadline) {
            if (m_lastError.isEmpty()) {
                m_lastError = QStringLiteral("the running instance did not answer in time");
            }
            return Role::unreachable;
        }
        const auto outcome =
            tryHandOff(urls, std::chrono::milliseconds(millisecondsUntil(deadline)));
        if (outcome) {
            return *outcome;
        }
        // The instance holding the lock is not listening yet, or has just ended.
        QThread::msleep(50);
    }
}

bool SingleInstanceChannel::tryBecomePrimary()
{
    UniqueFd fd = files::openFile(lockPath(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    files::Requirements requirements;
    if (const auto violation = files::firstViolation(files::statOf(fd.get()), requirements)) {
        throw files::UnsafeFileError(*violation, lockPath());
    }
    auto lock = files::ExclusiveFileLock::tryLock(std::move(fd));
    if (!lock) {
        return false;
    }
    m_lock = std::move(lock);
    // Whatever socket is left belongs to an instance that has ended: the lock was free.
    QLocalServer::removeServer(socketPath());
    auto server = std::make_unique<QLocalServer>(this);
    // Bound in place: the folder is this user's alone (0700, checked), so no one else can reach
    // the socket even before its own mode is narrowed. Qt's access options would bind it in a
    // temporary folder made and removed beside it.
    if (!server->listen(socketPath())) {
        m_lastError =
            QStringLiteral("cannot listen on %1: %2").arg(socketPath(), server->errorString());
        return false;
    }
    if (::chmod(QFile::encodeName(socketPath()).constData(), S_IRUSR | S_IWUSR) != 0) {
        m_lastError = QStringLiteral("cannot make %1 owner-only: %2")
                          .arg(socketPath(), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_server = server.release();
    connect(m_server, &QLocalServer::newConnection, this,
            &SingleInstanceChannel::acceptConnections);
    return true;
}

std::optional<SingleInstanceChannel::Role>
SingleInstanceChannel::tryHandOff(const QList<QUrl>& urls, std::chrono::milliseconds limit)
{
    QByteArray message;
    for (const QUrl& url : urls) {
        message += url.toEncoded() + '\n';
    }
    message += '\n';
    if (urls.size() > maximumUrlCount || message.size() > maximumMessageSize ||
        !parseMessage(message)) {
        m_lastError = QStringLiteral("the URLs cannot be handed over");
        return Role::unreachable;
    }

    const auto deadline = Clock::now() + limit;
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(millisecondsUntil(deadline))) {
        return std::nullopt;
    }
    const auto peer = peerUidOf(int(socket.socketDescriptor()));
    if (!peer || *peer != m_settings.peerUid) {
        m_lastError = QStringLiteral("the listening socket belongs to another user");
        return Role::unreachable;
    }
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(millisecondsUntil(deadline))) {
            m_lastError = QStringLiteral("the running instance did not take the URLs");
            return Role::unreachable;
        }
    }
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() <= errorAnswer.size()) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(millisecondsUntil(deadline))) {
            break;
        }
        answer += socket.read(64);
    }
    if (answer == okAnswer) {
        return Role::handedOff;
    }
    m_lastError = answer == errorAnswer ? QStringLiteral("the running instance refused the URLs")
                                        : QStringLiteral("the running instance did not answer");
    return Role::unreachable;
}

void SingleInstanceChannel::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        serve(socket);
    }
}

void SingleInstanceChannel::serve(QLocalSocket* socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto peer = peerUidOf(int(socket->socketDescriptor()));
    if (!peer || *peer != m_settings.peerUid) {
        // Not a word to another user's process.
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    timer->start(m_settings.readTimeLimit);

    auto buffer = std::make_shared<QByteArray>();
    auto done = std::make_shared<bool>(false);
    auto answer = [socket, timer, done](const QByteArray& text) {
        *done = true;
        timer->stop();
        socket->write(text);
        socket->disconnectFromServer(); // after the answer is written
    };
    auto onReadyRead = [this, socket, buffer, done, answer] {
        if (*done) {
            socket->readAll();
            return;
        }
        buffer->append(socket->read(maximumMessageSize + 1 - buffer->size()));
        const auto end = messageEnd(*buffer);
        if (!end) {
            if (buffer->size() > maximumMessageSize) {
                answer(errorAnswer);
            }
            return;
        }
        const auto urls = parseMessage(buffer->left(*end));
        if (!urls || *end != buffer->size()) {
            // Bad lines, or more after the end mark: the sender is not one of ours.
            answer(errorAnswer);
            return;
        }
        answer(okAnswer);
        QPointer<SingleInstanceChannel> self(this);
        for (const QUrl& url : *urls) {
            Q_EMIT urlReceived(url);
            if (!self) {
                return;
            }
        }
        Q_EMIT activationRequested();
    };
    connect(socket, &QLocalSocket::readyRead, this, onReadyRead);
    if (socket->bytesAvailable() > 0) {
        onReadyRead();
    }
}

} // namespace varrow::platform
