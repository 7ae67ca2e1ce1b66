#include "core/runner/URLSessionLocalRunnerAppClient.h"

#include "base/Encoding.h"
#include "base/JsonWriter.h"
#include "base/Network.h"
#include "base/OwnerPrivateFile.h"
#include "base/Text.h"
#include "platform/LoopbackListenerOwners.h"

#include <QDir>
#include <QFile>
#include <QNetworkRequest>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace varrow {

namespace {

constexpr qsizetype minTokenCharacters = 32;
constexpr qsizetype maxTokenCharacters = 4096;

LocalExecutionPolicyControlError unsafe(const QString& path, const QString& problem)
{
    return LocalExecutionPolicyControlError::unsafeRunnerToken(
        QStringLiteral("%1: %2").arg(path, problem));
}

// Type, owner, link count and exact mode; the size only where asked.
void checkStatus(const struct stat& status, bool checkSize, const QString& path)
{
    files::Requirements requirements;
    requirements.forbiddenModeBits = 0177;
    if (checkSize) {
        requirements.maxSize = URLSessionLocalRunnerAppClient::maxTokenFileBytes;
        requirements.nonEmpty = true;
    }
    if (const auto violation = files::firstViolation(status, requirements)) {
        throw unsafe(path, files::UnsafeFileError(*violation, path).what());
    }
    if ((status.st_mode & 0777) != 0600) {
        throw unsafe(path, QStringLiteral("mode is not 0600"));
    }
}

QString tokenFilePath(const QString& stateDirectory, const QString& tokenFileName)
{
    return QDir::cleanPath(QDir(stateDirectory).absolutePath()) + QLatin1Char('/') + tokenFileName;
}

// What of a token file's status a token read from it stands for: writing to the file, replacing
// it, or changing its owner, mode or links changes some of it (the change time with every one).
struct TokenFileStatus {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    nlink_t links = 0;
    off_t size = 0;
    std::pair<time_t, long> modified;
    std::pair<time_t, long> changed;

    explicit TokenFileStatus(const struct stat& status)
        : device(status.st_dev)
        , inode(status.st_ino)
        , mode(status.st_mode)
        , owner(status.st_uid)
        , links(status.st_nlink)
        , size(status.st_size)
        , modified(status.st_mtim.tv_sec, status.st_mtim.tv_nsec)
        , changed(status.st_ctim.tv_sec, status.st_ctim.tv_nsec)
    {}
    bool operator==(const TokenFileStatus&) const = default;
};

struct TokenRead {
    QString token;
    struct stat status; // of the opened file, before it was read
};

// The bearer token: the trimmed content of an owner-private file the runner wrote. Runs on a
// worker thread (blocking file calls).
TokenRead readOwnerPrivateToken(const QString& path)
{
    const QByteArray nativePath = QFile::encodeName(path);

    struct stat linkStatus {};
    if (::lstat(nativePath.constData(), &linkStatus) != 0) {
        throw unsafe(path, QStringLiteral("lstat failed with errno %1").arg(errno));
    }
    checkStatus(linkStatus, true, path);

    UniqueFd fd;
    try {
        fd = files::openFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    } catch (const PosixError& error) {
        throw unsafe(path, error.what());
    }
    struct stat openStatus {};
    if (::fstat(fd.get(), &openStatus) != 0) {
        throw unsafe(path, QStringLiteral("fstat failed"));
    }
    if (openStatus.st_dev != linkStatus.st_dev || openStatus.st_ino != linkStatus.st_ino) {
        throw unsafe(path, QStringLiteral("replaced while it was opened"));
    }
    checkStatus(openStatus, false, path);

    // The file may have grown since lstat: read one byte past the limit to see it. A failing read
    // passes on as PosixError.
    QByteArray content =
        files::readUpTo(fd.get(), URLSessionLocalRunnerAppClient::maxTokenFileBytes);
    if (content.size() > URLSessionLocalRunnerAppClient::maxTokenFileBytes) {
        content.fill('\0');
        throw unsafe(path, QStringLiteral("grew past the size limit"));
    }
    // A byte order mark stays in the text (and is then refused as a format character).
    const std::optional<QString> decoded = text::decodedUtf8(content);
    content.fill('\0');
    if (!decoded) {
        throw unsafe(path, QStringLiteral("not UTF-8"));
    }
    const QString token = text::trimmedWhitespaceAndNewlines(*decoded);
    const qsizetype characters = text::graphemeCount(token);
    if (characters < minTokenCharacters || characters > maxTokenCharacters) {
        throw unsafe(path, QStringLiteral("%1 characters").arg(characters));
    }
    if (text::containsControlOrFormat(token)) {
        throw unsafe(path, QStringLiteral("holds a control character"));
    }
    return {token, openStatus};
}

std::optional<struct stat> lookAt(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    return status;
}

// The token of each token file as last read, with the file's status then: every request asks for
// the file's status (one lstat, or the one a shared look took) and uses the token again only while
// that status is the same, so a file written, replaced, linked or handed to another owner is read
// and checked afresh.
class TokenCache {
public:
    static TokenCache& shared()
    {
        static TokenCache cache;
        return cache;
    }

