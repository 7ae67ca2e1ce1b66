#pragma once

#include "core/local/LocalDeviceContextControlling.h"
#include "core/runner/URLSessionLocalRunnerAppClient.h"

namespace varrow {

// The device-context notes endpoints over the loopback transport, authorised with the token file
// "device-context-token" (not the runner's general token). Immutable; calls may overlap, and two
// writes issued together are independent sequences whose order the runner decides through the
// expected revisions. The client neither validates nor compares titles, bodies, tags, revisions
// or the runner's type tags.
class URLSessionLocalDeviceContextController final : public LocalDeviceContextControlling {
public:
    explicit URLSessionLocalDeviceContextController(
        qint64 port = URLSessionLocalRunnerAppClient::productionPort);

    const URLSessionLocalRunnerAppClient& client() const noexcept { return m_client; }

    QCoro::Task<DeviceContext> context(QString stateDirectory) override;
    QCoro::Task<DeviceContextNoteDocument> note(QString stateDirectory, QString noteID) override;
    QCoro::Task<DeviceContext> create(QString stateDirectory, qint64 expectedRevision,
                                      QString title, QString body, QList<QString> tags) override;
    QCoro::Task<DeviceContext> update(QString stateDirectory, qint64 expectedRevision,
                                      QString noteID, QString title, QString body,
                                      QList<QString> tags) override;
    QCoro::Task<DeviceContext> deleteNote(QString stateDirectory, qint64 expectedRevision,
                                          QString noteID) override;
    QCoro::Task<DeviceContextExport> exportLocal(QString stateDirectory) override;

private:
    URLSessionLocalRunnerAppClient m_client;
};

} // namespace varrow
