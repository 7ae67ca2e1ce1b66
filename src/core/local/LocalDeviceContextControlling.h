#pragma once

#include "core/local/DeviceContextRecords.h"

#include <QList>
#include <QString>

#include <QCoroTask>

namespace varrow {

// The runner's device-context notes API. `stateDirectory` is the runner's state directory, which
// holds the token file the transport reads for every request. Every operation passes on what the
// transport throws (see URLSessionLocalRunnerAppClient::request) and adds no error of its own,
// except that a note identifier that cannot be one path segment ("", "." or "..") fails with
// LocalExecutionPolicyControlError::invalidResponse before anything is sent.
//
// The three writes send the write, then read the whole document again and return it. A failure at
// any point returns no document: the write may or may not have been applied, and the caller
// learns the runner's state from its next read.
class LocalDeviceContextControlling {
public:
    virtual ~LocalDeviceContextControlling() = default;

    virtual QCoro::Task<DeviceContext> context(QString stateDirectory) = 0;
    virtual QCoro::Task<DeviceContextNoteDocument> note(QString stateDirectory, QString noteID) = 0;
    virtual QCoro::Task<DeviceContext> create(QString stateDirectory, qint64 expectedRevision,
                                              QString title, QString body, QList<QString> tags) = 0;
    virtual QCoro::Task<DeviceContext> update(QString stateDirectory, qint64 expectedRevision,
                                              QString noteID, QString title, QString body,
                                              QList<QString> tags) = 0;
    virtual QCoro::Task<DeviceContext> deleteNote(QString stateDirectory, qint64 expectedRevision,
                                                  QString noteID) = 0;
    virtual QCoro::Task<DeviceContextExport> exportLocal(QString stateDirectory) = 0;
};

} // namespace varrow