    std::optional<QString> token(const QString& path)
    {
        std::optional<std::optional<TokenFileStatus>> looked = lookedAt(path);
        if (!looked) {
            const std::optional<struct stat> status = lookAt(path);
            looked.emplace(status ? std::optional(TokenFileStatus(*status)) : std::nullopt);
        }
        if (!*looked) {
            return std::nullopt;
        }
        const std::lock_guard lock(m_mutex);
        const auto found = m_entries.find(path);
        if (found == m_entries.end() || !(found->second.status == **looked)) {
            return std::nullopt;
        }
        return found->second.token;
    }

    // A shared look's status of `path` (absent inside when the file was not there), or nothing
    // when no look of it is kept.
    std::optional<std::optional<TokenFileStatus>> lookedAt(const QString& path)
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_looks.find(path);
        if (found == m_looks.end() || found->second.empty()) {
            return std::nullopt;
        }
        return found->second.back().second;
    }

    void keepLook(quint64 id, const QString& path, std::optional<TokenFileStatus> status)
    {
        const std::lock_guard lock(m_mutex);
        m_looks[path].emplace_back(id, status);
    }

    void dropLook(quint64 id, const QString& path)
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_looks.find(path);
        if (found == m_looks.end()) {
            return;
        }
        std::erase_if(found->second, [id](const auto& look) { return look.first == id; });
        if (found->second.empty()) {
            m_looks.erase(found);
        }
    }

    void keep(const QString& path, const TokenRead& read)
    {
        // A file changed within the last moments is not kept: a second write in the same tick of
        // the file system's clock would leave its status as it was.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const bool settled = now.tv_sec - read.status.st_ctim.tv_sec >= settledSeconds;
        const std::lock_guard lock(m_mutex);
        if (settled) {
            m_entries.insert_or_assign(path, Entry{TokenFileStatus(read.status), read.token});
        } else {
            m_entries.erase(path);
        }
    }

    void forget(const QString& path)
    {
        const std::lock_guard lock(m_mutex);
        m_entries.erase(path);
    }

private:
    static constexpr time_t settledSeconds = 2;

    struct Entry {
        TokenFileStatus status;
        QString token;
    };
    std::mutex m_mutex;
    std::map<QString, Entry> m_entries;
    // The looks kept per file, oldest first, by their identifiers.
    std::map<QString, std::vector<std::pair<quint64, std::optional<TokenFileStatus>>>> m_looks;
};

void judgeListenerOwners(quint16 port, const QList<uid_t>& owners)
{
    if (owners.isEmpty()) {
        throw net::TransportError(QNetworkReply::ConnectionRefusedError);
    }
    const uid_t self = ::getuid();
    for (const uid_t owner : owners) {
        if (owner != self) {
            throw LocalExecutionPolicyControlError::unsafeRunnerToken(
                QStringLiteral("port %1 is held by user %2").arg(port).arg(owner));
        }
    }
}

// Anything on the port that is not ours would receive the token. With nothing listening the
// runner is simply not running: the call fails as the refused connection it would be. Asked
// first for the one socket a connection would reach (cheap, on this thread); where that finds
// none or the kernel cannot be asked so, every listener on the port is read on the thread pool.
QCoro::Task<void> checkListenerOwner(quint16 port)
{
    std::optional<QList<uid_t>> owners;
    try {
        owners = platform::loopbackAcceptorOwner(port);
    } catch (const std::exception& error) {
        throw LocalExecutionPolicyControlError::unsafeRunnerToken(QString::fromUtf8(error.what()));
    }
    if (!owners) {
        auto reading = [port] {
            try {
                return platform::loopbackListenerOwners(port);
            } catch (const std::exception& error) {
                throw LocalExecutionPolicyControlError::unsafeRunnerToken(
                    QString::fromUtf8(error.what()));
            }
        };
        QCoro::Task<QList<uid_t>> read = async::runOnThreadPool(std::move(reading));
        owners = co_await read;
    }
    judgeListenerOwners(port, *owners);
}

