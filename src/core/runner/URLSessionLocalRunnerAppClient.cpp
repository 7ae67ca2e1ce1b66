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

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The bearer token: the trimmed content of an owner-private file the runner wrote. Runs on a
// worker thread (blocking file calls).
QString readOwnerPrivateToken(const QString& stateDirectory, const QString& tokenFileName)
{
    const QString path =
        QDir::cleanPath(QDir(stateDirectory).absolutePath()) + QLatin1Char('/') + tokenFileName;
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
    return token;
}

// Anything on the port that is not ours would receive the token. With nothing listening the
// runner is simply not running: the call fails as the refused connection it would be.
void checkListenerOwner(quint16 port)
{
    QList<uid_t> owners;
    try {
        owners = platform::loopbackListenerOwners(port);
    } catch (const std::exception& error) {
        throw LocalExecutionPolicyControlError::unsafeRunnerToken(QString::fromUtf8(error.what()));
    }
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

struct PreparedRequest {
    QNetworkRequest request;
    QByteArray body; // null when there is none
};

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
    const QString tokenFileName = m_tokenFileName;

    // Named tasks and work items: g++ 12 destroys temporaries of a co_await expression twice.
    auto preparing = [=] {
        const QString token = readOwnerPrivateToken(stateDirectory, tokenFileName);

        const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(port) + path, QUrl::StrictMode);
        if (!path.startsWith(QLatin1Char('/')) || port < 0 || port > 65535 || !url.isValid()) {
            throw LocalExecutionPolicyControlError::invalidResponse(
                QStringLiteral("path \"%1\" forms no valid URL").arg(path));
        }
        PreparedRequest result;
        result.request = QNetworkRequest(url);
        result.request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        result.request.setRawHeader("Accept", "application/json");
        if (body) {
            result.request.setRawHeader("Content-Type", "application/json");
            result.body = json::write(*body, json::Style::canonical);
        }
        checkListenerOwner(quint16(port));
        return result;
    };
    QCoro::Task<PreparedRequest> preparation = async::runOnThreadPool(std::move(preparing));
    PreparedRequest prepared = co_await preparation;

    net::RequestOptions options;
    options.maxBodyBytes = maxReplyBytes;
    options.cancellation = std::move(cancellation);
    QCoro::Task<net::HttpResponse> sending = net::send(
        std::move(prepared.request), std::move(method), std::move(prepared.body), options);
    net::HttpResponse response = co_await sending;
    if (response.statusCode < 200 || response.statusCode > 299) {
        throw rejection(response);
    }
    co_return std::move(response.body);
}

} // namespace varrow
