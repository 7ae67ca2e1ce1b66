/*
 * Implements the device-context notes operations as requests through one
 * URLSessionLocalRunnerAppClient, decoding each reply with the matching record's fromJson. Reads
 * are a single GET. create, update and deleteNote go through writeThenRead, which sends the write,
 * waits for its mutation reply to decode, and then fetches the whole context again, so each write
 * returns the full document rather than the mutation. Note identifiers reach a path only through
 * notePath.
 */
#include "core/local/URLSessionLocalDeviceContextController.h"

#include <QJsonArray>
#include <QJsonObject>

namespace varrow {

namespace {

const QString contextPath = QStringLiteral("/api/v1/app/device-context");
const QString notesPath = QStringLiteral("/api/v1/app/device-context/notes");
const QString exportPath = QStringLiteral("/api/v1/app/device-context/export");

// The identifier as one percent-encoded segment: "/" or "?" in it cannot reach another endpoint,
// and "", "." and ".." are refused before anything is sent.
QString notePath(const QString& noteID)
{
    return notesPath + QLatin1Char('/') + localRunnerPathSegment(noteID);
}

// Shared by create and update, so both send the same four members; tags keep their order as a JSON
// array of strings.
QJsonObject writeBody(qint64 expectedRevision, const QString& title, const QString& body,
                      const QList<QString>& tags)
{
    return {
        {QStringLiteral("expectedRevision"), expectedRevision},
        {QStringLiteral("title"), title},
        {QStringLiteral("body"), body},
        {QStringLiteral("tags"), QJsonArray::fromStringList(tags)},
    };
}

QCoro::Task<DeviceContext> readContext(URLSessionLocalRunnerAppClient client,
                                       QString stateDirectory)
{
    // A GET with no body; the reply must decode as DeviceContext or the task fails.
    QCoro::Task<DeviceContext> reading = client.request<DeviceContext>(
        contextPath, "GET", std::nullopt, std::move(stateDirectory), &DeviceContext::fromJson);
    co_return co_await reading;
}

// The write, then the whole document read again. A mutation reply that does not decode ends the
// sequence (invalidResponse) before the read; the decoded mutation itself is dropped.
QCoro::Task<DeviceContext> writeThenRead(URLSessionLocalRunnerAppClient client, QString path,
                                         QByteArray method, QJsonObject body,
                                         QString stateDirectory)
{
    // stateDirectory is passed as a copy here, not moved, because the follow-up read needs it too.
    QCoro::Task<DeviceContextMutation> writing =
        client.request<DeviceContextMutation>(std::move(path), std::move(method), std::move(body),
                                              stateDirectory, &DeviceContextMutation::fromJson);
    (void)co_await writing;
    // The read starts only after the write's reply has decoded, so it sees the runner's state
    // after that write; if the read fails, the whole call fails even though the write has already
    // been made.
    QCoro::Task<DeviceContext> reading = readContext(client, std::move(stateDirectory));
    co_return co_await reading;
}

} // namespace

URLSessionLocalDeviceContextController::URLSessionLocalDeviceContextController(qint64 port)
    : m_client(port, deviceContextTokenFileName)
{}

QCoro::Task<DeviceContext> URLSessionLocalDeviceContextController::context(QString stateDirectory)
{
    QCoro::Task<DeviceContext> call = readContext(m_client, std::move(stateDirectory));
    co_return co_await call;
}

QCoro::Task<DeviceContextNoteDocument>
URLSessionLocalDeviceContextController::note(QString stateDirectory, QString noteID)
{
    QCoro::Task<DeviceContextNoteDocument> call = m_client.request<DeviceContextNoteDocument>(
        notePath(noteID), "GET", std::nullopt, std::move(stateDirectory),
        &DeviceContextNoteDocument::fromJson);
    co_return co_await call;
}

QCoro::Task<DeviceContext>
URLSessionLocalDeviceContextController::create(QString stateDirectory, qint64 expectedRevision,
                                               QString title, QString body, QList<QString> tags)
{
    QCoro::Task<DeviceContext> call =
        writeThenRead(m_client, notesPath, "POST", writeBody(expectedRevision, title, body, tags),
                      std::move(stateDirectory));
    co_return co_await call;
}

QCoro::Task<DeviceContext>
URLSessionLocalDeviceContextController::update(QString stateDirectory, qint64 expectedRevision,
                                               QString noteID, QString title, QString body,
                                               QList<QString> tags)
{
    QCoro::Task<DeviceContext> call =
        writeThenRead(m_client, notePath(noteID), "PUT",
                      writeBody(expectedRevision, title, body, tags), std::move(stateDirectory));
    co_return co_await call;
}

QCoro::Task<DeviceContext>
URLSessionLocalDeviceContextController::deleteNote(QString stateDirectory, qint64 expectedRevision,
                                                   QString noteID)
{
    // The expected revision travels in a JSON body, so the request carries the JSON content type.
    const QJsonObject body{{QStringLiteral("expectedRevision"), expectedRevision}};
    // Delete sends only the expected revision, on the note's own path.
    QCoro::Task<DeviceContext> call =
        writeThenRead(m_client, notePath(noteID), "DELETE", body, std::move(stateDirectory));
    co_return co_await call;
}

QCoro::Task<DeviceContextExport>
URLSessionLocalDeviceContextController::exportLocal(QString stateDirectory)
{
    // The export is a single GET decoded as DeviceContextExport, with no follow-up read.
    QCoro::Task<DeviceContextExport> call = m_client.request<DeviceContextExport>(
        exportPath, "GET", std::nullopt, std::move(stateDirectory), &DeviceContextExport::fromJson);
    co_return co_await call;
}

} // namespace varrow