LocalExecutionPolicyControlError rejection(const net::HttpResponse& response)
{
    std::optional<QString> code;
    std::optional<QString> message;
    try {
        const json::ObjectReader failure(json::parseObject(response.body));
        code = failure.optionalString(QStringLiteral("error"));
        message = failure.optionalString(QStringLiteral("message"));
    } catch (const json::DecodingError&) {
        code.reset();
        message.reset();
    }
    return LocalExecutionPolicyControlError::rejected(
        code.value_or(QStringLiteral("LOCAL_RUNNER_HTTP_%1").arg(response.statusCode)),
        message.value_or(QStringLiteral("The local runner rejected this request.")));
}

} // namespace

QString localRunnerPathSegment(const QString& identifier)
{
    const auto segment = encoding::identifierPathSegment(identifier);
    if (!segment) {
        throw LocalExecutionPolicyControlError::invalidResponse(
            QStringLiteral("identifier \"%1\" cannot be a path segment").arg(identifier));
    }
    return *segment;
}

URLSessionLocalRunnerAppClient::SharedTokenLook::SharedTokenLook(const QString& stateDirectory,
                                                                 const QStringList& tokenFileNames)
{
    static std::atomic<quint64> lastID{0};
    m_id = ++lastID;
    for (const QString& name : tokenFileNames) {
        const QString path = tokenFilePath(stateDirectory, name);
        const std::optional<struct stat> status = lookAt(path);
        std::optional<RunnerTokenStamp> stamp;
        if (status) {
            stamp =
                RunnerTokenStamp{quint64(status->st_dev), quint64(status->st_ino),
                                 qint64(status->st_ctim.tv_sec), qint64(status->st_ctim.tv_nsec)};
        }
        m_stamps.insert_or_assign(name, stamp);
        TokenCache::shared().keepLook(
            m_id, path, status ? std::optional(TokenFileStatus(*status)) : std::nullopt);
        m_paths.append(path);
    }
}

URLSessionLocalRunnerAppClient::SharedTokenLook::~SharedTokenLook()
{
    for (const QString& path : std::as_const(m_paths)) {
        TokenCache::shared().dropLook(m_id, path);
    }
}

std::optional<RunnerTokenStamp>
URLSessionLocalRunnerAppClient::SharedTokenLook::stamp(const QString& tokenFileName) const
{
    const auto found = m_stamps.find(tokenFileName);
    return found == m_stamps.end() ? std::nullopt : found->second;
}

URLSessionLocalRunnerAppClient::URLSessionLocalRunnerAppClient(qint64 port, QString tokenFileName)
    : m_port(port)
    , m_tokenFileName(std::move(tokenFileName))
{}

QCoro::Task<QByteArray>
URLSessionLocalRunnerAppClient::send(QString path, QByteArray method,
                                     std::optional<QJsonObject> body, QString stateDirectory,
                                     async::CancellationToken cancellation) const
{
    // Copied before the first suspension: the client may be gone when the call resumes.
    const qint64 port = m_port;
    const QString tokenPath = tokenFilePath(stateDirectory, m_tokenFileName);

    // The token as last read while its file is unchanged; else read and checked on the pool.
    std::optional<QString> token = TokenCache::shared().token(tokenPath);
    if (!token) {
        // Named tasks and work items: g++ 12 destroys temporaries of a co_await expression twice.
        auto reading = [tokenPath] {
            try {
                TokenRead read = readOwnerPrivateToken(tokenPath);
                TokenCache::shared().keep(tokenPath, read);
                return read.token;
            } catch (...) {
                TokenCache::shared().forget(tokenPath);
                throw;
            }
        };
        QCoro::Task<QString> read = async::runOnThreadPool(std::move(reading));
        token = co_await read;
    }

    const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(port) + path, QUrl::StrictMode);
    if (!path.startsWith(QLatin1Char('/')) || port < 0 || port > 65535 || !url.isValid()) {
        throw LocalExecutionPolicyControlError::invalidResponse(
            QStringLiteral("path \"%1\" forms no valid URL").arg(path));
    }
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    request.setRawHeader("Accept", "application/json");
    QByteArray bytes; // null when there is none
    if (body) {
        request.setRawHeader("Content-Type", "application/json");
        bytes = json::write(*body, json::Style::canonical);
    }
    QCoro::Task<void> checking = checkListenerOwner(quint16(port));
    co_await checking;

    net::RequestOptions options;
    options.maxBodyBytes = maxReplyBytes;
    options.cancellation = std::move(cancellation);
    QCoro::Task<net::HttpResponse> sending =
        net::send(std::move(request), std::move(method), std::move(bytes), options);
    net::HttpResponse response = co_await sending;
    if (response.statusCode < 200 || response.statusCode > 299) {
        throw rejection(response);
    }
    co_return std::move(response.body);
}

} // namespace varrow
